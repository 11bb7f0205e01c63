// GIF89a files without compression, written one frame at a time.
//
// Every frame uses the same fixed 128-colour table, so a pixel's colour index is a few bit
// operations on the pixel itself (2 bits of red, 3 of green, 2 of blue, or 7 of grey). The LZW
// stream holds literal codes only and starts each run of at most 126 of them with a clear code:
// the decoder's table then never grows past 254 entries, its codes stay 8 bits wide, and each
// code is exactly one byte of its data sub-block. Encoding is a single pass of lookups into a
// buffer sized for one frame at construction, so adding a frame allocates nothing.
//
// An optional 4 x 4 ordered dither lowers each channel by a position-dependent threshold before
// it is cut to its top bits, so that smooth gradients become patterns of the neighbouring
// colours instead of bands.
#include <algorithm>
#include <array>

#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "extmod/vfs.h"
#include "shared-bindings/gifio/GifWriter.h"

namespace {

constexpr size_t COLOR_COUNT = 128;
constexpr size_t RUN_PIXELS = 126;
constexpr uint8_t MIN_CODE_SIZE = 7; // 128 colours; the clear code is 0x80, the end code 0x81
constexpr uint8_t CLEAR_CODE = 0x80;
constexpr uint8_t END_CODE = 0x81;
constexpr uint8_t TRAILER = 0x3B;

// Global colour table present, 8 bits of colour resolution, unsorted, 2^(6 + 1) entries.
constexpr uint8_t SCREEN_FLAGS = 0xF6;
constexpr uint8_t SIGNATURE[] = {'G', 'I', 'F', '8', '9', 'a'};
constexpr uint8_t LOOP_EXTENSION[] = {
    0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S',  'C',  'A', 'P',
    'E',  '2',  '.',  '0', 0x03, 0x01, 0x00, 0x00, 0x00}; // loop count 0: forever
constexpr uint8_t DISPOSAL_LEAVE_IN_PLACE = 0x04;

constexpr size_t SCREEN_BYTES = 7;
constexpr size_t HEAD_BYTES = sizeof(SIGNATURE) + SCREEN_BYTES + 3 * COLOR_COUNT + sizeof(LOOP_EXTENSION);
constexpr size_t CONTROL_BYTES = 8;
constexpr size_t DESCRIPTOR_BYTES = 11; // with the minimum code size that follows it
constexpr size_t RUN_BYTES = RUN_PIXELS + 2;
constexpr size_t END_BYTES = 3;

// The 4 x 4 ordered-dither matrix, row by row, and its thresholds for the 6-bit gaps of red and
// blue (cut from 8 to 2 bits) and the 5-bit gaps of green (8 to 3 bits).
constexpr uint8_t BAYER[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
constexpr std::array<uint8_t, 16> scaled_bayer(unsigned top) {
    std::array<uint8_t, 16> table{};
    for (size_t i = 0; i < table.size(); ++i) {
        table[i] = uint8_t(BAYER[i] * top / 15);
    }
    return table;
}
constexpr auto RED_BLUE_THRESHOLD = scaled_bayer(63);
constexpr auto GREEN_THRESHOLD = scaled_bayer(31);
static_assert(RED_BLUE_THRESHOLD[3] == 42 && GREEN_THRESHOLD[12] == 31);

// Colour levels, rounded to the nearest of 0..255: 2-bit red and blue, 3-bit green, 7-bit grey.
constexpr uint8_t level2(unsigned v) {
    return uint8_t((510 * v + 3) / 6); // (255 v + 1.5) / 3
}
constexpr uint8_t level3(unsigned v) {
    return uint8_t((510 * v + 7) / 14); // (255 v + 3.5) / 7
}
constexpr uint8_t grey7(unsigned v) {
    return uint8_t((510 * v + 127) / 254); // (255 v + 63.5) / 127
}
static_assert(level2(3) == 255 && level3(7) == 255 && grey7(127) == 255 && level3(1) == 36);

bool supported(displayio_colorspace_t colorspace) {
    switch (colorspace) {
    case DISPLAYIO_COLORSPACE_RGB565:
    case DISPLAYIO_COLORSPACE_RGB565_SWAPPED:
    case DISPLAYIO_COLORSPACE_BGR565:
    case DISPLAYIO_COLORSPACE_BGR565_SWAPPED:
    case DISPLAYIO_COLORSPACE_L8:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void unsupported_colorspace() {
    kx_raise_TypeError(KX_ERROR_TEXT("unsupported colorspace for GifWriter"));
}

// Bytes for the head of the file or for one frame, whichever is larger.
size_t buffer_size(int width, int height) {
    const uint64_t runs = (uint64_t(width) * uint64_t(height) + RUN_PIXELS - 1) / RUN_PIXELS;
    const uint64_t frame = CONTROL_BYTES + DESCRIPTOR_BYTES + runs * RUN_BYTES + END_BYTES;
    const uint64_t size = std::max<uint64_t>(frame, HEAD_BYTES);
    if (size > SIZE_MAX) {
        m_malloc_fail(SIZE_MAX);
    }
    return size_t(size);
}

void put(gifio_gifwriter_t *self, uint8_t byte) {
    self->data[self->cur++] = byte;
}

void put16(gifio_gifwriter_t *self, unsigned value) {
    put(self, uint8_t(value));
    put(self, uint8_t(value >> 8));
}

template <size_t N> void put_bytes(gifio_gifwriter_t *self, const uint8_t (&bytes)[N]) {
    std::copy(bytes, bytes + N, self->data + self->cur);
    self->cur += N;
}

void put_color_table(gifio_gifwriter_t *self) {
    const bool bgr = self->colorspace == DISPLAYIO_COLORSPACE_BGR565 ||
                     self->colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    for (unsigned i = 0; i < COLOR_COUNT; ++i) {
        if (self->colorspace == DISPLAYIO_COLORSPACE_L8) {
            const uint8_t grey = grey7(i);
            put(self, grey);
            put(self, grey);
            put(self, grey);
            continue;
        }
        const uint8_t high = level2(i >> 5);
        const uint8_t low = level2(i & 3);
        put(self, bgr ? low : high);
        put(self, level3((i >> 2) & 7));
        put(self, bgr ? high : low);
    }
}

// Writes what `data` holds. After a failed write nothing more is written: the file already
// lacks bytes, and more frames after the gap would only look valid. The buffer is emptied
// first, as a stream may raise (a closed BytesIO does) and the next frame must find room.
void flush(gifio_gifwriter_t *self) {
    const size_t pending = self->cur;
    self->cur = 0;
    if (pending == 0 || self->error != 0) {
        return;
    }
    int errcode = 0;
    const kx_uint_t written = kx_stream_write_exactly(self->file, self->data, pending, &errcode);
    if (errcode == 0 && written != pending) {
        errcode = KX_EIO; // the stream took no more without saying why
    }
    self->error = errcode;
}

void raise_stored_error(const gifio_gifwriter_t *self) {
    if (self->error != 0) {
        kx_raise_OSError(self->error);
    }
}

// Closes or flushes the stream and lets go of it and of the buffer; the first error is kept.
void release(gifio_gifwriter_t *self) {
    int errcode = 0;
    const kx_uint_t request = self->own_file ? KX_STREAM_CLOSE : KX_STREAM_FLUSH;
    if (self->file_proto->ioctl(self->file, request, 0, &errcode) == KX_STREAM_ERROR && self->error == 0) {
        self->error = errcode;
    }
    self->file = KX_OBJ_NULL;
    self->file_proto = nullptr;
    m_free(self->data);
    self->data = nullptr;
    self->cur = 0;
    self->size = 0;
}

uint8_t color_index(uint32_t p) {
    return uint8_t(((p >> 9) & 0x60) | ((p >> 6) & 0x1C) | ((p >> 3) & 0x03));
}

uint32_t below(uint32_t value, uint8_t threshold) {
    return value > threshold ? value - threshold : 0;
}

uint8_t dithered_color_index(uint32_t p, unsigned x, unsigned y) {
    const uint32_t r = below((p >> 8) & 0xF8, RED_BLUE_THRESHOLD[4 * (x % 4) + y % 4]);
    const uint32_t g = below((p >> 3) & 0xFC, GREEN_THRESHOLD[4 * (x % 4) + (y + 2) % 4]);
    const uint32_t b = below((p << 3) & 0xFF, RED_BLUE_THRESHOLD[4 * ((x + 2) % 4) + y % 4]);
    return uint8_t(((r >> 1) & 0x60) | ((g >> 3) & 0x1C) | (b >> 6));
}

// The image data of `count` pixels: runs of up to RUN_PIXELS indexes, each run a data
// sub-block that starts with a clear code. index_of(k) gives pixel k's index, in order.
template <typename IndexOf> void put_runs(gifio_gifwriter_t *self, size_t count, IndexOf index_of) {
    uint8_t *out = self->data + self->cur;
    for (size_t start = 0; start < count; start += RUN_PIXELS) {
        const size_t n = std::min(RUN_PIXELS, count - start);
        *out++ = uint8_t(n + 1);
        *out++ = CLEAR_CODE;
        for (size_t k = start; k < start + n; ++k) {
            *out++ = index_of(k);
        }
    }
    self->cur = size_t(out - self->data);
}

void put_pixels(gifio_gifwriter_t *self, const uint8_t *pixels, size_t count) {
    if (self->colorspace == DISPLAYIO_COLORSPACE_L8) {
        put_runs(self, count, [pixels](size_t k) { return uint8_t(pixels[k] >> 1); });
        return;
    }
    const unsigned high = self->byteswap ? 0 : 1; // which byte of a pixel holds its bits 15-8
    auto pixel = [pixels, high](size_t k) {
        return uint32_t(pixels[2 * k + high]) << 8 | pixels[2 * k + (1 - high)];
    };
    if (!self->dither) {
        put_runs(self, count, [pixel](size_t k) { return color_index(pixel(k)); });
        return;
    }
    unsigned x = 0;
    unsigned y = 0;
    const unsigned width = unsigned(self->width);
    put_runs(self, count, [&](size_t k) {
        const uint8_t index = dithered_color_index(pixel(k), x, y);
        if (++x == width) {
            x = 0;
            ++y;
        }
        return index;
    });
}

} // namespace

void shared_module_gifio_gifwriter_construct(gifio_gifwriter_t *self, kx_obj_t file, int width, int height,
                                             displayio_colorspace_t colorspace, bool loop, bool dither) {
    self->colorspace = colorspace;
    self->width = width;
    self->height = height;
    self->dither = dither;
    self->size = buffer_size(width, height);
    self->data = static_cast<uint8_t *>(m_malloc_without_collect(self->size));
    self->cur = 0;
    if (kx_obj_is_str(file)) {
        // Refused before the file is opened, which would empty a file of that name.
        if (!supported(colorspace)) {
            unsupported_colorspace();
        }
        const kx_obj_t open_args[2] = {file, KX_OBJ_NEW_QSTR(KX_QSTR_wb)};
        file = kx_call_function_n_kw(KX_OBJ_FROM_PTR(&kx_builtin_open_obj), 2, 0, open_args);
        self->own_file = true;
    }
    const kx_stream_p_t *proto = kx_get_stream_raise(file, KX_STREAM_OP_WRITE | KX_STREAM_OP_IOCTL);
    if (proto->is_text) {
        kx_raise_TypeError(KX_ERROR_TEXT("file must be a file opened in byte mode"));
    }
    self->file = file;
    self->file_proto = proto;

    put_bytes(self, SIGNATURE);
    put16(self, unsigned(width));
    put16(self, unsigned(height));
    put(self, SCREEN_FLAGS);
    put(self, 0); // background colour index
    put(self, 0); // pixel aspect ratio: not given
    if (!supported(colorspace)) {
        unsupported_colorspace();
    }
    self->byteswap = colorspace == DISPLAYIO_COLORSPACE_RGB565_SWAPPED ||
                     colorspace == DISPLAYIO_COLORSPACE_BGR565_SWAPPED;
    put_color_table(self);
    if (loop) {
        put_bytes(self, LOOP_EXTENSION);
    }
    flush(self);
    if (self->error != 0) {
        // No writer reaches the program, so nothing else could close the file.
        release(self);
        raise_stored_error(self);
    }
}

bool shared_module_gifio_gifwriter_deinited(const gifio_gifwriter_t *self) {
    return self->file == KX_OBJ_NULL;
}

void shared_module_gifio_gifwriter_add_frame(gifio_gifwriter_t *self, const uint8_t *pixels, size_t len,
                                             kx_float_t delay) {
    // The buffer was sized for a frame, so the pixel count fits a size_t.
    const size_t count = size_t(self->width) * size_t(self->height);
    const uint64_t needed = uint64_t(count) * (self->colorspace == DISPLAYIO_COLORSPACE_L8 ? 1 : 2);
    if (len < needed) {
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_memoryview);
    }
    const unsigned hundredths = unsigned(delay * 100);
    if (hundredths != 0) {
        put(self, 0x21); // extension
        put(self, 0xF9); // graphic control
        put(self, 4);    // block size
        put(self, DISPOSAL_LEAVE_IN_PLACE);
        put16(self, hundredths);
        put(self, 0); // transparent colour index (no transparency is flagged)
        put(self, 0); // block terminator
    }
    put(self, 0x2C); // image descriptor
    put16(self, 0);  // left
    put16(self, 0);  // top
    put16(self, unsigned(self->width));
    put16(self, unsigned(self->height));
    put(self, 0); // no local colour table, not interlaced
    put(self, MIN_CODE_SIZE);
    put_pixels(self, pixels, count);
    put(self, 1);
    put(self, END_CODE);
    put(self, 0); // block terminator
    flush(self);
    raise_stored_error(self);
}

void shared_module_gifio_gifwriter_deinit(gifio_gifwriter_t *self) {
    if (shared_module_gifio_gifwriter_deinited(self)) {
        return;
    }
    put(self, TRAILER);
    flush(self);
    release(self);
    raise_stored_error(self);
}
