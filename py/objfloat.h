// Floats: single-precision values carried inside the handle (encoding in py/obj.h).
#pragma once

#include "py/obj.h"

// Float arithmetic with a float left operand; null when rhs does not convert to a float.
kx_obj_t kx_obj_float_binary_op(kx_binary_op_t op, kx_float_t lhs, kx_obj_t rhs);
