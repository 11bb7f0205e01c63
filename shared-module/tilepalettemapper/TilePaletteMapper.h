// A pixel shader for one tile grid that gives every tile its own table from source pixel values
// to the values handed to an underlying Palette (colour indexes) or ColorConverter (colours).
//
// `tile_mappings` holds width x height pointers in row-major order, each to the tile's
// `input_color_count` values; all the tables share one pointer-free block, which the first
// pointer points at. Both exist only once the mapper is bound to its grid.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

struct displayio_tilegrid_t;

struct tilepalettemapper_tilepalettemapper_t {
    kx_obj_base_t base;
    kx_obj_t pixel_shader; // a Palette or ColorConverter
    kx_obj_t tilegrid;     // None before binding
    uint16_t width_in_tiles;
    uint16_t height_in_tiles;
    uint16_t input_color_count;
    uint32_t **tile_mappings;
};

void common_hal_tilepalettemapper_tilepalettemapper_construct(tilepalettemapper_tilepalettemapper_t *self,
                                                              kx_obj_t pixel_shader,
                                                              uint16_t input_color_count);
// The tile at (x, y) must lie inside the bound grid (checked by the caller).
kx_obj_t
common_hal_tilepalettemapper_tilepalettemapper_get_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                           uint16_t x, uint16_t y);
// `mapping` is a list of at most input_color_count integers, each a valid value for the shader.
void common_hal_tilepalettemapper_tilepalettemapper_set_mapping(tilepalettemapper_tilepalettemapper_t *self,
                                                                uint16_t x, uint16_t y, kx_obj_t mapping);

// RuntimeError when the mapper already has a grid.
void tilepalettemapper_tilepalettemapper_bind(tilepalettemapper_tilepalettemapper_t *self,
                                              displayio_tilegrid_t *tilegrid);
void tilepalettemapper_tilepalettemapper_get_color(tilepalettemapper_tilepalettemapper_t *self,
                                                   const _displayio_colorspace_t *colorspace,
                                                   const displayio_input_pixel_t *input,
                                                   displayio_output_pixel_t *output, uint16_t x_tile_index,
                                                   uint16_t y_tile_index);
bool tilepalettemapper_tilepalettemapper_needs_refresh(tilepalettemapper_tilepalettemapper_t *self);
void tilepalettemapper_tilepalettemapper_finish_refresh(tilepalettemapper_tilepalettemapper_t *self);
