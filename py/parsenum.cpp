// Text to numbers.
//
// Integers are accumulated in a machine word while they fit a small int; a longer number is read
// again from its first digit as a long int, so the common case never allocates.
//
// The digit scanner keeps at most nine or ten significant digits in a 32-bit integer, which is
// more than a single-precision float can tell apart, and turns the rest into a decimal exponent.
// Zeros wait in a counter until a non-zero digit follows, so trailing zeros never use up
// mantissa room. One scaling by a power of ten (kx_decimal_exp) then makes the float.
#include "py/parsenum.h"

#include <cmath>
#include <cstdint>

#include "py/nlr.h"
#include "py/argcheck.h"
#include "py/objcomplex.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "supervisor/shared/messages.h"

namespace {

// The largest mantissa that can still take another decimal digit without leaving 32 bits.
constexpr uint32_t MANTISSA_ROOM = 429496727;
// Exponent digits beyond this value no longer change the result (it is already 0 or inf).
constexpr int EXPONENT_LIMIT = 107374180;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return static_cast<char>(c | 0x20);
}

// True when the text from s (up to end) starts with word, in any case.
bool starts_with_word(const char *s, const char *end, const char *word) {
    for (; *word != 0; ++word, ++s) {
        if (s == end || lower(*s) != *word) {
            return false;
        }
    }
    return true;
}

// Significant digits as they are read: mantissa * 10^dec_exp, with zeros pending.
struct mantissa_acc {
    uint32_t mantissa = 0;
    int dec_exp = 0;
    int int_zeros = 0;  // zeros of the integer part not yet multiplied in
    int frac_zeros = 0; // zeros of the fraction not yet multiplied in

    bool room() const { return mantissa <= MANTISSA_ROOM; }

    // A non-zero digit d: the pending zeros go in first, then d, as far as the mantissa has room.
    // Integer places that do not fit raise the exponent; fraction digits that do not fit are
    // dropped.
    void add_digit(uint32_t d, bool in_fraction) {
        for (; int_zeros > 0; --int_zeros) {
            if (room()) {
                mantissa *= 10;
            } else {
                dec_exp += 1;
            }
        }
        for (; frac_zeros > 0; --frac_zeros) {
            if (!room()) {
                frac_zeros = 0;
                return; // the zeros and d are all beyond the kept digits
            }
            mantissa *= 10;
            dec_exp -= 1;
        }
        if (room()) {
            mantissa = mantissa * 10 + d;
            dec_exp -= in_fraction ? 1 : 0;
        } else if (!in_fraction) {
            dec_exp += 1;
        }
    }
};

// A literal's error becomes a SyntaxError at the lexer's line.
[[noreturn]] void raise_for(kx_obj_t exc, kx_lexer_t *lex) {
    if (lex != nullptr) {
        kx_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KX_QSTRnull);
    }
    nlr_raise(exc);
}

const kx_obj_type_t *error_type(kx_lexer_t *lex) {
    return lex != nullptr ? &kx_type_SyntaxError : &kx_type_ValueError;
}

[[noreturn]] void raise_invalid_number(kx_lexer_t *lex) {
    raise_for(kx_obj_new_exception_msg(error_type(lex), KX_ERROR_TEXT("invalid syntax for number")), lex);
}

// The value of c as a digit, 36 for a character that is no digit of any base.
unsigned digit_value(char c) {
    if (is_digit(c)) {
        return static_cast<unsigned>(c - '0');
    }
    const char l = lower(c);
    if (l >= 'a' && l <= 'z') {
        return static_cast<unsigned>(l - 'a' + 10);
    }
    return 36;
}

} // namespace

size_t kx_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        const char c = lower(str[1]);
        const int b = *base;
        if (c == 'x' && (b == 0 || b == 16)) {
            *base = 16;
            return 2;
        }
        if (c == 'o' && (b == 0 || b == 8)) {
            *base = 8;
            return 2;
        }
        if (c == 'b' && (b == 0 || b == 2)) {
            *base = 2;
            return 2;
        }
        if (b == 0) {
            *base = 1;
        }
    } else if (*base == 0) {
        *base = 10;
    }
    return 0;
}

kx_obj_t kx_parse_num_integer(const char *str, size_t len, int base, kx_lexer_t *lex) {
    if (base != 0) {
        kx_arg_validate_int_range(base, 2, 36, KX_QSTR_base);
    }
    const char *s = str;
    const char *end = str + len;
    while (s < end && is_space(*s)) {
        ++s;
    }
    bool neg = false;
    if (s < end && (*s == '+' || *s == '-')) {
        neg = *s == '-';
        ++s;
    }
    s += kx_parse_num_base(s, static_cast<size_t>(end - s), &base);

    // Accumulate the magnitude while the signed value fits a small int.
    const char *digits = s;
    const kx_int_t limit = neg ? -KX_SMALL_INT_MIN : KX_SMALL_INT_MAX;
    kx_int_t value = 0;
    bool any_digit = false;
    bool too_large = false;
    for (; s < end; ++s) {
        if (*s == '_') {
            continue;
        }
        const unsigned d = digit_value(*s);
        if (d >= static_cast<unsigned>(base)) {
            break;
        }
        any_digit = true;
        if (__builtin_mul_overflow(value, base, &value) || value > limit - static_cast<kx_int_t>(d)) {
            too_large = true;
            break;
        }
        value += static_cast<kx_int_t>(d);
    }
    kx_obj_t result;
    if (too_large) {
        s = digits;
        result =
            kx_obj_new_int_from_str_len(&s, static_cast<size_t>(end - s), neg, static_cast<unsigned>(base));
    } else {
        result = KX_OBJ_NEW_SMALL_INT(neg ? -value : value);
    }
    while (s < end && is_space(*s)) {
        ++s;
    }
    if (!any_digit || s != end) {
        raise_for(kx_obj_new_exception_msg_varg(error_type(lex),
                                                KX_ERROR_TEXT("invalid syntax for integer with base %d"),
                                                base == 1 ? 0 : base),
                  lex);
    }
    return result;
}

