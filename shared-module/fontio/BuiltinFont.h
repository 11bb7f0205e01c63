// A font held in firmware: one row of equal-sized glyphs in a read-only bitmap.
//
// Glyph k sits at x = k * width. Code points 32 to 126 are glyphs 0 to 94; the k-th character
// (from 1) of `unicode_characters` is glyph 94 + k; everything else has no glyph.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Bitmap.h"

struct fontio_builtinfont_t {
    kx_obj_base_t base;
    const displayio_bitmap_t *bitmap;
    uint8_t width;
    uint8_t height;
    const uint8_t *unicode_characters; // UTF-8 text
    uint16_t unicode_characters_len;   // in bytes
};

// Returned when a code point has no glyph.
constexpr uint8_t FONTIO_NO_GLYPH = 255;

uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, uint32_t codepoint);

// The terminal's 6 x 12 font (generated at build time by tools/gen_terminal_font.py).
extern const fontio_builtinfont_t supervisor_terminal_font;
extern displayio_bitmap_t supervisor_terminal_font_bitmap;
