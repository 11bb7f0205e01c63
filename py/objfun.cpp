// Native function objects: the call slots that check the argument count and call the C++
// function, and the staticmethod and classmethod wrappers.
#include "py/objfun.h"

#include "py/argcheck.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// The cast is unchecked. It holds because the call slots that use it are installed only in the
// four fixed-arity types.
const kx_obj_fun_builtin_fixed_t *fixed(kx_obj_t self) {
    return KX_OBJ_TO_PTR<const kx_obj_fun_builtin_fixed_t>(self);
}

// The count check guards the call through the union: the type fixes which member was set, and each
// slot must read the member of its own arity.
kx_obj_t fun_builtin_0_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 0, false));
    return fixed(self)->fun._0();
}

kx_obj_t fun_builtin_1_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    return fixed(self)->fun._1(args[0]);
}

kx_obj_t fun_builtin_2_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(2, 2, false));
    return fixed(self)->fun._2(args[0], args[1]);
}

kx_obj_t fun_builtin_3_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(3, 3, false));
    return fixed(self)->fun._3(args[0], args[1], args[2]);
}

// One type serves all variable signatures, so the permitted counts come from the object's own
// signature word.
kx_obj_t fun_builtin_var_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const auto *f = KX_OBJ_TO_PTR<const kx_obj_fun_builtin_var_t>(self);
    kx_arg_check_num_sig(n_args, n_kw, f->sig);
    // The lowest bit of the signature says whether the function takes keywords, and so also which
    // union member holds its pointer.
    if (f->sig & 1) {
        // The keyword pairs follow the positional values: lay a fixed map over them.
        kx_map_t kw_args;
        // The map borrows the caller's argument array: n_kw key and value pairs starting at
        // args[n_args]. The function must not keep the map after it returns.
        kx_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return f->fun.kw(n_args, args, &kw_args);
    }
    return f->fun.var(n_args, args);
}

constexpr uint16_t NATIVE_FUN_FLAGS = KX_TYPE_FLAG_METHOD_BINDS | KX_TYPE_FLAG_NATIVE_FUN;

// staticmethod(f) and classmethod(f) wrap exactly one object.
kx_obj_t static_class_method_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    // The new object gets the type that was called, which is how one constructor can serve both
    // wrappers. The argument is stored without a check that it is callable.
    auto *o = kx_obj_malloc(kx_obj_static_class_method_t, type);
    o->fun = args[0];
    return KX_OBJ_FROM_PTR(o);
}

} // namespace

// The types differ only in their call slot. Defining a function object with the wrong type would
// make the slot call a pointer of another signature.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_fun_builtin_0, KX_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_0_call);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_fun_builtin_1, KX_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_1_call);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_fun_builtin_2, KX_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_2_call);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_fun_builtin_3, KX_QSTR_function, NATIVE_FUN_FLAGS, call, fun_builtin_3_call);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_fun_builtin_var, KX_QSTR_function, NATIVE_FUN_FLAGS, call,
                         fun_builtin_var_call);

KX_DEFINE_CONST_OBJ_TYPE(kx_type_staticmethod, KX_QSTR_staticmethod, KX_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);
KX_DEFINE_CONST_OBJ_TYPE(kx_type_classmethod, KX_QSTR_classmethod, KX_TYPE_FLAG_NONE, make_new,
                         static_class_method_make_new);
