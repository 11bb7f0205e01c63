// fontio.BuiltinFont: a font in firmware (terminalio.FONT). `bitmap` is its glyph sheet,
// get_bounding_box() the cell size and get_glyph(codepoint) a fontio.Glyph saying where in the
// sheet the glyph is and how to place it.
#include "shared-bindings/fontio/BuiltinFont.h"

#include <iterator>

#include "py/objdict.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Gives Python read-only access to a font whose glyphs share one bitmap and one cell size. The
// methods read the constant font structure directly, except for glyph lookup, which goes through
// the native function at the end. That function is also callable from C++ and builds the Glyph
// named tuple.
const fontio_builtinfont_t *font_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<const fontio_builtinfont_t>(self);
}

// The order is a contract with the items array in common_hal_fontio_builtinfont_get_glyph(), which
// fills the tuple by position.
constexpr qstr glyph_fields[FONTIO_GLYPH_FIELDS] = {KX_QSTR_bitmap,  KX_QSTR_tile_index, KX_QSTR_width,
                                                    KX_QSTR_height,  KX_QSTR_dx,         KX_QSTR_dy,
                                                    KX_QSTR_shift_x, KX_QSTR_shift_y};

kx_obj_t builtinfont_get_bitmap(kx_obj_t self) {
    // The const is cast away only because object handles are not const; the font's own pointer is
    // to constant data, so nothing should write through the result.
    return KX_OBJ_FROM_PTR(const_cast<displayio_bitmap_t *>(font_of(self)->bitmap));
}
KX_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bitmap_obj, builtinfont_get_bitmap);
constexpr kx_rom_property_t builtinfont_bitmap_obj = kx_rom_property_getter(&builtinfont_get_bitmap_obj);

kx_obj_t builtinfont_get_bounding_box(kx_obj_t self) {
    kx_obj_t size[2] = {KX_OBJ_NEW_SMALL_INT(font_of(self)->width),
                        KX_OBJ_NEW_SMALL_INT(font_of(self)->height)};
    return kx_obj_new_tuple(2, size);
}
KX_DEFINE_CONST_FUN_OBJ_1(builtinfont_get_bounding_box_obj, builtinfont_get_bounding_box);

kx_obj_t builtinfont_get_glyph(kx_obj_t self, kx_obj_t codepoint) {
    const kx_int_t c = kx_obj_get_int(codepoint);
    // Tested before the cast, which would turn -1 into the code point 4294967295.
    if (c < 0) {
        return KX_OBJ_NONE;
    }
    return common_hal_fontio_builtinfont_get_glyph(font_of(self), uint32_t(c));
}
KX_DEFINE_CONST_FUN_OBJ_2(builtinfont_get_glyph_obj, builtinfont_get_glyph);

const kx_rom_map_elem_t builtinfont_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_bitmap), KX_ROM_PTR(&builtinfont_bitmap_obj)},
    {KX_ROM_QSTR(KX_QSTR_get_bounding_box), KX_ROM_PTR(&builtinfont_get_bounding_box_obj)},
    {KX_ROM_QSTR(KX_QSTR_get_glyph), KX_ROM_PTR(&builtinfont_get_glyph_obj)},
};
KX_DEFINE_CONST_DICT(builtinfont_locals_dict, builtinfont_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(fontio_builtinfont_type, KX_QSTR_BuiltinFont, KX_TYPE_FLAG_SPECIAL_ACCESSORS,
                         locals_dict, &builtinfont_locals_dict);

// The header's extern declaration gives this constant external linkage, so the fontio module table
// can refer to it.
constexpr kx_rom_namedtuple_type_t<FONTIO_GLYPH_FIELDS> fontio_glyph_type =
    kx_rom_namedtuple_type(KX_QSTR_Glyph, glyph_fields);

kx_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, uint32_t codepoint) {
    const uint8_t index = fontio_builtinfont_get_glyph_index(self, codepoint);
    // A character the font lacks yields None, not an exception, so callers must test the result
    // before using its fields.
    if (index == FONTIO_NO_GLYPH) {
        return KX_OBJ_NONE;
    }
    // Every glyph fills a whole cell, so the offsets are 0 and the advance equals the cell width.
    // For a 6x12 font, index 5 gives (bitmap, 5, 6, 12, 0, 0, 6, 0).
    kx_obj_t items[] = {
        KX_OBJ_FROM_PTR(const_cast<displayio_bitmap_t *>(self->bitmap)),
        KX_OBJ_NEW_SMALL_INT(index),
        KX_OBJ_NEW_SMALL_INT(self->width),
        KX_OBJ_NEW_SMALL_INT(self->height),
        KX_OBJ_NEW_SMALL_INT(0),
        KX_OBJ_NEW_SMALL_INT(0),
        KX_OBJ_NEW_SMALL_INT(self->width),
        KX_OBJ_NEW_SMALL_INT(0),
    };
    return namedtuple_make_new(kx_obj_namedtuple_as_type(&fontio_glyph_type), std::size(items), 0, items);
}
