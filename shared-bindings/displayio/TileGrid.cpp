// displayio.TileGrid: construction from a source image and a shader, the placement and
// orientation properties, contains(), and tile access by index or (x, y).
#include "shared-bindings/displayio/TileGrid.h"

#include <iterator>

#include "py/argcheck.h"
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"
#include "py/objdict.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"

namespace {

// Checks Python arguments, narrows them to native integer widths and passes them to the
// common_hal_displayio_tilegrid functions. The constructor and the bitmap and pixel_shader setters
// run their objects through native_source() and native_shader(), so the native side gets base
// objects rather than Python subclass instances. The plain properties come from three macros and
// are published by the locals table at the end. Indexing goes through tilegrid_subscr(), which
// finds the cell with tile_of(). Checks come before the native setter call, so a rejected value
// leaves the grid as it was.
constexpr kx_int_t MAX_PIXELS = 32767; // a grid's extent in pixels, so that its areas stay in range

displayio_tilegrid_t *grid_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<displayio_tilegrid_t>(self);
}

// Being noreturn lets native_source() and native_shader() end in this call without returning a
// value; name fills the %q of the message.
[[noreturn]] void unsupported_type(qstr name) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported %q type"), name);
}

// The native Bitmap or OnDiskBitmap of obj, with its size.
kx_obj_t native_source(kx_obj_t obj, uint16_t *width, uint16_t *height) {
    // The two source types are tried in turn. The cast gives KX_OBJ_NULL when obj is not of the
    // asked type, which here means "try the next one" and is not yet an error.
    kx_obj_t native = kx_obj_cast_to_native_base(obj, &displayio_bitmap_type);
    if (native != KX_OBJ_NULL) {
        // This has to come before the size is read, since the getters below work on the native
        // object's fields.
        kx_obj_assert_native_inited(native);
        auto *bitmap = KX_OBJ_TO_PTR<displayio_bitmap_t>(native);
        *width = common_hal_displayio_bitmap_get_width(bitmap);
        *height = common_hal_displayio_bitmap_get_height(bitmap);
        return native;
    }
    native = kx_obj_cast_to_native_base(obj, &displayio_ondiskbitmap_type);
    if (native != KX_OBJ_NULL) {
        kx_obj_assert_native_inited(native);
        auto *bitmap = KX_OBJ_TO_PTR<displayio_ondiskbitmap_t>(native);
        *width = common_hal_displayio_ondiskbitmap_get_width(bitmap);
        *height = common_hal_displayio_ondiskbitmap_get_height(bitmap);
        return native;
    }
    // Neither type matched. The error leaves here, so callers can rely on width and height being
    // set whenever the function returns.
    unsupported_type(KX_QSTR_bitmap);
}

// Accepts a Palette, a ColorConverter or a TilePaletteMapper and returns its native base object.
// None matches no entry and raises TypeError, so a grid made or changed from Python gets a real
// shader. A new shader type is admitted by adding it to the array.
kx_obj_t native_shader(kx_obj_t obj) {
    static constexpr const kx_obj_type_t *shader_types[] = {
        &displayio_palette_type, &displayio_colorconverter_type, &tilepalettemapper_tilepalettemapper_type};
    for (const kx_obj_type_t *type : shader_types) {
        kx_obj_t native = kx_obj_cast_to_native_base(obj, type);
        if (native != KX_OBJ_NULL) {
            kx_obj_assert_native_inited(native);
            return native;
        }
    }
    unsupported_type(KX_QSTR_pixel_shader);
}

// The range is checked on the wide integer before the cast, because narrowing first would let a
// wrong value through: 40000 would become -25536. name is the argument reported in the error.
int16_t checked_coordinate(kx_obj_t v, qstr name) {
    return int16_t(kx_arg_validate_int_range(kx_obj_get_int(v), INT16_MIN, INT16_MAX, name));
}

