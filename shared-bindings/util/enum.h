// Native enumerations: constant member objects in their type's locals dictionary.
//
// A member is a tw_enum_obj_t (its type, a 16-bit value and the qstr of its name) stored under
// its name; it prints as "module.Type.NAME". Define the members and the type's table with
// TW_ENUM_MEMBER and TW_ENUM_ENTRY, give the type a print slot that calls
// tw_enum_obj_print_helper with the module's name, and look members up with tw_enum_find.
#pragma once

#include <cstdint>

#include "py/map.h"
#include "py/obj.h"
#include "py/qstr.h"

struct tw_enum_obj_t {
    kx_obj_base_t base;
    int16_t value;
    uint16_t name; // qstr
};

// "module.Type.NAME".
void tw_enum_obj_print_helper(qstr module, const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind);
// The first member of `type` (in table order) with the value, or None.
kx_obj_t tw_enum_find(const kx_obj_type_t *type, int value);
// The value of a member of exactly `type`; TypeError naming arg_name for anything else.
int tw_enum_value(const kx_obj_type_t *type, kx_obj_t obj, qstr arg_name);

#define TW_ENUM_MEMBER(symbol, type, value, name)                                                            \
    constexpr tw_enum_obj_t symbol = {{&(type)}, (value), (name)}
#define TW_ENUM_ENTRY(symbol)                                                                                \
    { KX_ROM_QSTR((symbol).name), KX_ROM_PTR(&(symbol)) }
