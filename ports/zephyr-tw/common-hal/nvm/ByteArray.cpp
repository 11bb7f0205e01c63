// The non-volatile bytes in their own flash partition, reached through the flash map.
//
// The partition is opened on first use (it stays open) and measured once: its erase page size
// decides how writes go. A write reads each page it touches into a buffer, changes the bytes,
// erases the page and programs it back whole, so bytes around the written range keep their
// values; a page whose bytes would not change is left alone (no erase, no wear). This is
// independent of the drive's partition and its cache: nothing here goes through them.
#include "common-hal/nvm/ByteArray.h"

#include <algorithm>
#include <cstring>

#include <zephyr/drivers/flash.h>
#include <zephyr/storage/flash_map.h>

#include "py/gc.h"
#include "py/misc.h"
#include "shared-bindings/nvm/ByteArray.h"

namespace {

constexpr uint8_t kNvmPartitionId = 1;

const struct flash_area *nvm_area = nullptr;
size_t nvm_erase_size = 0;

bool open_area() {
    if (nvm_area != nullptr) {
        return true;
    }
    const struct flash_area *area = nullptr;
    if (flash_area_open(kNvmPartitionId, &area) != 0 || area == nullptr) {
        return false;
    }
    struct flash_pages_info page;
    if (flash_get_page_info_by_offs(flash_area_get_device(area), area->fa_off, &page) != 0 ||
        page.size == 0) {
        flash_area_close(area);
        return false;
    }
    nvm_erase_size = page.size;
    nvm_area = area;
    return true;
}

} // namespace

const nvm_bytearray_obj_t common_hal_mcu_nvm_obj = {{&nvm_bytearray_type}};

uint32_t common_hal_nvm_bytearray_get_length(const nvm_bytearray_obj_t *self) {
    return open_area() ? static_cast<uint32_t>(nvm_area->fa_size) : 0;
}

bool common_hal_nvm_bytearray_get_bytes(const nvm_bytearray_obj_t *self, uint32_t start, uint32_t len,
                                        uint8_t *out) {
    return open_area() && flash_area_read(nvm_area, static_cast<off_t>(start), out, len) == 0;
}

bool common_hal_nvm_bytearray_set_bytes(const nvm_bytearray_obj_t *self, uint32_t start,
                                        const uint8_t *values, uint32_t len) {
    if (!open_area()) {
        return false;
    }
    while (len > 0) {
        auto *page = static_cast<uint8_t *>(m_malloc_maybe(nvm_erase_size));
        if (page == nullptr) {
            return false;
        }
        uint32_t page_start = start - start % static_cast<uint32_t>(nvm_erase_size);
        uint32_t offset = start - page_start;
        uint32_t count = std::min(static_cast<uint32_t>(nvm_erase_size) - offset, len);
        bool ok = flash_area_read(nvm_area, page_start, page, nvm_erase_size) == 0;
        bool changed = ok && std::memcmp(page + offset, values, count) != 0;
        if (changed) {
            std::memcpy(page + offset, values, count);
            ok = flash_area_erase(nvm_area, page_start, nvm_erase_size) == 0 &&
                 flash_area_write(nvm_area, page_start, page, nvm_erase_size) == 0;
        }
        m_free(page);
        if (!ok) {
            return false;
        }
        start += count;
        values += count;
        len -= count;
    }
    return true;
}
