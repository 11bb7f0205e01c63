// Multi-precision integers over 16-bit digits.
//
// The mpn_ routines work on bare magnitudes (digit arrays), the mpz_ routines add the sign and the
// storage around them. Products and quotients of digits are formed in 32 bits: a digit times a
// digit plus two carries is at most 0xFFFFFFFF, and a two-digit numerator divided by a
// normalised digit gives at most 17 bits. Multiplication and division are the schoolbook
// algorithms; text conversion works on chunks of as many text digits as fit one digit, and
// power-of-two bases are converted bit by bit, which is linear.
#include "py/mpz.h"

#include <cassert>
#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "supervisor/shared/background_callback.h"

namespace {

const mpz_dig_t one_digit[1] = {1};

void dig_copy(mpz_dig_t *dest, const mpz_dig_t *src, size_t len) {
    if (dest != src && len > 0) {
        std::memmove(dest, src, len * sizeof(mpz_dig_t));
    }
}

// Bits needed by the top digit.
unsigned dig_bits(mpz_dbl_dig_t d) {
    unsigned bits = 0;
    while (d != 0) {
        bits++;
        d >>= 1;
    }
    return bits;
}

// Multiplies the magnitude in place by a digit and adds a digit; returns the new length (one more
// digit may be written at idig[ilen]).
size_t mpn_mul_dig_add_dig(mpz_dig_t *idig, size_t ilen, mpz_dbl_dig_t mul, mpz_dbl_dig_t add) {
    mpz_dbl_dig_t carry = add;
    for (size_t i = 0; i < ilen; i++) {
        carry += idig[i] * mul;
        idig[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[ilen++] = static_cast<mpz_dig_t>(carry);
    }
    return ilen;
}

// Divides the magnitude in place by a non-zero digit; returns the remainder and updates *ilen.
mpz_dbl_dig_t mpn_div_dig_inpl(mpz_dig_t *idig, size_t *ilen, mpz_dbl_dig_t divisor) {
    mpz_dbl_dig_t rem = 0;
    for (size_t i = *ilen; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | idig[i];
        idig[i] = static_cast<mpz_dig_t>(rem / divisor);
        rem %= divisor;
    }
    *ilen = mpn_remove_trailing_zeros(idig, *ilen);
    return rem;
}

// jdig shifted left by n bits into idig, which has room for jlen + ceil(n / 16) digits. Works
// from the top down, so idig may be jdig.
size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned n_part = n % MPZ_DIG_SIZE;
    size_t out_len = jlen + n_whole;
    if (n_part == 0) {
        std::memmove(idig + n_whole, jdig, jlen * sizeof(mpz_dig_t));
    } else {
        mpz_dbl_dig_t above = 0; // the source digit above the one being read
        for (size_t i = jlen; i-- > 0;) {
            mpz_dbl_dig_t d = jdig[i];
            idig[i + n_whole + 1] =
                static_cast<mpz_dig_t>(((above << n_part) | (d >> (MPZ_DIG_SIZE - n_part))) & MPZ_DIG_MASK);
            above = d;
        }
        idig[n_whole] = static_cast<mpz_dig_t>((above << n_part) & MPZ_DIG_MASK);
        out_len++;
    }
    std::memset(idig, 0, n_whole * sizeof(mpz_dig_t));
    return mpn_remove_trailing_zeros(idig, out_len);
}

// Schoolbook product: idig (room for jlen + klen digits, not one of the inputs) = jdig * kdig.
void mpn_mul(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    std::memset(idig, 0, (jlen + klen) * sizeof(mpz_dig_t));
    for (size_t k = 0; k < klen; k++) {
        mpz_dbl_dig_t kd = kdig[k];
        mpz_dig_t *row = idig + k;
        mpz_dbl_dig_t carry = 0;
        for (size_t j = 0; j < jlen; j++) {
            carry += row[j] + jdig[j] * kd;
            row[j] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
            carry >>= MPZ_DIG_SIZE;
        }
        row[jlen] = static_cast<mpz_dig_t>(carry);
        background_callback_run_all();
    }
}

// Digit i of the divisor shifted left by `shift` bits (0 to 15), formed without changing it.
inline mpz_dbl_dig_t norm_dig(const mpz_dig_t *den, size_t i, unsigned shift) {
    mpz_dbl_dig_t hi = static_cast<mpz_dbl_dig_t>(den[i]) << shift;
    mpz_dbl_dig_t lo = i > 0 ? static_cast<mpz_dbl_dig_t>(den[i - 1]) >> (MPZ_DIG_SIZE - shift) : 0;
    return (hi | lo) & MPZ_DIG_MASK;
}

// Long division of magnitudes, num >= den > 0, den at least two digits. num has room for
// num_len + 1 digits and is replaced by the remainder; quo (room for num_len - den_len + 1
// digits) gets the quotient.
void mpn_div(mpz_dig_t *num, size_t *num_len, const mpz_dig_t *den, size_t den_len, mpz_dig_t *quo,
             size_t *quo_len) {
    // Normalise so that the divisor's leading digit has its top bit set: the estimate below is
    // then at most two too large.
    unsigned shift = MPZ_DIG_SIZE - dig_bits(den[den_len - 1]);
    size_t n = *num_len;
    num[n] = 0;
    if (shift != 0) {
        mpz_dbl_dig_t carry = 0;
        for (size_t i = 0; i < n; i++) {
            carry |= static_cast<mpz_dbl_dig_t>(num[i]) << shift;
            num[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
            carry >>= MPZ_DIG_SIZE;
        }
        num[n] = static_cast<mpz_dig_t>(carry);
    }
    const mpz_dbl_dig_t v1 = norm_dig(den, den_len - 1, shift);
    const mpz_dbl_dig_t v2 = norm_dig(den, den_len - 2, shift);

    for (size_t j = n - den_len + 1; j-- > 0;) {
        mpz_dig_t *u = num + j;
        mpz_dbl_dig_t top = (static_cast<mpz_dbl_dig_t>(u[den_len]) << MPZ_DIG_SIZE) | u[den_len - 1];
        mpz_dbl_dig_t qhat = top / v1;
        mpz_dbl_dig_t rhat = top % v1;
        // Refine with the second divisor digit; this leaves at most one add-back.
        while (qhat > MPZ_DIG_MASK || qhat * v2 > ((rhat << MPZ_DIG_SIZE) | u[den_len - 2])) {
            qhat--;
            rhat += v1;
            if (rhat > MPZ_DIG_MASK) {
                break;
            }
        }

        // u -= qhat * den, digit by digit.
        mpz_dbl_dig_t mul_carry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        mpz_dbl_dig_t below = 0; // the divisor digit under den[i], for its shifted-in bits
        for (size_t i = 0; i < den_len; i++) {
            mpz_dbl_dig_t d = den[i];
            mul_carry += qhat * (((d << shift) | (below >> (MPZ_DIG_SIZE - shift))) & MPZ_DIG_MASK);
            below = d;
            borrow += static_cast<mpz_dbl_dig_signed_t>(u[i]) -
                      static_cast<mpz_dbl_dig_signed_t>(mul_carry & MPZ_DIG_MASK);
            u[i] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
            borrow >>= MPZ_DIG_SIZE;
            mul_carry >>= MPZ_DIG_SIZE;
        }
        borrow +=
            static_cast<mpz_dbl_dig_signed_t>(u[den_len]) - static_cast<mpz_dbl_dig_signed_t>(mul_carry);
        u[den_len] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;

        if (borrow < 0) {
            // The estimate was one too large: add the divisor back.
            qhat--;
            mpz_dbl_dig_t carry = 0;
            below = 0;
            for (size_t i = 0; i < den_len; i++) {
                mpz_dbl_dig_t d = den[i];
                carry += u[i] + (((d << shift) | (below >> (MPZ_DIG_SIZE - shift))) & MPZ_DIG_MASK);
                below = d;
                u[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
                carry >>= MPZ_DIG_SIZE;
            }
            u[den_len] = static_cast<mpz_dig_t>((u[den_len] + carry) & MPZ_DIG_MASK);
        }
        quo[j] = static_cast<mpz_dig_t>(qhat);
    }
    *quo_len = mpn_remove_trailing_zeros(quo, n - den_len + 1);

    // The remainder is in the low den_len digits, still shifted.
    if (shift != 0) {
        for (size_t i = 0; i < den_len; i++) {
            mpz_dbl_dig_t d =
                (num[i] >> shift) | (static_cast<mpz_dbl_dig_t>(num[i + 1]) << (MPZ_DIG_SIZE - shift));
            num[i] = static_cast<mpz_dig_t>(d & MPZ_DIG_MASK);
        }
    }
    *num_len = mpn_remove_trailing_zeros(num, den_len);
}

// lhs + rhs, or lhs - rhs when subtract: the magnitudes are added or the smaller is taken from the
// larger, and the result has the sign of the larger-magnitude operand.
void add_or_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    const mpz_t *big = lhs;
    const mpz_t *small = rhs;
    bool big_neg = lhs->neg;
    bool small_neg = rhs->neg != subtract;
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        big = rhs;
        small = lhs;
        big_neg = rhs->neg != subtract;
        small_neg = lhs->neg;
    }
    size_t big_len = big->len;
    size_t small_len = small->len;
    mpz_need_dig(dest, big_len + 1);
    size_t len;
    if (big_neg == small_neg) {
        len = mpn_add(dest->dig, big->dig, big_len, small->dig, small_len);
    } else {
        len = mpn_sub(dest->dig, big->dig, big_len, small->dig, small_len);
    }
    dest->len = len;
    dest->neg = big_neg && len != 0;
}

// Adds (delta = +1) or subtracts (delta = -1) one to the magnitude of z, keeping the sign.
void magnitude_step(mpz_t *dest, const mpz_t *z, int delta) {
    size_t len = z->len;
    bool neg = z->neg;
    mpz_need_dig(dest, len + 1);
    if (delta > 0) {
        len = len == 0 ? (dest->dig[0] = 1, 1) : mpn_add(dest->dig, z->dig, len, one_digit, 1);
    } else {
        len = mpn_sub(dest->dig, z->dig, len, one_digit, 1);
    }
    dest->len = len;
    dest->neg = neg && len != 0;
}

enum class bitwise_op { AND, OR, XOR };

// Two's complement on the fly: a negative operand's digits are inverted plus a running carry,
// the shorter operand is extended with its sign, and a negative result is converted back.
void bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op op) {
    if (lhs->len < rhs->len) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    const bool a_neg = lhs->neg;
    const bool b_neg = rhs->neg;
    bool r_neg;
    switch (op) {
    case bitwise_op::AND:
        r_neg = a_neg && b_neg;
        break;
    case bitwise_op::OR:
        r_neg = a_neg || b_neg;
        break;
    default:
        r_neg = a_neg != b_neg;
        break;
    }
    const size_t a_len = lhs->len;
    const size_t b_len = rhs->len;
    mpz_need_dig(dest, a_len + ((a_neg || b_neg) ? 1 : 0));
    const mpz_dbl_dig_t a_flip = a_neg ? MPZ_DIG_MASK : 0;
    const mpz_dbl_dig_t b_flip = b_neg ? MPZ_DIG_MASK : 0;
    const mpz_dbl_dig_t r_flip = r_neg ? MPZ_DIG_MASK : 0;
    mpz_dbl_dig_t a_carry = a_neg;
    mpz_dbl_dig_t b_carry = b_neg;
    mpz_dbl_dig_t r_carry = r_neg;
    mpz_dig_t *out = dest->dig;
    for (size_t i = 0; i < a_len; i++) {
        a_carry += lhs->dig[i] ^ a_flip;
        b_carry += (i < b_len ? rhs->dig[i] : 0) ^ b_flip;
        mpz_dbl_dig_t a = a_carry & MPZ_DIG_MASK;
        mpz_dbl_dig_t b = b_carry & MPZ_DIG_MASK;
        a_carry >>= MPZ_DIG_SIZE;
        b_carry >>= MPZ_DIG_SIZE;
        mpz_dbl_dig_t r = op == bitwise_op::AND ? (a & b) : op == bitwise_op::OR ? (a | b) : (a ^ b);
        r_carry += r ^ r_flip;
        out[i] = static_cast<mpz_dig_t>(r_carry & MPZ_DIG_MASK);
        r_carry >>= MPZ_DIG_SIZE;
    }
    size_t len = a_len;
    if (r_carry != 0) {
        out[len++] = static_cast<mpz_dig_t>(r_carry);
    }
    dest->len = mpn_remove_trailing_zeros(out, len);
    dest->neg = r_neg && dest->len != 0;
}

