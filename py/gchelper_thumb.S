/*
 * Register spill for the conservative stack scan, Cortex-M (Thumb-2, AAPCS).
 *
 * uintptr_t gc_helper_get_regs_and_sp(uintptr_t regs[10]): stores the callee-saved registers
 * r4-r11, then r12 and the stack pointer, and returns the stack pointer.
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
