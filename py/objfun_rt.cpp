// Bound methods and checked functions: the two small callables that method lookup makes.
//
// A bound method pairs a callable with the object it was fetched from and prepends that object
// when called; `obj.method(...)` in the interpreter never makes one (lookup returns function and
// self separately), so they only appear when a method is stored or passed around.
//
// A checked function guards a native method fetched from its type (`list.append`): native
// methods trust their first argument to be of their type, so the call verifies it first.
#include "py/objfun.h"

#include "py/qstr.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Bound methods.

namespace {

const kx_obj_bound_meth_t *bound_meth(kx_obj_t o) {
    return KX_OBJ_TO_PTR<const kx_obj_bound_meth_t>(o);
}

kx_obj_t bound_meth_call(kx_obj_t self_in, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const kx_obj_bound_meth_t *self = bound_meth(self_in);
    return kx_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

kx_obj_t bound_meth_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    if (op != KX_UNARY_OP_HASH) {
        return KX_OBJ_NULL;
    }
    const kx_obj_bound_meth_t *self = bound_meth(self_in);
    return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(self->meth ^ self->self));
}

// Equal when both the function and the object are the same; nothing else is supported.
kx_obj_t bound_meth_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    if (op != KX_BINARY_OP_EQUAL || !kx_obj_is_exact_type(rhs, &kx_type_bound_meth)) {
        return KX_OBJ_NULL;
    }
    const kx_obj_bound_meth_t *a = bound_meth(lhs);
    const kx_obj_bound_meth_t *b = bound_meth(rhs);
    return kx_obj_new_bool(a->meth == b->meth && a->self == b->self);
}

// Loads are answered by the function (so `__name__` works); stores are refused by leaving dest
// as it is, which the runtime reports.
void bound_meth_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return;
    }
    kx_load_method_maybe(bound_meth(self_in)->meth, attr, dest);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_bound_meth, KX_QSTR_bound_method, KX_TYPE_FLAG_NONE, call, bound_meth_call,
                         unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op, attr,
                         bound_meth_attr);

kx_obj_t kx_obj_new_bound_meth(kx_obj_t meth, kx_obj_t self) {
    auto *o = kx_obj_malloc(kx_obj_bound_meth_t, &kx_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KX_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// Checked functions.

namespace {

kx_obj_t checked_fun_call(kx_obj_t self_in, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const auto *self = KX_OBJ_TO_PTR<const kx_obj_checked_fun_t>(self_in);
    if (n_args > 0) {
        const kx_obj_type_t *arg_type = kx_obj_get_type(args[0]);
        if (arg_type != self->type) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"),
                                    static_cast<qstr>(KX_QSTR_self), static_cast<qstr>(self->type->name),
                                    static_cast<qstr>(arg_type->name));
        }
    }
    return kx_call_function_n_kw(self->fun, n_args, n_kw, args);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_checked_fun, KX_QSTR_function, KX_TYPE_FLAG_METHOD_BINDS, call,
                         checked_fun_call);

kx_obj_t kx_obj_new_checked_fun(const kx_obj_type_t *type, kx_obj_t fun) {
    auto *o = kx_obj_malloc(kx_obj_checked_fun_t, &kx_type_checked_fun);
    o->type = type;
    o->fun = fun;
    return KX_OBJ_FROM_PTR(o);
}
