// A panel's pixel format, and the pixel records that tile grids hand to pixel shaders.
//
// The colour space belongs to a display core; shaders read it to convert colours, and cache
// their results per colour-space record. A display constructed into the same record later gets
// a new `generation`, so caches made for an earlier panel in that record are not reused.
#pragma once

#include <cstdint>

struct _displayio_colorspace_t {
    uint8_t depth; // bits per pixel: 1, 2, 4, 8, 16, 24 or 32
    uint8_t bytes_per_cell;
    uint8_t tricolor_hue;
    uint8_t fourcolor_hue;
    uint8_t grayscale_bit; // 8 - depth
    bool grayscale;
    bool tricolor;
    bool fourcolor;
    bool sixcolor;
    bool sevencolor;
    bool pixels_in_byte_share_row; // else the pixels of a byte lie one above the other
    bool reverse_pixels_in_byte;
    bool reverse_bytes_in_word;
    bool dither;
    uint8_t generation;
};

// What a tile grid reads from its source for one pixel.
struct displayio_input_pixel_t {
    uint32_t pixel; // a palette index or a colour
    uint16_t x;     // position inside the grid being painted, in display pixels
    uint16_t y;
    uint16_t tile;
    uint16_t tile_x; // position inside the source bitmap
    uint16_t tile_y;
};

// What a shader answers: the pixel in the panel's format, and whether it covers what is behind.
struct displayio_output_pixel_t {
    uint32_t pixel;
    bool opaque;
};

// Stores a painted pixel at offset k of a buffer laid out for an area `width` pixels wide, in
// the colour space's depth. Below 8 bits the value is ORed in (the buffer starts cleared), with
// the pixels of a byte along a row or, when they don't share a row, down a column.
void displayio_store_pixel(const _displayio_colorspace_t *colorspace, uint32_t *buffer, uint32_t k,
                           uint32_t width, uint32_t pixel);
