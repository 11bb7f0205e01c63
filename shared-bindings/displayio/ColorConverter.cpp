// displayio.ColorConverter: construction, convert(), dithering and the transparent colour.
#include "shared-bindings/displayio/ColorConverter.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Colorspace.h"

namespace {

// Takes Python arguments, hands them to the common_hal operations and wraps the results as Python
// objects. The constructor parses and validates its keywords, then allocates the native struct.
// The methods recast self to that struct with converter_of, which checks no type itself, and pass
// colours through color_arg. The locals table gathers the function objects and the dither
// property, and the type object at the end publishes that table and the constructor.
displayio_colorconverter_t *converter_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<displayio_colorconverter_t>(self);
}

kx_obj_t colorconverter_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                 const kx_obj_t *args) {
    // The order here fixes the indices used below: vals[0] is the input colour space and vals[1]
    // the dither flag.
    const kx_arg_t allowed[] = {
        {KX_QSTR_input_colorspace, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = displayio_colorspace_rgb888()}},
        {KX_QSTR_dither, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    };
    kx_arg_val_t vals[std::size(allowed)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, allowed, vals);
    // Resolved before the allocation, so a value that is not a Colorspace member raises without
    // creating a converter.
    const displayio_colorspace_t input =
        displayio_colorspace_from_obj(vals[0].u_obj, KX_QSTR_input_colorspace);
    auto *self = kx_obj_malloc(displayio_colorconverter_t, type);
    common_hal_displayio_colorconverter_construct(self, vals[1].u_bool, input);
    return KX_OBJ_FROM_PTR(self);
}

// No 24-bit limit is applied here, because the number is in the converter's input format; the cast
// keeps the low 32 bits.
uint32_t color_arg(kx_obj_t color) {
    return uint32_t(kx_arg_validate_type_int(color, KX_QSTR_color));
}

kx_obj_t colorconverter_convert(kx_obj_t self_in, kx_obj_t color) {
    displayio_colorconverter_t *self = converter_of(self_in);
    uint32_t out;
    // The target is the colour space stored in the converter itself, so convert() needs only the
    // colour; the result comes back through out.
    common_hal_displayio_colorconverter_convert(self, &self->output_colorspace, color_arg(color), &out);
    return KX_OBJ_NEW_SMALL_INT(out);
}
KX_DEFINE_CONST_FUN_OBJ_2(colorconverter_convert_obj, colorconverter_convert);

kx_obj_t colorconverter_make_transparent(kx_obj_t self, kx_obj_t color) {
    common_hal_displayio_colorconverter_make_transparent(converter_of(self), color_arg(color));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_transparent_obj, colorconverter_make_transparent);

// The colour must still be an int, since color_arg runs first, even though its value does not
// affect what is cleared.
kx_obj_t colorconverter_make_opaque(kx_obj_t self, kx_obj_t color) {
    common_hal_displayio_colorconverter_make_opaque(converter_of(self), color_arg(color));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(colorconverter_make_opaque_obj, colorconverter_make_opaque);

kx_obj_t colorconverter_get_dither(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_displayio_colorconverter_get_dither(converter_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(colorconverter_get_dither_obj, colorconverter_get_dither);

// Goes by truth value, so 0 or an empty list turns dithering off.
kx_obj_t colorconverter_set_dither(kx_obj_t self, kx_obj_t dither) {
    common_hal_displayio_colorconverter_set_dither(converter_of(self), kx_obj_is_true(dither));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(colorconverter_set_dither_obj, colorconverter_set_dither);
constexpr kx_rom_property_t colorconverter_dither_obj =
    kx_rom_property_getset(&colorconverter_get_dither_obj, &colorconverter_set_dither_obj);

const kx_rom_map_elem_t colorconverter_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_convert), KX_ROM_PTR(&colorconverter_convert_obj)},
    {KX_ROM_QSTR(KX_QSTR_dither), KX_ROM_PTR(&colorconverter_dither_obj)},
    {KX_ROM_QSTR(KX_QSTR_make_transparent), KX_ROM_PTR(&colorconverter_make_transparent_obj)},
    {KX_ROM_QSTR(KX_QSTR_make_opaque), KX_ROM_PTR(&colorconverter_make_opaque_obj)},
};
KX_DEFINE_CONST_DICT(colorconverter_locals_dict, colorconverter_locals_table);

} // namespace

// The special accessors flag goes with the dither property, whose getter and setter must run on
// attribute access.
KX_DEFINE_CONST_OBJ_TYPE(displayio_colorconverter_type, KX_QSTR_ColorConverter,
                         KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new, colorconverter_make_new, locals_dict,
                         &colorconverter_locals_dict);
