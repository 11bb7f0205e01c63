// The `int` type.
//
// Small-int arithmetic is done inline by the runtime (py/runtime.cpp). Long ints, the
// multi-precision `int` objects, are not part of this build yet: every int is a small int, and a
// result that does not fit raises OverflowError "small int overflow" from kx_obj_new_int_from_ll,
// the one place where a long int is made.
#include "py/objint.h"

#include "py/objexcept.h"
#include "py/objfloat.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

void kx_obj_int_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    kx_printf(print, "%d", static_cast<int>(KX_OBJ_SMALL_INT_VALUE(self)));
}

kx_obj_t kx_obj_int_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    if (kx_obj_is_float(rhs)) {
        return kx_obj_float_binary_op(op, kx_obj_int_as_float_impl(lhs), rhs);
    }
    if (rhs == KX_OBJ_FALSE || rhs == KX_OBJ_TRUE) {
        return kx_binary_op(op, lhs, KX_OBJ_NEW_SMALL_INT(rhs == KX_OBJ_TRUE ? 1 : 0));
    }
    return KX_OBJ_NULL;
}

KX_DEFINE_CONST_OBJ_TYPE(kx_type_int, KX_QSTR_int, KX_TYPE_FLAG_JSON, print, kx_obj_int_print, binary_op,
                         kx_obj_int_binary_op);

kx_int_t kx_small_int_floor_divide(kx_int_t num, kx_int_t denom) {
    if (num >= 0 && denom < 0) {
        num += -denom - 1;
    } else if (num < 0 && denom >= 0) {
        num += 1 - denom;
    }
    return num / denom;
}

kx_int_t kx_small_int_modulo(kx_int_t dividend, kx_int_t divisor) {
    kx_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}

kx_obj_t kx_obj_new_int(kx_int_t value) {
    if (KX_SMALL_INT_FITS(value)) {
        return KX_OBJ_NEW_SMALL_INT(value);
    }
    return kx_obj_new_int_from_ll(value);
}

kx_obj_t kx_obj_new_int_from_uint(kx_uint_t value) {
    if (value <= static_cast<kx_uint_t>(KX_SMALL_INT_MAX)) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(value));
    }
    return kx_obj_new_int_from_ull(value);
}

kx_obj_t kx_obj_new_int_from_ll(long long value) {
    (void)value;
    kx_raise_msg(&kx_type_OverflowError, KX_ERROR_TEXT("small int overflow"));
}

kx_obj_t kx_obj_new_int_from_ull(unsigned long long value) {
    (void)value;
    kx_raise_msg(&kx_type_OverflowError, KX_ERROR_TEXT("small int overflow"));
}

// Until long ints exist no `int` object is ever made, so only small ints arrive here.
kx_int_t kx_obj_int_get_checked(kx_obj_t o) {
    return KX_OBJ_SMALL_INT_VALUE(o);
}

kx_int_t kx_obj_int_get_truncated(kx_obj_t o) {
    return KX_OBJ_SMALL_INT_VALUE(o);
}

kx_float_t kx_obj_int_as_float_impl(kx_obj_t o) {
    return static_cast<kx_float_t>(KX_OBJ_SMALL_INT_VALUE(o));
}
