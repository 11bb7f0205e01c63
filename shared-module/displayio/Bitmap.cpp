// Bitmaps: packed pixel storage, dirty tracking for the refresh, fill.
#include <cstring>

#include "py/misc.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Bitmap.h"

namespace {

void check_writable(const displayio_bitmap_t *self) {
    if (self->read_only) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Read-only"));
    }
}

// The pointer advances in 32-bit words before the cast to bytes: with stride 3, row 2 starts at
// word 6, byte 24. y must already be known not to be negative, as size_t(y) would turn -1 into a
// huge offset.
uint8_t *row_bytes(const displayio_bitmap_t *self, int16_t y) {
    return reinterpret_cast<uint8_t *>(self->data + size_t(y) * self->stride);
}

bool inside(const displayio_bitmap_t *self, int16_t x, int16_t y) {
    return x >= 0 && y >= 0 && x < self->width && y < self->height;
}

} // namespace

void common_hal_displayio_bitmap_construct(displayio_bitmap_t *self, uint32_t width, uint32_t height,
                                           uint32_t bits_per_value) {
    common_hal_displayio_bitmap_construct_from_buffer(self, width, height, bits_per_value, nullptr, false);
}

// Uses the caller's buffer, or allocates one when data is null; data_alloc records which, so that
// deinit frees only memory allocated here.
void common_hal_displayio_bitmap_construct_from_buffer(displayio_bitmap_t *self, uint32_t width,
                                                       uint32_t height, uint32_t bits_per_value,
                                                       uint32_t *data, bool read_only) {
    // Depths that don't divide a byte would pack rows wider than their stride.
    if (bits_per_value != 1 && bits_per_value != 2 && bits_per_value != 4 && bits_per_value != 8 &&
        bits_per_value != 16 && bits_per_value != 32) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("Invalid bits per value"));
    }
    self->width = uint16_t(width);
    self->height = uint16_t(height);
    // Rounds each row up to whole 32-bit words: 10 values of 4 bits are 40 bits, and (40 + 31) /
    // 32 = 2 words.
    self->stride = uint16_t((width * bits_per_value + 31) / 32);
    self->bits_per_value = uint8_t(bits_per_value);
    self->x_shift = 0;
    if (bits_per_value < 8) {
        // Halves the values per byte down to 1 and counts the steps: 2-bit values are 4 to a byte,
        // so x_shift is 2 and x_mask 3.
        for (uint32_t per_byte = 8 / bits_per_value; per_byte > 1; per_byte >>= 1) {
            self->x_shift += 1;
        }
    }
    self->x_mask = (size_t(1) << self->x_shift) - 1;
    self->bitmask = uint16_t((uint64_t(1) << bits_per_value) - 1);
    self->read_only = read_only;
    self->data_alloc = data == nullptr;
    if (data == nullptr) {
        data = static_cast<uint32_t *>(m_malloc_without_collect(size_t(self->stride) * self->height * 4));
    }
    self->data = data;
    self->dirty_area = {0, 0, int16_t(self->width), int16_t(self->height), nullptr};
}

uint16_t common_hal_displayio_bitmap_get_width(displayio_bitmap_t *self) {
    return self->width;
}
uint16_t common_hal_displayio_bitmap_get_height(displayio_bitmap_t *self) {
    return self->height;
}
uint32_t common_hal_displayio_bitmap_get_bits_per_value(displayio_bitmap_t *self) {
    return self->bits_per_value;
}

uint32_t common_hal_displayio_bitmap_get_pixel(displayio_bitmap_t *self, int16_t x, int16_t y) {
    // A deinitialised bitmap has width and height 0, so every coordinate is outside and its null
    // data is not read.
    if (!inside(self, x, y)) {
        return 0;
    }
    const uint8_t *row = row_bytes(self, y);
    switch (self->bits_per_value) {
    case 8:
        return row[x];
    case 16: {
        uint16_t v;
        std::memcpy(&v, row + size_t(x) * 2, 2);
        return v;
    }
    case 32: {
        uint32_t v;
        std::memcpy(&v, row + size_t(x) * 4, 4);
        return v;
    }
    default: {
        const uint8_t byte = row[x >> self->x_shift];
        // The first value of a byte sits highest: for 2-bit values x = 5 is in byte 1 at place 1,
        // so the shift is (3 - 1) * 2 = 4 and bits 5 and 4 are read.
        const unsigned shift = (self->x_mask - (x & self->x_mask)) * self->bits_per_value;
        return (byte >> shift) & self->bitmask;
    }
    }
}

