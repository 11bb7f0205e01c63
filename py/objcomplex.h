// Complex numbers: heap objects holding two single-precision floats.
#pragma once

#include "py/obj.h"

struct kx_obj_complex_t {
    kx_obj_base_t base; // kx_type_complex
    kx_float_t real;
    kx_float_t imag;
};

extern const kx_obj_type_t kx_type_complex;

kx_obj_t kx_obj_new_complex(kx_float_t real, kx_float_t imag);
// The parts of a complex object.
void kx_obj_complex_get(kx_obj_t o, kx_float_t *real, kx_float_t *imag);
// Complex arithmetic with the left operand given by its parts (also used by int and float for a
// complex right operand); null when rhs does not convert to a complex number.
kx_obj_t kx_obj_complex_binary_op(kx_binary_op_t op, kx_float_t lhs_real, kx_float_t lhs_imag, kx_obj_t rhs);
