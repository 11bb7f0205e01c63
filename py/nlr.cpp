// Non-local return: linking buffers, the jump with its callbacks, and jump callbacks; the
// machine state itself is saved and reloaded by the per-architecture assembly (see nlr.h).
#include "py/nlr.h"

#include "py/state.h"

// AddressSanitizer must hear of every jump: the frames it skips still have poisoned red zones,
// which a later call would trip over. The hook is a weak reference on the host, so this file
// needs no instrumentation of its own: a binary that carries the sanitizer's runtime (also one
// where only some objects are instrumented, as the fuzz targets are) gets the call.
#if defined(TARNWELL_HOST)
extern "C" void __asan_handle_no_return() __attribute__((weak));
#endif

// The assembly stores the registers at these offsets.
static_assert(offsetof(nlr_buf_t, regs) == 2 * sizeof(void *));
static_assert(sizeof(void *) == 4, "the saved-state layout is for 32-bit machines");

unsigned int nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = KX_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = KX_STATE_THREAD(pystack_cur);
    KX_STATE_THREAD(nlr_top) = buf;
    return 0;
}

void nlr_pop() {
    KX_STATE_THREAD(nlr_top) = KX_STATE_THREAD(nlr_top)->prev;
}

void nlr_jump(void *val) {
    nlr_buf_t *top = KX_STATE_THREAD(nlr_top);
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;

    // Callbacks registered after the buffer was pushed live deeper in the machine stack, which
    // grows downwards on both targets: at lower addresses than the buffer.
    nlr_jump_callback_node_t *cb = KX_STATE_THREAD(nlr_jump_callback_top);
    while (cb != nullptr && reinterpret_cast<uintptr_t>(cb) < reinterpret_cast<uintptr_t>(top)) {
        KX_STATE_THREAD(nlr_jump_callback_top) = cb->prev;
        cb->fun(cb);
        cb = KX_STATE_THREAD(nlr_jump_callback_top);
    }

    KX_STATE_THREAD(pystack_cur) = top->pystack;
    KX_STATE_THREAD(nlr_top) = top->prev;
#if defined(TARNWELL_HOST)
    if (__asan_handle_no_return != nullptr) {
        __asan_handle_no_return();
    }
#endif
    nlr_jump_tail(top);
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, void (*fun)(void *node)) {
    node->fun = fun;
    node->prev = KX_STATE_THREAD(nlr_jump_callback_top);
    KX_STATE_THREAD(nlr_jump_callback_top) = node;
}

void nlr_pop_jump_callback(bool run) {
    nlr_jump_callback_node_t *node = KX_STATE_THREAD(nlr_jump_callback_top);
    KX_STATE_THREAD(nlr_jump_callback_top) = node->prev;
    if (run) {
        node->fun(node);
    }
}

void kx_call_function_1_from_nlr_jump_callback(void *node) {
    auto *call = static_cast<nlr_jump_callback_node_call_function_1_t *>(node);
    call->func(call->arg);
}
