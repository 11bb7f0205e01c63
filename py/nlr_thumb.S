/*
 * Non-local return, Cortex-M (Thumb-2, AAPCS). See py/nlr.h for the buffer layout.
 *
 * unsigned nlr_push(nlr_buf_t *buf): stores the return address (lr), the callee-saved
 * registers r4-r11, the stack pointer and, with a floating-point unit, its callee-saved registers
 * s16-s31, then continues in nlr_push_tail, which links the buffer and returns 0 to the caller.
 *
 * void nlr_jump_tail(nlr_buf_t *buf): reloads that state and resumes after the call to nlr_push,
 * which then appears to return 1.
 *
 * s16-s31 must be saved like r4-r11: a function that never touches s16 leaves its caller's value
 * there, a deeper function saves it in its prologue and would restore it in its epilogue, and a
 * jump skips that epilogue. Without the reload the caller of the protected function would carry
 * on with a float register of the function that raised.
 */
    .syntax unified
    .thumb
    .text
    .global nlr_push
    .type nlr_push, %function
    .thumb_func
nlr_push:
    str lr, [r0, #8]            /* regs[0]: the return address */
    add r1, r0, #12
    stmia r1, {r4-r11}          /* regs[1..8] */
    mov r1, sp
    str r1, [r0, #44]           /* regs[9] */
#if defined(__ARM_FP)
    add r1, r0, #48
    vstmia r1, {s16-s31}        /* regs[10..25] */
#endif
    b nlr_push_tail             /* same argument, same return address */
    .size nlr_push, . - nlr_push

    .global nlr_jump_tail
    .type nlr_jump_tail, %function
    .thumb_func
nlr_jump_tail:
    ldr lr, [r0, #8]
    add r1, r0, #12
    ldmia r1, {r4-r11}
#if defined(__ARM_FP)
    add r1, r0, #48
    vldmia r1, {s16-s31}
#endif
    ldr r1, [r0, #44]
    mov sp, r1
    movs r0, #1
    bx lr
    .size nlr_jump_tail, . - nlr_jump_tail
