/*
 * Non-local return, i386 (System V, cdecl). See py/nlr.h for the buffer layout.
 *
 * unsigned nlr_push(nlr_buf_t *buf): stores the return address, the callee-saved registers
 * ebx, esi, edi, ebp and the stack pointer the caller will have once this returns, then
 * continues in nlr_push_tail, which links the buffer and returns 0 to the caller.
 *
 * void nlr_jump_tail(nlr_buf_t *buf): reloads that state and resumes after the call to nlr_push,
 * which then appears to return 1.
 */
    .text
    .globl nlr_push
    .type nlr_push, @function
nlr_push:
    movl 4(%esp), %edx          /* buf */
    movl (%esp), %eax
    movl %eax, 8(%edx)          /* regs[0]: the return address */
    movl %ebx, 12(%edx)
    movl %esi, 16(%edx)
    movl %edi, 20(%edx)
    movl %ebp, 24(%edx)
    leal 4(%esp), %eax
    movl %eax, 44(%edx)         /* regs[9]: the caller's stack pointer after the return */
    jmp nlr_push_tail           /* same argument, same return address */
    .size nlr_push, . - nlr_push

    .globl nlr_jump_tail
    .type nlr_jump_tail, @function
nlr_jump_tail:
    movl 4(%esp), %edx
    movl 12(%edx), %ebx
    movl 16(%edx), %esi
    movl 20(%edx), %edi
    movl 24(%edx), %ebp
    movl 44(%edx), %esp
    movl $1, %eax
    jmp *8(%edx)
    .size nlr_jump_tail, . - nlr_jump_tail

    .section .note.GNU-stack, "", @progbits
