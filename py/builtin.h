// The built-in namespace: the globals of the `builtins` module and its functions, which the
// runtime, the interpreter and the prompt also reach directly (class building, import, the
// REPL's result printer, help, len, next).
//
// Each function is a constant native function object kx_builtin_<name>_obj over its
// implementation kx_builtin_<name>.
#pragma once

#include "py/map.h"
#include "py/obj.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"

// The `builtins` module and its constant globals: the last place a global name is looked up.
KX_DECLARE_CONST_MODULE(kx_module_builtins);
extern const kx_obj_dict_t kx_module_builtins_globals;

// The type of what compile() returns (a compiled module, not yet run).
extern const kx_obj_type_t kx_type_code;

// __import__(name, globals=None, locals=None, fromlist=None, level=0), all positional.
kx_obj_t kx_builtin___import___default(size_t n_args, const kx_obj_t *args);
// Whether an import of the name at the level may run a module's code from a file: not when the
// registry or the built-in table has the module already, as for a name imported again (a
// relative name may always). The module's code runs under the frames of the import, which are
// built over whatever the importing code left in the dead stack (the address of the old table of
// a dictionary that grew, say): a word kept there would keep what the heap puts at that address
// next alive for as long as the module's code runs (for a module that is the program, as long as
// it runs). So whoever starts such an import clears the dead stack first, from a frame built
// before (gc_clear_dead_stack): the interpreter before an import statement, __import__ called
// as a function, and `from` importing a package's module.
bool kx_import_may_load_file(qstr name, kx_obj_t level);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin___import___obj);
// __build_class__(body_function, name, *bases, **kw)
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin___build_class___obj);
// __repl_print__(value): prints the repr of a REPL expression's value unless it is None, and
// keeps the value as builtins._.
kx_obj_t kx_builtin___repl_print__(kx_obj_t o);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin___repl_print___obj);

// help([obj]): the welcome text, the list of built-in modules for help("modules"), or what an
// object is and what it holds.
kx_obj_t kx_builtin_help(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_help_obj);

// print(*objects, sep=' ', end='\n', flush=False, file=None)
kx_obj_t kx_builtin_print(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_print_obj);
// input([prompt])
kx_obj_t kx_builtin_input(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_input_obj);
// round(x[, n]), min/max(..., key=, default=), sorted(iterable, key=, reverse=), sum(it[, start])
kx_obj_t kx_builtin_round(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_round_obj);
kx_obj_t kx_builtin_min(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_min_obj);
kx_obj_t kx_builtin_max(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_max_obj);
kx_obj_t kx_builtin_sorted(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_sorted_obj);
kx_obj_t kx_builtin_sum(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_sum_obj);
// eval/exec(source, globals=None, locals=None), compile(source, filename, mode, ...)
kx_obj_t kx_builtin_eval(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_eval_obj);
kx_obj_t kx_builtin_exec(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_exec_obj);
kx_obj_t kx_builtin_compile(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_compile_obj);
// iter(obj) or iter(callable, sentinel); next(iterator[, default]): an exhausted iterator gives
// the default, or raises StopIteration with its value.
kx_obj_t kx_builtin_iter(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_iter_obj);
kx_obj_t kx_builtin_next(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_next_obj);
// getattr(obj, name[, default]), pow(x, y[, mod]), dir([obj])
kx_obj_t kx_builtin_getattr(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_getattr_obj);
kx_obj_t kx_builtin_pow(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_pow_obj);
kx_obj_t kx_builtin_dir(size_t n_args, const kx_obj_t *args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_dir_obj);

// The functions of fixed arity.
kx_obj_t kx_builtin_abs(kx_obj_t x);
kx_obj_t kx_builtin_all(kx_obj_t iterable);
kx_obj_t kx_builtin_any(kx_obj_t iterable);
kx_obj_t kx_builtin_bin(kx_obj_t x);
kx_obj_t kx_builtin_callable(kx_obj_t o);
kx_obj_t kx_builtin_chr(kx_obj_t code);
kx_obj_t kx_builtin_delattr(kx_obj_t o, kx_obj_t name);
kx_obj_t kx_builtin_divmod(kx_obj_t a, kx_obj_t b);
kx_obj_t kx_builtin_globals();
kx_obj_t kx_builtin_hasattr(kx_obj_t o, kx_obj_t name);
kx_obj_t kx_builtin_hash(kx_obj_t x);
kx_obj_t kx_builtin_hex(kx_obj_t x);
kx_obj_t kx_builtin_id(kx_obj_t o);
kx_obj_t kx_builtin_len(kx_obj_t o);
kx_obj_t kx_builtin_locals();
kx_obj_t kx_builtin_oct(kx_obj_t x);
kx_obj_t kx_builtin_ord(kx_obj_t c);
kx_obj_t kx_builtin_repr(kx_obj_t o);
kx_obj_t kx_builtin_setattr(kx_obj_t o, kx_obj_t name, kx_obj_t value);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_abs_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_all_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_any_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_bin_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_callable_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_chr_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_delattr_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_divmod_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_globals_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_hasattr_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_hash_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_hex_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_id_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_len_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_locals_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_oct_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_ord_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_repr_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_builtin_setattr_obj);
