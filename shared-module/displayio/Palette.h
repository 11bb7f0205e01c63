// The Palette record: a table of colours, each with its conversion for the last colour space
// it was painted to.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

// One colour. The cache is valid for `cached_colorspace` with the grey settings and generation
// it was made with; a null pointer means no cache.
struct _displayio_color_t {
    uint32_t rgb888;
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_color;
    uint8_t cached_colorspace_grayscale_bit;
    bool cached_colorspace_grayscale;
    bool transparent;
    uint8_t cached_colorspace_generation;
};

struct displayio_palette_t {
    kx_obj_base_t base;
    _displayio_color_t *colors; // a pointer-free heap block of color_count entries
    uint32_t color_count;
    bool needs_refresh; // a colour or transparency changed since the last refresh
    bool dither;
};

// The colour of palette index input->pixel for the colour space; a missing or transparent entry
// is not opaque.
void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const struct displayio_input_pixel_t *input,
                                 struct displayio_output_pixel_t *output);
bool displayio_palette_needs_refresh(displayio_palette_t *self);
void displayio_palette_finish_refresh(displayio_palette_t *self);
