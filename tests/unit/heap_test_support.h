// Helpers for the heap tests: the test thread's stack top, catching raised exceptions, and
// handles that keep a heap pointer out of sight of the conservative stack scan.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/objstr.h"

namespace heap_test {

// The highest address of the calling thread's stack, as the board's port reports its main
// thread's stack top.
inline char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

// Runs f in a protected region: the exception it raised, or KX_OBJ_NULL.
template <typename F> kx_obj_t raised_by(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return KX_OBJ_NULL;
    }
    return reinterpret_cast<kx_obj_t>(nlr.ret_val);
}

// The exception's message (its first argument), or "" when it has none.
inline std::string exception_text(kx_obj_t exc) {
    kx_obj_t value = kx_obj_exception_get_value(exc);
    if (value == KX_OBJ_NONE) {
        return "";
    }
    size_t len = 0;
    const uint8_t *data = kx_obj_str_get_data_no_check(value, &len);
    return std::string(reinterpret_cast<const char *>(data), len);
}

// A heap address stored complemented: an odd word, so no scan takes it for a pointer.
struct hidden_t {
    uintptr_t bits;
};
inline hidden_t hide(const void *p) {
    return {~reinterpret_cast<uintptr_t>(p)};
}
inline void *reveal(hidden_t h) {
    return reinterpret_cast<void *>(~h.bits);
}

} // namespace heap_test
