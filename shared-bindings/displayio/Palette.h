// displayio.Palette: the Python type and its native operations. Indices are checked by the
// callers.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/Palette.h"

// Declares the palette type and the native operations behind it, which work on plain integers and
// leave the parsing of Python objects to the bindings.
extern const kx_obj_type_t displayio_palette_type;

// The Python constructor passes a color_count from 1 to 32767.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint32_t color_count, bool dither);
// rgb888 holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t index, uint32_t rgb888);
uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t index);
uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self);
void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither);
bool common_hal_displayio_palette_get_dither(displayio_palette_t *self);
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t index);
void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t index);
bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t index);
