// The flash map: the Pico 2's partitions of its 4 MB flash (code, non-volatile bytes and the
// drive, as its device tree lays them out) and the partition calls over the flash driver.
// Shared by the simulated board and the emulated one (sim/qemu), which each provide the flash
// device and its driver calls.
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include <cerrno>

#include <zephyr/devicetree.h>

namespace {

// The drive's journal page (partition 3) is the last page before "nvm", taken from the end of
// the code partition: rewrites of the drive's pages are recorded there (internal_flash.cpp).
const flash_area partitions[] = {
    {0, 0x000000, 0x17F000, "code-partition", DEVICE_DT_GET(DT_NODELABEL(flash0))},
    {3, 0x17F000, 0x001000, "tarnkit-journal", DEVICE_DT_GET(DT_NODELABEL(flash0))},
    {1, 0x180000, 0x001000, "nvm", DEVICE_DT_GET(DT_NODELABEL(flash0))},
    {2, 0x181000, 0x27F000, "tarnkit", DEVICE_DT_GET(DT_NODELABEL(flash0))},
};

bool area_range_ok(const struct flash_area *fa, off_t off, size_t len) {
    return off >= 0 && static_cast<size_t>(off) <= fa->fa_size &&
           len <= fa->fa_size - static_cast<size_t>(off);
}

} // namespace

extern "C" int flash_area_open(uint8_t id, const struct flash_area **fa) {
    for (const flash_area &p : partitions) {
        if (p.fa_id == id) {
            *fa = &p;
            return 0;
        }
    }
    return -ENOENT;
}

extern "C" void flash_area_close(const struct flash_area *fa) {}

extern "C" int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len) {
    return area_range_ok(fa, off, len) ? flash_read(fa->fa_dev, fa->fa_off + off, dst, len) : -EINVAL;
}
extern "C" int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len) {
    return area_range_ok(fa, off, len) ? flash_write(fa->fa_dev, fa->fa_off + off, src, len) : -EINVAL;
}
extern "C" int flash_area_erase(const struct flash_area *fa, off_t off, size_t len) {
    return area_range_ok(fa, off, len) ? flash_erase(fa->fa_dev, fa->fa_off + off, len) : -EINVAL;
}
extern "C" const struct device *flash_area_get_device(const struct flash_area *fa) {
    return fa->fa_dev;
}
