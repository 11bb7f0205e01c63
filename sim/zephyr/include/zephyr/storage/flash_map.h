/* The board's flash partitions, opened by id; offsets are relative to the partition. */
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <zephyr/device.h>

#ifdef __cplusplus
extern "C" {
#endif

struct flash_area {
    uint8_t fa_id;
    /* Start of the partition on its device: a read at off 16 reaches device offset fa_off + 16. */
    off_t fa_off;
    size_t fa_size;
    const char *fa_label;
    const struct device *fa_dev;
};

/* On success the partition's record is stored through fa, for use in the calls below. */
int flash_area_open(uint8_t id, const struct flash_area **fa);
void flash_area_close(const struct flash_area *fa);
int flash_area_read(const struct flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const struct flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const struct flash_area *fa, off_t off, size_t len);
const struct device *flash_area_get_device(const struct flash_area *fa);

#ifdef __cplusplus
}
#endif