void displayio_bitmap_write_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    check_writable(self);
    if (!inside(self, x, y)) {
        return;
    }
    uint8_t *row = row_bytes(self, y);
    switch (self->bits_per_value) {
    case 8:
        row[x] = uint8_t(value);
        break;
    case 16: {
        const uint16_t v = uint16_t(value);
        std::memcpy(row + size_t(x) * 2, &v, 2);
        break;
    }
    case 32:
        std::memcpy(row + size_t(x) * 4, &value, 4);
        break;
    default: {
        uint8_t &byte = row[x >> self->x_shift];
        const unsigned shift = (self->x_mask - (x & self->x_mask)) * self->bits_per_value;
        // Clears the pixel's own bits, then puts in the value cut to its width, so the neighbours
        // in the byte survive: at 4 bits, 0x1A written at x = 0 stores 0xA in the high half.
        byte = uint8_t((byte & ~(self->bitmask << shift)) | ((value & self->bitmask) << shift));
        break;
    }
    }
}

void displayio_bitmap_set_dirty_area(displayio_bitmap_t *self, const displayio_area_t *dirty_area) {
    check_writable(self);
    displayio_area_t area = *dirty_area;
    displayio_area_canon(&area);
    // The pending area grows to take in the new one and is then clipped to the bitmap, so changes
    // made before the last refresh ended are not lost and no refresh is asked for pixels outside.
    displayio_area_union(&area, &self->dirty_area, &area);
    const displayio_area_t whole = {0, 0, int16_t(self->width), int16_t(self->height), nullptr};
    if (!displayio_area_compute_overlap(&area, &whole, &self->dirty_area)) {
        self->dirty_area = {0, 0, 0, 0, nullptr};
    }
}

void common_hal_displayio_bitmap_set_pixel(displayio_bitmap_t *self, int16_t x, int16_t y, uint32_t value) {
    const displayio_area_t area = {x, y, int16_t(x + 1), int16_t(y + 1), nullptr};
    displayio_bitmap_set_dirty_area(self, &area);
    displayio_bitmap_write_pixel(self, x, y, value);
}

void common_hal_displayio_bitmap_fill(displayio_bitmap_t *self, uint32_t value) {
    check_writable(self);
    self->dirty_area = {0, 0, int16_t(self->width), int16_t(self->height), nullptr};
    // One word holding 32 / bits copies of the value, the first in the most significant bits.
    uint32_t word = 0;
    // At 32 bits the mask below would need a shift by the full width of a uint32_t, which is
    // undefined.
    if (self->bits_per_value == 32) {
        word = value;
    } else {
        const uint32_t v = value & ((uint32_t(1) << self->bits_per_value) - 1);
        for (unsigned i = 0; i < 32 / self->bits_per_value; ++i) {
            word = (word << self->bits_per_value) | v;
        }
    }
    const size_t words = size_t(self->stride) * self->height;
    // Whole words are written, padding at the row ends included, as no pixel lies there. A 2-bit
    // value 1 gives the word 0x55555555.
    for (size_t i = 0; i < words; ++i) {
        self->data[i] = word;
    }
}

displayio_area_t *displayio_bitmap_get_refresh_areas(displayio_bitmap_t *self, displayio_area_t *tail) {
    if (self->read_only || displayio_area_empty(&self->dirty_area)) {
        return tail;
    }
    // The list node is the bitmap's own dirty_area, so nothing is allocated, and the bitmap must
    // stay in place while the list is in use.
    self->dirty_area.next = tail;
    return &self->dirty_area;
}

void displayio_bitmap_finish_refresh(displayio_bitmap_t *self) {
    if (self->read_only) {
        return;
    }
    self->dirty_area.x1 = 0;
    self->dirty_area.x2 = 0;
}

void common_hal_displayio_bitmap_deinit(displayio_bitmap_t *self) {
    if (self->data_alloc) {
        m_free(self->data);
    }
    // With data_alloc cleared, a second call frees nothing. A bits_per_value of 0 marks the
    // deinitialised state, which is unambiguous because the constructor accepts no such depth.
    self->data = nullptr;
    self->data_alloc = false;
    self->width = 0;
    self->height = 0;
    self->stride = 0;
    self->bits_per_value = 0;
    self->dirty_area = {0, 0, 0, 0, nullptr};
}

bool common_hal_displayio_bitmap_deinited(displayio_bitmap_t *self) {
    return self->bits_per_value == 0;
}