kx_float_t kx_decimal_exp(kx_float_t num, int dec_exp) {
    if (dec_exp == 0 || num == 0) {
        return num;
    }
    // 10^e = 2^e * 5^e: the power of two is exact (scalbnf also covers results that leave the
    // normal range), the power of five one rounding. Dividing by the small powers of five,
    // which are exact floats, is more accurate than multiplying by their inexact inverses.
    kx_float_t scaled = std::scalbn(num, dec_exp);
    if (dec_exp >= -10 && dec_exp < 0) {
        return scaled / std::pow(5.0f, static_cast<kx_float_t>(-dec_exp));
    }
    return scaled * std::pow(5.0f, static_cast<kx_float_t>(dec_exp));
}

const char *kx_parse_float_internal(const char *str, size_t len, kx_float_t *result) {
    const char *s = str;
    const char *end = str + len;
    mantissa_acc acc;
    bool in_fraction = false;
    bool any_digit = false;
    for (; s < end; ++s) {
        const char c = *s;
        if (c == '_') {
            continue;
        }
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (!is_digit(c)) {
            break;
        }
        any_digit = true;
        if (c == '0') {
            (in_fraction ? acc.frac_zeros : acc.int_zeros) += 1;
        } else {
            acc.add_digit(static_cast<uint32_t>(c - '0'), in_fraction);
        }
    }
    if (!any_digit) {
        *result = 0;
        return str;
    }
    int exponent = 0;
    if (s < end && lower(*s) == 'e') {
        ++s;
        bool negative = false;
        if (s < end && (*s == '+' || *s == '-')) {
            negative = *s == '-';
            ++s;
        }
        bool any_exp_digit = false;
        for (; s < end && (is_digit(*s) || *s == '_'); ++s) {
            if (*s == '_') {
                continue;
            }
            any_exp_digit = true;
            if (exponent <= EXPONENT_LIMIT) {
                exponent = exponent * 10 + (*s - '0');
            }
        }
        if (!any_exp_digit) {
            return nullptr;
        }
        exponent = negative ? -exponent : exponent;
    }
    // Integer zeros still pending are places of the value; fraction zeros change nothing. The
    // pending zeros are bounded by the text length and the exponent by EXPONENT_LIMIT, so the
    // sum stays far inside an int for any text that fits in memory.
    *result = kx_decimal_exp(static_cast<kx_float_t>(acc.mantissa), acc.dec_exp + acc.int_zeros + exponent);
    return s;
}

kx_obj_t kx_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              kx_lexer_t *lex) {
    const char *s = str;
    const char *end = str + len;
    kx_float_t real = 0;
    kx_float_t imag = 0;
    bool any_imag = false;
    for (int part = 0; part < 2; ++part) {
        while (s < end && is_space(*s)) {
            ++s;
        }
        bool negative = false;
        if (s < end && (*s == '+' || *s == '-')) {
            negative = *s == '-';
            ++s;
        }
        const char *start = s;
        kx_float_t value;
        if (starts_with_word(s, end, "nan")) {
            value = NAN;
            s += 3;
        } else if (starts_with_word(s, end, "inf")) {
            value = INFINITY;
            s += starts_with_word(s, end, "infinity") ? 8 : 3;
        } else {
            s = kx_parse_float_internal(s, static_cast<size_t>(end - s), &value);
            if (s == nullptr) {
                raise_invalid_number(lex);
            }
        }
        bool is_imag = false;
        if (allow_imag && s < end && lower(*s) == 'j') {
            if (s == start) {
                value = 1; // a bare j
            }
            ++s;
            is_imag = true;
        }
        // Nothing read, or a second part that is not the imaginary one.
        if (s == start || (part == 1 && !is_imag)) {
            raise_invalid_number(lex);
        }
        if (negative) {
            value = -value; // flips the sign bit, also of a zero or a NaN
        }
        if (is_imag) {
            imag = value;
            any_imag = true;
        } else {
            real = value;
        }
        while (s < end && is_space(*s)) {
            ++s;
        }
        if (s == end) {
            break;
        }
        if (!(force_complex && part == 0 && !is_imag)) {
            raise_invalid_number(lex);
        }
    }
    if (s != end) {
        raise_invalid_number(lex);
    }
    if (any_imag || force_complex) {
        return kx_obj_new_complex(real, imag);
    }
    return kx_obj_new_float(real);
}
