// Palettes: colour storage, transparency, and per-entry caching of the converted colour.
#include "py/misc.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-module/displayio/ColorConverter.h"

// The table's length is fixed here, as no other method here resizes it. Only
// displayio_palette_get_color checks an index against color_count, so callers of the other index
// methods must keep the index below it.
void common_hal_displayio_palette_construct(displayio_palette_t *self, uint32_t color_count, bool dither) {
    self->color_count = color_count;
    self->colors =
        static_cast<_displayio_color_t *>(m_malloc_without_collect(color_count * sizeof(_displayio_color_t)));
    self->dither = dither;
    self->needs_refresh = false;
}

void common_hal_displayio_palette_set_dither(displayio_palette_t *self, bool dither) {
    self->dither = dither;
}
bool common_hal_displayio_palette_get_dither(displayio_palette_t *self) {
    return self->dither;
}
uint32_t common_hal_displayio_palette_get_len(displayio_palette_t *self) {
    return self->color_count;
}

// The colour and its cached conversion stay in the entry, so make_opaque brings the same colour
// back without storing it again.
void common_hal_displayio_palette_make_transparent(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = true;
    self->needs_refresh = true;
}

void common_hal_displayio_palette_make_opaque(displayio_palette_t *self, uint32_t index) {
    self->colors[index].transparent = false;
    self->needs_refresh = true;
}

bool common_hal_displayio_palette_is_transparent(displayio_palette_t *self, uint32_t index) {
    return self->colors[index].transparent;
}

void common_hal_displayio_palette_set_color(displayio_palette_t *self, uint32_t index, uint32_t rgb888) {
    _displayio_color_t &entry = self->colors[index];
    // Writing the colour an entry already holds keeps its cached conversion and asks for no
    // repaint.
    if (entry.rgb888 == rgb888) {
        return;
    }
    entry.rgb888 = rgb888;
    // The cached value was made from the old colour; a null pointer matches no real colour space,
    // so the next lookup converts again.
    entry.cached_colorspace = nullptr;
    self->needs_refresh = true;
}

uint32_t common_hal_displayio_palette_get_color(displayio_palette_t *self, uint32_t index) {
    return self->colors[index].rgb888;
}

void displayio_palette_get_color(displayio_palette_t *self, const _displayio_colorspace_t *colorspace,
                                 const displayio_input_pixel_t *input, displayio_output_pixel_t *output) {
    const uint32_t index = input->pixel;
    // The range test comes first, so an index past the table never reads an entry. Here
    // output->pixel is left as the caller set it.
    if (index >= self->color_count || self->colors[index].transparent) {
        output->opaque = false;
        return;
    }
    _displayio_color_t &entry = self->colors[index];
    // Dithered lookups bypass the cache. The pointer alone isn't enough for a match: the same
    // colour space object may have changed its grey settings or generation since.
    if (!self->dither && entry.cached_colorspace == colorspace &&
        entry.cached_colorspace_grayscale_bit == colorspace->grayscale_bit &&
        entry.cached_colorspace_grayscale == colorspace->grayscale &&
        entry.cached_colorspace_generation == colorspace->generation) {
        output->pixel = entry.cached_color;
        output->opaque = true;
        return;
    }
    // The copy keeps the pixel's position fields for the conversion and swaps only the palette
    // index for the entry's colour.
    displayio_input_pixel_t rgb = *input;
    rgb.pixel = entry.rgb888;
    displayio_convert_color(colorspace, self->dither, &rgb, output);
    // Only opaque results are kept: a cached value is always answered as opaque.
    if (!self->dither && output->opaque) {
        entry.cached_colorspace = colorspace;
        entry.cached_colorspace_grayscale_bit = colorspace->grayscale_bit;
        entry.cached_colorspace_grayscale = colorspace->grayscale;
        entry.cached_colorspace_generation = colorspace->generation;
        entry.cached_color = output->pixel;
    }
}

bool displayio_palette_needs_refresh(displayio_palette_t *self) {
    return self->needs_refresh;
}
void displayio_palette_finish_refresh(displayio_palette_t *self) {
    self->needs_refresh = false;
}
