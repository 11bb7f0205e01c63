/*
 * Register spill for the conservative stack scan, i386 (System V, cdecl).
 *
 * uintptr_t gc_helper_get_regs_and_sp(uintptr_t regs[10]): stores the callee-saved registers
 * ebx, esi, edi, ebp and the caller's stack pointer, zeroes the other five words and returns the
 * stack pointer.
 *
 * void gc_helper_clear_stack_below(void *lo): zeroes the words from lo (rounded up to a word)
 * up to its own return address, that is everything below the caller's frame; nothing when lo
 * is null or not below the stack pointer.
 */
    .text
    .globl gc_helper_get_regs_and_sp
    .type gc_helper_get_regs_and_sp, @function
gc_helper_get_regs_and_sp:
    movl 4(%esp), %eax
    movl %ebx, 0(%eax)
    movl %esi, 4(%eax)
    movl %edi, 8(%eax)
    movl %ebp, 12(%eax)
    leal 4(%esp), %ecx          /* the caller's stack pointer once this returns */
    movl %ecx, 16(%eax)
    movl $0, 20(%eax)
    movl $0, 24(%eax)
    movl $0, 28(%eax)
    movl $0, 32(%eax)
    movl $0, 36(%eax)
    movl %ecx, %eax
    ret
    .size gc_helper_get_regs_and_sp, . - gc_helper_get_regs_and_sp

    .globl gc_helper_clear_stack_below
    .type gc_helper_clear_stack_below, @function
gc_helper_clear_stack_below:
    movl 4(%esp), %eax
    testl %eax, %eax
    jz 1f
    addl $3, %eax
    andl $-4, %eax
    movl %esp, %ecx
    subl %eax, %ecx             /* bytes from lo up to the return address */
    jbe 1f
    shrl $2, %ecx
    movl %edi, %edx             /* keep edi (callee-saved) in a register: a push would land */
                                /* in the words being cleared */
    movl %eax, %edi
    xorl %eax, %eax
    cld
    rep stosl
    movl %edx, %edi
1:
    ret
    .size gc_helper_clear_stack_below, . - gc_helper_clear_stack_below

    .section .note.GNU-stack, "", @progbits
