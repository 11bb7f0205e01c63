// Integers: small ints inside the handle, and `int` objects for everything else.
//
// Every value from -2^30 to 2^30-1 is a small int. Wider values are long ints, heap objects of
// type `int` holding a multi-precision number; the constructors below are where they are made
// and the accessors where they are read.
#pragma once

#include "py/obj.h"

// A small int or an `int` object.
inline bool kx_obj_is_int(kx_obj_t o) {
    return kx_obj_is_small_int(o) || kx_obj_is_exact_type(o, &kx_type_int);
}

// A small int when the value fits, else a long int.
kx_obj_t kx_obj_new_int(kx_int_t value);
// A small int when the value is below 2^30, else a long int.
kx_obj_t kx_obj_new_int_from_uint(kx_uint_t value);
// Always a long int object holding the 64-bit value.
kx_obj_t kx_obj_new_int_from_ll(long long value);
kx_obj_t kx_obj_new_int_from_ull(unsigned long long value);

// The value of an int as a machine word; OverflowError when it needs more than 32 bits.
kx_int_t kx_obj_int_get_checked(kx_obj_t o);
// The value reduced to its low 32 bits.
kx_int_t kx_obj_int_get_truncated(kx_obj_t o);
kx_float_t kx_obj_int_as_float_impl(kx_obj_t o);

void kx_obj_int_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind);
// The int type's binary operation (the runtime does small int with small int inline).
kx_obj_t kx_obj_int_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);

// Python's floor division and modulo of two machine ints; the divisor is not zero.
kx_int_t kx_small_int_floor_divide(kx_int_t num, kx_int_t denom);
kx_int_t kx_small_int_modulo(kx_int_t dividend, kx_int_t divisor);
