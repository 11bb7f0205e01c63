// libFuzzer target for the BMP reader of displayio.OnDiskBitmap (preset "fuzz"). Each input is
// a file, read through a BytesIO: the header and colour table must be accepted or refused with
// one of the reader's exceptions, and every pixel of an accepted image (a sample of a large one,
// and a few outside it) must read without touching memory it doesn't own, within the depth.
#include "decoder_fuzz.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"

namespace {

const char *const open_errors[] = {"ValueError:", "OSError: [Errno 5]", "MemoryError:"};
constexpr uint32_t MAX_PIXELS_READ = 1 << 14;

void read_pixels(displayio_ondiskbitmap_t *bmp) {
    const uint32_t width = common_hal_displayio_ondiskbitmap_get_width(bmp);
    const uint32_t height = common_hal_displayio_ondiskbitmap_get_height(bmp);
    const uint32_t step = width * height > MAX_PIXELS_READ ? width * height / MAX_PIXELS_READ + 1 : 1;
    const uint32_t bits = bmp->bits_per_pixel;
    for (uint32_t i = 0; i < width * height; i += step) {
        const uint32_t pixel =
            common_hal_displayio_ondiskbitmap_get_pixel(bmp, int16_t(i % width), int16_t(i / width));
        if (bits <= 8 && pixel >= (1u << bits)) {
            decoder_fuzz::fail("pixel beyond its depth", std::to_string(pixel));
        }
        if (bits == 16 && (pixel & ~0xF8FCF8u) != 0) {
            decoder_fuzz::fail("16-bit pixel with stray bits", std::to_string(pixel));
        }
    }
    const int16_t outside[][2] = {{-1, 0}, {0, -1}, {int16_t(width), 0}, {0, int16_t(height)}};
    for (const auto &xy : outside) {
        if (common_hal_displayio_ondiskbitmap_get_pixel(bmp, xy[0], xy[1]) != 0) {
            decoder_fuzz::fail("a pixel outside the image", "is not 0");
        }
    }
    if (bits <= 8) {
        kx_obj_t shader = common_hal_displayio_ondiskbitmap_get_pixel_shader(bmp);
        auto *palette = KX_OBJ_TO_PTR<displayio_palette_t>(shader);
        const uint32_t count = common_hal_displayio_palette_get_len(palette);
        if (count < 2 || count > (1u << bits)) {
            decoder_fuzz::fail("palette size", std::to_string(count));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace decoder_fuzz;
    if (size > MAX_INPUT) {
        return 0;
    }
    start_interpreter();
    displayio_ondiskbitmap_t *bmp = nullptr;
    std::string error = parse_dump::guarded([&] {
        kx_obj_t file = bytes_io(bytes_of(data, size));
        bmp = kx_obj_malloc(displayio_ondiskbitmap_t, &displayio_ondiskbitmap_type);
        common_hal_displayio_ondiskbitmap_construct(bmp, file);
    });
    if (!acceptable(error, open_errors)) {
        fail("opening raised", error);
    }
    check_clean_state();
    if (error.empty()) {
        read_pixels(bmp);
    }
    parse_dump::stop_interpreter();
    return 0;
}
