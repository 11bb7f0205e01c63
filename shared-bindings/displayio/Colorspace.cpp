// displayio.Colorspace: one constant member per input format, printed as displayio.Colorspace.NAME.
#include "shared-bindings/displayio/Colorspace.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"

namespace {

// Builds the Colorspace enumeration from constant objects: a type, ten members that refer to it,
// and a dictionary that the type uses to find the members by name. Native code goes from a Python
// member to its enum value with displayio_colorspace_from_obj, and gets the default member from
// displayio_colorspace_rgb888. Printing is left to the shared enum helper, which is given the
// module name.
void colorspace_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    tw_enum_obj_print_helper(KX_QSTR_displayio, print, self, kind);
}

} // namespace

// Declared ahead of its definition to break a cycle: the type needs the dictionary's address, the
// dictionary lists the members, and the members point to the type. It stands outside the unnamed
// namespace, as the definition below must too.
extern const kx_obj_dict_t displayio_colorspace_locals_dict;
KX_DEFINE_CONST_OBJ_TYPE(displayio_colorspace_type, KX_QSTR_Colorspace, KX_TYPE_FLAG_NONE, print,
                         colorspace_print, locals_dict, &displayio_colorspace_locals_dict);

namespace {

// Each member ties a native enum value to its Python name; a new format needs an entry both here
// and in the table below.
TW_ENUM_MEMBER(rgb888, displayio_colorspace_type, DISPLAYIO_COLORSPACE_RGB888, KX_QSTR_RGB888);
TW_ENUM_MEMBER(rgb565, displayio_colorspace_type, DISPLAYIO_COLORSPACE_RGB565, KX_QSTR_RGB565);
TW_ENUM_MEMBER(rgb565_swapped, displayio_colorspace_type, DISPLAYIO_COLORSPACE_RGB565_SWAPPED,
               KX_QSTR_RGB565_SWAPPED);
TW_ENUM_MEMBER(rgb555, displayio_colorspace_type, DISPLAYIO_COLORSPACE_RGB555, KX_QSTR_RGB555);
TW_ENUM_MEMBER(rgb555_swapped, displayio_colorspace_type, DISPLAYIO_COLORSPACE_RGB555_SWAPPED,
               KX_QSTR_RGB555_SWAPPED);
TW_ENUM_MEMBER(bgr565, displayio_colorspace_type, DISPLAYIO_COLORSPACE_BGR565, KX_QSTR_BGR565);
TW_ENUM_MEMBER(bgr565_swapped, displayio_colorspace_type, DISPLAYIO_COLORSPACE_BGR565_SWAPPED,
               KX_QSTR_BGR565_SWAPPED);
TW_ENUM_MEMBER(bgr555, displayio_colorspace_type, DISPLAYIO_COLORSPACE_BGR555, KX_QSTR_BGR555);
TW_ENUM_MEMBER(bgr555_swapped, displayio_colorspace_type, DISPLAYIO_COLORSPACE_BGR555_SWAPPED,
               KX_QSTR_BGR555_SWAPPED);
TW_ENUM_MEMBER(l8, displayio_colorspace_type, DISPLAYIO_COLORSPACE_L8, KX_QSTR_L8);

const kx_rom_map_elem_t colorspace_locals_table[] = {
    TW_ENUM_ENTRY(rgb888),         TW_ENUM_ENTRY(rgb565),
    TW_ENUM_ENTRY(rgb565_swapped), TW_ENUM_ENTRY(rgb555),
    TW_ENUM_ENTRY(rgb555_swapped), TW_ENUM_ENTRY(bgr565),
    TW_ENUM_ENTRY(bgr565_swapped), TW_ENUM_ENTRY(bgr555),
    TW_ENUM_ENTRY(bgr555_swapped), TW_ENUM_ENTRY(l8),
};

} // namespace

KX_DEFINE_CONST_DICT(displayio_colorspace_locals_dict, colorspace_locals_table);

// Hands out the address of a constant object, so nothing is allocated.
kx_obj_t displayio_colorspace_rgb888() {
    return KX_OBJ_FROM_PTR(&rgb888);
}

// The cast only restores the enum type, as the members were built from the same enum:
// RGB565_SWAPPED comes back as 3.
displayio_colorspace_t displayio_colorspace_from_obj(kx_obj_t obj, qstr arg_name) {
    return static_cast<displayio_colorspace_t>(tw_enum_value(&displayio_colorspace_type, obj, arg_name));
}
