// Decimal text to float: the parser behind float(), complex() and float literals.
#pragma once

#include <cstddef>

#include "py/lexer.h"
#include "py/obj.h"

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
