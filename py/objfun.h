// Native (built-in) function objects, and the static/class method wrappers that method tables
// hold.
//
// A native function is a constant record in read-only memory: its type and a pointer to the C++
// function. Fixed-arity functions take 0 to 3 handles and have one type per arity, so the call
// slot knows the count to check without a field; variable functions carry a signature word (see
// py/argcheck.h) and take (n_args, args) or, when they accept keywords, (n_args, args, kw_args)
// with the keywords as a fixed map laid over the caller's key/value pairs.
//
// Define them next to the function (a definition without a declaration is private to its file),
// then put them in a method table:
//
//   kx_obj_t dict_copy(kx_obj_t self_in) { ... }
//   KX_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy);
//   kx_obj_t dict_get(size_t n_args, const kx_obj_t *args) { ... }
//   KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);
//
// All native function types are named `function` and carry KX_TYPE_FLAG_METHOD_BINDS and
// KX_TYPE_FLAG_NATIVE_FUN: found in a native type's locals they bind to the instance.
#pragma once

#include <cstddef>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/obj.h"

typedef kx_obj_t (*kx_fun_0_t)();
typedef kx_obj_t (*kx_fun_1_t)(kx_obj_t);
typedef kx_obj_t (*kx_fun_2_t)(kx_obj_t, kx_obj_t);
typedef kx_obj_t (*kx_fun_3_t)(kx_obj_t, kx_obj_t, kx_obj_t);
typedef kx_obj_t (*kx_fun_var_t)(size_t n_args, const kx_obj_t *args);
typedef kx_obj_t (*kx_fun_kw_t)(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args);

struct kx_obj_fun_builtin_fixed_t {
    kx_obj_base_t base; // one of kx_type_fun_builtin_0 ... _3, which gives the arity
    union {
        kx_fun_0_t _0;
        kx_fun_1_t _1;
        kx_fun_2_t _2;
        kx_fun_3_t _3;
    } fun;
};

struct kx_obj_fun_builtin_var_t {
    kx_obj_base_t base; // kx_type_fun_builtin_var
    uint32_t sig;       // kx_fun_sig(min, max, takes_kw)
    union {
        kx_fun_var_t var;
        kx_fun_kw_t kw;
    } fun;
};

extern const kx_obj_type_t kx_type_fun_builtin_0;
extern const kx_obj_type_t kx_type_fun_builtin_1;
extern const kx_obj_type_t kx_type_fun_builtin_2;
extern const kx_obj_type_t kx_type_fun_builtin_3;
extern const kx_obj_type_t kx_type_fun_builtin_var;

#define KX_DEFINE_CONST_FUN_OBJ_0(obj_name, fun_name)                                                        \
    constexpr kx_obj_fun_builtin_fixed_t obj_name = {{&kx_type_fun_builtin_0}, {._0 = fun_name}}
#define KX_DEFINE_CONST_FUN_OBJ_1(obj_name, fun_name)                                                        \
    constexpr kx_obj_fun_builtin_fixed_t obj_name = {{&kx_type_fun_builtin_1}, {._1 = fun_name}}
#define KX_DEFINE_CONST_FUN_OBJ_2(obj_name, fun_name)                                                        \
    constexpr kx_obj_fun_builtin_fixed_t obj_name = {{&kx_type_fun_builtin_2}, {._2 = fun_name}}
#define KX_DEFINE_CONST_FUN_OBJ_3(obj_name, fun_name)                                                        \
    constexpr kx_obj_fun_builtin_fixed_t obj_name = {{&kx_type_fun_builtin_3}, {._3 = fun_name}}
// Declarations for function objects defined in another file.
#define KX_DECLARE_CONST_FUN_OBJ_FIXED(obj_name) extern const kx_obj_fun_builtin_fixed_t obj_name
#define KX_DECLARE_CONST_FUN_OBJ_VAR(obj_name) extern const kx_obj_fun_builtin_var_t obj_name

// At least n_args_min positional arguments, no keywords.
#define KX_DEFINE_CONST_FUN_OBJ_VAR(obj_name, n_args_min, fun_name)                                          \
    constexpr kx_obj_fun_builtin_var_t obj_name = {                                                          \
        {&kx_type_fun_builtin_var}, kx_fun_sig((n_args_min), KX_OBJ_FUN_ARGS_MAX, false), {.var = fun_name}}
// Between n_args_min and n_args_max positional arguments, no keywords.
#define KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(obj_name, n_args_min, n_args_max, fun_name)                      \
    constexpr kx_obj_fun_builtin_var_t obj_name = {                                                          \
        {&kx_type_fun_builtin_var}, kx_fun_sig((n_args_min), (n_args_max), false), {.var = fun_name}}
