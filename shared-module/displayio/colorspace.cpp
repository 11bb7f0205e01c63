// Storing painted pixels into a refresh buffer in the panel's format.
#include "shared-module/displayio/colorspace.h"

#include <cstring>

void displayio_store_pixel(const _displayio_colorspace_t *colorspace, uint32_t *buffer, uint32_t k,
                           uint32_t width, uint32_t pixel) {
    auto *bytes = reinterpret_cast<uint8_t *>(buffer);
    switch (colorspace->depth) {
    case 16: {
        const uint16_t v = uint16_t(pixel);
        std::memcpy(bytes + 2 * k, &v, 2);
        return;
    }
    case 32:
        std::memcpy(bytes + 4 * k, &pixel, 4);
        return;
    case 24:
        bytes[3 * k] = uint8_t(pixel);
        bytes[3 * k + 1] = uint8_t(pixel >> 8);
        bytes[3 * k + 2] = uint8_t(pixel >> 16);
        return;
    case 8:
        bytes[k] = uint8_t(pixel);
        return;
    default:
        break;
    }
    const uint32_t depth = colorspace->depth;
    const uint32_t per_byte = 8 / depth;
    if (!colorspace->pixels_in_byte_share_row) {
        const uint32_t row = k / width;
        k = (row % per_byte) + per_byte * ((k % width) + (row / per_byte) * width);
    }
    uint32_t shift = depth * (k % per_byte);
    if (colorspace->reverse_pixels_in_byte) {
        shift = depth * (per_byte - 1) - shift;
    }
    bytes[k / per_byte] |= uint8_t(pixel << shift);
}
