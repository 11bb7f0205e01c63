// Tile grids: the tile map, placement through the parent's transform, change tracking, the
// refresh areas they report, and painting an area front to back through the pixel shader.
#include <utility>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

namespace {

// A map no larger than the `tiles` pointer is kept inside that field instead of on the heap. With
// 4-byte pointers that is four 8-bit entries or two 16-bit ones.
constexpr size_t INLINE_TILE_BYTES = sizeof(uint8_t *);

// A grid outside any group has no parent transform, so null_transform stands in and the callers
// need no null test.
const displayio_buffer_transform_t *transform_of(const displayio_tilegrid_t *self) {
    return self->absolute_transform != nullptr ? self->absolute_transform : &null_transform;
}

// Decides whether map entries take 8 or 16 bits. Allocation, reads and writes must all agree on
// this, which holds because tiles_in_bitmap is set once, at construction, before the map is sized.
bool wide_entries(const displayio_tilegrid_t *self) {
    return self->tiles_in_bitmap >= 256;
}

void set_entry(displayio_tilegrid_t *self, uint8_t *tiles, size_t index, uint16_t tile) {
    if (wide_entries(self)) {
        reinterpret_cast<uint16_t *>(tiles)[index] = tile;
    } else {
        tiles[index] = uint8_t(tile);
    }
}

uint16_t get_entry(const displayio_tilegrid_t *self, const uint8_t *tiles, size_t index) {
    return wide_entries(self) ? reinterpret_cast<const uint16_t *>(tiles)[index] : tiles[index];
}

// Two display coordinates along one axis, in order, into lo and hi.
void ordered(int a, int b, int16_t *lo, int16_t *hi) {
    // A mirrored parent has a negative step, which makes the far edge the smaller one. Areas need
    // their low edge first.
    if (a > b) {
        std::swap(a, b);
    }
    *lo = int16_t(a);
    *hi = int16_t(b);
}

// Recomputes the current area along the grid's own x (and y) axis from the parent transform.
void update_current_x(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    // A transposed grid shows its bitmap columns downwards, so its extent along x is the
    // untransposed height.
    const int w = self->transpose_xy ? self->pixel_height : self->pixel_width;
    if (t->transpose_xy) {
        ordered(t->y + self->x * t->dy, t->y + (self->x + w) * t->dy, &self->current_area.y1,
                &self->current_area.y2);
    } else {
        ordered(t->x + self->x * t->dx, t->x + (self->x + w) * t->dx, &self->current_area.x1,
                &self->current_area.x2);
    }
}

// The counterpart of update_current_x for the other axis. Each of the two writes one pair of
// edges, so a change of transform or of shape needs both, while a change of x or y alone needs
// one.
void update_current_y(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    const int h = self->transpose_xy ? self->pixel_width : self->pixel_height;
    if (t->transpose_xy) {
        ordered(t->x + self->y * t->dx, t->x + (self->y + h) * t->dx, &self->current_area.x1,
                &self->current_area.x2);
    } else {
        ordered(t->y + self->y * t->dy, t->y + (self->y + h) * t->dy, &self->current_area.y1,
                &self->current_area.y2);
    }
}

// A shader's colour for one pixel. None passes the source value through.
void shade(kx_obj_t shader, const _displayio_colorspace_t *colorspace, const displayio_input_pixel_t *input,
           displayio_output_pixel_t *output, uint16_t column, uint16_t row) {
    if (shader == KX_OBJ_NONE) {
        // output->opaque isn't touched here, so the caller must have set it beforehand.
        output->pixel = input->pixel;
        return;
    }
    // The type is compared exactly, so an object of a type derived from one of these shaders takes
    // the last branch and paints nothing.
    const kx_obj_type_t *type = KX_OBJ_TO_PTR<kx_obj_base_t>(shader)->type;
    if (type == &displayio_palette_type) {
        displayio_palette_get_color(KX_OBJ_TO_PTR<displayio_palette_t>(shader), colorspace, input, output);
    } else if (type == &displayio_colorconverter_type) {
        displayio_colorconverter_convert(KX_OBJ_TO_PTR<displayio_colorconverter_t>(shader), colorspace, input,
                                         output);
    } else if (type == &tilepalettemapper_tilepalettemapper_type) {
        tilepalettemapper_tilepalettemapper_get_color(
            KX_OBJ_TO_PTR<tilepalettemapper_tilepalettemapper_t>(shader), colorspace, input, output, column,
            row);
    } else {
        output->opaque = false;
    }
}

// None and unknown shader types have no change tracking and answer false.
bool shader_needs_refresh(kx_obj_t shader) {
    if (kx_obj_is_exact_type(shader, &displayio_palette_type)) {
        return displayio_palette_needs_refresh(KX_OBJ_TO_PTR<displayio_palette_t>(shader));
    }
    if (kx_obj_is_exact_type(shader, &displayio_colorconverter_type)) {
        return displayio_colorconverter_needs_refresh(KX_OBJ_TO_PTR<displayio_colorconverter_t>(shader));
    }
    if (kx_obj_is_exact_type(shader, &tilepalettemapper_tilepalettemapper_type)) {
        return tilepalettemapper_tilepalettemapper_needs_refresh(
            KX_OBJ_TO_PTR<tilepalettemapper_tilepalettemapper_t>(shader));
    }
    return false;
}

// A tile palette mapper takes the size of the grid it shades (once).
void bind_mapper(displayio_tilegrid_t *self, kx_obj_t shader) {
    if (kx_obj_is_exact_type(shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_bind(KX_OBJ_TO_PTR<tilepalettemapper_tilepalettemapper_t>(shader),
                                                 self);
    }
}

} // namespace

// For an inline map this is the address of the `tiles` field itself, so the pointer is good only
// as long as the grid record stays where it is. Go through this method rather than reading
// `tiles`, which holds map entries and not an address when inline_tiles is set.
uint8_t *displayio_tilegrid_tiles(displayio_tilegrid_t *self) {
    return self->inline_tiles ? reinterpret_cast<uint8_t *>(&self->tiles) : self->tiles;
}

void common_hal_displayio_tilegrid_construct(displayio_tilegrid_t *self, kx_obj_t bitmap,
                                             uint16_t bitmap_width_in_tiles, uint16_t bitmap_height_in_tiles,
                                             kx_obj_t pixel_shader, uint16_t width, uint16_t height,
                                             uint16_t tile_width, uint16_t tile_height, int16_t x, int16_t y,
                                             uint16_t default_tile) {
    // Widened before multiplying: 256 by 256 tiles gives 65536, which 16 bits couldn't hold.
    const uint32_t tiles_in_bitmap = uint32_t(bitmap_width_in_tiles) * bitmap_height_in_tiles;
    // A map entry is at most 16 bits, so tiles beyond 65535 can't be shown anyway.
    self->tiles_in_bitmap = uint16_t(tiles_in_bitmap > 0xFFFF ? 0xFFFF : tiles_in_bitmap);
    self->bitmap_width_in_tiles = bitmap_width_in_tiles;
    self->width_in_tiles = width;
    self->height_in_tiles = height;
    const size_t entries = size_t(width) * height;
    const size_t bytes = entries * (wide_entries(self) ? 2 : 1);
    // Must be settled before displayio_tilegrid_tiles is called, as it selects where the map
    // lives. With 8-byte pointers a 4 by 2 grid of 8-bit entries fits in the field; with 16-bit
    // entries it needs 16 bytes and goes to the heap.
    self->inline_tiles = bytes <= INLINE_TILE_BYTES;
    if (!self->inline_tiles) {
        self->tiles = static_cast<uint8_t *>(m_malloc_without_collect(bytes));
    }
    uint8_t *tiles = displayio_tilegrid_tiles(self);
    for (size_t i = 0; i < entries; ++i) {
        set_entry(self, tiles, i, default_tile);
    }
    self->bitmap = bitmap;
    self->pixel_shader = pixel_shader;
    self->x = x;
    self->y = y;
    self->tile_width = tile_width;
    self->tile_height = tile_height;
    self->pixel_width = uint16_t(width * tile_width);
    self->pixel_height = uint16_t(height * tile_height);
    self->top_left_x = 0;
    self->top_left_y = 0;
    self->absolute_transform = nullptr;
    self->dirty_area = {0, 0, 0, 0, nullptr};
    // Equal edges make this area empty, which is how the refresh code recognises a grid that has
    // not been drawn yet.
    self->previous_area = {-1, -1, -1, -1, nullptr};
    self->current_area = {0, 0, 0, 0, nullptr};
    update_current_x(self);
    update_current_y(self);
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    self->in_group = false;
    self->flip_x = false;
    self->flip_y = false;
    self->transpose_xy = false;
    self->hidden = false;
    self->hidden_by_parent = false;
    self->rendered_hidden = false;
    // Binding hands the mapper this grid, so it comes last, when the grid's sizes are filled in.
    bind_mapper(self, pixel_shader);
}

bool common_hal_displayio_tilegrid_get_hidden(displayio_tilegrid_t *self) {
    return self->hidden;
}

// Showing the grid asks for a full repaint. Hiding needs no change flag, because
// displayio_tilegrid_get_refresh_areas tests `hidden` itself and reports the area to uncover.
void common_hal_displayio_tilegrid_set_hidden(displayio_tilegrid_t *self, bool hidden) {
    self->hidden = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

// Kept apart from `hidden`, so hiding and showing a parent doesn't lose the grid's own setting.
// The grid is painted only when both are false.
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden) {
    self->hidden_by_parent = hidden;
    self->rendered_hidden = false;
    if (!hidden) {
        self->full_change = true;
    }
}

// Set when refresh areas are collected while the grid is hidden, and cleared by either of the two
// hide setters.
bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self) {
    return self->rendered_hidden;
}

