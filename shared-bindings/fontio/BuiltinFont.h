// fontio.BuiltinFont and fontio.Glyph.
#pragma once

#include "py/obj.h"
#include "py/objnamedtuple.h"
#include "shared-module/fontio/BuiltinFont.h"

extern const kx_obj_type_t fontio_builtinfont_type;
// fontio.Glyph(bitmap, tile_index, width, height, dx, dy, shift_x, shift_y), a named tuple.
constexpr size_t FONTIO_GLYPH_FIELDS = 8;
extern const kx_rom_namedtuple_type_t<FONTIO_GLYPH_FIELDS> fontio_glyph_type;

// The glyph of a code point as a fontio.Glyph, or None.
kx_obj_t common_hal_fontio_builtinfont_get_glyph(const fontio_builtinfont_t *self, uint32_t codepoint);
