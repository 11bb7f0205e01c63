// Print sinks, padding and the native formatter kx_printf.
//
// Padding is written from constant 16-character strings in pieces instead of one character at a
// time. Integers are formatted from the right into a 16-byte stack buffer; compressed formats and
// messages are expanded into a stack buffer (a message is at most 255 bytes).
#include "py/print.h"

#include <cstring>

#include "py/formatfloat.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/qstr.h"
#include "supervisor/shared/serial.h"

namespace {

void plat_print_strn(void *data, const char *str, size_t len) {
    (void)data;
    kx_hal_stdout_tx_strn_cooked(str, len);
}

constexpr char pad_spaces[] = "                ";
constexpr char pad_zeros[] = "0000000000000000";
// Zero padding that continues a digit grouping: separator at index 0, then every period (4 for
// groups of three digits, 5 for groups of four).
constexpr char pad_comma_zeros[] = ",000,000,000,000";
constexpr char pad_underscore_zeros[] = "_000_000_000_000";
constexpr char pad_comma_zeros_4[] = ",0000,0000,0000,";
constexpr char pad_underscore_zeros_4[] = "_0000_0000_0000_";
constexpr size_t pad_piece = sizeof(pad_spaces) - 1;

// Writes n padding characters. A pattern with a period repeats from `offset`.
void print_padding(const kx_print_t *print, int n, char fill, const char *pattern, unsigned period,
                   unsigned offset) {
    if (pattern != nullptr) {
        // Pieces no longer than one whole number of periods past any start offset.
        const size_t piece = pad_piece - period;
        while (n > 0) {
            size_t len = static_cast<size_t>(n) < piece ? static_cast<size_t>(n) : piece;
            print->print_strn(print->data, pattern + offset, len);
            offset = static_cast<unsigned>((offset + len) % period);
            n -= static_cast<int>(len);
        }
        return;
    }
    const char *src = (fill == ' ' || fill == 0) ? pad_spaces : (fill == '0' ? pad_zeros : nullptr);
    while (n > 0) {
        if (src == nullptr) {
            print->print_strn(print->data, &fill, 1);
            n -= 1;
            continue;
        }
        size_t len = static_cast<size_t>(n) < pad_piece ? static_cast<size_t>(n) : pad_piece;
        print->print_strn(print->data, src, len);
        n -= static_cast<int>(len);
    }
}

} // namespace

const kx_print_t kx_plat_print = {nullptr, plat_print_strn};
// sys.stdout is the console until the stream layer routes it through the stdout stream object.
const kx_print_t kx_sys_stdout_print = {nullptr, plat_print_strn};

int kx_print_str(const kx_print_t *print, const char *str) {
    size_t len = std::strlen(str);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    return static_cast<int>(len);
}

int kx_print_strn(const kx_print_t *print, const char *str, size_t len, unsigned flags, char fill,
                  int width) {
    int pad = width - static_cast<int>(len);
    if (pad <= 0) {
        if (len != 0) {
            print->print_strn(print->data, str, len);
        }
        return static_cast<int>(len);
    }
    const char sep = kx_print_get_separator(flags);
    const char *pattern = nullptr;
    unsigned period = 0;
    unsigned offset = 0;
    if (fill == '0' && sep != 0) {
        const bool fours = flags & KX_PRINT_FLAG_GROUPS_OF_FOUR;
        pattern = sep == ',' ? (fours ? pad_comma_zeros_4 : pad_comma_zeros)
                             : (fours ? pad_underscore_zeros_4 : pad_underscore_zeros);
        period = fours ? 5 : 4;
        // A field must not begin with a separator: widen it by one when it would.
        if (width % period == 0) {
            width += 1;
            pad += 1;
        }
        // The leftmost padding character sits `width` places from the right edge; separators
        // fall on multiples of the period counted from there.
        offset = (period - static_cast<unsigned>(width) % period) % period;
    }
    int left = 0;
    int right = 0;
    if (flags & KX_PRINT_FLAG_CENTER_ADJUST) {
        left = pad / 2;
        right = pad - left;
    } else if (flags & KX_PRINT_FLAG_LEFT_ADJUST) {
        right = pad;
    } else {
        left = pad;
    }
    print_padding(print, left, fill, pattern, period, offset);
    if (len != 0) {
        print->print_strn(print->data, str, len);
    }
    print_padding(print, right, fill, pattern, period, offset);
    return width;
}

