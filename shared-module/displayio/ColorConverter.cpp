// Colour conversion: the measures of a colour (luma, chroma, hue), the panel formats, ordered
// noise dithering, the input formats of ColorConverter and its one-entry cache.
#include "shared-bindings/displayio/ColorConverter.h"

#include "py/runtime.h"
#include "shared-bindings/displayio/Colorspace.h"

namespace {

uint8_t red_of(uint32_t c) {
    return uint8_t(c >> 16);
}
uint8_t green_of(uint32_t c) {
    return uint8_t(c >> 8);
}
uint8_t blue_of(uint32_t c) {
    return uint8_t(c);
}

uint8_t max3(uint8_t a, uint8_t b, uint8_t c) {
    return a > b ? (a > c ? a : c) : (b > c ? b : c);
}
uint8_t min3(uint8_t a, uint8_t b, uint8_t c) {
    return a < b ? (a < c ? a : c) : (b < c ? b : c);
}

// 0 .. 254 from a 32-bit hash of n.
uint32_t noise1(uint32_t n) {
    n = n ^ (n >> 13);
    // Unsigned arithmetic wraps modulo 2^32, which the hash relies on. The top bit is then dropped
    // and the rest scaled as a fraction of 2^31: m = 0x40000000 is 0.5, times 255 is 127.5,
    // returned as 127.
    n = n * (n * n * 60493u + 19990303u) + 1376312589u;
    const uint32_t m = n & 0x7FFFFFFFu;
    float f = float(m);
    f *= 1.0f / 2147483648.0f;
    f *= 255.0f;
    return uint32_t(f);
}

uint32_t noise2(uint32_t x, uint32_t y) {
    // Folds the position into one number, (1, 0) to 1 and (0, 1) to 65535. The noise depends on
    // the position alone, so a pixel repainted later gets the same dither as before.
    return noise1(x + y * 0xFFFFu);
}

// Whether hue h is within 10 steps of the ink hue k, around the 240-step circle.
bool near_hue(uint8_t h, uint8_t k) {
    const int16_t d = int16_t(k - h);
    return (d >= -10 && d <= 10) || d <= -220 || d >= 220;
}

uint8_t capped(uint32_t channel) {
    // Without the cap, a channel pushed past 255 would spill into the one above it when the colour
    // is put together again.
    return channel > 255 ? 255 : uint8_t(channel);
}

uint32_t dithered(const _displayio_colorspace_t *colorspace, const displayio_input_pixel_t *input,
                  uint32_t c) {
    const uint32_t nr = noise2(input->tile_x, input->tile_y);
    const uint32_t ng = noise2(input->tile_x + 33u, input->tile_y);
    const uint32_t nb = noise2(input->tile_x, input->tile_y + 33u);
    uint32_t r = red_of(c);
    uint32_t g = green_of(c);
    uint32_t b = blue_of(c);
    if (colorspace->depth == 16) {
        // The noise spans just the bits that RGB565 drops, 3 for red and blue and 2 for green, so
        // it lifts a channel by one level at most: red 13 is level 1, and with noise 5 it is 18,
        // level 2.
        r += nr & 7;
        g += ng & 3;
        b += nb & 7;
    } else {
        // Depth 4 gives the mask 0x0F and depth 1 gives 0x7F; from 8 bits up no noise is added.
        const uint32_t mask = colorspace->depth >= 8 ? 0 : 0xFFu >> colorspace->depth;
        r += nr & mask;
        g += ng & mask;
        b += nb & mask;
    }
    return uint32_t(capped(r)) << 16 | uint32_t(capped(g)) << 8 | capped(b);
}

// The two- to four-ink e-paper rule.
uint32_t ink_pixel(const _displayio_colorspace_t *colorspace, uint32_t c) {
    uint32_t value = displayio_colorconverter_compute_luma(c) >> (8 - colorspace->depth);
    const uint8_t chroma = displayio_colorconverter_compute_chroma(c);
    const uint8_t hue = displayio_colorconverter_compute_hue(c);
    if (colorspace->tricolor) {
        // The grayscale flag picks one of two answers for a tricolour panel. Set, it gives luma
        // for plain colours and 0 for ink; clear, it gives 0 for plain colours and 1 for ink.
        // Near-greys, with chroma up to 16, don't count as ink.
        if (chroma <= 16 || !near_hue(hue, colorspace->tricolor_hue)) {
            return colorspace->grayscale ? value : 0;
        }
        return colorspace->grayscale ? 0 : 1;
    }
    // Halving leaves codes 2 and 3 free for the inks: at depth 2, luma 200 is 3 and becomes 1. The
    // fourcolor hue is tested last, so it wins when a hue is near both.
    value >>= 1;
    if (chroma > 16) {
        if (near_hue(hue, colorspace->tricolor_hue)) {
            value = 2;
        }
        if (near_hue(hue, colorspace->fourcolor_hue)) {
            value = 3;
        }
    }
    return value;
}

uint32_t swapped16(uint32_t v) {
    return ((v & 0xFF) << 8) | ((v >> 8) & 0xFF);
}

// Channels of 5 bits widened to 8 by repeating their top bits.
uint32_t widen5(uint32_t c) {
    // 31 becomes 255 and 16 becomes 132, so full scale stays full scale.
    return (c << 3) | (c >> 2);
}

uint32_t from_565(uint32_t v, bool bgr) {
    const uint32_t hi = (v >> 11) & 0x1F;
    const uint32_t g = (v >> 5) & 0x3F;
    const uint32_t lo = v & 0x1F;
    const uint32_t r = bgr ? lo : hi;
    const uint32_t b = bgr ? hi : lo;
    return (r << 3) << 16 | (g << 2) << 8 | (b << 3);
}

uint32_t from_555(uint32_t v, bool bgr) {
    const uint32_t hi = (v >> 10) & 0x1F;
    const uint32_t g = (v >> 5) & 0x1F;
    const uint32_t lo = v & 0x1F;
    const uint32_t r = bgr ? lo : hi;
    const uint32_t b = bgr ? hi : lo;
    return widen5(r) << 16 | widen5(g) << 8 | widen5(b);
}

} // namespace

