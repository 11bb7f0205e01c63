// ASCII character classes and UTF-8 helpers.
//
// Text is stored as UTF-8 bytes; the classes below look at ASCII only (every code of 128 or more
// is in no class), which is all that the string methods, the number parsers and the lexer need.
// The UTF-8 helpers walk valid text: they don't re-check what utf8_check accepted.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t unichar;

// A continuation byte (10xxxxxx): it never starts a character.
constexpr bool utf8_is_cont_byte(uint8_t b) {
    return (b & 0xc0) == 0x80;
}

bool unichar_isspace(unichar c);
bool unichar_isalpha(unichar c);
bool unichar_isdigit(unichar c);
bool unichar_isxdigit(unichar c);
bool unichar_isupper(unichar c);
bool unichar_islower(unichar c);
bool unichar_isprint(unichar c);
// A letter, a digit or '_'.
bool unichar_isident(unichar c);
unichar unichar_tolower(unichar c);
unichar unichar_toupper(unichar c);
// '0'-'9', 'a'-'f' and 'A'-'F' as 0..15 (c must be a hexadecimal digit).
unsigned unichar_xdigit_value(unichar c);

// True when the len bytes are UTF-8: each lead byte is followed by the number of continuation
// bytes it announces. Overlong forms and surrogates are accepted.
bool utf8_check(const uint8_t *p, size_t len);
// The code point of the character starting at s.
unichar utf8_get_char(const uint8_t *s);
// The start of the character after the one at s.
const uint8_t *utf8_next_char(const uint8_t *s);
// The number of characters in [s, ptr).
size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr);
// The number of characters in the len bytes at s.
size_t utf8_charlen(const uint8_t *s, size_t len);