namespace {

// Formats an unsigned magnitude with an optional '-' (or the sign flags) into the field.
int print_int(const kx_print_t *print, unsigned value, bool negative, unsigned base, char base_char,
              unsigned flags, char fill, int width) {
    char buf[16];
    char *end = buf + sizeof buf;
    char *p = end;
    do {
        unsigned digit = value % base;
        *--p = static_cast<char>(digit < 10 ? '0' + digit : base_char + (digit - 10));
        value /= base;
    } while (value != 0);

    char sign = 0;
    if (negative) {
        sign = '-';
    } else if (flags & KX_PRINT_FLAG_SHOW_SIGN) {
        sign = '+';
    } else if (flags & KX_PRINT_FLAG_SPACE_SIGN) {
        sign = ' ';
    }
    int written = 0;
    if (sign != 0) {
        if (flags & KX_PRINT_FLAG_PAD_AFTER_SIGN) {
            print->print_strn(print->data, &sign, 1);
            written = 1;
            if (width > 0) {
                width -= 1;
            }
        } else {
            *--p = sign;
        }
    }
    return written + kx_print_strn(print, p, static_cast<size_t>(end - p), flags, fill, width);
}

// Writes a text limited to prec bytes (prec < 0: no limit) into the field.
int print_limited(const kx_print_t *print, const char *str, size_t len, int prec, unsigned flags, char fill,
                  int width) {
    if (prec >= 0 && static_cast<size_t>(prec) < len) {
        len = static_cast<size_t>(prec);
    }
    return kx_print_strn(print, str, len, flags, fill, width);
}

} // namespace

