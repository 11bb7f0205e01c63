// Binding a tile palette mapper to its grid, its per-tile tables and the colour lookup.
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"
#include "shared-module/displayio/Palette.h"
#include "shared-module/displayio/TileGrid.h"

namespace {

// Colours a tile grid's pixels in two steps: the source value is looked up in its tile's table,
// and the result goes to a Palette or ColorConverter. construct records the shader and the table
// size; bind then allocates the tables and fills in their defaults, and it has to run before
// get_mapping or set_mapping, which index the tables without checking for them. set_mapping edits
// one table and marks that tile dirty in the grid. get_color also works while unbound, when it
// hands the source value straight on.
constexpr uint32_t kMaxColor = 0xFFFFFF;

// The match is exact, and shade uses whatever is not a Palette as a ColorConverter. construct
// stores the shader unchecked, so its caller has to pass one of the two.
bool over_palette(const tilepalettemapper_tilepalettemapper_t *self) {
    return kx_obj_is_exact_type(self->pixel_shader, &displayio_palette_type);
}

void shade(tilepalettemapper_tilepalettemapper_t *self, const _displayio_colorspace_t *colorspace,
           const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    if (over_palette(self)) {
        displayio_palette_get_color(KX_OBJ_TO_PTR<displayio_palette_t>(self->pixel_shader), colorspace, input,
                                    output);
    } else {
        displayio_colorconverter_convert(KX_OBJ_TO_PTR<displayio_colorconverter_t>(self->pixel_shader),
                                         colorspace, input, output);
    }
}

} // namespace

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              kx_obj_t pixel_shader,
                                                              uint16_t input_color_count) {
    self->pixel_shader = pixel_shader;
    // bind reads None here as "not bound yet".
    self->tilegrid = KX_OBJ_NONE;
    // With a size of 0 by 0 no tile index lies inside the grid, so get_color passes values through
    // until bind sets the real size.
    self->width_in_tiles = 0;
    self->height_in_tiles = 0;
    self->input_color_count = input_color_count;
    self->tile_mappings = nullptr;
}

kx_obj_t
common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                           uint16_t x, uint16_t y) {
    // Rows follow one another: in a grid 10 tiles wide, tile (3, 2) has entry 2 * 10 + 3 = 23. The
    // cast keeps the product of two 16-bit numbers out of int, which 65535 * 65535 would overflow.
    const uint32_t *table = self->tile_mappings[size_t(y) * self->width_in_tiles + x];
    kx_obj_t tuple = kx_obj_new_tuple(self->input_color_count, nullptr);
    kx_obj_t *items = nullptr;
    size_t len = 0;
    kx_obj_tuple_get(tuple, &len, &items);
    for (size_t i = 0; i < len; ++i) {
        items[i] = kx_obj_new_int_from_uint(table[i]);
    }
    return tuple;
}

void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, kx_obj_t mapping) {
    size_t len = 0;
    kx_obj_t *items = nullptr;
    kx_obj_list_get(mapping, &len, &items);
    // What an entry may hold depends on the shader: an index for a Palette, so 0 to 15 for one of
    // 16 colours, or a colour up to 0xFFFFFF for a ColorConverter.
    const kx_int_t limit = over_palette(self) ? kx_int_t(common_hal_displayio_palette_get_len(
                                                    KX_OBJ_TO_PTR<displayio_palette_t>(self->pixel_shader))) -
                                                    1
                                              : kx_int_t(kMaxColor);
    uint32_t *table = self->tile_mappings[size_t(y) * self->width_in_tiles + x];
    // A short list sets the first entries and keeps the rest of the table; items beyond
    // input_color_count are ignored and not checked.
    const size_t count = len < self->input_color_count ? len : self->input_color_count;
    for (size_t i = 0; i < count; ++i) {
        const kx_int_t v = kx_arg_validate_type_int(items[i], KX_QSTR_mapping_value);
        table[i] = uint32_t(kx_arg_validate_int_range(v, 0, limit, KX_QSTR_mapping_value));
    }
    // needs_refresh reports changes of the Palette and not of the table, so this call is what
    // tells the grid to redraw the tile.
    displayio_tilegrid_mark_tile_dirty(KX_OBJ_TO_PTR<displayio_tilegrid_t>(self->tilegrid), x, y);
}

void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self,
                                              displayio_tilegrid_t *tilegrid) {
    if (self->tilegrid != KX_OBJ_NONE) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("TilePaletteMapper may only be bound to a TileGrid once"));
    }
    const size_t tiles = size_t(tilegrid->width_in_tiles) * tilegrid->height_in_tiles;
    // Multiplied in 64 bits so that the limit is tested on the true size even where size_t has 32:
    // 1000 tiles of 256 values make 256000 entries, or 1024000 bytes.
    const uint64_t values = uint64_t(tiles) * self->input_color_count;
    if (values * sizeof(uint32_t) > 0x7FFFFFFF) {
        m_malloc_fail(size_t(-1));
    }
    // Both blocks are allocated before a field of the mapper changes, so if either allocation
    // raises, the mapper is still unbound.
    auto **pointers = static_cast<uint32_t **>(m_malloc(tiles * sizeof(uint32_t *)));
    auto *data = static_cast<uint32_t *>(m_malloc_without_collect(size_t(values) * sizeof(uint32_t)));
    // Over a Palette the tables start as i to i, which leaves source values unchanged; over a
    // ColorConverter the entries start as 0, black, until set_mapping fills them.
    const bool identity = over_palette(self);
    for (size_t t = 0; t < tiles; ++t) {
        // The tables lie end to end: with 4 values per tile, tile 3 starts at entry 12.
        pointers[t] = data + t * self->input_color_count;
        for (uint32_t i = 0; i < self->input_color_count; ++i) {
            pointers[t][i] = identity ? i : 0;
        }
    }
    self->tile_mappings = pointers;
    self->width_in_tiles = tilegrid->width_in_tiles;
    self->height_in_tiles = tilegrid->height_in_tiles;
    self->tilegrid = KX_OBJ_FROM_PTR(tilegrid);
}

void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input,
                                                   displayio_output_pixel_t *output, uint16_t x_tile_index,
                                                   uint16_t y_tile_index) {
    // Outside the mapper's grid, and for source values without a table entry, the source value
    // goes to the shader unchanged.
    if (x_tile_index >= self->width_in_tiles || y_tile_index >= self->height_in_tiles ||
        input->pixel >= self->input_color_count || self->tile_mappings == nullptr) {
        shade(self, colorspace, input, output);
        return;
    }
    // The mapped value needs a pixel of its own, because input is const and belongs to the caller.
    displayio_input_pixel_t mapped = {};
    mapped.pixel =
        self->tile_mappings[size_t(y_tile_index) * self->width_in_tiles + x_tile_index][input->pixel];
    shade(self, colorspace, &mapped, output);
}

bool tilepalettemapper_tilepalettemapper_needs_refresh(tilepalettemapper_tilepalettemapper_t *self) {
    return over_palette(self) &&
           displayio_palette_needs_refresh(KX_OBJ_TO_PTR<displayio_palette_t>(self->pixel_shader));
}

void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self) {
    if (over_palette(self)) {
        displayio_palette_finish_refresh(KX_OBJ_TO_PTR<displayio_palette_t>(self->pixel_shader));
    }
}
