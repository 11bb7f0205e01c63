// Non-local return on setjmp/longjmp; see nlr.h.
#include "py/nlr.h"

#include "py/state.h"

void nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = KX_STATE_THREAD(nlr_top);
    buf->ret_val = nullptr;
    buf->pystack = KX_STATE_THREAD(pystack_cur);
    KX_STATE_THREAD(nlr_top) = buf;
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
    longjmp(top->regs, 1);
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
