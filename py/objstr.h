// Text and byte strings: the `str` and `bytes` types.
//
// Both are immutable byte sequences, held either as an interned string (a qstr inside the
// handle) or as a heap `kx_obj_str_t`; everything here accepts both forms. A `str` holds UTF-8
// text and is indexed by character, a `bytes` holds any bytes and is indexed by byte.
//
// Text made at run time is matched against the interned pool (never added to it), so equal text
// is the same handle whenever possible without the pool growing. Only the one-character strings
// of indexing and iteration, kx_obj_new_str_via_qstr and kx_obj_str_get_qstr intern.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct vstr_t;
struct kx_map_t;

// A heap string. hash 0 means "not computed yet". Strings made here keep a zero byte after the
// data (not counted in len); str(b, enc) and bytes(s, enc) share the data of their argument.
struct kx_obj_str_t {
    kx_obj_base_t base;
    size_t hash;
    size_t len;
    const uint8_t *data;
};

extern const kx_obj_type_t kx_type_bytes;
// The one empty bytes object (hash 0, length 0).
extern const kx_obj_str_t kx_const_empty_bytes_obj;
#define KX_OBJ_EMPTY_BYTES (KX_OBJ_FROM_PTR(&kx_const_empty_bytes_obj))
#define KX_OBJ_EMPTY_STR (KX_OBJ_NEW_QSTR(KX_QSTRX_empty))

// The methods of str and bytes: two windows of one ordered table (py/objstr_methods.cpp).
extern const kx_obj_dict_t kx_obj_str_locals_dict;
extern const kx_obj_dict_t kx_obj_bytes_locals_dict;
// bytes.hex([sep]), also the hex method of bytearray and memoryview (any readable buffer).
extern const struct kx_obj_fun_builtin_var_t kx_obj_bytes_hex_obj;

// The string binary operation: the slot that marks a type as a string type (str, bytes).
kx_obj_t kx_obj_str_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);

// A qstr handle, or an object whose type uses the string binary operation (str or bytes).
bool kx_obj_is_str_or_bytes(kx_obj_t o);
// A str: a qstr handle or a heap object of exactly type str.
inline bool kx_obj_is_str(kx_obj_t o) {
    return kx_obj_is_qstr(o) || kx_obj_is_exact_type(o, &kx_type_str);
}

// ---------------------------------------------------------------------------------------------
// Construction.

// A str of the bytes: UnicodeError (no message) unless they are UTF-8; the interned string when
// one with this text exists, else a new heap str holding a copy.
kx_obj_t kx_obj_new_str(const char *data, size_t len);
kx_obj_t kx_obj_new_str_from_cstr(const char *str);
// The same check and lookup; otherwise the vstr's buffer becomes the string's data and the vstr
// is left empty. The _utf8 form trusts the text to be UTF-8.
kx_obj_t kx_obj_new_str_from_vstr(vstr_t *vstr);
kx_obj_t kx_obj_new_str_from_utf8_vstr(vstr_t *vstr);
// Takes over the vstr's buffer for a str (interned text looked up, not checked) or a bytes.
kx_obj_t kx_obj_new_str_type_from_vstr(const kx_obj_type_t *type, vstr_t *vstr);
// New bytes objects; bytes are never interned.
kx_obj_t kx_obj_new_bytes(const uint8_t *data, size_t len);
kx_obj_t kx_obj_new_bytes_from_vstr(vstr_t *vstr);
kx_obj_t kx_obj_new_bytes_of_zeros(size_t len);
// A new heap object of type `type` holding a zero-terminated copy of the bytes, with its hash.
// With data null the object is returned with len set and its buffer (len + 1 zero bytes, at
// `data`) left to the caller to fill; the hash then stays 0.
kx_obj_t kx_obj_new_str_copy(const kx_obj_type_t *type, const uint8_t *data, size_t len);
// A str (looked up in the pool) or a bytes of the bytes, according to type.
kx_obj_t kx_obj_new_str_of_type(const kx_obj_type_t *type, const uint8_t *data, size_t len);
// Always interned: the qstr handle, adding the text to the pool when new.
kx_obj_t kx_obj_new_str_via_qstr(const char *data, size_t len);

// ---------------------------------------------------------------------------------------------
// Access.

// The bytes of a str or bytes; any other object raises TypeError "can't convert '%q' object to
// %q implicitly".
const uint8_t *kx_obj_str_get_data(kx_obj_t o, size_t *len);
// The same as a zero-terminated text.
const char *kx_obj_str_get_str(kx_obj_t o);
// The bytes of a str or bytes without a type check.
const uint8_t *kx_obj_str_get_data_no_check(kx_obj_t o, size_t *len);
// The qstr of a str, interning a heap str.
qstr kx_obj_str_get_qstr(kx_obj_t o);
// kx_obj_str_get_data's check, then the interned handle of the text.
kx_obj_t kx_obj_str_intern_checked(kx_obj_t o);
// The stored hash, computed over the bytes when still 0 (for a heap string) or the qstr's hash.
// (Constant strings live in read-only memory, so a hash that was never stored is recomputed.)
inline size_t kx_obj_str_get_hash(kx_obj_t o) {
    if (kx_obj_is_qstr(o)) {
        return qstr_hash(KX_OBJ_QSTR_VALUE(o));
    }
    const auto *s = KX_OBJ_TO_PTR<kx_obj_str_t>(o);
    return s->hash != 0 ? s->hash : qstr_compute_hash(s->data, s->len);
}
bool kx_obj_str_equal(kx_obj_t a, kx_obj_t b);
// Read access to the bytes (typecode 'B'); a request to write fails.
int kx_obj_str_get_buffer(kx_obj_t o, kx_buffer_info_t *bufinfo, unsigned flags);

// TypeError "can't convert '%q' object to %q implicitly" for `arg`, which was given where text of
// the type `wanted` (str or bytes) was needed.
[[noreturn]] void kx_raise_bad_implicit_conversion(kx_obj_t arg, const kx_obj_type_t *wanted);

// ---------------------------------------------------------------------------------------------
// Printing.

// The repr quoting of str (is_bytes false) or bytes (true) data, and the JSON quoting.
void kx_str_print_quoted(const kx_print_t *print, const uint8_t *data, size_t len, bool is_bytes);
void kx_str_print_json(const kx_print_t *print, const uint8_t *data, size_t len);

// ---------------------------------------------------------------------------------------------
// Indexing and searching.

// The position in data of the Python index: byte positions for bytes (the runtime's index rule),
// character positions for str. With is_slice an index past either end yields that end instead
// of IndexError.
const uint8_t *str_index_to_ptr(const kx_obj_type_t *type, const uint8_t *data, size_t len, kx_obj_t index,
                                bool is_slice);
// The first (direction 1) or last (direction -1) occurrence of the needle, or null.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction);

// ---------------------------------------------------------------------------------------------
// Formatting (py/objstrformat.cpp).

// str.format / bytes.format: args[0] is the format, then the positional arguments.
kx_obj_t kx_obj_str_format(size_t n_args, const kx_obj_t *args, kx_map_t *kwargs);
// `format % args` for a str or bytes format.
kx_obj_t kx_obj_str_modulo_format(kx_obj_t format, kx_obj_t args);