// dest = lhs * rhs, dest distinct from both.
void mul_into(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    size_t len = lhs->len + rhs->len;
    mpz_need_dig(dest, len);
    mpn_mul(dest->dig, lhs->dig, lhs->len, rhs->dig, rhs->len);
    dest->len = mpn_remove_trailing_zeros(dest->dig, len);
    dest->neg = lhs->neg != rhs->neg;
}

void swap(mpz_t *a, mpz_t *b) {
    mpz_t t = *a;
    *a = *b;
    *b = t;
}

// The smallest power of base that fills a digit, and how many text digits it stands for.
unsigned chunk_for_base(unsigned base, mpz_dbl_dig_t *chunk) {
    unsigned count = 1;
    mpz_dbl_dig_t power = base;
    while (power * base <= MPZ_DIG_MASK) {
        power *= base;
        count++;
    }
    *chunk = power;
    return count;
}

// Value of a text digit in bases up to 36, or 36 for anything else.
unsigned text_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return unsigned(c - '0');
    }
    c = static_cast<char>(c | 0x20);
    if (c >= 'a' && c <= 'z') {
        return unsigned(c - 'a') + 10;
    }
    return 36;
}

// log2(base) for a power of two, else 0.
unsigned power_of_two_bits(unsigned base) {
    return (base & (base - 1)) == 0 ? dig_bits(base) - 1 : 0;
}