uint8_t displayio_colorconverter_compute_luma(uint32_t c) {
    // The weights add up to 255, so white gives exactly 255 and the result fits a byte; pure red
    // gives 19.
    return uint8_t((red_of(c) * 19u + green_of(c) * 182u + blue_of(c) * 54u) / 255u);
}

uint8_t displayio_colorconverter_compute_chroma(uint32_t c) {
    return uint8_t(max3(red_of(c), green_of(c), blue_of(c)) - min3(red_of(c), green_of(c), blue_of(c)));
}

uint8_t displayio_colorconverter_compute_hue(uint32_t c) {
    const int r = red_of(c);
    const int g = green_of(c);
    const int b = blue_of(c);
    const int max = max3(uint8_t(r), uint8_t(g), uint8_t(b));
    const int chroma = max - min3(uint8_t(r), uint8_t(g), uint8_t(b));
    // A grey has no hue, and its chroma of 0 would be a divisor below. The 0 returned is also the
    // hue of red, so callers check chroma as well.
    if (chroma == 0) {
        return 0;
    }
    int hue;
    if (max == r) {
        // Red sits at 0 on the 240-step circle, green at 80 and blue at 160. Here g - b can be
        // negative, and 240 is added below: magenta 0xFF00FF gives -40, then 200.
        hue = ((g - b) * 40 / chroma) % 240;
    } else if (max == g) {
        hue = (b + 2 * chroma - r) * 40 / chroma;
    } else {
        hue = (r + 4 * chroma - g) * 40 / chroma;
    }
    if (hue < 0) {
        hue += 240;
    }
    return uint8_t(hue);
}

uint16_t displayio_colorconverter_compute_rgb565(uint32_t c) {
    return uint16_t((c >> 19) << 11 | ((c >> 10) << 5 & 0x07E0) | (c >> 3 & 0x1F));
}

