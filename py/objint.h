// Integers: small ints inside the handle, and `int` objects for everything else.
//
// Every value from -2^30 to 2^30-1 is a small int. Wider values are long ints, heap objects of
// type `int` holding a multi-precision number (py/mpz.h). Binary arithmetic hands back a small
// int whenever the result fits; unary operations on long ints and the 64-bit constructors always
// make long int objects, so every operation also accepts a long int whose value would fit a small
// int, and such a value compares and hashes like the small int.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/mpz.h"
#include "py/obj.h"

// A long int: object header and the number. Never changed once it is handed to Python code.
struct kx_obj_int_t {
    kx_obj_base_t base; // kx_type_int
    mpz_t mpz;
};

// A small int or an `int` object.
inline bool kx_obj_is_int(kx_obj_t o) {
    return kx_obj_is_small_int(o) || kx_obj_is_exact_type(o, &kx_type_int);
}

// A new long int object holding zero, with no digit array yet.
kx_obj_int_t *kx_obj_int_new_mpz();

// A small int when the value fits, else a long int.
kx_obj_t kx_obj_new_int(kx_int_t value);
// A small int when the value is below 2^30, else a long int.
kx_obj_t kx_obj_new_int_from_uint(kx_uint_t value);
// Always a long int object holding the 64-bit value.
kx_obj_t kx_obj_new_int_from_ll(long long value);
kx_obj_t kx_obj_new_int_from_ull(unsigned long long value);
// The float truncated toward zero; OverflowError for an infinity, ValueError for NaN.
kx_obj_t kx_obj_new_int_from_float(kx_float_t value);
// A long int from the digits of `base` at *str (stopping at the first non-digit, '_' among them
// skipped), negated when neg; *str is advanced past the digits consumed.
kx_obj_t kx_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base);

// The value of an int as a machine word; OverflowError "overflow converting long int to machine
// word" when its magnitude is 2^31 or more.
kx_int_t kx_obj_int_get_checked(kx_obj_t o);
// The value reduced to 32 bits: the low 32 bits of the magnitude, negated for a negative number.
kx_int_t kx_obj_int_get_truncated(kx_obj_t o);
// -1, 0 or 1.
int kx_obj_int_sign(kx_obj_t o);
// The long int as a single-precision float (infinity beyond the float range).
kx_float_t kx_obj_int_as_float_impl(kx_obj_t o);

// Text conversion in base 2 to 16 with an optional prefix (after the sign), the character for
// digit value 10 ('a' or 'A') and, when comma is not 0, that separator between groups of 3 digits
// in base 10 and of 4 in other bases. *buf holds *buf_size bytes; when the text may need more, a
// heap buffer of exactly the size needed replaces it (the caller frees it with m_free). Returns
// the first character of the zero-terminated text and its length in *fmt_size.
char *kx_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kx_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
// Bytes that the text of a number of num_bits bits may need, terminator included.
size_t kx_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

// Byte conversions: the unsigned number in buf (most significant byte first when big_endian),
// and the int written into len bytes (two's complement for a negative value, low-order byte at
// the low-order end, the rest filled by the sign). The range is checked beforehand with the
// overflow checks below.
kx_obj_t kx_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf);
void kx_obj_int_to_bytes_impl(kx_obj_t self_in, bool big_endian, size_t len, uint8_t *buf);
// OverflowError "value must fit in %d byte(s)" unless the int can be stored in nbytes bytes,
// signed or unsigned. Shared by to_bytes and the binary packers.
void kx_small_int_buffer_overflow_check(kx_int_t value, size_t nbytes, bool is_signed);
void kx_obj_int_buffer_overflow_check(kx_obj_t self_in, size_t nbytes, bool is_signed);

// The slots of the int type.
kx_obj_t kx_obj_int_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args);
void kx_obj_int_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind);
kx_obj_t kx_obj_int_unary_op(kx_unary_op_t op, kx_obj_t o);
// The int type's binary operation, with lhs a small int or a long int (the runtime does small int
// with small int inline and never calls it with two small ints).
kx_obj_t kx_obj_int_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);

// (base ** exp) % mod on ints, the result with the sign of mod; a negative exp uses the inverse
// of base modulo mod. ValueError for a zero modulus or a base with no inverse; TypeError when an
// operand is not an int.
kx_obj_t kx_obj_int_pow3(kx_obj_t base, kx_obj_t exp, kx_obj_t mod);

// Python's floor division and modulo of two machine ints; the divisor is not zero.
kx_int_t kx_small_int_floor_divide(kx_int_t num, kx_int_t denom);
kx_int_t kx_small_int_modulo(kx_int_t dividend, kx_int_t divisor);