// The order must match the ARG_ enum below, which indexes the parsed values. A tile size of 0
// stands for "the whole bitmap", so with the defaults the grid is one cell showing the full
// source. x and y are taken as objects because checked_coordinate() does their conversion.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_bitmap, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_pixel_shader, KX_ARG_OBJ | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_width, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 1}},
    {KX_QSTR_height, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 1}},
    {KX_QSTR_tile_width, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_tile_height, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_default_tile, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_x, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NEW_SMALL_INT(0)}},
    {KX_QSTR_y, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NEW_SMALL_INT(0)}},
};
enum {
    ARG_bitmap,
    ARG_pixel_shader,
    ARG_width,
    ARG_height,
    ARG_tile_width,
    ARG_tile_height,
    ARG_default_tile,
    ARG_x,
    ARG_y
};

// Everything is validated before the object is allocated, so the native constructor sees only
// checked sizes. The tile size is settled first, since the limits on width, height and
// default_tile are all derived from it.
kx_obj_t tilegrid_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    uint16_t bitmap_width;
    uint16_t bitmap_height;
    kx_obj_t bitmap = native_source(vals[ARG_bitmap].u_obj, &bitmap_width, &bitmap_height);
    kx_obj_t shader = native_shader(vals[ARG_pixel_shader].u_obj);
    // An explicit 0 acts like a missing argument: a 128x64 bitmap then gives 128x64 tiles.
    kx_int_t tile_width = vals[ARG_tile_width].u_int == 0 ? bitmap_width : vals[ARG_tile_width].u_int;
    kx_int_t tile_height = vals[ARG_tile_height].u_int == 0 ? bitmap_height : vals[ARG_tile_height].u_int;
    // This must precede the modulo checks below, which would divide by zero for a bitmap with an
    // empty side. It also applies to sizes taken from the bitmap, so a source wider than 32767
    // needs an explicit, smaller tile_width.
    tile_width = kx_arg_validate_int_range(tile_width, 1, MAX_PIXELS, KX_QSTR_tile_width);
    tile_height = kx_arg_validate_int_range(tile_height, 1, MAX_PIXELS, KX_QSTR_tile_height);
    // The source is cut into whole tiles only: width 128 accepts 16 (8 tiles) but refuses 24,
    // which leaves 8 pixels over.
    if (bitmap_width % tile_width != 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("Tile width must exactly divide bitmap width"));
    }
    if (bitmap_height % tile_height != 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("Tile height must exactly divide bitmap height"));
    }
    // The upper limit keeps width * tile_width within MAX_PIXELS. With 16-pixel tiles it is 32767
    // / 16 = 2047 cells, or 32752 pixels.
    const kx_int_t width =
        kx_arg_validate_int_range(vals[ARG_width].u_int, 1, MAX_PIXELS / tile_width, KX_QSTR_width);
    const kx_int_t height =
        kx_arg_validate_int_range(vals[ARG_height].u_int, 1, MAX_PIXELS / tile_height, KX_QSTR_height);
    const uint16_t bitmap_width_in_tiles = uint16_t(bitmap_width / tile_width);
    const uint16_t bitmap_height_in_tiles = uint16_t(bitmap_height / tile_height);
    // The product can exceed 16 bits even though both factors fit: a 512x512 source in 1x1 tiles
    // has 262144 tiles.
    const kx_int_t tiles = kx_int_t(bitmap_width_in_tiles) * bitmap_height_in_tiles;
    // The highest index is one less than the tile count, so 8 x 8 tiles allow 0 to 63. Counts
    // above 0xFFFF are capped first, which makes 65534 the largest default tile and keeps the cast
    // to uint16_t below lossless.
    const kx_int_t default_tile = kx_arg_validate_int_range(
        vals[ARG_default_tile].u_int, 0, (tiles > 0xFFFF ? 0xFFFF : tiles) - 1, KX_QSTR_default_tile);
    const int16_t x = checked_coordinate(vals[ARG_x].u_obj, KX_QSTR_x);
    const int16_t y = checked_coordinate(vals[ARG_y].u_obj, KX_QSTR_y);
    // The casts in the call lose nothing, as each value has passed a range check that fits its
    // type.
    auto *self = kx_obj_malloc(displayio_tilegrid_t, type);
    common_hal_displayio_tilegrid_construct(self, bitmap, bitmap_width_in_tiles, bitmap_height_in_tiles,
                                            shader, uint16_t(width), uint16_t(height), uint16_t(tile_width),
                                            uint16_t(tile_height), x, y, uint16_t(default_tile));
    return KX_OBJ_FROM_PTR(self);
}