// Text digits produced from the least significant, with group separators; the text is reversed
// once it is complete.
struct reversed_text {
    char *pos;
    char base_char;
    char comma;
    unsigned group;
    size_t count = 0;

    void digit(mpz_dbl_dig_t d) {
        if (comma != 0 && count > 0 && count % group == 0) {
            *pos++ = comma;
        }
        *pos++ = static_cast<char>(d < 10 ? '0' + d : base_char + (d - 10));
        count++;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Digit-array helpers.

size_t mpn_remove_trailing_zeros(const mpz_dig_t *dig, size_t len) {
    while (len > 0 && dig[len - 1] == 0) {
        len--;
    }
    return len;
}

size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < klen; i++) {
        carry += static_cast<mpz_dbl_dig_t>(jdig[i]) + kdig[i];
        idig[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < jlen; i++) {
        carry += jdig[i];
        idig[i] = static_cast<mpz_dig_t>(carry & MPZ_DIG_MASK);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[i++] = static_cast<mpz_dig_t>(carry);
    }
    return mpn_remove_trailing_zeros(idig, i);
}

size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < klen; i++) {
        borrow += static_cast<mpz_dbl_dig_signed_t>(jdig[i]) - static_cast<mpz_dbl_dig_signed_t>(kdig[i]);
        idig[i] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; i < jlen; i++) {
        borrow += jdig[i];
        idig[i] = static_cast<mpz_dig_t>(borrow & MPZ_DIG_MASK);
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_remove_trailing_zeros(idig, jlen);
}

