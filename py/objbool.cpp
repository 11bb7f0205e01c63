// bool: the type of the immediate handles False and True.
//
// Operations on a bool are those of the small integers 0 and 1, except that a bool has no length.
#include "py/obj.h"

#include "py/argcheck.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

kx_obj_t bool_as_small_int(kx_obj_t b) {
    return KX_OBJ_NEW_SMALL_INT(b == KX_OBJ_TRUE ? 1 : 0);
}

kx_obj_t bool_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, false));
    return kx_obj_new_bool(n_args == 1 && kx_obj_is_true(args[0]));
}

void bool_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const bool value = self == KX_OBJ_TRUE;
    if (kind == PRINT_JSON) {
        kx_print_str(print, value ? "true" : "false");
    } else {
        kx_print_str(print, value ? "True" : "False");
    }
}

kx_obj_t bool_unary_op(kx_unary_op_t op, kx_obj_t self) {
    if (op == KX_UNARY_OP_LEN) {
        return KX_OBJ_NULL;
    }
    return kx_unary_op(op, bool_as_small_int(self));
}

kx_obj_t bool_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    return kx_binary_op(op, bool_as_small_int(lhs), rhs);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_bool, KX_QSTR_bool, KX_TYPE_FLAG_JSON | KX_TYPE_FLAG_EQ_ANY_TYPE, make_new,
                         bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op,
                         bool_binary_op);
