// BMP files read from the drive: the header and colour table at construction, one pixel at a
// time while painting.
//
// Everything in the file is distrusted: sizes are checked before they are used, every read may
// come back short, and a pixel that can't be read is 0. Rows are stored bottom row first unless
// the height is negative; within a row, pixels narrower than a byte are packed first pixel in
// the most significant bits. The 12-byte core header (width and height in 16 bits, colour table
// entries of 3 bytes) is read as well as the longer information headers.
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"

namespace {

constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t CORE_HEADER_SIZE = 12;
constexpr uint32_t INFO_HEADER_SIZE = 40;
constexpr uint32_t MASKS_OFFSET = 54; // bit-field masks, after a 40-byte header
constexpr uint32_t MAX_HEADER_BYTES = FILE_HEADER_SIZE + 124;
constexpr int32_t MAX_DIMENSION = 32767;
constexpr uint32_t COMPRESSION_NONE = 0;
constexpr uint32_t COMPRESSION_BITFIELDS = 3;

uint32_t le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t le32(const uint8_t *p) {
    return le16(p) | le16(p + 2) << 16;
}

// Reads up to len bytes at offset; the count read, or -1 for an error.
int32_t read_at(kx_obj_t file, uint32_t offset, uint8_t *buf, uint32_t len) {
    const kx_stream_p_t *stream = kx_get_stream(file);
    int errcode = 0;
    kx_stream_seek_t seek = {kx_int_t(offset), 0};
    if (offset > uint32_t(INT32_MAX) ||
        stream->ioctl(file, KX_STREAM_SEEK, uintptr_t(&seek), &errcode) == KX_STREAM_ERROR) {
        return -1;
    }
    uint32_t got = 0;
    while (got < len) {
        const kx_uint_t n = stream->read(file, buf + got, len - got, &errcode);
        if (n == KX_STREAM_ERROR) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return int32_t(got);
}

[[noreturn]] void invalid_file() {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("Invalid %q"), KX_QSTR_file);
}

// Reads exactly len bytes at offset: EIO for a read error, "Invalid file" for a short file.
void read_header_bytes(kx_obj_t file, uint32_t offset, uint8_t *buf, uint32_t len) {
    const int32_t got = read_at(file, offset, buf, len);
    if (got < 0) {
        kx_raise_OSError(KX_EIO);
    }
    if (uint32_t(got) != len) {
        invalid_file();
    }
}

bool supported_depth(uint32_t bits) {
    return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The colour table of an image of 8 bits or fewer, as its default shader.
kx_obj_t read_palette(displayio_ondiskbitmap_t *self, uint32_t header_size, uint32_t colors_used) {
    const uint32_t max_colors = 1u << self->bits_per_pixel;
    uint32_t count = header_size >= INFO_HEADER_SIZE && colors_used != 0 ? colors_used : max_colors;
    // Entries no pixel can name are never read.
    if (count > max_colors) {
        count = max_colors;
    }
    auto *palette = kx_obj_malloc(displayio_palette_t, &displayio_palette_type);
    if (count == 1) {
        common_hal_displayio_palette_construct(palette, 2, false);
        common_hal_displayio_palette_set_color(palette, 0, 0x000000);
        common_hal_displayio_palette_set_color(palette, 1, 0xFFFFFF);
        return KX_OBJ_FROM_PTR(palette);
    }
    common_hal_displayio_palette_construct(palette, count, false);
    const uint32_t entry_size = header_size == CORE_HEADER_SIZE ? 3 : 4;
    uint8_t table[256 * 4];
    const int32_t got = read_at(self->file, FILE_HEADER_SIZE + header_size, table, count * entry_size);
    if (got < 0) {
        kx_raise_OSError(KX_EIO);
    }
    if (uint32_t(got) != count * entry_size) {
        kx_raise_ValueError(KX_ERROR_TEXT("Unable to read color palette data"));
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = table + i * entry_size;
        common_hal_displayio_palette_set_color(palette, i,
                                               uint32_t(entry[2]) << 16 | uint32_t(entry[1]) << 8 | entry[0]);
    }
    return KX_OBJ_FROM_PTR(palette);
}

kx_obj_t default_converter() {
    auto *converter = kx_obj_malloc(displayio_colorconverter_t, &displayio_colorconverter_type);
    common_hal_displayio_colorconverter_construct(converter, false, DISPLAYIO_COLORSPACE_RGB888);
    return KX_OBJ_FROM_PTR(converter);
}

} // namespace

void common_hal_displayio_ondiskbitmap_construct(displayio_ondiskbitmap_t *self, kx_obj_t file) {
    self->file = file;
    uint8_t header[MAX_HEADER_BYTES] = {};
    read_header_bytes(file, 0, header, 26);
    if (header[0] != 'B' || header[1] != 'M') {
        invalid_file();
    }
    const uint32_t header_size = le32(header + 14);
    int32_t width;
    int32_t height;
    uint32_t compression = COMPRESSION_NONE;
    uint32_t colors_used = 0;
    if (header_size == CORE_HEADER_SIZE) {
        width = int16_t(le16(header + 18));
        height = int16_t(le16(header + 20));
        self->bits_per_pixel = uint8_t(le16(header + 24));
    } else if (header_size == 40 || header_size == 108 || header_size == 124) {
        read_header_bytes(file, 26, header + 26, header_size - 12);
        width = int32_t(le32(header + 18));
        height = int32_t(le32(header + 22));
        const uint32_t bits = le16(header + 28);
        self->bits_per_pixel = uint8_t(bits > 255 ? 0 : bits);
        compression = le32(header + 30);
        colors_used = le32(header + 46);
    } else {
        kx_raise_ValueError_varg(
            KX_ERROR_TEXT("Only Windows format, uncompressed BMP supported: given header size is %d"),
            int(header_size));
    }
    if (compression != COMPRESSION_NONE && compression != COMPRESSION_BITFIELDS) {
        kx_raise_ValueError(KX_ERROR_TEXT("RLE-compressed BMP not supported"));
    }
    self->bitfield_compressed = compression == COMPRESSION_BITFIELDS;
    self->top_down = height < 0;
    if (height < 0) {
        // The most negative height has no positive one: far too tall either way.
        height = height == INT32_MIN ? 0 : -height;
    }
    if (width < 1 || width > MAX_DIMENSION || height < 1 || height > MAX_DIMENSION ||
        !supported_depth(self->bits_per_pixel)) {
        invalid_file();
    }
    self->width = uint16_t(width);
    self->height = uint16_t(height);
    self->data_offset = le32(header + 10);
    self->pixel_shader = default_converter();
    if (self->bits_per_pixel == 16) {
        if (header_size > 55 || self->bitfield_compressed) {
            if (header_size == INFO_HEADER_SIZE) {
                read_header_bytes(file, MASKS_OFFSET, header + MASKS_OFFSET, 12);
            }
            self->r_bitmask = le32(header + 54);
            self->g_bitmask = le32(header + 58);
            self->b_bitmask = le32(header + 62);
        }
        // An uncompressed file may leave the masks of a long header empty: the 5-5-5 layout.
        if (!self->bitfield_compressed && (self->r_bitmask | self->g_bitmask | self->b_bitmask) == 0) {
            self->r_bitmask = 0x7C00;
            self->g_bitmask = 0x03E0;
            self->b_bitmask = 0x001F;
        }
    } else if (self->bits_per_pixel <= 8) {
        self->pixel_shader = read_palette(self, header_size, colors_used);
    }
    const uint32_t row_bytes = (uint32_t(self->width) * self->bits_per_pixel + 7) / 8;
    self->stride = (row_bytes + 3) / 4 * 4;
}

uint32_t common_hal_displayio_ondiskbitmap_get_pixel(displayio_ondiskbitmap_t *self, int16_t x, int16_t y) {
    if (x < 0 || y < 0 || x >= self->width || y >= self->height) {
        return 0;
    }
    const uint32_t bits = self->bits_per_pixel;
    const uint32_t row = self->top_down ? uint32_t(y) : uint32_t(self->height - 1 - y);
    uint64_t offset = uint64_t(self->data_offset) + uint64_t(self->stride) * row;
    uint32_t count = 1;
    if (bits < 8) {
        offset += uint32_t(x) / (8 / bits);
    } else {
        offset += uint32_t(x) * (bits / 8);
        count = bits / 8;
    }
    uint8_t bytes[4] = {};
    if (offset > UINT32_MAX || read_at(self->file, uint32_t(offset), bytes, count) != int32_t(count)) {
        return 0;
    }
    const uint32_t word = le32(bytes);
    if (bits <= 8) {
        return (word >> (8 - bits * (uint32_t(x) % (8 / bits) + 1))) & ((1u << bits) - 1);
    }
    if (bits == 16) {
        uint32_t r;
        uint32_t g;
        if (self->g_bitmask == 0x07E0) {
            r = (word >> 11) & (self->r_bitmask >> 11);
            g = (word >> 5) & 0x3F;
        } else {
            r = (word >> 10) & (self->r_bitmask >> 10);
            g = (word >> 4) & (self->g_bitmask >> 4);
        }
        const uint32_t b = word & (self->b_bitmask & 0xFF);
        // Odd masks in a file can't push a channel out of its place in the 24-bit colour.
        return (r & 0x1F) << 19 | (g & 0x3F) << 10 | (b & 0x1F) << 3;
    }
    if (bits == 32 && self->bitfield_compressed) {
        return word & 0xFFFFFF;
    }
    return word;
}

uint16_t common_hal_displayio_ondiskbitmap_get_width(displayio_ondiskbitmap_t *self) {
    return self->width;
}
uint16_t common_hal_displayio_ondiskbitmap_get_height(displayio_ondiskbitmap_t *self) {
    return self->height;
}
kx_obj_t common_hal_displayio_ondiskbitmap_get_pixel_shader(displayio_ondiskbitmap_t *self) {
    return self->pixel_shader;
}
