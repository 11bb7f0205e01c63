// The `float` type: printing, unary operations, comparisons and arithmetic.
//
// Floor division, modulo, divmod and complex results of powers join the arithmetic with the
// complex type; until then those operations are not supported.
#include "py/objfloat.h"

#include <cmath>
#include <cstdint>

#include "py/argcheck.h"
#include "py/objexcept.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// float(), float(text or buffer), float(number).
kx_obj_t float_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, false));
    if (n_args == 0) {
        return kx_obj_new_float(0.0f);
    }
    const kx_obj_t arg = args[0];
    kx_buffer_info_t info;
    if (kx_get_buffer(arg, &info, KX_BUFFER_READ)) {
        return kx_parse_num_decimal(static_cast<const char *>(info.buf), info.len, false, false, nullptr);
    }
    if (kx_obj_is_float(arg)) {
        return arg;
    }
    return kx_obj_new_float(kx_obj_get_float(arg));
}

void float_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    kx_print_float(print, kx_obj_float_get(self), 'g', KX_PRINT_FLAG_NEEDS_POINT, 0, -1, 99);
}

// The float truncated to a machine word; values outside the word saturate, NaN gives 0.
kx_int_t float_truncated(kx_float_t f) {
    if (f != f) {
        return 0;
    }
    if (f >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (f < -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<kx_int_t>(f);
}

kx_obj_t float_unary_op(kx_unary_op_t op, kx_obj_t self) {
    kx_float_t f = kx_obj_float_get(self);
    switch (op) {
    case KX_UNARY_OP_POSITIVE:
        return self;
    case KX_UNARY_OP_NEGATIVE:
        return kx_obj_new_float(-f);
    case KX_UNARY_OP_ABS:
        return std::signbit(f) ? kx_obj_new_float(-f) : self;
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(f != 0.0f);
    case KX_UNARY_OP_HASH:
        return KX_OBJ_NEW_SMALL_INT(float_truncated(f));
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t float_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    return kx_obj_float_binary_op(op, kx_obj_float_get(lhs), rhs);
}

} // namespace

kx_obj_t kx_obj_float_binary_op(kx_binary_op_t op, kx_float_t lhs, kx_obj_t rhs) {
    kx_float_t rhs_val;
    if (!kx_obj_get_float_maybe(rhs, &rhs_val)) {
        return KX_OBJ_NULL;
    }
    if (op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER) {
        op = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
    }
    switch (op) {
    case KX_BINARY_OP_LESS:
        return kx_obj_new_bool(lhs < rhs_val);
    case KX_BINARY_OP_MORE:
        return kx_obj_new_bool(lhs > rhs_val);
    case KX_BINARY_OP_EQUAL:
        return kx_obj_new_bool(lhs == rhs_val);
    case KX_BINARY_OP_LESS_EQUAL:
        return kx_obj_new_bool(lhs <= rhs_val);
    case KX_BINARY_OP_MORE_EQUAL:
        return kx_obj_new_bool(lhs >= rhs_val);
    case KX_BINARY_OP_ADD:
        return kx_obj_new_float(lhs + rhs_val);
    case KX_BINARY_OP_SUBTRACT:
        return kx_obj_new_float(lhs - rhs_val);
    case KX_BINARY_OP_MULTIPLY:
        return kx_obj_new_float(lhs * rhs_val);
    case KX_BINARY_OP_TRUE_DIVIDE:
        if (rhs_val == 0.0f) {
            kx_raise_ZeroDivisionError();
        }
        return kx_obj_new_float(lhs / rhs_val);
    case KX_BINARY_OP_POWER:
        if (lhs == 0.0f && rhs_val < 0.0f && std::isfinite(rhs_val)) {
            kx_raise_ZeroDivisionError();
        }
        if (lhs < 0.0f && rhs_val == rhs_val && rhs_val != std::truncf(rhs_val)) {
            return KX_OBJ_NULL; // a complex result
        }
        return kx_obj_new_float(std::pow(lhs, rhs_val));
    default:
        return KX_OBJ_NULL;
    }
}

KX_DEFINE_CONST_OBJ_TYPE(kx_type_float, KX_QSTR_float,
                         KX_TYPE_FLAG_EQ_IRREFLEXIVE | KX_TYPE_FLAG_EQ_ANY_TYPE | KX_TYPE_FLAG_JSON, make_new,
                         float_make_new, print, float_print, unary_op, float_unary_op, binary_op,
                         float_binary_op);
