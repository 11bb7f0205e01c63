// displayio.Palette: construction, colours by index (from an int, a 3- or 4-byte buffer, or a
// tuple or list of bytes), transparency and dithering.
#include "shared-bindings/displayio/Palette.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Presents a fixed-size table of colours to Python. Subscription reads or writes an entry, and
// color_from reduces each accepted form of a colour to one 0xRRGGBB number before it is stored.
// Two index rules apply: subscription normalises negative indices like a list, while the
// transparency methods go through checked_index, which refuses them. The native operations expect
// indices already checked here.
constexpr kx_int_t MAX_COLOR_COUNT = 32767;
constexpr kx_int_t MAX_RGB888 = 0xFFFFFF;

displayio_palette_t *palette_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<displayio_palette_t>(self);
}

// color_count has no default because it is required. The order gives vals[0] and vals[1] in the
// constructor.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_color_count, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_dither, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
};

kx_obj_t palette_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    // Checked before allocation. The minimum of 1 means a palette is never empty, which the truth
    // value and the upper bound in checked_index rely on.
    const kx_int_t count = kx_arg_validate_int_range(vals[0].u_int, 1, MAX_COLOR_COUNT, KX_QSTR_color_count);
    auto *self = kx_obj_malloc(displayio_palette_t, type);
    common_hal_displayio_palette_construct(self, uint32_t(count), vals[1].u_bool);
    return KX_OBJ_FROM_PTR(self);
}

// Covers small ints, long int objects and the two bools. A float is not accepted, although it is a
// number.
bool is_int(kx_obj_t o) {
    return kx_obj_is_small_int(o) || kx_obj_is_exact_type(o, &kx_type_int) || o == KX_OBJ_TRUE ||
           o == KX_OBJ_FALSE;
}

// 0xRRGGBB from what a colour may be given as.
uint32_t color_from(kx_obj_t value) {
    if (kx_obj_is_type(value, &kx_type_tuple) || kx_obj_is_type(value, &kx_type_list)) {
        // bytes() turns the sequence into a buffer, so (255, 128, 0) takes the same path and the
        // same length check as a bytearray.
        value = kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_bytes), value);
    }
    kx_buffer_info_t bufinfo;
    if (kx_get_buffer(value, &bufinfo, KX_BUFFER_READ)) {
        // Only byte-sized elements are allowed; in an array of wider items the first three bytes
        // would not be red, green and blue.
        if (bufinfo.typecode != 'B' && bufinfo.typecode != 'b' && bufinfo.typecode != BYTEARRAY_TYPECODE) {
            kx_raise_ValueError(
                KX_ERROR_TEXT("color buffer must be a bytearray or array of type 'b' or 'B'"));
        }
        if (bufinfo.len != 3 && bufinfo.len != 4) {
            kx_raise_ValueError(
                KX_ERROR_TEXT("color buffer must be 3 bytes (RGB) or 4 bytes (RGB + pad byte)"));
        }
        // Read as unsigned whatever the typecode, so -1 in an array of type 'b' counts as 255.
        const auto *bytes = static_cast<const uint8_t *>(bufinfo.buf);
        // The bytes 0x12, 0x34, 0x56 give 0x123456. A fourth byte is accepted but ignored.
        return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
    }
    if (is_int(value)) {
        // A long int is far outside the range; a small one is checked as unsigned.
        const kx_int_t v = kx_obj_is_exact_type(value, &kx_type_int) ? -1 : kx_obj_get_int(value);
        // The -1 that stands for a long int fails here. 0xFFFFFF passes and 0x1000000 raises; True
        // and False count as 1 and 0.
        if (v < 0 || v > MAX_RGB888) {
            kx_raise_TypeError(KX_ERROR_TEXT("color must be between 0x000000 and 0xffffff"));
        }
        return uint32_t(v);
    }
    // Reached by values that are neither buffer, sequence nor int, such as None or a float.
    kx_raise_TypeError(KX_ERROR_TEXT("color buffer must be a buffer, tuple, list, or int"));
}

