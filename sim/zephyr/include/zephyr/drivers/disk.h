/*
 * Disk drivers: a disk is a name and a constant table of operations (init, status, read, write,
 * ioctl). A driver registers its disks with the disk-access layer, through which file systems
 * and the USB mass-storage class reach them by name (<zephyr/storage/disk_access.h>).
 *
 * Operations return 0 or a negative errno; status returns the DISK_STATUS_* bits.
 */
#pragma once
#include <stdint.h>
#include <zephyr/sys/dlist.h>

#ifdef __cplusplus
extern "C" {
#endif

// ioctl commands.
#define DISK_IOCTL_GET_SECTOR_COUNT 1   // *(uint32_t *)buff = sectors on the disk
#define DISK_IOCTL_GET_SECTOR_SIZE 2    // *(uint32_t *)buff = bytes per sector
#define DISK_IOCTL_GET_ERASE_BLOCK_SZ 4 // *(uint32_t *)buff = erase block size in sectors
#define DISK_IOCTL_CTRL_SYNC 5          // finish every pending write
#define DISK_IOCTL_CTRL_INIT 6
#define DISK_IOCTL_CTRL_DEINIT 7

// Status bits.
#define DISK_STATUS_OK 0x00
#define DISK_STATUS_UNINIT 0x01
#define DISK_STATUS_NOMEDIA 0x02
#define DISK_STATUS_WR_PROTECT 0x04

struct disk_info;

struct disk_operations {
    int (*init)(struct disk_info *disk);
    int (*status)(struct disk_info *disk);
    int (*read)(struct disk_info *disk, uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*write)(struct disk_info *disk, const uint8_t *data_buf, uint32_t start_sector, uint32_t num_sector);
    int (*ioctl)(struct disk_info *disk, uint8_t cmd, void *buff);
};

struct disk_info {
    sys_dnode_t node;
    char *name;
    const struct disk_operations *ops;
    const struct device *dev;
    uint32_t refcnt;
};

// 0, -EINVAL for a disk without a name or operations, -EINVAL when the name is taken.
int disk_access_register(struct disk_info *disk);
int disk_access_unregister(struct disk_info *disk);

#ifdef __cplusplus
}
#endif