size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t n_whole = n / MPZ_DIG_SIZE;
    unsigned n_part = n % MPZ_DIG_SIZE;
    if (n_whole >= jlen) {
        return 0;
    }
    size_t out_len = jlen - n_whole;
    for (size_t i = 0; i < out_len; i++) {
        mpz_dbl_dig_t d = jdig[i + n_whole] >> n_part;
        if (n_part != 0 && i + 1 < out_len) {
            d |= static_cast<mpz_dbl_dig_t>(jdig[i + n_whole + 1]) << (MPZ_DIG_SIZE - n_part);
        }
        idig[i] = static_cast<mpz_dig_t>(d & MPZ_DIG_MASK);
    }
    return mpn_remove_trailing_zeros(idig, out_len);
}

int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i-- > 0;) {
        if (idig[i] != jdig[i]) {
            return idig[i] < jdig[i] ? -1 : 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Set-up and storage.

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, kx_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, kx_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = static_cast<uint32_t>(alloc);
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z->fixed_dig == 0 && z->dig != nullptr) {
        m_free(z->dig);
    }
    mpz_init_zero(z);
}

mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = static_cast<mpz_t *>(m_malloc(sizeof(mpz_t)));
    mpz_init_zero(z);
    mpz_set(z, src);
    return z;
}

void mpz_free(mpz_t *z) {
    if (z != nullptr) {
        mpz_deinit(z);
        m_free(z);
    }
}

void mpz_need_dig(mpz_t *z, size_t need) {
    if (need <= z->alloc) {
        return;
    }
    if (need > MPZ_MAX_ALLOC) {
        m_malloc_fail(need > SIZE_MAX / sizeof(mpz_dig_t) ? SIZE_MAX : need * sizeof(mpz_dig_t));
    }
    if (z->fixed_dig != 0) {
        assert(!"fixed-digit number outgrew its buffer");
        mpz_dig_t *dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(need * sizeof(mpz_dig_t)));
        dig_copy(dig, z->dig, z->len);
        z->dig = dig;
        z->fixed_dig = 0;
    } else if (z->dig == nullptr) {
        if (need < MPZ_MIN_ALLOC) {
            need = MPZ_MIN_ALLOC;
        }
        z->dig = static_cast<mpz_dig_t *>(m_malloc_without_collect(need * sizeof(mpz_dig_t)));
    } else {
        z->dig = static_cast<mpz_dig_t *>(m_realloc(z->dig, need * sizeof(mpz_dig_t)));
    }
    z->alloc = static_cast<uint32_t>(need);
}

// ---------------------------------------------------------------------------------------------
// Assignment.

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    dig_copy(dest->dig, src->dig, src->len);
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_int(mpz_t *z, kx_int_t val) {
    mpz_set_from_ll(z, val, true);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    unsigned long long magnitude = static_cast<unsigned long long>(val);
    bool neg = is_signed && val < 0;
    if (neg) {
        magnitude = 0 - magnitude;
    }
    size_t len = 0;
    for (unsigned long long m = magnitude; m != 0; m >>= MPZ_DIG_SIZE) {
        len++;
    }
    mpz_need_dig(z, len);
    for (size_t i = 0; i < len; i++) {
        z->dig[i] = static_cast<mpz_dig_t>(magnitude & MPZ_DIG_MASK);
        magnitude >>= MPZ_DIG_SIZE;
    }
    z->len = len;
    z->neg = neg;
}