// Handles reading and storing: the sentinel as value means read, and any other non-null object is
// a colour to store. A null result tells the runtime that the operation is unsupported.
kx_obj_t palette_subscr(kx_obj_t self_in, kx_obj_t index_in, kx_obj_t value) {
    displayio_palette_t *self = palette_of(self_in);
    if (value == KX_OBJ_NULL || kx_obj_is_exact_type(index_in, &kx_type_slice)) {
        return KX_OBJ_NULL; // deletion and slices are not supported
    }
    // With 4 colours, -1 gives 3, while 4 raises.
    const size_t index = kx_get_index(self->base.type, self->color_count, index_in, false);
    if (value == KX_OBJ_SENTINEL) {
        return kx_obj_new_int_from_uint(common_hal_displayio_palette_get_color(self, uint32_t(index)));
    }
    // color_from runs before the native call, so a bad colour raises and leaves the entry as it
    // was.
    common_hal_displayio_palette_set_color(self, uint32_t(index), color_from(value));
    return KX_OBJ_NONE;
}

kx_obj_t palette_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    switch (op) {
    case KX_UNARY_OP_BOOL:
        // Always true, as the constructor refuses a count of 0.
        return KX_OBJ_TRUE;
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_palette_get_len(palette_of(self_in)));
    default:
        return KX_OBJ_NULL;
    }
}

// Stricter than subscription: with 4 colours only 0 to 3 pass, and -1 raises. The count is made
// signed before 1 is subtracted, to match the signed range check.
uint32_t checked_index(displayio_palette_t *self, kx_obj_t index) {
    const kx_int_t i = kx_arg_validate_type_int(index, KX_QSTR_palette_index);
    return uint32_t(kx_arg_validate_int_range(i, 0, kx_int_t(self->color_count) - 1, KX_QSTR_palette_index));
}

kx_obj_t palette_make_transparent(kx_obj_t self_in, kx_obj_t index) {
    displayio_palette_t *self = palette_of(self_in);
    // The index is checked before the native call, which depends on its callers for that; the
    // opaque and query methods below do the same.
    common_hal_displayio_palette_make_transparent(self, checked_index(self, index));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(palette_make_transparent_obj, palette_make_transparent);

kx_obj_t palette_make_opaque(kx_obj_t self_in, kx_obj_t index) {
    displayio_palette_t *self = palette_of(self_in);
    common_hal_displayio_palette_make_opaque(self, checked_index(self, index));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(palette_make_opaque_obj, palette_make_opaque);

kx_obj_t palette_is_transparent(kx_obj_t self_in, kx_obj_t index) {
    displayio_palette_t *self = palette_of(self_in);
    return kx_obj_new_bool(common_hal_displayio_palette_is_transparent(self, checked_index(self, index)));
}
KX_DEFINE_CONST_FUN_OBJ_2(palette_is_transparent_obj, palette_is_transparent);

kx_obj_t palette_get_dither(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_displayio_palette_get_dither(palette_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(palette_get_dither_obj, palette_get_dither);

// Any object is accepted and judged by its truth value.
kx_obj_t palette_set_dither(kx_obj_t self, kx_obj_t dither) {
    common_hal_displayio_palette_set_dither(palette_of(self), kx_obj_is_true(dither));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(palette_set_dither_obj, palette_set_dither);
constexpr kx_rom_property_t palette_dither_obj =
    kx_rom_property_getset(&palette_get_dither_obj, &palette_set_dither_obj);

const kx_rom_map_elem_t palette_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_dither), KX_ROM_PTR(&palette_dither_obj)},
    {KX_ROM_QSTR(KX_QSTR_make_transparent), KX_ROM_PTR(&palette_make_transparent_obj)},
    {KX_ROM_QSTR(KX_QSTR_make_opaque), KX_ROM_PTR(&palette_make_opaque_obj)},
    {KX_ROM_QSTR(KX_QSTR_is_transparent), KX_ROM_PTR(&palette_is_transparent_obj)},
};
KX_DEFINE_CONST_DICT(palette_locals_dict, palette_locals_table);

} // namespace

// Length and subscription come from the two slots, while the locals table supplies the
// transparency methods and the dither property, which needs the accessor flag.
KX_DEFINE_CONST_OBJ_TYPE(displayio_palette_type, KX_QSTR_Palette, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         palette_make_new, unary_op, palette_unary_op, subscr, palette_subscr, locals_dict,
                         &palette_locals_dict);
