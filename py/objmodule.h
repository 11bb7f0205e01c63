// Module objects, the tables of modules built into the firmware, and the module registry.
//
// A module is an object header and its globals dictionary (kx_obj_module_t, py/emitglue.h).
// Built-in modules are constant records whose globals are fixed dictionaries in read-only
// memory; modules loaded from files get a heap dictionary and are entered into the registry
// (`kx_state_ctx.vm.kx_loaded_modules_dict`, which Python sees as sys.modules) under their full
// dotted name. Built-in modules are never registered: importing one finds it in its table again.
//
// Define a built-in module next to its globals table:
//
//   constexpr kx_rom_map_elem_t gc_module_globals_table[] = {...};
//   KX_DEFINE_CONST_DICT(gc_module_globals, gc_module_globals_table);
//   KX_DEFINE_CONST_MODULE(kx_module_gc, gc_module_globals);
//
// and add it to the table in py/objmodule.cpp.
#pragma once

#include "py/emitglue.h"
#include "py/obj.h"
#include "py/objdict.h"

extern const kx_obj_type_t kx_type_module;

// A constant module record over a constant globals dictionary. Nothing ever writes through the
// pointer: stores into a module with a fixed dictionary are refused by the attr slot.
// The record has external linkage, so the module tables can name it.
#define KX_DEFINE_CONST_MODULE(module_name, globals_dict)                                                    \
    extern const kx_obj_module_t module_name;                                                                \
    const kx_obj_module_t module_name = {{&kx_type_module}, const_cast<kx_obj_dict_t *>(&(globals_dict))}
#define KX_DECLARE_CONST_MODULE(module_name) extern const kx_obj_module_t module_name

// The two built-in tables (fixed, ordered maps from the interned module name to the module).
// The first is searched before the filesystem, the second only after the search of sys.path
// found nothing, so that a file can stand in for one of its modules.
extern const kx_map_t kx_builtin_module_map;
extern const kx_map_t kx_builtin_extensible_module_map;

inline bool kx_obj_is_module(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_module);
}
inline kx_obj_dict_t *kx_obj_module_get_globals(kx_obj_t module) {
    return KX_OBJ_TO_PTR<kx_obj_module_t>(module)->globals;
}
// A built-in module: its globals are a fixed dictionary.
inline bool kx_obj_module_is_builtin(kx_obj_t module) {
    return kx_obj_module_get_globals(module)->map.is_fixed;
}

// The registered module of that name, or a new module with a fresh dictionary holding only
// `__name__`, registered under the name.
kx_obj_t kx_obj_new_module(qstr module_name);

// The module of that name in the extensible or in the plain built-in table, or null. A module
// with an `__init__` attribute has it called (with no arguments) on every lookup that finds it.
// `usys` always gives `sys`.
kx_obj_t kx_module_get_builtin(qstr module_name, bool extensible);

// Access to the mutable attributes of a built-in module: keys is a zero-terminated list of the
// attribute names, values the handles they are kept in. Follows the attr-slot protocol; names
// not in keys are left alone.
void kx_module_generic_attr(qstr attr, kx_obj_t *dest, const uint16_t *keys, kx_obj_t *values);