uint8_t displayio_colorconverter_compute_rgb332(uint32_t c) {
    return uint8_t((c >> 21 << 5 & 0xE0) | (c >> 13 << 2 & 0x1C) | (c >> 6 & 0x03));
}

uint8_t displayio_colorconverter_compute_rgbd(uint32_t c) {
    return uint8_t((red_of(c) >> 7) << 3 | (green_of(c) >> 7) << 2 | (blue_of(c) >> 7) << 1);
}

uint8_t displayio_colorconverter_compute_sixcolor(uint32_t c) {
    // Weak colours become 0 or 1 by luma, split at 128. The hue tests below rely on their rising
    // order, each taking what the earlier ones left; hues under 10 and from 212 up share a code
    // because the circle wraps.
    if (displayio_colorconverter_compute_chroma(c) < 64) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    const uint8_t hue = displayio_colorconverter_compute_hue(c);
    if (hue < 10) {
        return 3;
    }
    if (hue < 63) {
        return 2;
    }
    if (hue < 127) {
        return 6;
    }
    if (hue < 212) {
        return 5;
    }
    return 3;
}

uint8_t displayio_colorconverter_compute_sevencolor(uint32_t c) {
    if (displayio_colorconverter_compute_chroma(c) < 64) {
        return displayio_colorconverter_compute_luma(c) >> 7;
    }
    const uint8_t hue = displayio_colorconverter_compute_hue(c);
    if (hue < 10) {
        return 4;
    }
    // The six-colour rule has no such band: 0xFF8000 has hue 20 and gives 6 here.
    if (hue <= 30) {
        return 6;
    }
    if (hue < 63) {
        return 5;
    }
    if (hue < 127) {
        return 2;
    }
    if (hue < 212) {
        return 3;
    }
    return 4;
}

uint32_t displayio_colorconverter_expand(uint8_t input_colorspace, uint32_t v) {
    switch (input_colorspace) {
    case DISPLAYIO_COLORSPACE_RGB565:
        return from_565(v, false);
    case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
        return from_565(swapped16(v), false);
    case DISPLAYIO_COLORSPACE_RGB555:
        return from_555(v, false);
    case DISPLAYIO_COLORSPACE_RGB555_SWAPPED:
        return from_555(swapped16(v), false);
    case DISPLAYIO_COLORSPACE_BGR565:
        return from_565(v, true);
    case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
        return from_565(swapped16(v), true);
    case DISPLAYIO_COLORSPACE_BGR555:
        return from_555(v, true);
    case DISPLAYIO_COLORSPACE_BGR555_SWAPPED:
        return from_555(swapped16(v), true);
    case DISPLAYIO_COLORSPACE_L8:
        return (v & 0xFF) * 0x010101u;
    default: // RGB888, and anything unknown, as it is
        return v;
    }
}

void displayio_convert_color(const _displayio_colorspace_t *colorspace, bool dither,
                             const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    uint32_t c = input->pixel;
    if (dither) {
        c = dithered(colorspace, input, c);
    }
    output->opaque = true;
    // The order of the tests counts. Ink panels come before grayscale because ink_pixel reads that
    // flag itself, and grayscale comes before depths 8 and 4 so that a grey panel gets luma and
    // not a packed colour.
    if (colorspace->depth == 16) {
        const uint16_t packed = displayio_colorconverter_compute_rgb565(c);
        output->pixel = colorspace->reverse_bytes_in_word ? swapped16(packed) : packed;
    } else if (colorspace->tricolor || colorspace->fourcolor) {
        output->pixel = ink_pixel(colorspace, c);
    } else if (colorspace->grayscale && colorspace->depth <= 8) {
        // With depth 4 and grayscale_bit 4, luma 0xB7 gives 0xB.
        const uint32_t mask = (1u << colorspace->depth) - 1;
        output->pixel =
            (uint32_t(displayio_colorconverter_compute_luma(c)) >> colorspace->grayscale_bit) & mask;
    } else if (colorspace->depth == 24 || colorspace->depth == 32) {
        output->pixel = c;
    } else if (colorspace->depth == 8) {
        output->pixel = displayio_colorconverter_compute_rgb332(c);
    } else if (colorspace->depth == 4) {
        output->pixel = colorspace->sixcolor     ? displayio_colorconverter_compute_sixcolor(c)
                        : colorspace->sevencolor ? displayio_colorconverter_compute_sevencolor(c)
                                                 : displayio_colorconverter_compute_rgbd(c);
    } else {
        // No format exists for this depth: pixel is left unwritten, so callers must test opaque
        // before reading it.
        output->opaque = false;
    }
}

void displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                      const _displayio_colorspace_t *colorspace,
                                      const displayio_input_pixel_t *input,
                                      displayio_output_pixel_t *output) {
    const uint32_t pixel = input->pixel;
    // Compared before expansion, so the transparent colour is a value in the converter's input
    // format.
    if (pixel == self->transparent_color) {
        output->opaque = false;
        return;
    }
    // Dithered results depend on the position and so bypass the cache. The generation is part of
    // the key because a colour space can change while its address stays the same.
    if (!self->dither && self->cached_colorspace == colorspace &&
        self->cached_colorspace_generation == colorspace->generation && self->cached_input_pixel == pixel) {
        output->pixel = self->cached_output_color;
        output->opaque = true;
        return;
    }
    displayio_input_pixel_t expanded = *input;
    expanded.pixel = displayio_colorconverter_expand(self->input_colorspace, pixel);
    displayio_convert_color(colorspace, self->dither, &expanded, output);
    // Only opaque results are kept: a cached value is always answered as opaque.
    if (!self->dither && output->opaque) {
        self->cached_colorspace = colorspace;
        self->cached_colorspace_generation = colorspace->generation;
        self->cached_input_pixel = pixel;
        self->cached_output_color = output->pixel;
    }
}

void common_hal_displayio_colorconverter_construct(displayio_colorconverter_t *self, bool dither,
                                                   uint8_t input_colorspace) {
    self->dither = dither;
    self->input_colorspace = input_colorspace;
    self->output_colorspace = {};
    self->output_colorspace.depth = 16;
    self->transparent_color = NO_TRANSPARENT_COLOR;
    // Null matches no colour space in use, so the first conversion misses and the other cached
    // fields need no value yet.
    self->cached_colorspace = nullptr;
}

void common_hal_displayio_colorconverter_convert(displayio_colorconverter_t *self,
                                                 const _displayio_colorspace_t *colorspace, uint32_t color,
                                                 uint32_t *out) {
    // One colour has no position, so with dither set it gets the noise of tile position (0, 0).
    // Transparent colours and unsupported depths come out as 0.
    const displayio_input_pixel_t input = {color, 0, 0, 0, 0, 0};
    displayio_output_pixel_t output = {0, false};
    displayio_colorconverter_convert(self, colorspace, &input, &output);
    *out = output.opaque ? output.pixel : 0;
}

bool common_hal_displayio_colorconverter_get_dither(displayio_colorconverter_t *self) {
    return self->dither;
}
void common_hal_displayio_colorconverter_set_dither(displayio_colorconverter_t *self, bool dither) {
    // The cache can stay as it is: its entries come only from undithered conversions.
    self->dither = dither;
}

void common_hal_displayio_colorconverter_make_transparent(displayio_colorconverter_t *self, uint32_t color) {
    // A second colour, or the same one again, raises until make_opaque is called.
    if (self->transparent_color != NO_TRANSPARENT_COLOR) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Only one color can be transparent at a time"));
    }
    self->transparent_color = color;
}

void common_hal_displayio_colorconverter_make_opaque(displayio_colorconverter_t *self, uint32_t color) {
    self->transparent_color = NO_TRANSPARENT_COLOR;
}
