// tilepalettemapper.TilePaletteMapper(pixel_shader, input_color_count): per-tile recolouring
// for the one TileGrid it becomes the shader of. mapper[n] or mapper[x, y] is a tile's table, a
// tuple when read; storing a list of values sets the start of the table.
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"

namespace {

// Gives Python indexed access to the colour tables of single tiles. The constructor checks the
// shader and sets up the object, and the properties report its fields. Reading, storing and
// deleting by index all enter through mapper_subscr, which sorts them out by the value it
// receives. It relies on tile_of to turn the index into a column and row inside the grid, and only
// then calls the common_hal functions that read or change a table.
tilepalettemapper_tilepalettemapper_t *mapper_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<tilepalettemapper_tilepalettemapper_t>(self);
}

const kx_arg_t make_new_args[] = {
    {KX_QSTR_pixel_shader, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_input_color_count, KX_ARG_INT | KX_ARG_REQUIRED, {}},
};

kx_obj_t mapper_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    kx_obj_t shader = vals[0].u_obj;
    // Exact types again: a subclass of Palette or ColorConverter is refused.
    if (!kx_obj_is_exact_type(shader, &displayio_palette_type) &&
        !kx_obj_is_exact_type(shader, &displayio_colorconverter_type)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("unsupported %q type"), KX_QSTR_pixel_shader);
    }
    auto *self = kx_obj_malloc(tilepalettemapper_tilepalettemapper_t, type);
    common_hal_tilepalettemapper_tilepalettemapper_construct(self, shader, uint16_t(vals[1].u_int));
    return KX_OBJ_FROM_PTR(self);
}

// The tile an index names: an integer n (column n mod width, row n / width) or a pair (x, y).
void tile_of(tilepalettemapper_tilepalettemapper_t *self, kx_obj_t index, uint16_t *x, uint16_t *y) {
    kx_int_t column;
    kx_int_t row;
    if (kx_obj_is_small_int(index) || kx_obj_is_exact_type(index, &kx_type_int)) {
        const kx_int_t n = kx_obj_get_int(index);
        // A width of 0 would make the division below fail, and a negative n does not count from
        // the end as it would in a list. Both are turned into -1, so the bounds check raises the
        // ordinary IndexError.
        if (self->width_in_tiles == 0 || n < 0) {
            column = row = -1;
        } else {
            // With a width of 4, n = 10 gives column 10 % 4 = 2 and row 10 / 4 = 2.
            column = n % self->width_in_tiles;
            row = n / self->width_in_tiles;
        }
    } else {
        kx_obj_t *items = nullptr;
        // Python passes mapper[2, 1] as the tuple (2, 1), meaning column 2, row 1. A sequence of
        // another length raises here.
        kx_obj_get_array_fixed_n(index, 2, &items);
        column = kx_obj_get_int(items[0]);
        row = kx_obj_get_int(items[1]);
    }
    // Checked while the numbers are still wide, because narrowing first would let 65536 pass as 0.
    // It also catches an integer index past the end: in a grid of 4 by 3, n = 12 gives row 3,
    // which is refused.
    if (column < 0 || row < 0 || column >= self->width_in_tiles || row >= self->height_in_tiles) {
        kx_raise_IndexError(KX_ERROR_TEXT("Tile index out of bounds"));
    }
    *x = uint16_t(column);
    *y = uint16_t(row);
}

// One function serves three operations, told apart by value: KX_OBJ_NULL for a delete,
// KX_OBJ_SENTINEL for a read, and otherwise the object to store.
kx_obj_t mapper_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value) {
    tilepalettemapper_tilepalettemapper_t *self = mapper_of(self_in);
    // Tested first, since tile_of would take a slice for a pair and raise a less helpful error.
    if (kx_obj_is_exact_type(index, &kx_type_slice)) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("Slices not supported"));
    }
    // Returning KX_OBJ_NULL tells the runtime that the operation is unsupported, and the runtime
    // raises the error. This happens before the index is examined.
    if (value == KX_OBJ_NULL || value == KX_OBJ_NONE) {
        return KX_OBJ_NULL; // deleting and storing None are not supported
    }
    uint16_t x = 0;
    uint16_t y = 0;
    tile_of(self, index, &x, &y);
    if (value == KX_OBJ_SENTINEL) {
        return common_hal_tilepalettemapper_tilepalettemapper_get_mapping(self, x, y);
    }
    // A read yields a tuple but a store wants a list, so copying one tile to another takes
    // mapper[1] = list(mapper[0]).
    kx_obj_t mapping = kx_arg_validate_type(value, &kx_type_list, KX_QSTR_mapping);
    size_t len = 0;
    kx_obj_t *items = nullptr;
    kx_obj_list_get(mapping, &len, &items);
    // A shorter list is fine, even an empty one. With an input_color_count of 4, a list of 4
    // passes and a list of 5 is refused.
    kx_arg_validate_int_range(kx_int_t(len), 0, self->input_color_count, KX_QSTR_mapping_length);
    common_hal_tilepalettemapper_tilepalettemapper_set_mapping(self, x, y, mapping);
    // A result other than KX_OBJ_NULL is needed here, as null would report the finished store as
    // unsupported.
    return KX_OBJ_NONE;
}

kx_obj_t mapper_get_width(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(mapper_of(self)->width_in_tiles);
}
KX_DEFINE_CONST_FUN_OBJ_1(mapper_get_width_obj, mapper_get_width);
constexpr kx_rom_property_t mapper_width_obj = kx_rom_property_getter(&mapper_get_width_obj);

kx_obj_t mapper_get_height(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(mapper_of(self)->height_in_tiles);
}
KX_DEFINE_CONST_FUN_OBJ_1(mapper_get_height_obj, mapper_get_height);
constexpr kx_rom_property_t mapper_height_obj = kx_rom_property_getter(&mapper_get_height_obj);

kx_obj_t mapper_get_pixel_shader(kx_obj_t self) {
    return mapper_of(self)->pixel_shader;
}
KX_DEFINE_CONST_FUN_OBJ_1(mapper_get_pixel_shader_obj, mapper_get_pixel_shader);
constexpr kx_rom_property_t mapper_pixel_shader_obj = kx_rom_property_getter(&mapper_get_pixel_shader_obj);

kx_obj_t mapper_get_tilegrid(kx_obj_t self) {
    return mapper_of(self)->tilegrid;
}
KX_DEFINE_CONST_FUN_OBJ_1(mapper_get_tilegrid_obj, mapper_get_tilegrid);
constexpr kx_rom_property_t mapper_tilegrid_obj = kx_rom_property_getter(&mapper_get_tilegrid_obj);

const kx_rom_map_elem_t mapper_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_width), KX_ROM_PTR(&mapper_width_obj)},
    {KX_ROM_QSTR(KX_QSTR_height), KX_ROM_PTR(&mapper_height_obj)},
    {KX_ROM_QSTR(KX_QSTR_pixel_shader), KX_ROM_PTR(&mapper_pixel_shader_obj)},
    {KX_ROM_QSTR(KX_QSTR_tilegrid), KX_ROM_PTR(&mapper_tilegrid_obj)},
};
KX_DEFINE_CONST_DICT(mapper_locals_dict, mapper_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(tilepalettemapper_tilepalettemapper_type, KX_QSTR_TilePaletteMapper,
                         KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new, mapper_make_new, subscr, mapper_subscr,
                         locals_dict, &mapper_locals_dict);
