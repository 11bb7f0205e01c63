// The Bitmap record: a packed two-dimensional array of small integers.
//
// Rows are `stride` 32-bit words apart. Values narrower than 8 bits are packed into bytes with
// the first pixel in the most significant bits (value x sits in byte x >> x_shift of its row);
// 8-bit values are bytes and 16- and 32-bit values little-endian words at index x of the row.
// The dirty area is what changed since the last refresh (empty: nothing). A deinitialised
// bitmap has no data, no size and bits_per_value 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/area.h"

struct displayio_bitmap_t {
    kx_obj_base_t base;
    uint16_t width;
    uint16_t height;
    uint32_t *data;
    uint16_t stride; // words per row
    uint8_t bits_per_value;
    uint8_t x_shift; // log2 of the values per byte, below 8 bits
    size_t x_mask;   // values per byte - 1
    displayio_area_t dirty_area;
    uint16_t bitmask; // 2^bits - 1 (low 16 bits)
    bool read_only;
    bool data_alloc; // the bitmap allocated `data` and frees it at deinit
};

// Pixel access without dirty marking, for the painting loop and for modules that fill bitmaps.
void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value);
void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *area);
// The dirty area prepended to tail, or tail when nothing changed (or the bitmap is read-only).
displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail);
void displayio_bitmap_finish_refresh(displayio_bitmap_t *self);
