// displayio.ColorConverter: the Python type and its native operations.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/ColorConverter.h"

extern const kx_obj_type_t displayio_colorconverter_type;

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   uint8_t input_colorspace);
// The colour (in the converter's input format) converted for the colour space; the transparent
// colour gives 0.
void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t color,
                                                 uint32_t *out);
bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self);
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither);
// RuntimeError when a transparent colour is already set.
void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color);
// Clears the transparent colour, whatever the argument.
void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color);
