// Multi-precision integers: the arithmetic under long `int` objects.
//
// A number is sign and magnitude. The magnitude is an array of 16-bit digits, least significant
// first, so that every product or quotient of two digits fits the 32-bit machine word of the
// target (no 64-bit arithmetic is needed anywhere). Digit arrays live on the garbage-collected
// heap (pointer-free blocks from the m_malloc family) unless the caller hands in a fixed buffer,
// typically on its stack, for a small operand.
//
// Routines take the destination first. A destination may be the same number as an operand unless
// a routine says otherwise; the routines read what they need before they overwrite it. Running out
// of heap raises MemoryError; the few other errors are named at the routines that raise them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

constexpr unsigned MPZ_DIG_SIZE = 16; // bits in a digit
constexpr mpz_dbl_dig_t MPZ_DIG_MASK = 0xFFFF;
constexpr size_t MPZ_NUM_DIG_FOR_INT = 2; // digits of any machine word
constexpr size_t MPZ_NUM_DIG_FOR_LL = 4;  // digits of any 64-bit value
constexpr size_t MPZ_MIN_ALLOC = 2;       // a heap digit array never has fewer digits
constexpr size_t MPZ_MAX_ALLOC = (size_t(1) << 30) - 1;

// Invariants, after every routine: `len` is 0 or dig[len - 1] is non-zero, and zero is never
// negative. `alloc` digits are owned at `dig` (null when `alloc` is 0). With `fixed_dig` set the
// array belongs to the caller: it is never freed, and never grown in place.
struct mpz_t {
    uint32_t neg : 1;
    uint32_t fixed_dig : 1;
    uint32_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
};

// Set-up and release.
void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, kx_int_t val);
// A number over the caller's buffer of `alloc` digits (MPZ_NUM_DIG_FOR_INT holds any val).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, kx_int_t val);
// Frees a heap digit array; the number is zero afterwards.
void mpz_deinit(mpz_t *z);
// A new heap number with a copy of src's value; release it with mpz_free.
mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z);
// Makes room for `need` digits: the first heap array gets at least MPZ_MIN_ALLOC digits, a
// reallocation exactly `need`. A fixed number that needs more than its buffer is a caller error
// (asserted); in builds without assertions its digits move to a heap array.
void mpz_need_dig(mpz_t *z, size_t need);

// Assignment.
void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, kx_int_t val);
// A negative val counts as negative only when is_signed; otherwise its bits are taken unsigned.
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
// The float's value truncated toward zero, exactly. Infinities and NaN (which callers refuse
// beforehand) give zero.
void mpz_set_from_float(mpz_t *z, kx_float_t src);
// Digits of `base` (2 to 36; letters in either case stand for 10 to 35) from the start of str;
// '_' among them is skipped. Stops at the first other character and returns the number of
// characters consumed. The sign comes from `neg`.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
// The number whose bytes are buf, most significant first when big_endian. With is_signed the
// bytes are two's complement (a set top bit makes the number negative).
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf, bool is_signed = false);

// Queries.
inline bool mpz_is_zero(const mpz_t *z) {
    return z->len == 0;
}
inline bool mpz_is_neg(const mpz_t *z) {
    return z->neg != 0;
}
inline bool mpz_is_odd(const mpz_t *z) {
    return z->len > 0 && (z->dig[0] & 1) != 0;
}
// -1, 0 or 1 as lhs is smaller than, equal to or larger than rhs.
int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs);
// The low 32 bits of the magnitude, negated for a negative number.
kx_int_t mpz_hash(const mpz_t *z);
// False when the magnitude is 2^31 or more (so -2^31 is refused as well).
bool mpz_as_int_checked(const mpz_t *z, kx_int_t *value);
// False when the value lies outside the range of the result type.
bool mpz_as_ll_checked(const mpz_t *z, long long *value);
bool mpz_as_ull_checked(const mpz_t *z, unsigned long long *value);
// Folded from the top digit in single precision, rounding at every step; too large gives inf.
kx_float_t mpz_as_float(const mpz_t *z);
// Number of bits of the magnitude; 0 for zero.
size_t mpz_bit_length(const mpz_t *z);
// Writes the value into `len` bytes: the magnitude, or for a negative number its two's
// complement, low-order byte at the low-order end (the end of buf when big_endian), the rest
// filled with the sign. Returns false when the value does not fit (signed or unsigned as asked);
// the low-order bytes are written all the same.
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf);
// The value in `base` (2 to 36), digit values from 10 written from base_char ('a' or 'A'), with
// `prefix` (or null) after the sign and, when comma is not 0, that separator between groups of 3
// digits in base 10 and of 4 in other bases. Zero-terminated; returns the length without the
// terminator. str must hold sign, prefix, 16 * len digits, their separators and the terminator.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma,
                       char *str);

// Arithmetic. Bitwise operations and shifts treat negative numbers as infinite two's complement.
void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z); // -(z + 1)
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t count);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t count); // floor(lhs / 2^count)
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Runs the background-callback queue between the rows of a long product.
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// lhs ** rhs; 1 when rhs is zero, otherwise 0 when lhs is zero or rhs negative.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// (lhs ** rhs) mod `mod`, the result taking the sign of mod. A negative exponent uses the inverse
// of lhs modulo mod. ValueError "pow() 3rd argument cannot be 0" for a zero modulus, ValueError
// "base is not invertible for the given modulus" when that inverse does not exist.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod);
// Floor quotient and a remainder with the sign of rhs. The two destinations must differ from each
// other and from the operands. ZeroDivisionError "division by zero" when rhs is zero.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// Digit-array helpers on magnitudes (lengths in digits, arrays without trailing zeros).
// Each writes into idig and returns the result's length; idig may be one of the inputs.
size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len);
// jdig + kdig, with jlen >= klen; idig has room for jlen + 1 digits.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// jdig - kdig, where jdig is not the smaller magnitude.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// jdig shifted right by n bits.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n);
// -1, 0 or 1; a longer array is the larger magnitude.
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);