// Boolean and integer properties.
#define TILEGRID_BOOL_PROPERTY(name)                                                                         \
    kx_obj_t tilegrid_get_##name(kx_obj_t self) {                                                            \
        return kx_obj_new_bool(common_hal_displayio_tilegrid_get_##name(grid_of(self)));                     \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name);                               \
    kx_obj_t tilegrid_set_##name(kx_obj_t self, kx_obj_t value) {                                            \
        common_hal_displayio_tilegrid_set_##name(grid_of(self), kx_obj_is_true(value));                      \
        return KX_OBJ_NONE;                                                                                  \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name);                               \
    constexpr kx_rom_property_t tilegrid_##name##_obj =                                                      \
        kx_rom_property_getset(&tilegrid_get_##name##_obj, &tilegrid_set_##name##_obj)

// Like the boolean version, but the setter rejects values outside int16_t with an error naming the
// property. The name is pasted into the common_hal calls and the qstr, so it must match both. The
// closing semicolon comes from the place of use.
#define TILEGRID_COORDINATE_PROPERTY(name)                                                                   \
    kx_obj_t tilegrid_get_##name(kx_obj_t self) {                                                            \
        return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_##name(grid_of(self)));                \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name);                               \
    kx_obj_t tilegrid_set_##name(kx_obj_t self, kx_obj_t value) {                                            \
        common_hal_displayio_tilegrid_set_##name(grid_of(self), checked_coordinate(value, KX_QSTR_##name));  \
        return KX_OBJ_NONE;                                                                                  \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_##name##_obj, tilegrid_set_##name);                               \
    constexpr kx_rom_property_t tilegrid_##name##_obj =                                                      \
        kx_rom_property_getset(&tilegrid_get_##name##_obj, &tilegrid_set_##name##_obj)

// Defines a getter and no setter: the grid's dimensions are fixed at construction, where the
// limits on them were checked together.
#define TILEGRID_SIZE_PROPERTY(name)                                                                         \
    kx_obj_t tilegrid_get_##name(kx_obj_t self) {                                                            \
        return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_##name(grid_of(self)));                \
    }                                                                                                        \
    KX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_##name##_obj, tilegrid_get_##name);                               \
    constexpr kx_rom_property_t tilegrid_##name##_obj = kx_rom_property_getter(&tilegrid_get_##name##_obj)

// Each use creates a tilegrid_<name>_obj property that the locals table refers to; a property
// added here stays invisible to Python until it has an entry there.
TILEGRID_BOOL_PROPERTY(hidden);
TILEGRID_BOOL_PROPERTY(flip_x);
TILEGRID_BOOL_PROPERTY(flip_y);
TILEGRID_BOOL_PROPERTY(transpose_xy);
TILEGRID_COORDINATE_PROPERTY(x);
TILEGRID_COORDINATE_PROPERTY(y);
TILEGRID_SIZE_PROPERTY(width);
TILEGRID_SIZE_PROPERTY(height);
TILEGRID_SIZE_PROPERTY(tile_width);
TILEGRID_SIZE_PROPERTY(tile_height);

// Takes a sequence of exactly three items, of which only the first two, x and y, are used.
kx_obj_t tilegrid_contains(kx_obj_t self, kx_obj_t touch_tuple) {
    kx_obj_t *items;
    kx_obj_get_array_fixed_n(touch_tuple, 3, &items);
    const kx_int_t x = kx_obj_get_int(items[0]);
    const kx_int_t y = kx_obj_get_int(items[1]);
    // A point that int16_t can't hold is answered with False instead of an error, unlike a
    // coordinate assigned to x or y. Without this test the casts below could wrap a far-off point
    // back onto the grid.
    if (x < INT16_MIN || x > INT16_MAX || y < INT16_MIN || y > INT16_MAX) {
        return KX_OBJ_FALSE;
    }
    return kx_obj_new_bool(common_hal_displayio_tilegrid_contains(grid_of(self), int16_t(x), int16_t(y)));
}
KX_DEFINE_CONST_FUN_OBJ_2(tilegrid_contains_obj, tilegrid_contains);

kx_obj_t tilegrid_get_pixel_shader(kx_obj_t self) {
    return common_hal_displayio_tilegrid_get_pixel_shader(grid_of(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_pixel_shader_obj, tilegrid_get_pixel_shader);
// Applies the same type check as the constructor, so a shader refused there can't be set later.
kx_obj_t tilegrid_set_pixel_shader(kx_obj_t self, kx_obj_t shader) {
    common_hal_displayio_tilegrid_set_pixel_shader(grid_of(self), native_shader(shader));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_pixel_shader_obj, tilegrid_set_pixel_shader);
constexpr kx_rom_property_t tilegrid_pixel_shader_obj =
    kx_rom_property_getset(&tilegrid_get_pixel_shader_obj, &tilegrid_set_pixel_shader_obj);

kx_obj_t tilegrid_get_bitmap(kx_obj_t self) {
    return common_hal_displayio_tilegrid_get_bitmap(grid_of(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(tilegrid_get_bitmap_obj, tilegrid_get_bitmap);
kx_obj_t tilegrid_set_bitmap(kx_obj_t self_in, kx_obj_t bitmap_in) {
    displayio_tilegrid_t *self = grid_of(self_in);
    uint16_t width;
    uint16_t height;
    kx_obj_t bitmap = native_source(bitmap_in, &width, &height);
    uint16_t old_width;
    uint16_t old_height;
    // Called only for the size of the present bitmap; the returned object is not needed.
    native_source(self->bitmap, &old_width, &old_height);
    // Equal size keeps the tile division made at construction valid, so the indices already stored
    // in the map still name tiles of the new source. The kind may differ: an OnDiskBitmap can
    // replace a Bitmap of the same size.
    if (width != old_width || height != old_height) {
        kx_raise_ValueError(KX_ERROR_TEXT("New bitmap must be same size as old bitmap"));
    }
    common_hal_displayio_tilegrid_set_bitmap(self, bitmap);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(tilegrid_set_bitmap_obj, tilegrid_set_bitmap);
constexpr kx_rom_property_t tilegrid_bitmap_obj =
    kx_rom_property_getset(&tilegrid_get_bitmap_obj, &tilegrid_set_bitmap_obj);

// The tile an index names: an integer counts along the rows, a 2-sequence is (x, y). Both are
// taken as 16-bit unsigned coordinates.
void tile_of(const displayio_tilegrid_t *self, kx_obj_t index, uint16_t *x, uint16_t *y) {
    kx_int_t i;
    // Integers are tried first; anything else has to be a sequence of two. In a grid 10 cells
    // wide, 23 gives x = 23 % 10 = 3 and y = 23 / 10 = 2, the same cell as (3, 2). The
    // constructor's minimum width of 1 keeps the divisor from being zero.
    if (kx_obj_get_int_maybe(index, &i)) {
        const uint16_t u = uint16_t(i);
        *x = uint16_t(u % self->width_in_tiles);
        *y = uint16_t(u / self->width_in_tiles);
    } else {
        kx_obj_t *items;
        kx_obj_get_array_fixed_n(index, 2, &items);
        *x = uint16_t(kx_obj_get_int(items[0]));
        *y = uint16_t(kx_obj_get_int(items[1]));
    }
    // One check serves both forms. An integer's x is below the width by construction, so it is y
    // that catches an index past the end: 40 in a 10x4 grid gives (0, 4).
    if (*x >= self->width_in_tiles || *y >= self->height_in_tiles) {
        kx_raise_IndexError(KX_ERROR_TEXT("Tile index out of bounds"));
    }
}

// Serves reading, storing and deleting, told apart by value: KX_OBJ_SENTINEL asks for a read,
// KX_OBJ_NULL for a deletion, and another object is the tile to store.
kx_obj_t tilegrid_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value) {
    displayio_tilegrid_t *self = grid_of(self_in);
    if (kx_obj_is_slice(index)) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("Slices not supported"));
    }
    if (value == KX_OBJ_NULL || value == KX_OBJ_NONE) {
        return KX_OBJ_NULL; // deleting or storing None is not supported
    }
    uint16_t x;
    uint16_t y;
    tile_of(self, index, &x, &y);
    // The sentinel must be recognised before value is converted to an integer below, as it is a
    // marker and not a Python number.
    if (value == KX_OBJ_SENTINEL) {
        return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_tilegrid_get_tile(self, x, y));
    }
    // The limit comes from the source's tile count, not the grid's size: a 2x2 grid over a 64-tile
    // bitmap takes 0 to 63 in each cell.
    const kx_int_t tile = kx_arg_validate_int_range(kx_obj_get_int(value), 0,
                                                    kx_int_t(self->tiles_in_bitmap) - 1, KX_QSTR_tile);
    common_hal_displayio_tilegrid_set_tile(self, x, y, uint16_t(tile));
    return KX_OBJ_NONE;
}

// Attribute names as Python sees them. All entries but contains are property objects, which is why
// the type below carries the special-accessors flag.
const kx_rom_map_elem_t tilegrid_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_hidden), KX_ROM_PTR(&tilegrid_hidden_obj)},
    {KX_ROM_QSTR(KX_QSTR_x), KX_ROM_PTR(&tilegrid_x_obj)},
    {KX_ROM_QSTR(KX_QSTR_y), KX_ROM_PTR(&tilegrid_y_obj)},
    {KX_ROM_QSTR(KX_QSTR_width), KX_ROM_PTR(&tilegrid_width_obj)},
    {KX_ROM_QSTR(KX_QSTR_height), KX_ROM_PTR(&tilegrid_height_obj)},
    {KX_ROM_QSTR(KX_QSTR_tile_width), KX_ROM_PTR(&tilegrid_tile_width_obj)},
    {KX_ROM_QSTR(KX_QSTR_tile_height), KX_ROM_PTR(&tilegrid_tile_height_obj)},
    {KX_ROM_QSTR(KX_QSTR_flip_x), KX_ROM_PTR(&tilegrid_flip_x_obj)},
    {KX_ROM_QSTR(KX_QSTR_flip_y), KX_ROM_PTR(&tilegrid_flip_y_obj)},
    {KX_ROM_QSTR(KX_QSTR_transpose_xy), KX_ROM_PTR(&tilegrid_transpose_xy_obj)},
    {KX_ROM_QSTR(KX_QSTR_contains), KX_ROM_PTR(&tilegrid_contains_obj)},
    {KX_ROM_QSTR(KX_QSTR_pixel_shader), KX_ROM_PTR(&tilegrid_pixel_shader_obj)},
    {KX_ROM_QSTR(KX_QSTR_bitmap), KX_ROM_PTR(&tilegrid_bitmap_obj)},
};
KX_DEFINE_CONST_DICT(tilegrid_locals_dict, tilegrid_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(displayio_tilegrid_type, KX_QSTR_TileGrid, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         tilegrid_make_new, subscr, tilegrid_subscr, locals_dict, &tilegrid_locals_dict);