int16_t common_hal_displayio_tilegrid_get_x(displayio_tilegrid_t *self) {
    return self->x;
}

void common_hal_displayio_tilegrid_set_x(displayio_tilegrid_t *self, int16_t x) {
    if (self->x == x) {
        return;
    }
    // Recorded even without a parent. The area is then left alone, since
    // displayio_tilegrid_update_transform recomputes both axes when the grid gets a transform.
    self->moved = true;
    self->x = x;
    if (self->absolute_transform != nullptr) {
        update_current_x(self);
    }
}

int16_t common_hal_displayio_tilegrid_get_y(displayio_tilegrid_t *self) {
    return self->y;
}

void common_hal_displayio_tilegrid_set_y(displayio_tilegrid_t *self, int16_t y) {
    if (self->y == y) {
        return;
    }
    self->moved = true;
    self->y = y;
    if (self->absolute_transform != nullptr) {
        update_current_y(self);
    }
}

uint16_t common_hal_displayio_tilegrid_get_width(displayio_tilegrid_t *self) {
    return self->width_in_tiles;
}
uint16_t common_hal_displayio_tilegrid_get_height(displayio_tilegrid_t *self) {
    return self->height_in_tiles;
}
uint16_t common_hal_displayio_tilegrid_get_tile_width(displayio_tilegrid_t *self) {
    return self->tile_width;
}
uint16_t common_hal_displayio_tilegrid_get_tile_height(displayio_tilegrid_t *self) {
    return self->tile_height;
}