int kx_print_kx_int(const kx_print_t *print, kx_obj_t x, unsigned base, char base_char, unsigned flags,
                    char fill, int width, int prec) {
    if (!kx_obj_is_int(x)) {
        x = KX_OBJ_NEW_SMALL_INT(kx_obj_get_int(x));
    }
    // Zero fill without other alignment pads to whichever is wider.
    if (!(flags & (KX_PRINT_FLAG_LEFT_ADJUST | KX_PRINT_FLAG_CENTER_ADJUST)) && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    // The prefix: a sign for a non-negative value, then the base marker.
    char prefix[4];
    size_t prefix_len = 0;
    if (kx_obj_int_sign(x) >= 0) {
        if (flags & KX_PRINT_FLAG_SHOW_SIGN) {
            prefix[prefix_len++] = '+';
        } else if (flags & KX_PRINT_FLAG_SPACE_SIGN) {
            prefix[prefix_len++] = ' ';
        }
    }
    if (flags & KX_PRINT_FLAG_SHOW_PREFIX) {
        if (base == 2) {
            prefix[prefix_len++] = '0';
            prefix[prefix_len++] = static_cast<char>(base_char + ('b' - 'a'));
        } else if (base == 8) {
            prefix[prefix_len++] = '0';
            if (flags & KX_PRINT_FLAG_SHOW_OCTAL_LETTER) {
                prefix[prefix_len++] = static_cast<char>(base_char + ('o' - 'a'));
            }
        } else if (base == 16) {
            prefix[prefix_len++] = '0';
            prefix[prefix_len++] = static_cast<char>(base_char + ('x' - 'a'));
        }
    }
    prefix[prefix_len] = 0;

    if (prec > 1) {
        flags |= KX_PRINT_FLAG_PAD_AFTER_SIGN;
    }
    if (base != 10) {
        flags |= KX_PRINT_FLAG_GROUPS_OF_FOUR; // as kx_obj_int_formatted groups the digits
    }
    const bool pad_after_sign = flags & KX_PRINT_FLAG_PAD_AFTER_SIGN;

    // Padding after the sign writes the sign and prefix here, so the digits come without them.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf;
    size_t digits_len;
    char *digits =
        kx_obj_int_formatted(&buf, &buf_size, &digits_len, x, static_cast<int>(base),
                             pad_after_sign ? nullptr : prefix, base_char, kx_print_get_separator(flags));
    char sign = 0;
    if (pad_after_sign && *digits == '-') {
        sign = '-';
        digits += 1;
        digits_len -= 1;
    }

    // A precision zero-pads the digits; that field then sits in width, padded with spaces.
    int spaces_before = 0;
    int spaces_after = 0;
    if (prec > 1) {
        int field = static_cast<int>(digits_len) > prec ? static_cast<int>(digits_len) : prec;
        field += (sign != 0) + static_cast<int>(prefix_len);
        if (field < width) {
            if (flags & KX_PRINT_FLAG_LEFT_ADJUST) {
                spaces_after = width - field;
            } else {
                spaces_before = width - field;
            }
        }
        fill = '0';
        flags &= ~(KX_PRINT_FLAG_LEFT_ADJUST | KX_PRINT_FLAG_CENTER_ADJUST);
    }

    int chrs = kx_print_strn(print, "", 0, 0, ' ', spaces_before);
    if (pad_after_sign) {
        if (sign != 0) {
            print->print_strn(print->data, &sign, 1);
            chrs += 1;
            width -= 1;
        }
        if (prefix_len != 0) {
            print->print_strn(print->data, prefix, prefix_len);
            chrs += static_cast<int>(prefix_len);
            width -= static_cast<int>(prefix_len);
        }
    }
    if (prec > 1) {
        width = prec;
    }
    chrs += kx_print_strn(print, digits, digits_len, flags, fill, width);
    chrs += kx_print_strn(print, "", 0, 0, ' ', spaces_after);
    if (buf != stack_buf) {
        m_free(buf);
    }
    return chrs;
}

namespace {

// The integer digits of a float's text: the run of digits from `start` (after any sign). "inf"
// and "nan" have none.
size_t integer_digits_end(const char *text, size_t start, size_t len) {
    size_t end = start;
    while (end < len && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return end;
}

// Copies a float's text into `out` with `sep` between each three integer digits, counted from
// the last one, as for decimal integers; returns the new length. `out` has room for len + len / 3
// bytes and a terminator.
size_t group_float_digits(const char *text, size_t len, char sep, char *out, size_t *digits_end) {
    size_t start = (len != 0 && text[0] < '0') ? 1 : 0; // a sign
    size_t end = integer_digits_end(text, start, len);
    size_t n = 0;
    for (size_t i = 0; i < end; ++i) {
        if (i > start && (end - i) % 3 == 0) {
            out[n++] = sep;
        }
        out[n++] = text[i];
    }
    *digits_end = n;
    std::memcpy(out + n, text + end, len - end);
    n += len - end;
    out[n] = 0;
    return n;
}

} // namespace

int kx_print_float(const kx_print_t *print, kx_float_t f, char fmt, unsigned flags, char fill, int width,
                   int prec) {
    char buf[33];
    char sign = (flags & KX_PRINT_FLAG_SHOW_SIGN) ? '+' : ((flags & KX_PRINT_FLAG_SPACE_SIGN) ? ' ' : 0);
    size_t len = kx_format_float(f, buf, sizeof buf - 3, fmt, prec, sign);
    if ((flags & KX_PRINT_FLAG_NEEDS_POINT) && std::strpbrk(buf, ".en") == nullptr) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = 0;
    }
    if (flags & KX_PRINT_FLAG_ADD_PERCENT) {
        buf[len++] = '%';
        buf[len] = 0;
    }
    const char *s = buf;
    // With a grouping separator the integer digits are grouped; the digit run ends at digits_end.
    char grouped[sizeof buf + sizeof buf / 3];
    size_t digits_end = len;
    const char sep = kx_print_get_separator(flags);
    if (sep != 0) {
        len = group_float_digits(buf, len, sep, grouped, &digits_end);
        s = grouped;
        if (digits_end == 0 || s[digits_end - 1] < '0' || s[digits_end - 1] > '9') {
            flags &= ~kx_print_flag_separator(sep); // "inf" and "nan" are padded with plain zeros
        }
    }
    int written = 0;
    if ((flags & KX_PRINT_FLAG_PAD_AFTER_SIGN) && len != 0 && s[0] < '0') {
        print->print_strn(print->data, s, 1);
        s += 1;
        len -= 1;
        digits_end -= 1;
        written = 1;
        if (width > 0) {
            width -= 1;
        }
    }
    if (fill == '0' && kx_print_get_separator(flags) != 0) {
        if (flags & (KX_PRINT_FLAG_LEFT_ADJUST | KX_PRINT_FLAG_CENTER_ADJUST)) {
            // Zeros after the number continue no grouping.
            return written + kx_print_strn(print, s, len, flags & ~kx_print_flag_separator(sep), fill, width);
        }
        // Zero padding continues the grouping of the integer digits: it is laid out for them
        // alone, and the fraction, exponent or '%' follows.
        size_t tail = len - digits_end;
        written += kx_print_strn(print, s, digits_end, flags, fill, width - static_cast<int>(tail));
        print->print_strn(print->data, s + digits_end, tail);
        return written + static_cast<int>(tail);
    }
    return written + kx_print_strn(print, s, len, flags, fill, width);
}

int kx_printf(const kx_print_t *print, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = kx_vprintf(print, fmt, args);
    va_end(args);
    return n;
}

int kx_vprintf(const kx_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        // Copy the plain text up to the next directive.
        const char *start = fmt;
        while (*fmt != 0 && *fmt != '%') {
            ++fmt;
        }
        if (fmt > start) {
            print->print_strn(print->data, start, static_cast<size_t>(fmt - start));
            chrs += static_cast<int>(fmt - start);
        }
        if (*fmt == 0) {
            break;
        }
        ++fmt; // the '%'

        unsigned flags = 0;
        char fill = ' ';
        for (;; ++fmt) {
            if (*fmt == '-') {
                flags |= KX_PRINT_FLAG_LEFT_ADJUST;
            } else if (*fmt == '+') {
                flags |= KX_PRINT_FLAG_SHOW_SIGN;
            } else if (*fmt == ' ') {
                flags |= KX_PRINT_FLAG_SPACE_SIGN;
            } else if (*fmt == '0') {
                flags |= KX_PRINT_FLAG_PAD_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9') {
            width = width * 10 + (*fmt++ - '0');
        }
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                while (*fmt >= '0' && *fmt <= '9') {
                    prec = prec * 10 + (*fmt++ - '0');
                }
            }
            if (prec < 0) {
                prec = 0;
            }
        }
        while (*fmt == 'l') {
            ++fmt; // every integer is 32 bits wide
        }
        if (*fmt == 0) {
            break;
        }

        switch (*fmt) {
        case 'd': {
            int v = va_arg(args, int);
            unsigned magnitude = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
            chrs += print_int(print, magnitude, v < 0, 10, 'a', flags, fill, width);
            break;
        }
        case 'u':
            chrs += print_int(print, va_arg(args, unsigned), false, 10, 'a', flags, fill, width);
            break;
        case 'x':
        case 'X': {
            char base_char = *fmt == 'x' ? 'a' : 'A';
            chrs += print_int(print, va_arg(args, unsigned), false, 16, base_char, flags, fill, width);
            break;
        }
        case 'p':
        case 'P': {
            // The "0x" takes the field width on its own; the digits follow unpadded.
            char base_char = *fmt == 'p' ? 'a' : 'A';
            uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void *));
            chrs += kx_print_strn(print, "0x", 2, flags, fill, width);
            chrs += print_int(print, static_cast<unsigned>(v), false, 16, base_char, 0, ' ', 0);
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            chrs += kx_print_strn(print, &c, 1, flags, fill, width);
            break;
        }
        case 's': {
            const char *s = va_arg(args, const char *);
            if (s == nullptr) {
                s = "(null)";
            }
            chrs += print_limited(print, s, std::strlen(s), prec, flags, fill, width);
            break;
        }
        case 'q': {
            size_t len;
            const char *s = reinterpret_cast<const char *>(qstr_data(va_arg(args, qstr), &len));
            chrs += print_limited(print, s, len, prec, flags, fill, width);
            break;
        }
        case 'S': {
            char buf[256];
            const char *s = decompress(va_arg(args, kx_rom_error_text_t), buf);
            chrs += print_limited(print, s, std::strlen(s), prec, flags, fill, width);
            break;
        }
        case 'b': {
            const char *s = va_arg(args, int) ? "true" : "false";
            chrs += print_limited(print, s, std::strlen(s), prec, flags, fill, width);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': {
            kx_float_t f = static_cast<kx_float_t>(va_arg(args, double));
            chrs += kx_print_float(print, f, *fmt, flags, fill, width, prec);
            break;
        }
        case '%':
            print->print_strn(print->data, "%", 1);
            chrs += 1;
            break;
        default:
            // Not a directive of this formatter (a fault in native code): show it as written
            // rather than lose the rest of the text.
            print->print_strn(print->data, fmt - 1, 2);
            chrs += 2;
            break;
        }
        ++fmt;
    }
    return chrs;
}

int kx_cprintf(const kx_print_t *print, kx_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = kx_vcprintf(print, fmt, args);
    va_end(args);
    return n;
}

int kx_vcprintf(const kx_print_t *print, kx_rom_error_text_t fmt, va_list args) {
    char buf[256];
    return kx_vprintf(print, decompress(fmt, buf), args);
}
