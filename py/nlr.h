// Non-local return: how errors travel.
//
// A protected region pushes a buffer that records the machine state; raising jumps back to the
// most recent buffer with the exception object, popping it, so `nlr_push` returns a second time,
// with 1. Buffers live on the machine stack and form a chain through `prev`, whose top is
// `kx_state_ctx.thread.nlr_top`.
//
//     nlr_buf_t nlr;
//     if (nlr_push(&nlr) == 0) {
//         ... code that may raise ...
//         nlr_pop();
//     } else {
//         ... handle nlr.ret_val ...
//     }
//
// Clean-up that must happen when a jump passes through a frame (the firmware has no C++
// exceptions and no destructors run on a jump) registers a jump callback: callbacks pushed after
// the target buffer was set up are run, newest first, before the jump lands.
//
// The machine state is kept with setjmp/longjmp, which save the return address, the callee-saved
// registers and the stack pointer on both the i386 host and the Cortex-M33.
#pragma once

#include <csetjmp>
#include <cstdint>

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;    // the value passed to the jump (the exception object)
    jmp_buf regs;     // the saved machine state
    uint8_t *pystack; // the Python frame stack position at the push, restored by a jump
};

// A clean-up callback, kept on the machine stack of the frame that registered it.
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    void (*fun)(void *node);
};

// Links buf as the new top buffer (the first half of nlr_push).
void nlr_push_tail(nlr_buf_t *buf);
// Saves the state and returns 0; returns 1 again when a jump arrives, with buf->ret_val set.
// setjmp must run in the caller's own frame, so this is a macro.
#define nlr_push(buf) (nlr_push_tail(buf), setjmp((buf)->regs))
// Removes the top buffer on normal exit from the protected region.
void nlr_pop();

// Jumps to the top buffer with val; never returns.
[[noreturn]] void nlr_jump(void *val);
// Raises an exception object (a handle) through nlr_jump.
#define nlr_raise(val) (nlr_jump(reinterpret_cast<void *>(val)))

// Called when a jump finds no buffer; provided by the supervisor (restarts in safe mode).
[[noreturn]] void nlr_jump_fail(void *val);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *node));
// Removes the top callback, calling it when run is true.
void nlr_pop_jump_callback(bool run);