bool common_hal_displayio_tilegrid_get_flip_x(displayio_tilegrid_t *self) {
    return self->flip_x;
}

void common_hal_displayio_tilegrid_set_flip_x(displayio_tilegrid_t *self, bool flip_x) {
    if (self->flip_x != flip_x) {
        self->flip_x = flip_x;
        // A flip rearranges pixels inside the same display area, so a repaint is enough and the
        // area needn't be recomputed.
        self->full_change = true;
    }
}

bool common_hal_displayio_tilegrid_get_flip_y(displayio_tilegrid_t *self) {
    return self->flip_y;
}

void common_hal_displayio_tilegrid_set_flip_y(displayio_tilegrid_t *self, bool flip_y) {
    if (self->flip_y != flip_y) {
        self->flip_y = flip_y;
        self->full_change = true;
    }
}

bool common_hal_displayio_tilegrid_get_transpose_xy(displayio_tilegrid_t *self) {
    return self->transpose_xy;
}

void common_hal_displayio_tilegrid_set_transpose_xy(displayio_tilegrid_t *self, bool transpose_xy) {
    if (self->transpose_xy == transpose_xy) {
        return;
    }
    self->transpose_xy = transpose_xy;
    // A square grid covers the same area either way round and only needs repainting. Otherwise
    // width and height trade places, and `moved` makes the refresh cover both the old and the new
    // shape.
    if (self->pixel_width == self->pixel_height) {
        self->full_change = true;
        return;
    }
    update_current_x(self);
    update_current_y(self);
    self->moved = true;
}