void mpz_set_from_float(mpz_t *z, kx_float_t src) {
    constexpr int MANTISSA_BITS = 23;
    uint32_t bits;
    std::memcpy(&bits, &src, sizeof bits);
    int exponent = static_cast<int>((bits >> MANTISSA_BITS) & 0xFF) - 127;
    if (exponent < 0 || exponent == 128) {
        mpz_set_from_int(z, 0); // below one, or not finite
        return;
    }
    uint32_t significand = (bits & ((uint32_t(1) << MANTISSA_BITS) - 1)) | (uint32_t(1) << MANTISSA_BITS);
    if (exponent <= MANTISSA_BITS) {
        mpz_set_from_ll(z, significand >> (MANTISSA_BITS - exponent), false);
    } else {
        mpz_set_from_ll(z, significand, false);
        mpz_shl_inpl(z, z, static_cast<size_t>(exponent - MANTISSA_BITS));
    }
    z->neg = (bits >> 31) != 0 && z->len != 0;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    assert(base >= 2 && base <= 36);
    // First find the digits, so that the array is sized once.
    size_t consumed = 0;
    size_t num_digits = 0;
    for (; consumed < len; consumed++) {
        if (str[consumed] == '_') {
            continue;
        }
        if (text_digit_value(str[consumed]) >= base) {
            break;
        }
        num_digits++;
    }
    // base^n < 2^(n * bits_per_digit), computed without overflowing n * bits_per_digit.
    size_t bits_per_digit = dig_bits(base - 1);
    mpz_need_dig(z, num_digits / MPZ_DIG_SIZE * bits_per_digit +
                        ((num_digits % MPZ_DIG_SIZE) * bits_per_digit + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE);

    mpz_dbl_dig_t full_chunk;
    unsigned chunk_digits = chunk_for_base(base, &full_chunk);
    size_t out_len = 0;
    mpz_dbl_dig_t value = 0;
    mpz_dbl_dig_t scale = 1;
    unsigned pending = 0;
    for (size_t i = 0; i < consumed; i++) {
        if (str[i] == '_') {
            continue;
        }
        value = value * base + text_digit_value(str[i]);
        scale *= base;
        if (++pending == chunk_digits) {
            out_len = mpn_mul_dig_add_dig(z->dig, out_len, scale, value);
            value = 0;
            scale = 1;
            pending = 0;
        }
    }
    if (pending != 0) {
        out_len = mpn_mul_dig_add_dig(z->dig, out_len, scale, value);
    }
    z->len = mpn_remove_trailing_zeros(z->dig, out_len);
    z->neg = neg && z->len != 0;
    return consumed;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf, bool is_signed) {
    auto byte_at = [&](size_t i) { return buf[big_endian ? len - 1 - i : i]; }; // i from the low end
    bool neg = is_signed && len > 0 && (byte_at(len - 1) & 0x80) != 0;
    size_t num_dig = (len + 1) / 2;
    mpz_need_dig(z, num_dig);
    for (size_t i = 0; i < num_dig; i++) {
        z->dig[i] = 0;
    }
    // A negative number's magnitude is the bytes' two's complement.
    unsigned carry = neg ? 1 : 0;
    uint8_t flip = neg ? 0xFF : 0;
    for (size_t i = 0; i < len; i++) {
        carry += static_cast<uint8_t>(byte_at(i) ^ flip);
        z->dig[i / 2] |= static_cast<mpz_dig_t>((carry & 0xFF) << (8 * (i % 2)));
        carry >>= 8;
    }
    z->len = mpn_remove_trailing_zeros(z->dig, num_dig);
    z->neg = neg && z->len != 0;
}

// ---------------------------------------------------------------------------------------------
// Queries.

int mpz_cmp(const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->neg != rhs->neg) {
        return lhs->neg ? -1 : 1;
    }
    int c = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    return lhs->neg ? -c : c;
}

