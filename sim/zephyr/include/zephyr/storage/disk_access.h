/*
 * Disk access: the registered disks (<zephyr/drivers/disk.h>) by name. Every call with a name
 * no disk has fails with -EINVAL; the status of an unknown disk is DISK_STATUS_NOMEDIA.
 */
#pragma once
#include <stdint.h>
#include <zephyr/drivers/disk.h>

#ifdef __cplusplus
extern "C" {
#endif

int disk_access_init(const char *pdrv);
int disk_access_status(const char *pdrv);
int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff);

#ifdef __cplusplus
}
#endif
