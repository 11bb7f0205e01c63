// A font file in the LVGL converter's binary layout, read glyph by glyph into a cache bitmap.
//
// The file is a chain of sections (u32 length, four-letter tag); the "head", "cmap", "loca" and
// "glyf" sections are read, anything else is skipped. Glyph records are bit-packed: advance,
// bounding box x, y, w, h, then w x h pixel values of bits_per_pixel bits.
//
// The cache bitmap is a row of equal cells, each `half_width_px` wide and `font_size` high. A
// cached glyph takes one cell, or two adjacent cells when it is wider than a cell (full width);
// `codepoints` says which code point a cell holds (0xFFFFFFFF: none) and `reference_counts` how
// many tiles on screen show it. A referenced cell is never reused; a released one keeps its
// code point (and pixels) so that a later lookup finds it again until the cell is reused.
//
// Memory comes from the garbage-collected heap (a Python object, raising MemoryError) or from
// the supervisor heap (the terminal's font, which outlives program runs and fails quietly).
#pragma once

#include <cstdint>

#include "lib/oofatfs/ff.h"
#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

struct lvfontio_header_t {
    uint16_t font_size; // the cell height
    uint16_t ascent;    // from the top of the cell to the baseline
    uint16_t default_advance_width;
    uint8_t index_to_loc_format; // 1: 32-bit glyph offsets, else 16-bit
    uint8_t bits_per_pixel;
    uint8_t glyph_bbox_xy_bits;
    uint8_t glyph_bbox_wh_bits;
    uint8_t glyph_advance_bits;
    uint8_t glyph_header_bits;
    uint8_t glyph_header_bytes;
};

// One kept character-map subtable; format 1 (sparse with a glyph-id list) is not kept and its
// slot stays empty (range_start == range_end), matching no code point.
struct lvfontio_cmap_range_t {
    uint32_t range_start;
    uint32_t range_end; // exclusive
    uint16_t glyph_offset;
    uint8_t format_type; // 0 full, 2 tiny, 3 sparse tiny
    uint16_t entries_count;
    uint32_t data_offset; // absolute file position
};

struct lvfontio_ondiskfont_t {
    kx_obj_base_t base;
    displayio_bitmap_t *bitmap;
    const char *file_path;
    uint32_t *codepoints;
    uint16_t *reference_counts;
    uint16_t max_glyphs; // the cell count once opened
    bool use_gc_allocator;
    uint8_t half_width_px;
    FIL file;
    bool file_is_open;
    lvfontio_header_t header;
    lvfontio_cmap_range_t *cmap_ranges;
    uint16_t cmap_range_count;
    uint32_t loca_table_offset;
    uint32_t glyf_table_offset;
    uint32_t max_cid;
};

// Opens the font. With the garbage-collected heap, failures raise (ValueError "File not found",
// ValueError "Invalid file", MemoryError); with the supervisor heap they leave the font closed.
void common_hal_lvfontio_ondiskfont_construct(lvfontio_ondiskfont_t *self, const char *file_path,
                                              uint16_t max_glyphs, bool use_gc_allocator);
// The same on a given volume, with the path on that volume (the fuzz target's way in).
void lvfontio_ondiskfont_open(lvfontio_ondiskfont_t *self, FATFS *fs, const char *path, uint16_t max_glyphs,
                              bool use_gc_allocator);
void common_hal_lvfontio_ondiskfont_deinit(lvfontio_ondiskfont_t *self);
bool common_hal_lvfontio_ondiskfont_deinited(lvfontio_ondiskfont_t *self);
kx_obj_t common_hal_lvfontio_ondiskfont_get_bitmap(const lvfontio_ondiskfont_t *self);
kx_obj_t common_hal_lvfontio_ondiskfont_get_bounding_box(const lvfontio_ondiskfont_t *self);
void common_hal_lvfontio_ondiskfont_get_dimensions(const lvfontio_ondiskfont_t *self, uint16_t *width,
                                                   uint16_t *height);
// The first cell of the glyph, cached if need be, with one more reference (two cells for a
// full-width glyph); -1 when the glyph can't be had.
int16_t common_hal_lvfontio_ondiskfont_cache_glyph(lvfontio_ondiskfont_t *self, uint32_t codepoint,
                                                   bool *is_full_width);
void common_hal_lvfontio_ondiskfont_release_glyph(lvfontio_ondiskfont_t *self, uint32_t cell);
