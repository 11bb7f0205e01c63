// Disk access: the registered disks by name (a list through their nodes) and the calls that
// reach a disk's operations. Every call with a name no disk has fails with -EINVAL; the status
// of an unknown disk is DISK_STATUS_NOMEDIA.
#include <zephyr/drivers/disk.h>
#include <zephyr/kernel.h>
#include <zephyr/storage/disk_access.h>

#include <cerrno>
#include <cstring>

namespace {

// Head of the list, newest disk first. The nodes live inside the callers' own disk_info objects,
// so a disk must stay valid until it is unregistered.
disk_info *disks; // linked through node.next

disk_info *find(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (disk_info *disk = disks; disk != nullptr; disk = reinterpret_cast<disk_info *>(disk->node.next)) {
        if (std::strcmp(disk->name, name) == 0) {
            return disk;
        }
    }
    return nullptr;
}

} // namespace

extern "C" int disk_access_register(struct disk_info *disk) {
    // The name lookup also rejects a disk that is already listed; linking it again could make its
    // next point to itself, and find would never end.
    if (disk == nullptr || disk->name == nullptr || disk->ops == nullptr || find(disk->name) != nullptr) {
        return -EINVAL;
    }
    // The link holds the address of the disk_info itself, not of its node, which is why find can
    // cast it straight back.
    disk->node.next = reinterpret_cast<sys_dnode_t *>(disks);
    disk->node.prev = nullptr;
    disks = disk;
    return 0;
}

extern "C" int disk_access_unregister(struct disk_info *disk) {
    // Walks the links rather than the disks, so removing the head and removing a later disk are
    // the same assignment. The match is by address, not by name.
    for (disk_info **p = &disks; *p != nullptr; p = reinterpret_cast<disk_info **>(&(*p)->node.next)) {
        if (*p == disk) {
            *p = reinterpret_cast<disk_info *>(disk->node.next);
            return 0;
        }
    }
    return -EINVAL;
}

extern "C" int disk_access_init(const char *pdrv) {
    disk_info *disk = find(pdrv);
    if (disk == nullptr) {
        return -EINVAL;
    }
    // Three successful calls run init once and leave refcnt at 3. A failed init leaves it at 0, so
    // the next call tries again.
    if (disk->refcnt == 0 && disk->ops->init != nullptr) {
        if (int rc = disk->ops->init(disk)) {
            return rc;
        }
    }
    ++disk->refcnt;
    return 0;
}

extern "C" int disk_access_status(const char *pdrv) {
    disk_info *disk = find(pdrv);
    return disk == nullptr || disk->ops->status == nullptr ? DISK_STATUS_NOMEDIA : disk->ops->status(disk);
}

extern "C" int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector,
                                uint32_t num_sector) {
    disk_info *disk = find(pdrv);
    // The sector range reaches the driver unchecked.
    return disk == nullptr || disk->ops->read == nullptr
               ? -EINVAL
               : disk->ops->read(disk, data_buf, start_sector, num_sector);
}

extern "C" int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector,
                                 uint32_t num_sector) {
    disk_info *disk = find(pdrv);
    return disk == nullptr || disk->ops->write == nullptr
               ? -EINVAL
               : disk->ops->write(disk, data_buf, start_sector, num_sector);
}

extern "C" int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff) {
    disk_info *disk = find(pdrv);
    // No command changes refcnt here, whatever the driver does with it.
    return disk == nullptr || disk->ops->ioctl == nullptr ? -EINVAL : disk->ops->ioctl(disk, cmd, buff);
}