kx_obj_t common_hal_displayio_tilegrid_get_pixel_shader(displayio_tilegrid_t *self) {
    return self->pixel_shader;
}

void common_hal_displayio_tilegrid_set_pixel_shader(displayio_tilegrid_t *self, kx_obj_t pixel_shader) {
    // Bound before the shader is stored, so if binding raises, the grid keeps its old shader.
    bind_mapper(self, pixel_shader);
    self->pixel_shader = pixel_shader;
    self->full_change = true;
}

kx_obj_t common_hal_displayio_tilegrid_get_bitmap(displayio_tilegrid_t *self) {
    return self->bitmap;
}

// The tile count, the tile size, the tiles per bitmap row and the map stay as constructed, so the
// new bitmap is cut into tiles in the same way as the old one.
void common_hal_displayio_tilegrid_set_bitmap(displayio_tilegrid_t *self, kx_obj_t bitmap) {
    self->bitmap = bitmap;
    self->full_change = true;
}

// The point is in the same coordinates as the grid's own x and y. Right and bottom edges are
// outside: with x 10 and two tiles of 8 pixels, 10 to 25 are inside and 26 is not.
bool common_hal_displayio_tilegrid_contains(displayio_tilegrid_t *self, int16_t x, int16_t y) {
    return x >= self->x && x < self->x + int(self->width_in_tiles) * self->tile_width && y >= self->y &&
           y < self->y + int(self->height_in_tiles) * self->tile_height;
}

// x and y are places in the map, whatever the top left setting. They aren't checked here, so the
// caller must keep them below the width and height in tiles.
uint16_t common_hal_displayio_tilegrid_get_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    const uint8_t *tiles = displayio_tilegrid_tiles(self);
    if (tiles == nullptr) {
        return 0;
    }
    return get_entry(self, tiles, size_t(y) * self->width_in_tiles + x);
}

void common_hal_displayio_tilegrid_set_tile(displayio_tilegrid_t *self, uint16_t x, uint16_t y,
                                            uint16_t tile) {
    // This test also guarantees that the entry fits: with 8-bit entries there are at most 255
    // tiles, so set_entry's narrowing loses nothing.
    if (tile >= self->tiles_in_bitmap) {
        kx_raise_ValueError(KX_ERROR_TEXT("Tile index out of bounds"));
    }
    uint8_t *tiles = displayio_tilegrid_tiles(self);
    if (tiles == nullptr) {
        return;
    }
    set_entry(self, tiles, size_t(y) * self->width_in_tiles + x, tile);
    displayio_tilegrid_mark_tile_dirty(self, x, y);
}

// Scrolls the map without moving its entries. Values beyond the grid's size are allowed, as the
// users of top_left_x and top_left_y wrap them; the place of each tile may change, hence the full
// repaint.
void common_hal_displayio_tilegrid_set_top_left(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    self->top_left_x = x;
    self->top_left_y = y;
    self->full_change = true;
}

// Turns a place in the map into the place where it is shown, the reverse of the wrap in
// displayio_tilegrid_fill_area. With 4 columns, top_left_x 3 and x 1, the remainder is -2,
// corrected to column 2; tiles 8 pixels wide then give 16 to 24. The area is in grid pixels,
// before flips, scale and placement.
void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y) {
    int column = (int(x) - self->top_left_x) % self->width_in_tiles;
    // The C++ remainder takes the sign of the dividend, so a tile before the top left one comes
    // out negative.
    if (column < 0) {
        column += self->width_in_tiles;
    }
    int row = (int(y) - self->top_left_y) % self->height_in_tiles;
    if (row < 0) {
        row += self->height_in_tiles;
    }
    const displayio_area_t area = {int16_t(column * self->tile_width), int16_t(row * self->tile_height),
                                   int16_t((column + 1) * self->tile_width),
                                   int16_t((row + 1) * self->tile_height), nullptr};
    // Without a pending partial change, dirty_area holds leftovers from an earlier refresh,
    // possibly in display coordinates, and must be replaced rather than extended.
    if (self->partial_change) {
        displayio_area_union(&self->dirty_area, &area, &self->dirty_area);
    } else {
        displayio_area_copy(&area, &self->dirty_area);
    }
    self->partial_change = true;
}

