/* Flash devices: geometry queries. Reading and writing go through the flash map. */
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <zephyr/device.h>

#ifdef __cplusplus
extern "C" {
#endif

struct flash_parameters {
    /* Smallest unit of a write: offsets and lengths must be multiples of it. */
    size_t write_block_size;
    /* What a byte reads as after an erase, 0xff on NOR flash. */
    uint8_t erase_value;
};
struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};

const struct flash_parameters *flash_get_parameters(const struct device *dev);
/* The offset may lie anywhere in a page; info gets the page that contains it. */
int flash_get_page_info_by_offs(const struct device *dev, off_t offset, struct flash_pages_info *info);
int flash_read(const struct device *dev, off_t offset, void *data, size_t len);
int flash_write(const struct device *dev, off_t offset, const void *data, size_t len);
int flash_erase(const struct device *dev, off_t offset, size_t size);

#ifdef __cplusplus
}
#endif
