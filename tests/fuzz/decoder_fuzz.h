// Shared parts of the fuzz targets for the data decoders (json, msgpack): an interpreter per
// input, calls of a module's functions inside a protected region, and the check that a failure
// is one of the exceptions malformed input may raise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parse_dump.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objstringio.h"
#include "py/pystack.h"
#include "py/runtime.h"

namespace decoder_fuzz {

constexpr size_t HEAP_BYTES = 256 * 1024;
constexpr size_t PYSTACK_BYTES = 4 * 1024;
constexpr size_t MAX_INPUT = 64 * 1024;
alignas(16) inline uint8_t heap[HEAP_BYTES];
alignas(16) inline uint8_t pystack[PYSTACK_BYTES];

// A fresh interpreter with a heap and a frame stack, as a program run has.
inline void start_interpreter() {
    parse_dump::start_interpreter(heap, HEAP_BYTES);
    kx_pystack_init(pystack, pystack + PYSTACK_BYTES);
}

[[noreturn]] inline void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// error is "" or begins with one of the allowed "Type:" prefixes.
template <size_t N> bool acceptable(const std::string &error, const char *const (&allowed)[N]) {
    if (error.empty()) {
        return true;
    }
    for (const char *prefix : allowed) {
        if (error.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

inline kx_obj_t module_function(const kx_obj_module_t *module, qstr name) {
    return kx_load_attr(KX_OBJ_FROM_PTR(module), name);
}

inline kx_obj_t bytes_of(const uint8_t *data, size_t size) {
    return kx_obj_new_bytes(data, size);
}

inline kx_obj_t bytes_io(kx_obj_t initial) {
    return kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_bytesio), initial);
}

// No protected region or jump callback may be left behind by a call that raised.
inline void check_clean_state() {
    if (kx_state_ctx.thread.nlr_jump_callback_top != nullptr || kx_state_ctx.thread.nlr_top != nullptr) {
        fail("left state behind", "a jump callback or protected region is still registered");
    }
}

} // namespace decoder_fuzz