// Only the pointer is kept, so the transform must outlive its use here. current_area is derived
// from it, so this must be called again whenever the transform's values change. Null detaches the
// grid but leaves previous_area, so the place it was last drawn can still be asked for.
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self,
                                         const displayio_buffer_transform_t *transform) {
    self->in_group = transform != nullptr;
    self->absolute_transform = transform;
    if (transform != nullptr) {
        self->moved = true;
        update_current_x(self);
        update_current_y(self);
    }
}

// When nothing of the grid is on the display, this answers false and leaves `area` untouched.
bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area) {
    if (displayio_area_empty(&self->previous_area)) {
        return false;
    }
    displayio_area_copy(&self->previous_area, area);
    return true;
}

namespace {

// The grid's dirty area (grid pixels) mapped onto the display.
void map_dirty_area_to_display(displayio_tilegrid_t *self) {
    const displayio_buffer_transform_t *t = transform_of(self);
    const int gx = t->transpose_xy ? self->y : self->x;
    const int gy = t->transpose_xy ? self->x : self->y;
    int a1 = self->dirty_area.x1;
    int a2 = self->dirty_area.x2;
    if (self->flip_x) {
        a1 = self->pixel_width - a1;
        a2 = self->pixel_width - a2;
    }
    int b1 = self->dirty_area.y1;
    int b2 = self->dirty_area.y2;
    if (self->flip_y) {
        b1 = self->pixel_height - b1;
        b2 = self->pixel_height - b2;
    }
    // Two transpositions cancel out, so bitmap columns run along the display's y only when exactly
    // one of parent and grid is transposed.
    const bool swap = t->transpose_xy != self->transpose_xy;
    self->dirty_area.x1 = int16_t(t->x + (gx + (swap ? b1 : a1)) * t->dx);
    self->dirty_area.y1 = int16_t(t->y + (gy + (swap ? a1 : b1)) * t->dy);
    self->dirty_area.x2 = int16_t(t->x + (gx + (swap ? b2 : a2)) * t->dx);
    self->dirty_area.y2 = int16_t(t->y + (gy + (swap ? a2 : b2)) * t->dy);
    displayio_area_canon(&self->dirty_area);
}

// The list is threaded through the grid's own area fields, with no allocation. An area can
// therefore be in only one list at a time, and later changes to the grid show through it.
displayio_area_t *prepend(displayio_area_t *area, displayio_area_t *tail) {
    area->next = tail;
    return area;
}

} // namespace

// Puts this grid's areas in front of `tail` and returns the new head, or `tail` itself when
// nothing changed. The cases are tried in order: hidden, moved, wholly changed, partly changed.
// displayio_tilegrid_finish_refresh must run before the next collection, since dirty_area may be
// left in display coordinates.
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail) {
    if (self->hidden || self->hidden_by_parent) {
        self->rendered_hidden = true;
        // Only the area last drawn needs repainting, so that what lies behind shows again.
        return displayio_area_empty(&self->previous_area) ? tail : prepend(&self->previous_area, tail);
    }
    if (self->moved && !displayio_area_empty(&self->previous_area)) {
        displayio_area_union(&self->previous_area, &self->current_area, &self->dirty_area);
        // One joint area is used unless it is much larger than the grid. At scale 1, a 16 by 16
        // grid has a limit of 512 pixels: a 4-pixel step to the right gives 20 by 16, or 320, and
        // stays joined; a 100-pixel step gives 1856, so the old and new places are reported apart.
        if (displayio_area_size(&self->dirty_area) > 2u * self->pixel_width * self->pixel_height) {
            return prepend(&self->previous_area, prepend(&self->current_area, tail));
        }
        return prepend(&self->dirty_area, tail);
    }
    if (kx_obj_is_exact_type(self->bitmap, &displayio_bitmap_type)) {
        auto *bitmap = KX_OBJ_TO_PTR<displayio_bitmap_t>(self->bitmap);
        // The null tail makes a null result mean that the bitmap has no changes.
        displayio_area_t *changed = displayio_bitmap_get_refresh_areas(bitmap, nullptr);
        if (changed != nullptr) {
            // Only a grid of one tile from a one-tile bitmap shows the bitmap's pixels at their
            // own places; with more tiles any of them may show the change.
            if (self->tiles_in_bitmap == 1 && self->width_in_tiles == 1 && self->height_in_tiles == 1) {
                if (self->partial_change) {
                    displayio_area_union(&self->dirty_area, changed, &self->dirty_area);
                } else {
                    displayio_area_copy(changed, &self->dirty_area);
                }
                self->partial_change = true;
            } else {
                self->full_change = true;
            }
        }
    }
    self->full_change = self->full_change || shader_needs_refresh(self->pixel_shader);
    // A full change outranks a partial one, because the current area includes every changed tile.
    // A grid that moved but has no previous area also ends up here and is drawn whole.
    if (self->full_change || displayio_area_empty(&self->previous_area)) {
        return prepend(&self->current_area, tail);
    }
    if (!self->partial_change) {
        return tail;
    }
    map_dirty_area_to_display(self);
    return prepend(&self->dirty_area, tail);
}

