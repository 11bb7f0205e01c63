// The TileGrid record: rectangular tiles cut from one source image, each pixel passed through a
// pixel shader.
//
// The tile map holds width_in_tiles x height_in_tiles entries in row-major order, one byte each
// when the source has fewer than 256 tiles, else 16 bits; up to 4 bytes of entries live in the
// `tiles` field itself (`inline_tiles`). A null map (without inline storage) means "no tiles":
// nothing is drawn. The map is shown rotated so that entry (top_left_x, top_left_y) is at the
// grid's top left.
//
// Areas: `current_area` is where the grid is on the display now, `previous_area` where it was
// last drawn (empty when it is not on screen), `dirty_area` the part that changed, in grid
// pixels while `partial_change` and in display pixels once reported.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_tilegrid_t {
    kx_obj_base_t base;
    kx_obj_t bitmap;       // a Bitmap or OnDiskBitmap (the native object)
    kx_obj_t pixel_shader; // a Palette, ColorConverter or TilePaletteMapper (native), or None
    int16_t x;
    int16_t y;
    uint16_t pixel_width; // width_in_tiles * tile_width
    uint16_t pixel_height;
    uint16_t bitmap_width_in_tiles;
    uint16_t tiles_in_bitmap;
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t tile_width;
    uint16_t tile_height;
    uint16_t top_left_x;
    uint16_t top_left_y;
    uint8_t *tiles;
    const displayio_buffer_transform_t *absolute_transform; // the parent's, null outside a group
    displayio_area_t dirty_area;
    displayio_area_t previous_area;
    displayio_area_t current_area;
    bool partial_change : 1;
    bool full_change : 1;
    bool moved : 1;
    bool inline_tiles : 1;
    bool in_group : 1;
    bool flip_x : 1;
    bool flip_y : 1;
    bool transpose_xy : 1;
    bool hidden : 1;
    bool hidden_by_parent : 1;
    bool rendered_hidden : 1;
};

void displayio_tilegrid_mark_tile_dirty(displayio_tilegrid_t *self, uint16_t x, uint16_t y);
void displayio_tilegrid_update_transform(displayio_tilegrid_t *self,
                                         const displayio_buffer_transform_t *transform);
void displayio_tilegrid_set_hidden_by_parent(displayio_tilegrid_t *self, bool hidden);
bool displayio_tilegrid_get_rendered_hidden(displayio_tilegrid_t *self);
bool displayio_tilegrid_get_previous_area(displayio_tilegrid_t *self, displayio_area_t *area);
displayio_area_t *displayio_tilegrid_get_refresh_areas(displayio_tilegrid_t *self, displayio_area_t *tail);
bool displayio_tilegrid_fill_area(displayio_tilegrid_t *self, const _displayio_colorspace_t *colorspace,
                                  const displayio_area_t *area, uint32_t *mask, uint32_t *buffer);
void displayio_tilegrid_finish_refresh(displayio_tilegrid_t *self);
// The tile storage (inline or allocated), null when there is none.
uint8_t *displayio_tilegrid_tiles(displayio_tilegrid_t *self);
