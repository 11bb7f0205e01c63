// The board's 4 MB NOR flash (the partitions over it are in sim/zephyr/flash_map.cpp): RAM standing in for
// the chip, filled from the flash image file at every boot and written through to it at every program and
// erase, so the file always holds what the chip would (as the simulator's flash file does; the two formats
// are the same, so an image made here boots on the simulated board and the other way round). The file is
// reached through semihosting.
//
// NOR rules: an erase works on whole 4096-byte pages and sets every byte to 0xFF; programming
// can only clear bits (new = old AND data). A missing file is a blank chip, created at the
// first write. A file of the wrong size is refused and QEMU ends, rather than overwritten.
#include <zephyr/device.h>
#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>
#include <zephyr/sys/printk.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "hw.h"
#include "semihosting.h"

using namespace qemu_board;

namespace {

constexpr uint32_t kFlashSize = 4 * 1024 * 1024;
constexpr uint32_t kPageSize = 4096;

uint8_t *const chip = reinterpret_cast<uint8_t *>(kFlashBase);
int image = -1;            // the image file's handle, or -1 while there is none yet
bool image_failed = false; // the file could not be created or written: the chip goes on alone

// Writes a changed range to the image file, creating the file with the whole chip first.
// Without semihosting there is no file: the chip lives as long as QEMU runs.
bool write_through(uint32_t offset, size_t len) {
    if (!semihosting::available()) {
        return true;
    }
    if (image_failed) {
        return false;
    }
    if (image < 0) {
        image = semihosting::open(options().flash_path, semihosting::Mode::create_binary);
        if (image < 0) {
            printk("can't create flash file %s\n", options().flash_path);
            image_failed = true;
            return false;
        }
        offset = 0;
        len = kFlashSize;
    }
    if (!semihosting::seek(image, offset) || !semihosting::write(image, chip + offset, len)) {
        printk("can't write flash file %s\n", options().flash_path);
        return false;
    }
    return true;
}

bool range_ok(off_t offset, size_t len) {
    return offset >= 0 && static_cast<uint32_t>(offset) <= kFlashSize &&
           len <= kFlashSize - static_cast<uint32_t>(offset);
}

const flash_parameters flash0_parameters = {1, 0xFF};

} // namespace

extern "C" const struct device tw_device_flash0 = {"flash-controller@0", nullptr, nullptr, nullptr};

void qemu_board::flash_init() {
    std::memset(chip, 0xFF, kFlashSize);
    image = semihosting::open(options().flash_path, semihosting::Mode::update_binary);
    if (!semihosting::available()) {
        printk("flash: semihosting is off, so the flash is a blank chip in RAM only\n");
        return;
    }
    if (image < 0) {
        printk("flash: %s not found, a blank chip\n", options().flash_path);
        return; // a blank chip
    }
    int32_t size = semihosting::length(image);
    if (size != static_cast<int32_t>(kFlashSize)) {
        char message[160];
        std::snprintf(message, sizeof message,
                      "tarnwell: flash file %s has %ld bytes, expected %lu (a 4 MB flash image)\r\n",
                      options().flash_path, static_cast<long>(size), static_cast<unsigned long>(kFlashSize));
        console_write_polled(message);
        halt(2);
    }
    if (!semihosting::read(image, chip, kFlashSize)) {
        console_write_polled("tarnwell: can't read the flash file\r\n");
        halt(2);
    }
}

extern "C" const struct flash_parameters *flash_get_parameters(const struct device *dev) {
    return &flash0_parameters;
}

extern "C" int flash_get_page_info_by_offs(const struct device *dev, off_t offset,
                                           struct flash_pages_info *info) {
    if (offset < 0 || static_cast<uint32_t>(offset) >= kFlashSize) {
        return -EINVAL;
    }
    info->index = static_cast<uint32_t>(offset) / kPageSize;
    info->start_offset = static_cast<off_t>(info->index * kPageSize);
    info->size = kPageSize;
    return 0;
}

extern "C" int flash_read(const struct device *dev, off_t offset, void *data, size_t len) {
    if (!range_ok(offset, len)) {
        return -EINVAL;
    }
    std::memcpy(data, chip + offset, len);
    return 0;
}

extern "C" int flash_write(const struct device *dev, off_t offset, const void *data, size_t len) {
    if (!range_ok(offset, len)) {
        return -EINVAL;
    }
    const auto *src = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < len; ++i) {
        chip[offset + i] &= src[i];
    }
    return write_through(static_cast<uint32_t>(offset), len) ? 0 : -EIO;
}

extern "C" int flash_erase(const struct device *dev, off_t offset, size_t size) {
    if (!range_ok(offset, size) || offset % kPageSize != 0 || size % kPageSize != 0) {
        return -EINVAL;
    }
    std::memset(chip + offset, 0xFF, size);
    return write_through(static_cast<uint32_t>(offset), size) ? 0 : -EIO;
}