// At least n_args_min positional arguments and any keywords.
#define KX_DEFINE_CONST_FUN_OBJ_KW(obj_name, n_args_min, fun_name)                                           \
    constexpr kx_obj_fun_builtin_var_t obj_name = {                                                          \
        {&kx_type_fun_builtin_var}, kx_fun_sig((n_args_min), KX_OBJ_FUN_ARGS_MAX, true), {.kw = fun_name}}

// ---------------------------------------------------------------------------------------------
// staticmethod and classmethod: a wrapper around a function that changes how it binds when it
// is loaded from a class (a static method doesn't bind, a class method binds to the class).

struct kx_obj_static_class_method_t {
    kx_obj_base_t base; // kx_type_staticmethod or kx_type_classmethod
    kx_obj_t fun;
};

extern const kx_obj_type_t kx_type_staticmethod;
extern const kx_obj_type_t kx_type_classmethod;

// Constant wrappers around a constant function object, for method tables.
struct kx_rom_obj_static_class_method_t {
    kx_obj_base_t base;
    const void *fun;
};
static_assert(sizeof(kx_rom_obj_static_class_method_t) == sizeof(kx_obj_static_class_method_t));
#define KX_DEFINE_CONST_STATICMETHOD_OBJ(obj_name, fun_obj)                                                  \
    constexpr kx_rom_obj_static_class_method_t obj_name = {{&kx_type_staticmethod}, (fun_obj)}
#define KX_DEFINE_CONST_CLASSMETHOD_OBJ(obj_name, fun_obj)                                                   \
    constexpr kx_rom_obj_static_class_method_t obj_name = {{&kx_type_classmethod}, (fun_obj)}

// ---------------------------------------------------------------------------------------------
// Functions compiled from Python source, closures, bound methods and cells.

struct kx_module_context_t;

// A bytecode function: its module context (constant tables and globals), the raw codes of the
// functions defined inside it, its function data (prelude then instructions) and, after the
// record, the positional default values followed by the keyword-only defaults dict when the
// function has one.
struct kx_obj_fun_bc_t {
    kx_obj_base_t base; // kx_type_fun_bc, or the generator / coroutine wrapper type
    const kx_module_context_t *context;
    const void *const *child_table; // kx_raw_code_t *const *
    const uint8_t *bytecode;
    kx_obj_t extra_args[];
};

extern const kx_obj_type_t kx_type_fun_bc;
extern const kx_obj_type_t kx_type_gen_wrap;
extern const kx_obj_type_t kx_type_coro_wrap;

// def_args is null or a pair (positional-defaults tuple or null, keyword-defaults dict or null).
kx_obj_t kx_obj_new_fun_bc(const kx_obj_t *def_args, const uint8_t *code, const kx_module_context_t *context,
                           const void *const *child_table);
qstr kx_obj_fun_get_name(kx_obj_t fun);
// The globals dict of a bytecode function's module.
kx_obj_dict_t *kx_obj_fun_bc_globals(const kx_obj_fun_bc_t *fun);

struct kx_obj_closure_t {
    kx_obj_base_t base; // kx_type_closure
    kx_obj_t fun;
    size_t n_closed;
    kx_obj_t closed[];
};
extern const kx_obj_type_t kx_type_closure;
kx_obj_t kx_obj_new_closure(kx_obj_t fun, size_t n_closed, const kx_obj_t *closed);

struct kx_obj_bound_meth_t {
    kx_obj_base_t base; // kx_type_bound_meth
    kx_obj_t meth;
    kx_obj_t self;
};
extern const kx_obj_type_t kx_type_bound_meth;
kx_obj_t kx_obj_new_bound_meth(kx_obj_t meth, kx_obj_t self);

struct kx_obj_cell_t {
    kx_obj_base_t base; // kx_type_cell
    kx_obj_t obj;       // null while unbound
};
extern const kx_obj_type_t kx_type_cell;
kx_obj_t kx_obj_new_cell(kx_obj_t obj);
inline kx_obj_t kx_obj_cell_get(kx_obj_t cell) { return KX_OBJ_TO_PTR<kx_obj_cell_t>(cell)->obj; }
inline void kx_obj_cell_set(kx_obj_t cell, kx_obj_t obj) { KX_OBJ_TO_PTR<kx_obj_cell_t>(cell)->obj = obj; }

// A native method fetched from its type rather than from an instance: calling it checks that
// the first argument is exactly of that type.
struct kx_obj_checked_fun_t {
    kx_obj_base_t base; // kx_type_checked_fun
    const kx_obj_type_t *type;
    kx_obj_t fun;
};
extern const kx_obj_type_t kx_type_checked_fun;
kx_obj_t kx_obj_new_checked_fun(const kx_obj_type_t *type, kx_obj_t fun);
