// lvfontio.OnDiskFont(file_path, max_glyphs=100): a font file read glyph by glyph into a cache
// bitmap of up to max_glyphs cells. `bitmap` is the cache; get_bounding_box() the cell size.
#include "shared-bindings/lvfontio/OnDiskFont.h"

#include <cstring>
#include <iterator>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Connects the Python font type to the native on-disk font. Construction checks the path, copies
// it and hands the copy to the native constructor together with the cache size. The bitmap and
// bounding box are then fetched from the native object whenever Python asks, with nothing kept
// here.
lvfontio_ondiskfont_t *font_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<lvfontio_ondiskfont_t>(self);
}

const kx_arg_t make_new_args[] = {
    {KX_QSTR_file_path, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_max_glyphs, KX_ARG_INT, {.u_int = 100}},
};

kx_obj_t ondiskfont_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    kx_obj_t path = vals[0].u_obj;
    // Checked before the text is taken out, so that a wrong type raises a TypeError naming
    // file_path and the type received.
    if (!kx_obj_is_str(path)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_file_path,
                                KX_QSTR_str, kx_obj_get_type_qstr(path));
    }
    auto *self = kx_obj_malloc(lvfontio_ondiskfont_t, type);
    // The font keeps its own copy of the path.
    const char *text = kx_obj_str_get_str(path);
    // The extra byte is for the terminating zero: "/font.bin" has 9 characters and needs 10 bytes.
    const size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(m_malloc(size));
    std::memcpy(copy, text, size);
    // At least one glyph cell is required, so 0 or a negative count raises ValueError before the
    // native constructor runs.
    const kx_int_t max_glyphs = kx_arg_validate_int_min(vals[1].u_int, 1, KX_QSTR_max_glyphs);
    common_hal_lvfontio_ondiskfont_construct(self, copy, uint16_t(max_glyphs), true);
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t ondiskfont_get_bitmap(kx_obj_t self) {
    return common_hal_lvfontio_ondiskfont_get_bitmap(font_of(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bitmap_obj, ondiskfont_get_bitmap);
// Wrapping the getter as a property makes font.bitmap work without parentheses, while
// get_bounding_box stays a method to be called.
constexpr kx_rom_property_t ondiskfont_bitmap_obj = kx_rom_property_getter(&ondiskfont_get_bitmap_obj);

kx_obj_t ondiskfont_get_bounding_box(kx_obj_t self) {
    return common_hal_lvfontio_ondiskfont_get_bounding_box(font_of(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(ondiskfont_get_bounding_box_obj, ondiskfont_get_bounding_box);

const kx_rom_map_elem_t ondiskfont_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_bitmap), KX_ROM_PTR(&ondiskfont_bitmap_obj)},
    {KX_ROM_QSTR(KX_QSTR_get_bounding_box), KX_ROM_PTR(&ondiskfont_get_bounding_box_obj)},
};
KX_DEFINE_CONST_DICT(ondiskfont_locals_dict, ondiskfont_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(lvfontio_ondiskfont_type, KX_QSTR_OnDiskFont, KX_TYPE_FLAG_SPECIAL_ACCESSORS,
                         make_new, ondiskfont_make_new, locals_dict, &ondiskfont_locals_dict);
