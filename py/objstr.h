// Strings: interned (a qstr inside the handle) or heap objects with their own data.
//
// This is the part of `str` the core needs: recognising strings, their data, hash and equality,
// printing, and the heap string record that exception messages use. Construction from Python,
// the methods and `bytes` join it with the text types.
#pragma once

#include <cstddef>

#include "py/obj.h"

// A heap string. hash 0 means "not computed yet"; data is followed by a zero byte.
struct kx_obj_str_t {
    kx_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

// The string binary operation: the slot that marks a type as a string type (str, bytes).
kx_obj_t kx_obj_str_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);

// A qstr handle, or an object whose type uses the string binary operation (str or bytes).
bool kx_obj_is_str_or_bytes(kx_obj_t o);
// A str: a qstr handle or a heap object of exactly type str.
inline bool kx_obj_is_str(kx_obj_t o) {
    return kx_obj_is_qstr(o) || kx_obj_is_exact_type(o, &kx_type_str);
}

// The bytes of a str or bytes without a type check.
const uint8_t *kx_obj_str_get_data_no_check(kx_obj_t o, size_t *len);
// The stored hash, computed over the bytes when still 0 (for a heap string) or the qstr's hash.
size_t kx_obj_str_get_hash(kx_obj_t o);
bool kx_obj_str_equal(kx_obj_t a, kx_obj_t b);

// A new heap object of type `type` holding a zero-terminated copy of the bytes, with its hash.
kx_obj_t kx_obj_new_str_copy(const kx_obj_type_t *type, const uint8_t *data, size_t len);

void kx_str_print_quoted(const kx_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
void kx_str_print_json(const kx_print_t *print, const uint8_t *data, size_t len);
