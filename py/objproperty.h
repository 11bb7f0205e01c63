// Properties of native types, built as constant data: the layout of kx_obj_property_t with
// accessors that are constant function objects.
#pragma once

#include "py/objfun.h"
#include "py/objtype.h"

struct kx_rom_property_t {
    kx_obj_base_t base; // kx_type_property
    kx_rom_obj_t proxy[3];
};
static_assert(sizeof(kx_rom_property_t) == sizeof(kx_obj_property_t));

constexpr kx_rom_property_t kx_rom_property_read_only(const kx_obj_fun_builtin_fixed_t *getter) {
    return {{&kx_type_property},
            {KX_ROM_PTR(getter), KX_ROM_IMMEDIATE(KX_OBJ_NONE), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};
}

constexpr kx_rom_property_t kx_rom_property_read_write(const kx_obj_fun_builtin_fixed_t *getter,
                                                       const kx_obj_fun_builtin_fixed_t *setter) {
    return {{&kx_type_property}, {KX_ROM_PTR(getter), KX_ROM_PTR(setter), KX_ROM_IMMEDIATE(KX_OBJ_NONE)}};
}
