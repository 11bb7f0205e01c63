// Machine-stack depth check: the bounds and the test against them.
#include "py/stackctrl.h"

#include "py/runtime.h"
#include "py/state.h"

// The machine stack grows down on every supported architecture; the frame address of these
// (never inlined) functions stands for the current stack position.
__attribute__((noinline)) void kx_stack_ctrl_init() {
    KX_STATE_THREAD(stack_top) = static_cast<char *>(__builtin_frame_address(0));
}

void kx_stack_set_top(void *top) {
    KX_STATE_THREAD(stack_top) = static_cast<char *>(top);
}

void kx_stack_set_limit(size_t limit) {
    KX_STATE_THREAD(stack_limit) = limit;
}

__attribute__((noinline)) size_t kx_stack_usage() {
    char *here = static_cast<char *>(__builtin_frame_address(0));
    char *top = KX_STATE_THREAD(stack_top);
    // A frame at or above the recorded top (a call from the frame that recorded it, whose own
    // stack pointer may sit a little higher at that call) uses nothing yet.
    return here >= top ? 0 : size_t(top - here);
}

void kx_cstack_check() {
    if (kx_stack_usage() >= KX_STATE_THREAD(stack_limit)) {
        kx_raise_recursion_depth();
    }
}

char *kx_stack_lowest_address() {
    char *top = KX_STATE_THREAD(stack_top);
    size_t limit = KX_STATE_THREAD(stack_limit);
    if (top == nullptr || limit >= reinterpret_cast<uintptr_t>(top)) {
        return nullptr;
    }
    return top - limit;
}
