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
// As with setjmp, a local variable of the protecting function that is changed inside the region
// and read after the jump must be volatile.
//
// Clean-up that must happen when a jump passes through a frame (the firmware has no C++
// exceptions and no destructors run on a jump) registers a jump callback: callbacks pushed after
// the target buffer was set up are run, newest first, before the jump lands.
//
// Saving and reloading the machine state is a few instructions of assembly per architecture:
// py/nlr_x86.S (the i386 host build) and py/nlr_thumb.S (Cortex-M, Thumb-2); CMake picks the one
// for the build.
#pragma once

#include <cstddef>
#include <cstdint>

// Words of saved machine state: the return address, eight callee-saved registers and the stack
// pointer (on i386 only four registers are callee-saved and four words stay unused). A
// Cortex-M with a floating-point unit also keeps its callee-saved s16-s31.
#if defined(__ARM_FP)
constexpr size_t KX_NLR_NUM_REGS = 10 + 16;
#else
constexpr size_t KX_NLR_NUM_REGS = 10;
#endif

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;               // the value passed to the jump (the exception object)
    void *regs[KX_NLR_NUM_REGS]; // the saved machine state (layout known to the assembly)
    uint8_t *pystack;            // the Python frame stack position at the push, restored by a jump
};

extern "C" {
// Saves the state, links buf as the top buffer and returns 0; returns 1 again when a jump
// arrives, with buf->ret_val set.
unsigned int nlr_push(nlr_buf_t *buf) __attribute__((returns_twice));
// The second half of nlr_push: links buf and returns 0.
unsigned int nlr_push_tail(nlr_buf_t *buf);
// Reloads the state saved in buf, so that its nlr_push returns 1.
[[noreturn]] void nlr_jump_tail(nlr_buf_t *buf);
}

// Removes the top buffer on normal exit from the protected region.
void nlr_pop();

// Jumps to the top buffer with val; never returns.
[[noreturn]] void nlr_jump(void *val);
// Raises an exception object (a handle) through nlr_jump.
#define nlr_raise(val) (nlr_jump(reinterpret_cast<void *>(val)))

// Called when a jump finds no buffer; provided by the supervisor (restarts in safe mode).
[[noreturn]] void nlr_jump_fail(void *val);

// A clean-up callback, kept on the machine stack of the frame that registered it.
struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    void (*fun)(void *node);
};

// A callback node that runs func(arg): push it with kx_call_function_1_from_nlr_jump_callback
// as the function.
struct nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t *prev;
    void (*fun)(void *node);
    void (*func)(void *arg);
    void *arg;
};
void kx_call_function_1_from_nlr_jump_callback(void *node);

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *node));
// Removes the top callback, calling it when run is true.
void nlr_pop_jump_callback(bool run);
