// Attribute tuples: constant tuples whose items can also be read by field name, for records such
// as `sys.implementation` and the result of `os.uname()`.
//
// An attribute tuple is a tuple record of type `attrtuple` (whose name is `tuple`) with one more
// word after its items: a pointer to a constant array of field qstrs, one per item. It indexes,
// iterates, compares and hashes as a tuple and prints as "(name=value, ...)". Named tuples share
// its printer.
#pragma once

#include <cstddef>

#include "py/map.h"
#include "py/obj.h"

extern const kx_obj_type_t kx_type_attrtuple;

// The layout of a constant attribute tuple of N items:
//   constexpr qstr info_fields[] = {KX_QSTR_name, KX_QSTR_version};
//   const kx_rom_attrtuple_t<2> info_obj = {{&kx_type_attrtuple}, 2, {KX_ROM_QSTR(...), ...},
//                                           info_fields};
template <size_t N> struct kx_rom_attrtuple_t {
    kx_obj_base_t base;
    size_t len;
    kx_rom_obj_t items[N];
    const qstr *fields;
};

// Prints "(field=repr, ...)" for the items of a tuple record and their field names.
void kx_obj_attrtuple_print_helper(const kx_print_t *print, const qstr *fields, kx_obj_t tuple);
void kx_obj_attrtuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind);
// Loads the item of a field; other names are not found and stores are not taken.
void kx_obj_attrtuple_attr(kx_obj_t self, qstr attr, kx_obj_t *dest);
