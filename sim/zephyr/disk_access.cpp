// Disk access: the registry of disks by name and the calls that reach a disk's operations.
//
// Registration happens while the firmware starts its USB device; lookups come from the
// mass-storage class's threads. A plain mutex guards the registry; the operations themselves run
// without it (a disk serialises its own work, as the flash cache does with its kernel mutex).
#include <zephyr/drivers/disk.h>
#include <zephyr/storage/disk_access.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex registry_mutex;

std::vector<disk_info *> &registry() {
    static auto *disks = new std::vector<disk_info *>(); // outlives static teardown
    return *disks;
}

disk_info *find_locked(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (disk_info *disk : registry()) {
        if (std::strcmp(disk->name, name) == 0) {
            return disk;
        }
    }
    return nullptr;
}

disk_info *find(const char *name) {
    std::lock_guard<std::mutex> guard(registry_mutex);
    return find_locked(name);
}

} // namespace

extern "C" int disk_access_register(struct disk_info *disk) {
    if (disk == nullptr || disk->name == nullptr || disk->ops == nullptr) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(registry_mutex);
    if (find_locked(disk->name) != nullptr) {
        return -EINVAL;
    }
    registry().push_back(disk);
    return 0;
}

extern "C" int disk_access_unregister(struct disk_info *disk) {
    std::lock_guard<std::mutex> guard(registry_mutex);
    auto &disks = registry();
    auto it = std::find(disks.begin(), disks.end(), disk);
    if (it == disks.end()) {
        return -EINVAL;
    }
    disks.erase(it);
    return 0;
}

extern "C" int disk_access_init(const char *pdrv) {
    disk_info *disk = find(pdrv);
    if (disk == nullptr) {
        return -EINVAL;
    }
    if (disk->refcnt == 0 && disk->ops->init != nullptr) {
        int rc = disk->ops->init(disk);
        if (rc != 0) {
            return rc;
        }
    }
    ++disk->refcnt;
    return 0;
}

extern "C" int disk_access_status(const char *pdrv) {
    disk_info *disk = find(pdrv);
    if (disk == nullptr || disk->ops->status == nullptr) {
        return DISK_STATUS_NOMEDIA;
    }
    return disk->ops->status(disk);
}

extern "C" int disk_access_read(const char *pdrv, uint8_t *data_buf, uint32_t start_sector,
                                uint32_t num_sector) {
    disk_info *disk = find(pdrv);
    if (disk == nullptr || disk->ops->read == nullptr) {
        return -EINVAL;
    }
    return disk->ops->read(disk, data_buf, start_sector, num_sector);
}

extern "C" int disk_access_write(const char *pdrv, const uint8_t *data_buf, uint32_t start_sector,
                                 uint32_t num_sector) {
    disk_info *disk = find(pdrv);
    if (disk == nullptr || disk->ops->write == nullptr) {
        return -EINVAL;
    }
    return disk->ops->write(disk, data_buf, start_sector, num_sector);
}

extern "C" int disk_access_ioctl(const char *pdrv, uint8_t cmd, void *buff) {
    disk_info *disk = find(pdrv);
    if (disk == nullptr || disk->ops->ioctl == nullptr) {
        return -EINVAL;
    }
    return disk->ops->ioctl(disk, cmd, buff);
}
