// Text to numbers: the parsers behind int(), float(), complex() and the number literals.
#pragma once

#include <cstddef>

#include "py/lexer.h"
#include "py/obj.h"

// The base prefix at str: for "0x", "0o" or "0b" matching *base (0 or that base) sets *base and
// returns 2, the characters to skip; otherwise returns 0, after turning a base 0 into 10, or into
// 1 after a leading '0' (so that only zeros may follow, as in 00).
size_t kx_parse_num_base(const char *str, size_t len, int *base);

// The whole text (surrounding white space, a sign, a base prefix and '_' among the digits allowed)
// as an int of `base`: 0 reads the base from the prefix, else 2 to 36 (ValueError "base must be
// 2-36" otherwise). A malformed text raises ValueError "invalid syntax for integer with base %d",
// a SyntaxError at the lexer's position when lex is given.
kx_obj_t kx_parse_num_integer(const char *str, size_t len, int base, kx_lexer_t *lex);

// num * 10^dec_exp in single precision.
kx_float_t kx_decimal_exp(kx_float_t num, int dec_exp);

// Scans the digits of a decimal number (digits, '.', an exponent, '_' anywhere) from str and
// stores its value in *result. Returns the end of the text it accepted (str itself when no digit
// was found), or null when an exponent marker has no digits after it.
const char *kx_parse_float_internal(const char *str, size_t len, kx_float_t *result);

// The whole text (surrounding white space allowed) as a float, or a complex when an imaginary
// part was read (allow_imag) or force_complex is set. A malformed text raises ValueError
// "invalid syntax for number", a SyntaxError at the lexer's position when lex is given.
kx_obj_t kx_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
                              kx_lexer_t *lex);