// Call this after painting: it records what is now on the display and drops the pending changes. A
// palette shared by several grids has its flag cleared by the first grid to finish, so all of them
// must have reported their areas before any finishes.
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self) {
    const bool first_draw = displayio_area_empty(&self->previous_area);
    if (!first_draw && (self->hidden || self->hidden_by_parent)) {
        // Zero width marks the area as empty, the same sign as for a grid not yet drawn.
        self->previous_area.x2 = self->previous_area.x1;
    } else if (self->moved || first_draw) {
        displayio_area_copy(&self->current_area, &self->previous_area);
    }
    self->partial_change = false;
    self->full_change = false;
    self->moved = false;
    if (kx_obj_is_exact_type(self->pixel_shader, &displayio_palette_type)) {
        displayio_palette_finish_refresh(KX_OBJ_TO_PTR<displayio_palette_t>(self->pixel_shader));
    } else if (kx_obj_is_exact_type(self->pixel_shader, &tilepalettemapper_tilepalettemapper_type)) {
        tilepalettemapper_tilepalettemapper_finish_refresh(
            KX_OBJ_TO_PTR<tilepalettemapper_tilepalettemapper_t>(self->pixel_shader));
    }
    if (kx_obj_is_exact_type(self->bitmap, &displayio_bitmap_type)) {
        displayio_bitmap_finish_refresh(KX_OBJ_TO_PTR<displayio_bitmap_t>(self->bitmap));
    }
}

