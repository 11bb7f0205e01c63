// Decimal text to float.
//
// The digit scanner keeps at most nine or ten significant digits in a 32-bit integer, which is
// more than a single-precision float can tell apart, and turns the rest into a decimal exponent.
// Zeros wait in a counter until a non-zero digit follows, so trailing zeros never use up
// mantissa room. One scaling by a power of ten (kx_decimal_exp) then makes the float.
#include "py/parsenum.h"

#include <cmath>
#include <cstdint>

#include "py/nlr.h"
#include "py/objexcept.h"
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

[[noreturn]] void raise_invalid_number(kx_lexer_t *lex) {
    kx_obj_t exc = kx_obj_new_exception_msg(lex != nullptr ? &kx_type_SyntaxError : &kx_type_ValueError,
                                            KX_ERROR_TEXT("invalid syntax for number"));
    if (lex != nullptr) {
        kx_obj_exception_add_traceback(exc, lex->source_name, lex->tok_line, KX_QSTRnull);
    }
    nlr_raise(exc);
}

} // namespace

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
        (void)imag;
        kx_raise_NotImplementedError(KX_ERROR_TEXT("complex values not supported"));
    }
    return kx_obj_new_float(real);
}
