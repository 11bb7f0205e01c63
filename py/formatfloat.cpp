// Float to text: the digit generator behind repr, str, % and format of floats.
//
// Everything stays in single precision and 32-bit integers. The value is scaled once by a power
// of ten (kx_decimal_exp) and rounded to an integer mantissa of k significant digits. A candidate
// text is accepted when it reads back (through the digit scanner) to the same float, ignoring
// the two lowest mantissa bits that a float handle does not keep. When it does not, a few
// nudges of the mantissa look for a text that does, keeping the one that reads back closest;
// k grows from 6 towards the digits asked for until a text reads back exactly. At most nine
// significant digits are generated (all a single-precision float holds); further requested
// digits are zeros.
#include "py/formatfloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "py/parsenum.h"
#include "py/runtime.h"
#include "supervisor/shared/messages.h"

namespace {

constexpr int MAX_DIGITS = 9;       // significant digits generated
constexpr int FIRST_DIGITS = 6;     // digits of the first candidate
constexpr int MAX_CORRECTIONS = 12; // nudges of the mantissa per digit count
constexpr int REPR_PRECISION = 99;  // the precision asking for the shortest text
constexpr int REPR_DIGITS = 9;
constexpr int REPR_FIXED_LIMIT = 16;
constexpr int DEFAULT_PRECISION = 6;
constexpr size_t MIN_BUF_SIZE = 19;
// Room kept besides the digits in e and g mode: "0.000" before them or ".e+123" around them.
constexpr int NOTATION_ROOM = 6;

enum class float_mode { e, f, g };

uint32_t float_bits(kx_float_t f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The bits a float handle keeps.
uint32_t handle_bits(kx_float_t f) {
    return float_bits(f) & ~3u;
}

uint32_t pow10_u32(int k) {
    uint32_t r = 1;
    while (k-- > 0) {
        r *= 10;
    }
    return r;
}

// floor(log10 x) for a finite x > 0.
int decimal_exponent(kx_float_t x) {
    int bin_exp;
    (void)std::frexp(x, &bin_exp); // x = m * 2^bin_exp, 0.5 <= m < 1
    int e = static_cast<int>(std::floor(static_cast<kx_float_t>(bin_exp - 1) * 0.30103f));
    // Corrected by x / 10^e, which stays accurate where 10^e itself would be a subnormal float.
    // A quotient that rounds up to 10 leaves e one too large; the mantissa writer then carries.
    while (kx_decimal_exp(x, -e) < 1.0f) {
        --e;
    }
    while (kx_decimal_exp(x, -e) >= 10.0f) {
        ++e;
    }
    return e;
}

// The layout of the digits: what every candidate of one call shares.
struct layout {
    float_mode mode;
    bool upper;
    int n;         // significant digits wanted (at most MAX_DIGITS)
    int zeros;     // zeros after them
    int first_exp; // decimal exponent of the first digit
    int fixed_limit;
};

// Bounded text output; the terminator always has room.
struct text_out {
    char *start;
    char *p;
    char *last; // where the terminator goes at the latest
    void put(char c) {
        if (p < last) {
            *p++ = c;
        }
    }
    void put_zeros(int count) {
        while (count-- > 0) {
            put('0');
        }
    }
    size_t finish() {
        *p = 0;
        return static_cast<size_t>(p - start);
    }
};

// Removes trailing zeros of a fraction written from `from`, and then a trailing point.
void strip_fraction_zeros(text_out &out, char *from) {
    if (std::memchr(from, '.', static_cast<size_t>(out.p - from)) == nullptr) {
        return;
    }
    while (out.p > from && out.p[-1] == '0') {
        --out.p;
    }
    if (out.p > from && out.p[-1] == '.') {
        --out.p;
    }
}

void put_exponent(text_out &out, int exp, bool upper) {
    out.put(upper ? 'E' : 'e');
    out.put(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    if (a > 99) {
        out.put(static_cast<char>('0' + a / 100));
    }
    out.put(static_cast<char>('0' + a / 10 % 10));
    out.put(static_cast<char>('0' + a % 10));
}

// The mantissa writer: m holds k digits, first_exp being the decimal exponent of the first;
// they are followed by zeros up to the layout's digit count.
void write_mantissa(text_out &out, uint32_t m, int k, const layout &lay) {
    int first_exp = lay.first_exp;
    int total = lay.n - k + lay.zeros; // zeros after the k digits
    if (m >= pow10_u32(k)) {
        // Rounding carried into a new first digit.
        if (lay.mode == float_mode::f) {
            k += 1;
        } else {
            m /= 10;
        }
        first_exp += 1;
    }
    char digits[MAX_DIGITS + 1];
    for (int i = k - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + m % 10);
        m /= 10;
    }
    total += k;
    auto digit = [&](int i) { return i < k ? digits[i] : '0'; };

    int point = 1; // digits before the decimal point
    bool with_exponent = lay.mode == float_mode::e;
    int lead_zeros = -1; // zeros between "0." and the digits; -1: not in that form
    if (lay.mode == float_mode::f) {
        if (first_exp >= 0) {
            point = first_exp + 1;
        } else {
            lead_zeros = -first_exp - 1;
        }
    } else if (lay.mode == float_mode::g && first_exp != 0) {
        if (first_exp >= -4 && first_exp <= -1) {
            lead_zeros = -first_exp - 1;
        } else if (first_exp >= 1 && first_exp < lay.fixed_limit) {
            point = first_exp + 1;
        } else {
            with_exponent = true;
        }
    }
    char *body = out.p;
    if (lead_zeros >= 0) {
        out.put('0');
        out.put('.');
        out.put_zeros(lead_zeros);
        for (int i = 0; i < total; ++i) {
            out.put(digit(i));
        }
    } else {
        for (int i = 0; i < point; ++i) {
            out.put(digit(i));
        }
        if (total > point) {
            out.put('.');
            for (int i = point; i < total; ++i) {
                out.put(digit(i));
            }
        }
    }
    if (lay.mode == float_mode::g) {
        strip_fraction_zeros(out, body);
    }
    if (with_exponent) {
        put_exponent(out, first_exp, lay.upper);
    }
}

// A candidate mantissa of k digits with the text it gives and how close that reads back.
struct candidate {
    uint32_t m;
    bool exact;
    kx_float_t distance;
};

candidate try_mantissa(text_out &out, char *body, uint32_t m, int k, const layout &lay, kx_float_t x) {
    out.p = body;
    write_mantissa(out, m, k, lay);
    kx_float_t back = 0;
    (void)kx_parse_float_internal(body, static_cast<size_t>(out.p - body), &back);
    kx_float_t distance = std::fabs(back - x);
    if (std::isinf(back)) {
        // A text just beyond the largest float reads back as infinity, which would make the
        // correctly rounded text of a value near the limit look infinitely far: measure it at
        // half the scale instead.
        const kx_float_t half = kx_decimal_exp(0.5f * static_cast<kx_float_t>(m), lay.first_exp - k + 1);
        distance = 2.0f * std::fabs(half - 0.5f * x);
    }
    return candidate{m, handle_bits(back) == handle_bits(x), distance};
}

// The first mantissa of k digits for x: x scaled to k digits, rounded half up. From seven
// digits on, a float no longer holds the scaled value to its last digit; the last one or two
// digits then come from the fraction left after scaling to k - 1 or k - 2 digits.
uint32_t first_mantissa(kx_float_t x, int k, int first_exp) {
    const int low_digits = k <= FIRST_DIGITS ? 0 : k == FIRST_DIGITS + 1 ? 1 : 2;
    const kx_float_t scaled = kx_decimal_exp(x, k - low_digits - first_exp - 1);
    if (low_digits == 0) {
        return static_cast<uint32_t>(scaled + 0.5f);
    }
    const kx_float_t high = std::floor(scaled);
    const uint32_t factor = pow10_u32(low_digits);
    const uint32_t low = static_cast<uint32_t>((scaled - high) * static_cast<kx_float_t>(factor) + 0.5f);
    return static_cast<uint32_t>(high) * factor + low;
}

// Searches the k-digit mantissa whose text reads back closest to x.
candidate best_mantissa(text_out &out, char *body, int k, const layout &lay, kx_float_t x) {
    const uint32_t lowest = lay.mode == float_mode::f ? 0 : pow10_u32(k - 1);
    uint32_t m = first_mantissa(x, k, lay.first_exp);
    candidate best = try_mantissa(out, body, m, k, lay, x);
    uint32_t step = k <= FIRST_DIGITS ? 1 : 1u << (3 * k - 18);
    kx_float_t back = 0;
    for (int i = 0; i < MAX_CORRECTIONS && !best.exact; ++i) {
        // Which side of x the current candidate reads back on.
        (void)kx_parse_float_internal(body, static_cast<size_t>(out.p - body), &back);
        if (back < x) {
            m += step;
        } else {
            m = m - lowest < step ? lowest : m - step;
        }
        if (step > 1) {
            step /= 2;
        }
        const candidate c = try_mantissa(out, body, m, k, lay, x);
        if (c.exact || c.distance < best.distance || (c.distance == best.distance && c.m % 10 == 0)) {
            best = c;
        }
    }
    return best;
}

size_t put_word(text_out &out, const char *word, bool upper) {
    for (; *word != 0; ++word) {
        out.put(upper ? static_cast<char>(*word - 'a' + 'A') : *word);
    }
    return out.finish();
}

} // namespace

size_t kx_format_float(kx_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size < MIN_BUF_SIZE) {
        kx_raise_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("internal error"));
    }
    text_out out{buf, buf, buf + buf_size - 1};
    int size = static_cast<int>(buf_size);
    if (std::signbit(f) && !std::isnan(f)) {
        out.put('-');
        f = -f;
        size -= 1;
    } else if (sign != 0) {
        out.put(sign);
        size -= 1;
    }
    const bool upper = (fmt & 0x20) == 0;
    if (std::isinf(f)) {
        return put_word(out, "inf", upper);
    }
    if (std::isnan(f)) {
        return put_word(out, "nan", upper);
    }

    const char letter = static_cast<char>(fmt | 0x20);
    layout lay{
        letter == 'f' ? float_mode::f : letter == 'g' ? float_mode::g : float_mode::e, upper, 0, 0, 0, 0};
    if (prec < 0) {
        prec = DEFAULT_PRECISION;
        lay.fixed_limit = DEFAULT_PRECISION < size - 3 ? DEFAULT_PRECISION : size - 3;
    } else if (prec == REPR_PRECISION) {
        prec = REPR_DIGITS;
        lay.fixed_limit = REPR_FIXED_LIMIT;
    } else {
        lay.fixed_limit = prec < size - 3 ? prec : size - 3;
    }

    const int e = f == 0 ? 0 : decimal_exponent(f);
    lay.first_exp = e;
    // Fixed notation with its terminator fits the buffer (otherwise g mode, below).
    if (lay.mode == float_mode::f && (e < 1 || size > prec + e + 2)) {
        const int decimals = prec < size - 3 ? prec : size - 3;
        if (e >= 0) {
            lay.n = e + 1 + decimals;
        } else if (e >= -2 || decimals <= 2) {
            lay.first_exp = 0; // the integer digit 0 is the first digit
            lay.n = decimals + 1;
        } else {
            // Most zeros after "0." are written as such; the two nearest the digits stay
            // digits, so that rounding can carry into them.
            const int lead_zeros = (-e < decimals ? -e : decimals) - 2;
            lay.first_exp = -lead_zeros - 1;
            lay.n = decimals - lead_zeros;
        }
    } else if (lay.mode == float_mode::f) {
        lay.mode = float_mode::g;
        lay.n = prec + 1;
    } else if (lay.mode == float_mode::g) {
        lay.n = prec < 1 ? 1 : prec;
    } else {
        lay.n = prec + 1;
    }
    if (lay.n > MAX_DIGITS) {
        lay.zeros = lay.n - MAX_DIGITS;
        lay.n = MAX_DIGITS;
        if (lay.mode != float_mode::f) {
            const int room = size - 1 - MAX_DIGITS - NOTATION_ROOM;
            lay.zeros = lay.zeros < room ? lay.zeros : (room > 0 ? room : 0);
        }
    }

    char *body = out.p;
    if (f == 0) {
        write_mantissa(out, 0, lay.n, lay);
        return out.finish();
    }
    int k = lay.n < FIRST_DIGITS ? lay.n : FIRST_DIGITS;
    candidate best = best_mantissa(out, body, k, lay, f);
    while (!best.exact && k < lay.n) {
        k += 1;
        best = best_mantissa(out, body, k, lay, f);
    }
    out.p = body;
    write_mantissa(out, best.m, k, lay);
    return out.finish();
}
