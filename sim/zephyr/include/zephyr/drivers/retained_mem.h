/* Retained memory: a few bytes that keep their value across a reset (not a power cycle). */
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <zephyr/device.h>

#ifdef __cplusplus
extern "C" {
#endif
ssize_t retained_mem_size(const struct device *dev);
int retained_mem_read(const struct device *dev, off_t offset, uint8_t *buffer, size_t size);
int retained_mem_write(const struct device *dev, off_t offset, const uint8_t *buffer, size_t size);
int retained_mem_clear(const struct device *dev);
#ifdef __cplusplus
}
#endif
