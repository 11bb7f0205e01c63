// Floats: single-precision values carried inside the handle (encoding in py/obj.h).
#pragma once

#include "py/obj.h"

// Float arithmetic with a float left operand (also used for int-float operations); null when
// rhs does not convert to a float. A complex rhs goes to the complex arithmetic.
kx_obj_t kx_obj_float_binary_op(kx_binary_op_t op, kx_float_t lhs, kx_obj_t rhs);

// Python's floor division and modulo of floats, in place: *x becomes the quotient, *y the
// remainder (with the sign of the divisor). *y must not be zero.
void kx_obj_float_divmod(kx_float_t *x, kx_float_t *y);

// The hash of a float: the value truncated toward zero to a machine word, and for an integral
// value beyond the word the low 32 bits of its magnitude (negated when negative), as the equal
// int hashes. Infinities saturate, NaN gives 0. Returned as a machine word; the hash handle is
// the small int made from it.
kx_int_t kx_float_hash(kx_float_t f);
