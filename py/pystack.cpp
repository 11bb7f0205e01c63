// The Python frame stack: a bump allocator with last-in, first-out release.
#include "py/pystack.h"

#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/state.h"

void kx_pystack_init(void *start, void *end) {
    KX_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    KX_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    KX_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

void *kx_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = KX_STATE_THREAD(pystack_cur);
    size_t avail = size_t(KX_STATE_THREAD(pystack_end) - cur);
    size_t rounded = (n_bytes + KX_PYSTACK_ALIGN - 1) & ~(KX_PYSTACK_ALIGN - 1);
    // The unrounded size is checked too: rounding a huge request wraps around to a small one.
    if (n_bytes > avail || rounded > avail) {
        kx_raise_msg(&kx_type_RecursionError, KX_ERROR_TEXT("pystack exhausted"));
    }
    KX_STATE_THREAD(pystack_cur) = cur + rounded;
    return cur;
}

void kx_pystack_free(void *ptr) {
    auto *p = static_cast<uint8_t *>(ptr);
    if (p < KX_STATE_THREAD(pystack_start) || p > KX_STATE_THREAD(pystack_cur)) {
        __builtin_trap(); // not a frame of this stack: a programming error
    }
    KX_STATE_THREAD(pystack_cur) = p;
}

size_t kx_pystack_usage() {
    return size_t(KX_STATE_THREAD(pystack_cur) - KX_STATE_THREAD(pystack_start));
}
