/*
 * Register spill for the conservative stack scan, Cortex-M (Thumb-2, AAPCS).
 *
 * uintptr_t gc_helper_get_regs_and_sp(uintptr_t regs[10]): stores the callee-saved registers
 * r4-r11, then r12 and the stack pointer, and returns the stack pointer.
 *
 * void gc_helper_clear_stack_below(void *lo): zeroes the words from lo (rounded up to a word)
 * up to the stack pointer, that is everything below the caller's frame; nothing when lo is null
 * or not below the stack pointer. It stores from r2-r7 and r12, pushing r4-r7 meanwhile; the
 * words that held them are zeroed last.
 */
    .syntax unified
    .thumb
    .text
    .global gc_helper_get_regs_and_sp
    .type gc_helper_get_regs_and_sp, %function
    .thumb_func
gc_helper_get_regs_and_sp:
    stm r0, {r4-r12}
    mov r1, sp
    str r1, [r0, #36]
    mov r0, r1
    bx lr
    .size gc_helper_get_regs_and_sp, . - gc_helper_get_regs_and_sp

    .global gc_helper_clear_stack_below
    .type gc_helper_clear_stack_below, %function
    .thumb_func
gc_helper_clear_stack_below:
    cbz r0, 3f
    adds r0, r0, #3
    bic r0, r0, #3
    push {r4-r7}                /* four more registers to store zeros from */
    mov r1, sp
    movs r2, #0
    movs r3, #0
    movs r4, #0
    movs r5, #0
    movs r6, #0
    movs r7, #0
    mov r12, r2
    subs r1, r1, #28            /* the last address where seven more words fit */
1:  cmp r0, r1                  /* seven words at a time */
    bhi 2f
    stmia r0!, {r2-r7, r12}
    b 1b
2:  adds r1, r1, #28            /* then word by word up to the saved registers */
4:  cmp r0, r1
    bhs 5f
    str r2, [r0], #4
    b 4b
5:  pop {r4-r7}
    sub r0, sp, #16             /* and the words that held them */
    movs r1, #0
    stmia r0, {r1-r3, r12}
3:  bx lr
    .size gc_helper_clear_stack_below, . - gc_helper_clear_stack_below
