// The OnDiskBitmap record: a BMP file on the drive, read pixel by pixel while painting. Only the
// colour table is kept in memory (as the default shader, a Palette).
#pragma once

#include <cstdint>

#include "py/obj.h"

struct displayio_ondiskbitmap_t {
    kx_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t data_offset; // file offset of the pixel rows
    uint32_t stride;      // bytes per row
    uint32_t r_bitmask;
    uint32_t g_bitmask;
    uint32_t b_bitmask;
    kx_obj_t file; // the open binary file
    kx_obj_t pixel_shader;
    bool bitfield_compressed;
    uint8_t bits_per_pixel;
    bool top_down; // rows stored top row first (a negative height in the header)
};
