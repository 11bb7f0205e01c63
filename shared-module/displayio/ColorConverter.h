// The ColorConverter record, and the one routine that turns a 24-bit colour into any panel
// format.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared-module/displayio/colorspace.h"

// No 24-bit colour takes this value: no transparent colour.
constexpr uint32_t NO_TRANSPARENT_COLOR = 0x1000000;

struct displayio_colorconverter_t {
    kx_obj_base_t base;
    bool dither;
    uint8_t input_colorspace;                  // a displayio.Colorspace value
    _displayio_colorspace_t output_colorspace; // for convert(): RGB565
    uint32_t transparent_color;
    const _displayio_colorspace_t *cached_colorspace;
    uint32_t cached_input_pixel;
    uint32_t cached_output_color;
    uint8_t cached_colorspace_generation;
};

// Colour measures of 0xRRGGBB.
uint8_t displayio_colorconverter_compute_luma(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_chroma(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_hue(uint32_t color_rgb888);
uint16_t displayio_colorconverter_compute_rgb565(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_rgb332(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_rgbd(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_sixcolor(uint32_t color_rgb888);
uint8_t displayio_colorconverter_compute_sevencolor(uint32_t color_rgb888);
// 0xRRGGBB from a value in one of the Colorspace input formats.
uint32_t displayio_colorconverter_expand(uint8_t input_colorspace, uint32_t value);

// input->pixel (0xRRGGBB) in the colour space's format, with ordered noise when dither is set.
void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input, displayio_output_pixel_t *output);
// input->pixel, a value in the converter's input format, for the colour space.
void displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                      const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input, displayio_output_pixel_t *output);
inline bool displayio_colorconverter_needs_refresh(displayio_colorconverter_t *self) {
    return false;
}
inline void displayio_colorconverter_finish_refresh(displayio_colorconverter_t *self) {}