// Paints the part of `area` this grid covers, skipping pixels already taken by layers in front.
// `mask` holds one bit per pixel of `area`, row by row. The result is true only when the grid
// spans the whole area and met no transparent pixel, so nothing behind it can show there.
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer) {
    const uint8_t *tiles = displayio_tilegrid_tiles(self);
    displayio_area_t overlap;
    if (tiles == nullptr || self->hidden || self->hidden_by_parent ||
        !displayio_area_compute_overlap(area, &self->current_area, &overlap)) {
        return false;
    }
    const displayio_buffer_transform_t *t = transform_of(self);
    const int area_width = area->x2 - area->x1;
    const int area_height = area->y2 - area->y1;
    const bool transposed = t->transpose_xy != self->transpose_xy;
    bool fx = self->flip_x;
    bool fy = self->flip_y;
    // The flips are defined along the bitmap's axes, while mx and my are needed along the
    // display's.
    if (transposed) {
        std::swap(fx, fy);
    }
    // A flip and a negative parent step undo each other, so the walk is mirrored only when exactly
    // one applies.
    const bool mx = fx != (t->dx < 0);
    const bool my = fy != (t->dy < 0);
    int x_stride = 1;
    int y_stride = area_width;
    int start = 0;
    // Mirroring is done by walking the buffer backwards. For an area 8 wide and 4 high, mx alone
    // starts at 7 with step -1; with my as well, the start is 7 + 3 * 8 = 31 and rows step by -8.
    if (mx) {
        x_stride = -1;
        start = area_width - 1;
    }
    if (my) {
        start += (area_height - 1) * y_stride;
        y_stride = -y_stride;
    }
    bool full = displayio_area_equal(area, &overlap);
    displayio_area_t within;
    // Turns the overlap back into the grid's unmirrored, untransposed orientation. The loops then
    // count scaled pixels from the grid's own corner, and the strides alone carry the orientation.
    displayio_area_transform_within(mx, my, transposed, &overlap, &self->current_area, &within);
    const int start_x = within.x1 - self->current_area.x1;
    const int end_x = within.x2 - self->current_area.x1;
    const int start_y = within.y1 - self->current_area.y1;
    const int end_y = within.y2 - self->current_area.y1;
    // The gap between the area's edge and the overlap, on the side where the walk starts. For an
    // area 0 to 8 and an overlap 2 to 5, the plain shift is 2 and visits offsets 2, 3, 4;
    // mirrored, it is 3 from start 7 and visits 4, 3, 2.
    int x_shift = mx ? area->x2 - overlap.x2 : overlap.x1 - area->x1;
    int y_shift = my ? area->y2 - overlap.y2 : overlap.y1 - area->y1;
    if (transposed) {
        // After the swap, a step along the bitmap's x moves one whole row in the buffer.
        std::swap(x_stride, y_stride);
        std::swap(x_shift, y_shift);
    }

    const bool on_disk = kx_obj_is_exact_type(self->bitmap, &displayio_ondiskbitmap_type);
    const int scale = t->scale;
    displayio_input_pixel_t input;
    displayio_output_pixel_t output;
    for (int iy = start_y; iy < end_y; ++iy) {
        // Division by the scale repeats each grid pixel: at scale 2, positions 0 and 1 both read
        // pixel 0.
        const int local_y = iy / scale;
        const int row = (self->top_left_y + local_y / self->tile_height) % self->height_in_tiles;
        for (int ix = start_x; ix < end_x; ++ix) {
            const int offset =
                start + (iy - start_y + y_shift) * y_stride + (ix - start_x + x_shift) * x_stride;
            // Something in front already painted this pixel. Skipping it here also saves the
            // bitmap read, which for a file on disk is costly, and it doesn't count against
            // `full`.
            if (mask[offset / 32] & (1u << (offset % 32))) {
                continue;
            }
            const int local_x = ix / scale;
            // The map wraps round from its top left tile. With top_left_x 3, 4 columns and tiles 8
            // wide, local_x 17 is in the third shown column and reads map column (3 + 2) % 4 = 1.
            const int column = (self->top_left_x + local_x / self->tile_width) % self->width_in_tiles;
            const uint16_t tile = get_entry(self, tiles, size_t(column) + size_t(row) * self->width_in_tiles);
            input.tile = tile;
            // Tiles are numbered along the bitmap's rows. With 4 tiles per row of 8 by 8 pixels,
            // tile 10 starts at x 16, y 16, and the remainder of the local position is added to
            // that.
            input.tile_x = uint16_t((tile % self->bitmap_width_in_tiles) * self->tile_width +
                                    local_x % self->tile_width);
            input.tile_y = uint16_t((tile / self->bitmap_width_in_tiles) * self->tile_height +
                                    local_y % self->tile_height);
            input.x = uint16_t(ix);
            input.y = uint16_t(iy);
            input.pixel =
                on_disk
                    ? common_hal_displayio_ondiskbitmap_get_pixel(
                          KX_OBJ_TO_PTR<displayio_ondiskbitmap_t>(self->bitmap), int16_t(input.tile_x),
                          int16_t(input.tile_y))
                    : common_hal_displayio_bitmap_get_pixel(KX_OBJ_TO_PTR<displayio_bitmap_t>(self->bitmap),
                                                            int16_t(input.tile_x), int16_t(input.tile_y));
            output.pixel = 0;
            // Set before shading, because the path without a shader never writes it and the
            // palette's cached lookup is the only palette branch here that sets it to true.
            output.opaque = true;
            shade(self->pixel_shader, colorspace, &input, &output, uint16_t(column), uint16_t(row));
            if (output.opaque) {
                // Only opaque pixels claim their bit. A transparent one leaves both mask and
                // buffer alone, so a layer behind can still fill it.
                mask[offset / 32] |= 1u << (offset % 32);
                displayio_store_pixel(colorspace, buffer, uint32_t(offset), uint32_t(area_width),
                                      output.pixel);
            } else {
                full = false;
            }
        }
    }
    return full;
}
