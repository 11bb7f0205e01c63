// ASCII character classes from one 128-entry table, and the UTF-8 walking helpers.
#include "py/unicode.h"

namespace {

// Class bits of each ASCII code.
constexpr uint8_t FL_PRINT = 0x01;
constexpr uint8_t FL_SPACE = 0x02;
constexpr uint8_t FL_DIGIT = 0x04;
constexpr uint8_t FL_ALPHA = 0x08;
constexpr uint8_t FL_UPPER = 0x10;
constexpr uint8_t FL_LOWER = 0x20;
constexpr uint8_t FL_XDIGIT = 0x40;

// Classes overlap by design: 'B' passes the print, letter and hexadecimal tests and gets FL_PRINT,
// FL_ALPHA, FL_UPPER and FL_XDIGIT. Codes below 0x20 and 0x7f get no FL_PRINT.
constexpr uint8_t class_of(unsigned c) {
    uint8_t bits = 0;
    if (c >= 0x20 && c < 0x7f) {
        bits |= FL_PRINT;
    }
    // The range from '\t' to '\r' is 9 to 13, so it takes in newline, vertical tab and form feed
    // as well.
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
        bits |= FL_SPACE;
    }
    if (c >= '0' && c <= '9') {
        bits |= FL_DIGIT | FL_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        bits |= FL_ALPHA | FL_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        bits |= FL_ALPHA | FL_LOWER;
    }
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
        bits |= FL_XDIGIT;
    }
    return bits;
}

struct class_table_t {
    uint8_t bits[128];
};

constexpr class_table_t make_class_table() {
    class_table_t t{};
    for (unsigned c = 0; c < 128; ++c) {
        t.bits[c] = class_of(c);
    }
    return t;
}

constexpr class_table_t char_classes = make_class_table();

bool has_class(unichar c, uint8_t bits) {
    // The bound is tested first because the table has 128 entries; a larger code point gives false
    // without an index being formed.
    return c < 128 && (char_classes.bits[c] & bits) != 0;
}

} // namespace

bool unichar_isspace(unichar c) {
    return has_class(c, FL_SPACE);
}
bool unichar_isalpha(unichar c) {
    return has_class(c, FL_ALPHA);
}
bool unichar_isdigit(unichar c) {
    return has_class(c, FL_DIGIT);
}
bool unichar_isxdigit(unichar c) {
    return has_class(c, FL_XDIGIT);
}
bool unichar_isupper(unichar c) {
    return has_class(c, FL_UPPER);
}
bool unichar_islower(unichar c) {
    return has_class(c, FL_LOWER);
}
bool unichar_isprint(unichar c) {
    return has_class(c, FL_PRINT);
}
bool unichar_isident(unichar c) {
    return has_class(c, FL_ALPHA | FL_DIGIT) || c == '_';
}

unichar unichar_tolower(unichar c) {
    // The cases lie 0x20 apart: 'A' (0x41) becomes 'a' (0x61). Anything that isn't an ASCII
    // capital comes back unchanged.
    return unichar_isupper(c) ? c + 0x20 : c;
}
unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - 0x20 : c;
}

unsigned unichar_xdigit_value(unichar c) {
    // '0'-'9' are 0x30-0x39; 'A'-'F' and 'a'-'f' differ only in bit 5.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool utf8_check(const uint8_t *p, size_t len) {
    const uint8_t *end = p + len;
    while (p < end) {
        const uint8_t lead = *p++;
        unsigned extra;
        if (lead < 0x80) {
            continue;
        } else if (lead < 0xc0) {
            return false; // a continuation byte with no lead
        } else if (lead < 0xe0) {
            extra = 1;
        } else if (lead < 0xf0) {
            extra = 2;
        } else if (lead < 0xf8) {
            extra = 3;
        } else {
            return false;
        }
        // The remaining length is compared before the continuation bytes are read, so a sequence
        // cut off by the end of the buffer fails without reading past it.
        if (static_cast<size_t>(end - p) < extra) {
            return false;
        }
        for (; extra > 0; --extra) {
            if (!utf8_is_cont_byte(*p++)) {
                return false;
            }
        }
    }
    return true;
}

// The lead byte keeps its payload bits and each continuation byte adds six more. For 0xC3 0xA9, c
// starts as 3, and (3 << 6) | 0x29 gives 0xE9.
unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s;
    if (c < 0x80) {
        return c;
    }
    unsigned extra;
    if (c < 0xe0) {
        extra = 1;
        c &= 0x1f;
    } else if (c < 0xf0) {
        extra = 2;
        c &= 0x0f;
    } else {
        extra = 3;
        c &= 0x07;
    }
    for (unsigned i = 1; i <= extra; ++i) {
        c = (c << 6) | (s[i] & 0x3f);
    }
    return c;
}

// Stops at the first byte that isn't a continuation byte, so after the last character of a text
// one more readable byte, such as a terminating zero, must follow.
const uint8_t *utf8_next_char(const uint8_t *s) {
    ++s;
    while (utf8_is_cont_byte(*s)) {
        ++s;
    }
    return s;
}

// A byte position becomes a character index by counting the characters before it; ptr must not lie
// below s.
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    return utf8_charlen(s, static_cast<size_t>(ptr - s));
}

size_t utf8_charlen(const uint8_t *s, size_t len) {
    size_t chars = 0;
    for (size_t i = 0; i < len; ++i) {
        // Each character has exactly one byte that isn't a continuation byte, so counting those
        // counts characters: 'a', 0xC3, 0xA9 gives 2.
        chars += !utf8_is_cont_byte(s[i]);
    }
    return chars;
}
