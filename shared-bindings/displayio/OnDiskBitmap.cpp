// displayio.OnDiskBitmap: a BMP file (a path or an open binary file) as a tile grid source.
#include "shared-bindings/displayio/OnDiskBitmap.h"

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objtype.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Opens or accepts a BMP file, builds the native bitmap on it and exposes its width, height and
// pixel shader as read-only properties. The constructor settles the file object first, and only
// then allocates the struct and lets the native constructor read from the file. The getters recast
// self with bitmap_of, which checks no type itself.
displayio_ondiskbitmap_t *bitmap_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<displayio_ondiskbitmap_t>(self);
}

kx_obj_t ondiskbitmap_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    // Exactly one argument, and no keywords.
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    kx_obj_t file = args[0];
    // A path is opened through the built-in open in "rb" mode, and the result then passes the same
    // type check as a file supplied by the caller.
    if (kx_obj_is_str(file)) {
        const kx_obj_t open_args[2] = {file, KX_OBJ_NEW_QSTR(KX_QSTR_rb)};
        file = kx_call_function_n_kw(KX_OBJ_FROM_PTR(&kx_builtin_open_obj), 2, 0, open_args);
    }
    // The exact type matters because the native code reads through the FAT file object: a file
    // opened in text mode has another type and is refused, as is any other stream-like object.
    if (!kx_obj_is_exact_type(file, &kx_type_vfs_fat_fileio)) {
        kx_raise_TypeError(KX_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    // Allocated only once the file is accepted, so a failed open or a wrong type creates no
    // bitmap.
    auto *self = kx_obj_malloc(displayio_ondiskbitmap_t, type);
    common_hal_displayio_ondiskbitmap_construct(self, file);
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t ondiskbitmap_get_height(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_height(bitmap_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_height_obj, ondiskbitmap_get_height);
constexpr kx_rom_property_t ondiskbitmap_height_obj = kx_rom_property_getter(&ondiskbitmap_get_height_obj);

// The native call already returns a Python object, so it is passed on without the wrapping that
// width and height need.
kx_obj_t ondiskbitmap_get_pixel_shader(kx_obj_t self) {
    return common_hal_displayio_ondiskbitmap_get_pixel_shader(bitmap_of(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_pixel_shader_obj, ondiskbitmap_get_pixel_shader);
constexpr kx_rom_property_t ondiskbitmap_pixel_shader_obj =
    kx_rom_property_getter(&ondiskbitmap_get_pixel_shader_obj);

kx_obj_t ondiskbitmap_get_width(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_ondiskbitmap_get_width(bitmap_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(ondiskbitmap_get_width_obj, ondiskbitmap_get_width);
constexpr kx_rom_property_t ondiskbitmap_width_obj = kx_rom_property_getter(&ondiskbitmap_get_width_obj);

const kx_rom_map_elem_t ondiskbitmap_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_height), KX_ROM_PTR(&ondiskbitmap_height_obj)},
    {KX_ROM_QSTR(KX_QSTR_pixel_shader), KX_ROM_PTR(&ondiskbitmap_pixel_shader_obj)},
    {KX_ROM_QSTR(KX_QSTR_width), KX_ROM_PTR(&ondiskbitmap_width_obj)},
};
KX_DEFINE_CONST_DICT(ondiskbitmap_locals_dict, ondiskbitmap_locals_table);

} // namespace

// The accessor flag is needed for the three getters in the locals table to run on attribute
// access.
KX_DEFINE_CONST_OBJ_TYPE(displayio_ondiskbitmap_type, KX_QSTR_OnDiskBitmap, KX_TYPE_FLAG_SPECIAL_ACCESSORS,
                         make_new, ondiskbitmap_make_new, locals_dict, &ondiskbitmap_locals_dict);