kx_int_t mpz_hash(const mpz_t *z) {
    uint32_t value = 0;
    for (size_t i = z->len; i-- > 0;) {
        value = (value << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (z->neg) {
        value = 0 - value;
    }
    return static_cast<kx_int_t>(value);
}

bool mpz_as_int_checked(const mpz_t *z, kx_int_t *value) {
    uint32_t magnitude = 0;
    for (size_t i = z->len; i-- > 0;) {
        if (magnitude > 0x7FFF) {
            return false;
        }
        magnitude = (magnitude << MPZ_DIG_SIZE) | z->dig[i];
    }
    if (magnitude > 0x7FFFFFFF) {
        return false;
    }
    *value = z->neg ? -static_cast<kx_int_t>(magnitude) : static_cast<kx_int_t>(magnitude);
    return true;
}

namespace {
// The magnitude when it has at most 64 bits.
bool magnitude_as_ull(const mpz_t *z, unsigned long long *magnitude) {
    if (z->len > MPZ_NUM_DIG_FOR_LL) {
        return false;
    }
    unsigned long long m = 0;
    for (size_t i = z->len; i-- > 0;) {
        m = (m << MPZ_DIG_SIZE) | z->dig[i];
    }
    *magnitude = m;
    return true;
}
} // namespace

bool mpz_as_ll_checked(const mpz_t *z, long long *value) {
    unsigned long long m;
    constexpr unsigned long long limit = 1ULL << 63;
    if (!magnitude_as_ull(z, &m) || m > limit || (m == limit && !z->neg)) {
        return false;
    }
    *value = z->neg ? static_cast<long long>(0 - m) : static_cast<long long>(m);
    return true;
}

bool mpz_as_ull_checked(const mpz_t *z, unsigned long long *value) {
    unsigned long long m;
    if (z->neg || !magnitude_as_ull(z, &m)) {
        return false;
    }
    *value = m;
    return true;
}

kx_float_t mpz_as_float(const mpz_t *z) {
    kx_float_t value = 0;
    for (size_t i = z->len; i-- > 0;) {
        value = value * 65536.0f + static_cast<kx_float_t>(z->dig[i]);
    }
    return z->neg ? -value : value;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    return (z->len - 1) * MPZ_DIG_SIZE + dig_bits(z->dig[z->len - 1]);
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, uint8_t *buf) {
    bool neg = z->neg;
    size_t bits = mpz_bit_length(z);
    bool fits;
    if (!neg) {
        fits = bits == 0 || (as_signed ? bits < 8 * len : bits <= 8 * len);
    } else if (!as_signed) {
        fits = false;
    } else {
        // -2^(8 len - 1) is the one value whose magnitude has all 8 len bits.
        bool power_of_two = mpn_remove_trailing_zeros(z->dig, z->len - 1) == 0 &&
                            (z->dig[z->len - 1] & (z->dig[z->len - 1] - 1)) == 0;
        fits = bits < 8 * len || (bits == 8 * len && power_of_two);
    }

    for (size_t i = 0; i < len; i++) {
        buf[i] = neg ? 0xFF : 0;
    }
    size_t mag_bytes = 2 * z->len;
    unsigned carry = neg ? 1 : 0;
    uint8_t flip = neg ? 0xFF : 0;
    for (size_t i = 0; i < len && i < mag_bytes; i++) {
        uint8_t b = static_cast<uint8_t>(z->dig[i / 2] >> (8 * (i % 2)));
        carry += static_cast<uint8_t>(b ^ flip);
        buf[big_endian ? len - 1 - i : i] = static_cast<uint8_t>(carry);
        carry >>= 8;
    }
    return fits;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma,
                       char *str) {
    assert(base >= 2 && base <= 36);
    reversed_text text{str, base_char, comma, base == 10 ? 3u : 4u};
    if (z->len == 0) {
        text.digit(0);
    } else if (unsigned bits = power_of_two_bits(base); bits != 0) {
        // Each text digit is a run of bits, possibly straddling two digits.
        size_t total = mpz_bit_length(z);
        for (size_t pos = 0; pos < total; pos += bits) {
            size_t i = pos / MPZ_DIG_SIZE;
            mpz_dbl_dig_t window = z->dig[i];
            if (i + 1 < z->len) {
                window |= static_cast<mpz_dbl_dig_t>(z->dig[i + 1]) << MPZ_DIG_SIZE;
            }
            text.digit((window >> (pos % MPZ_DIG_SIZE)) & (base - 1));
        }
    } else {
        // Divide a copy by the largest power of base that fits a digit; each remainder gives
        // that many text digits (fewer for the top one).
        mpz_dig_t local[8];
        size_t len = z->len;
        mpz_dig_t *copy = len <= sizeof local / sizeof local[0]
                              ? local
                              : static_cast<mpz_dig_t *>(m_malloc_without_collect(len * sizeof(mpz_dig_t)));
        std::memcpy(copy, z->dig, len * sizeof(mpz_dig_t));
        mpz_dbl_dig_t chunk;
        unsigned chunk_digits = chunk_for_base(base, &chunk);
        while (len > 0) {
            mpz_dbl_dig_t rem = mpn_div_dig_inpl(copy, &len, chunk);
            for (unsigned k = 0; k < chunk_digits && (len > 0 || rem != 0); k++) {
                text.digit(rem % base);
                rem /= base;
            }
        }
        if (copy != local) {
            m_free(copy);
        }
    }

    char *s = text.pos;
    if (prefix != nullptr) {
        for (size_t i = std::strlen(prefix); i-- > 0;) {
            *s++ = prefix[i];
        }
    }
    if (z->neg) {
        *s++ = '-';
    }
    for (char *lo = str, *hi = s - 1; lo < hi; lo++, hi--) {
        char t = *lo;
        *lo = *hi;
        *hi = t;
    }
    *s = '\0';
    return static_cast<size_t>(s - str);
}

// ---------------------------------------------------------------------------------------------
// Arithmetic.

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = !z->neg && dest->len != 0;
}

void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    if (z->neg) {
        magnitude_step(dest, z, -1); // ~(-m) = m - 1
        dest->neg = 0;
    } else {
        magnitude_step(dest, z, +1); // ~m = -(m + 1)
        dest->neg = 1;
    }
}

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t count) {
    if (lhs->len == 0 || count == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t extra = count / MPZ_DIG_SIZE + (count % MPZ_DIG_SIZE != 0);
    size_t len = lhs->len;
    mpz_need_dig(dest, len + extra);
    dest->len = mpn_shl(dest->dig, lhs->dig, len, count);
    dest->neg = lhs->neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t count) {
    if (lhs->len == 0 || count == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t len = lhs->len;
    bool neg = lhs->neg;
    // Floor semantics: a negative number that loses any 1 bit rounds away from zero.
    bool lost_one = false;
    if (neg) {
        size_t n_whole = count / MPZ_DIG_SIZE;
        lost_one = mpn_remove_trailing_zeros(lhs->dig, n_whole < len ? n_whole : len) != 0;
        if (!lost_one && n_whole < len) {
            lost_one = (lhs->dig[n_whole] & ((mpz_dbl_dig_t(1) << (count % MPZ_DIG_SIZE)) - 1)) != 0;
        }
    }
    mpz_need_dig(dest, len);
    size_t out_len = mpn_shr(dest->dig, lhs->dig, len, count);
    if (lost_one) {
        out_len = out_len == 0 ? (dest->dig[0] = 1, 1) : mpn_add(dest->dig, dest->dig, out_len, one_digit, 1);
    }
    dest->len = out_len;
    dest->neg = neg && out_len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_or_sub(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    add_or_sub(dest, lhs, rhs, true);
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, bitwise_op::AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, bitwise_op::OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    bitwise(dest, lhs, rhs, bitwise_op::XOR);
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t *lhs_copy = nullptr;
    mpz_t *rhs_copy = nullptr;
    if (dest == lhs) {
        lhs = lhs_copy = mpz_clone(lhs);
        if (dest == rhs) {
            rhs = lhs_copy;
        }
    } else if (dest == rhs) {
        rhs = rhs_copy = mpz_clone(rhs);
    }
    mul_into(dest, lhs, rhs);
    mpz_free(lhs_copy);
    mpz_free(rhs_copy);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0 || rhs->neg) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // Square and multiply from the lowest exponent bit, in local numbers swapped with a scratch
    // product so that no step copies its operands.
    mpz_t base, exp, result, product;
    mpz_init_zero(&base);
    mpz_set(&base, lhs);
    mpz_init_zero(&exp);
    mpz_set(&exp, rhs);
    mpz_init_from_int(&result, 1);
    mpz_init_zero(&product);
    for (;;) {
        if (mpz_is_odd(&exp)) {
            mul_into(&product, &result, &base);
            swap(&product, &result);
        }
        mpz_shr_inpl(&exp, &exp, 1);
        if (exp.len == 0) {
            break;
        }
        mul_into(&product, &base, &base);
        swap(&product, &base);
    }
    mpz_set(dest, &result);
    mpz_deinit(&base);
    mpz_deinit(&exp);
    mpz_deinit(&result);
    mpz_deinit(&product);
}

namespace {

// z = z mod m for a non-negative m; quo is scratch.
void reduce(mpz_t *z, const mpz_t *m, mpz_t *quo, mpz_t *rem) {
    mpz_divmod_inpl(quo, rem, z, m);
    swap(z, rem);
}

// The inverse of a (0 <= a < m) modulo m > 1, by the extended Euclidean algorithm keeping only
// the coefficient of a; false when a and m share a factor.
bool mod_inverse(mpz_t *dest, const mpz_t *a, const mpz_t *m) {
    mpz_t r0, r1, t0, t1, quo, rem, product;
    mpz_init_zero(&r0);
    mpz_set(&r0, m);
    mpz_init_zero(&r1);
    mpz_set(&r1, a);
    mpz_init_from_int(&t0, 0);
    mpz_init_from_int(&t1, 1);
    mpz_init_zero(&quo);
    mpz_init_zero(&rem);
    mpz_init_zero(&product);
    while (r1.len != 0) {
        mpz_divmod_inpl(&quo, &rem, &r0, &r1);
        swap(&r0, &r1);
        swap(&r1, &rem); // r0, r1 = r1, r0 mod r1
        mul_into(&product, &quo, &t1);
        mpz_sub_inpl(&t0, &t0, &product);
        swap(&t0, &t1); // t0, t1 = t1, t0 - quo * t1
    }
    bool invertible = r0.len == 1 && r0.dig[0] == 1;
    if (invertible) {
        mpz_divmod_inpl(&quo, &rem, &t0, m);
        mpz_set(dest, &rem);
    }
    mpz_deinit(&r0);
    mpz_deinit(&r1);
    mpz_deinit(&t0);
    mpz_deinit(&t1);
    mpz_deinit(&quo);
    mpz_deinit(&rem);
    mpz_deinit(&product);
    return invertible;
}

} // namespace

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, const mpz_t *mod) {
    if (mod->len == 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    bool mod_neg = mod->neg;
    mpz_t m, base, exp, result, quo, rem, product;
    mpz_init_zero(&m);
    mpz_abs_inpl(&m, mod);
    if (m.len == 1 && m.dig[0] == 1) {
        mpz_deinit(&m);
        mpz_set_from_int(dest, 0);
        return;
    }
    mpz_init_zero(&base);
    mpz_init_zero(&quo);
    mpz_divmod_inpl(&quo, &base, lhs, &m);
    mpz_init_zero(&exp);
    mpz_abs_inpl(&exp, rhs);
    if (rhs->neg && !mod_inverse(&base, &base, &m)) {
        kx_raise_ValueError(KX_ERROR_TEXT("base is not invertible for the given modulus"));
    }
    mpz_init_from_int(&result, 1);
    mpz_init_zero(&rem);
    mpz_init_zero(&product);
    // Bits of the exponent from the lowest. A long exponent over a long modulus takes a while:
    // a pending Ctrl-C is taken once per digit (the temporaries are left to the collector).
    for (size_t i = 0; i < exp.len; i++) {
        kx_handle_pending(true);
        for (unsigned bit = 0; bit < MPZ_DIG_SIZE; bit++) {
            if ((exp.dig[i] >> bit) & 1) {
                mul_into(&product, &result, &base);
                reduce(&product, &m, &quo, &rem);
                swap(&product, &result);
            }
            if (i + 1 == exp.len && (exp.dig[i] >> bit) <= 1) {
                break; // no higher bit: the last square is not needed
            }
            mul_into(&product, &base, &base);
            reduce(&product, &m, &quo, &rem);
            swap(&product, &base);
        }
    }
    if (mod_neg && result.len != 0) {
        mpz_sub_inpl(&result, &result, &m);
    }
    mpz_set(dest, &result);
    mpz_deinit(&m);
    mpz_deinit(&base);
    mpz_deinit(&exp);
    mpz_deinit(&result);
    mpz_deinit(&quo);
    mpz_deinit(&rem);
    mpz_deinit(&product);
}

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    assert(dest_quo != dest_rem && dest_quo != lhs && dest_quo != rhs && dest_rem != lhs && dest_rem != rhs);
    if (rhs->len == 0) {
        kx_raise_ZeroDivisionError();
    }
    mpz_need_dig(dest_quo, lhs->len + 1);
    dest_quo->len = 0;
    dest_quo->neg = 0;
    mpz_need_dig(dest_rem, lhs->len + 1);
    mpz_set(dest_rem, lhs);

    int cmp = mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (cmp == 0) {
        dest_quo->dig[0] = 1;
        dest_quo->len = 1;
        dest_rem->len = 0;
    } else if (cmp > 0) {
        if (rhs->len == 1) {
            dig_copy(dest_quo->dig, lhs->dig, lhs->len);
            dest_quo->len = lhs->len;
            mpz_dbl_dig_t r = mpn_div_dig_inpl(dest_quo->dig, &dest_quo->len, rhs->dig[0]);
            dest_rem->dig[0] = static_cast<mpz_dig_t>(r);
            dest_rem->len = r != 0 ? 1 : 0;
        } else {
            mpn_div(dest_rem->dig, &dest_rem->len, rhs->dig, rhs->len, dest_quo->dig, &dest_quo->len);
        }
    }

    // Truncated division so far; turn it into floor division.
    dest_rem->neg = lhs->neg && dest_rem->len != 0;
    if (lhs->neg != rhs->neg) {
        if (dest_rem->len != 0) {
            magnitude_step(dest_quo, dest_quo, +1);
            mpz_add_inpl(dest_rem, dest_rem, rhs);
        }
        dest_quo->neg = dest_quo->len != 0;
    }
}
