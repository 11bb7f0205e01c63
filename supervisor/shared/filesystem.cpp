// The internal drive: the FAT volume on the flash partition, mounted natively at "/".
//
// At start-up the volume is mounted from the flash block device (FAT partition 1 behind the
// synthetic boot record); a blank or unreadable partition is formatted and given the default
// files. The drive is a static VfsFat record with a static mount-table entry, so it outlives
// every program run and works while no heap exists. Writes reach flash through the page cache,
// which is written back about a second after the last burst of writes (a count-down in
// supervisor ticks) and explicitly by the run loop.
//
// The block-device flags say who may write a volume: under concurrent write protection exactly
// one of the USB host and Python code is the writer; the FAT driver is told a volume is
// write-protected whenever Python is not.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/moderrno.h"
#include "py/state.h"
#include "supervisor/shared/flash.h"

namespace {

constexpr uint8_t kFatPartition = 1;
constexpr uint32_t kFlushIntervalTicks = 1000;

fs_user_mount_t _tarnkit;
kx_vfs_mount_t _tarnkit_vfs = {"/", 0, KX_OBJ_FROM_PTR(&_tarnkit), nullptr};

volatile uint32_t filesystem_flush_interval_ms = kFlushIntervalTicks;
volatile bool filesystem_flush_requested = false;

// The flash as a native block device (the device object is unused: there is one flash).
int flash_bdev_read(kx_obj_t, uint8_t *buf, uint32_t block, uint32_t count) {
    return flash_read_blocks(buf, block, count) == 0 ? 0 : -KX_EIO;
}

int flash_bdev_write(kx_obj_t, const uint8_t *buf, uint32_t block, uint32_t count) {
    return flash_write_blocks(buf, block, count) == 0 ? 0 : -KX_EIO;
}

bool flash_bdev_ioctl(kx_obj_t, uint32_t op, uint32_t arg, uint32_t *out) {
    return flash_ioctl(op, arg, out);
}

constexpr kx_vfs_native_blockdev_p_t flash_blockdev = {KX_QSTR_protocol_blockdev, flash_bdev_read,
                                                       flash_bdev_write, flash_bdev_ioctl};

// Creates (or truncates) a file with the given contents; the result is not checked, as a
// missing default file does not stop the drive from working.
void make_file(FATFS *fs, const char *path, const char *contents) {
    FIL file;
    if (f_open(fs, &file, path, FA_WRITE | FA_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    UINT written = 0;
    f_write(&file, contents, static_cast<UINT>(std::strlen(contents)), &written);
    f_close(&file);
}

// Formats the partition and writes the default files. The empty files keep host systems from
// indexing the drive or putting trash folders on it.
bool format_and_populate(FATFS *fs) {
    uint8_t work[FF_MAX_SS];
    MKFS_PARM options = {FM_ANY, 0, 0, 0, 0};
    if (f_mkfs(fs, &options, work, sizeof work) != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    if (f_setlabel(fs, "TARNKIT") != FR_OK || f_mkdir(fs, "/.fseventsd") != FR_OK) {
        return false;
    }
    make_file(fs, "/.fseventsd/no_log", "");
    make_file(fs, "/.metadata_never_index", "");
    make_file(fs, "/.Trashes", "");
    make_file(fs, "/.Trash-1000", "");
    f_mkdir(fs, "/sd");
    make_file(fs, "/sd/placeholder.txt", "SD cards mounted at /sd will hide this file from Python.\n");
    make_file(fs, "/settings.toml", "");
    make_file(fs, "/code.py", "print(\"Hello World!\")\n");
    if (f_mkdir(fs, "/lib") != FR_OK) {
        return false;
    }
    supervisor_flash_flush();
    return true;
}

void set_flag(fs_user_mount_t *vfs, uint16_t flag, bool on) {
    uint16_t &flags = vfs->blockdev.flags;
    flags = on ? static_cast<uint16_t>(flags | flag) : static_cast<uint16_t>(flags & ~flag);
}

// Makes the record a VfsFat over the native flash block device, FAT partition 1.
void supervisor_flash_init_vfs(fs_user_mount_t *vfs) {
    vfs->blockdev.flags = 0;
    vfs->blockdev.block_size = FILESYSTEM_BLOCK_SIZE;
    kx_vfs_blockdev_init_native(&vfs->blockdev, &flash_blockdev, KX_OBJ_NONE);
    kx_vfs_fat_init_volume(vfs, kFatPartition);
}

} // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    supervisor_flash_init_vfs(&_tarnkit);
    _tarnkit_vfs.len = 0;
    KX_STATE_VM(vfs_mount_table) = nullptr;
    KX_STATE_VM(vfs_cur) = nullptr;

    FRESULT res = f_mount(&_tarnkit.fatfs);
    if (res == FR_NO_FILESYSTEM && !create_allowed && !force_create) {
        return false;
    }
    if (res != FR_OK && res != FR_NO_FILESYSTEM && !force_create) {
        return false;
    }
    if (res != FR_OK || force_create) {
        if (!format_and_populate(&_tarnkit.fatfs)) {
            return false;
        }
    }
    _tarnkit_vfs.len = 1;
    _tarnkit_vfs.next = nullptr;
    KX_STATE_VM(vfs_mount_table) = &_tarnkit_vfs;
    KX_STATE_VM(vfs_cur) = &_tarnkit_vfs;
    return true;
}

bool filesystem_present() {
    return _tarnkit_vfs.len != 0;
}

FATFS *filesystem_tarnkit() {
    return filesystem_present() ? &_tarnkit.fatfs : nullptr;
}

fs_user_mount_t *filesystem_tarnkit_vfs() {
    return filesystem_present() ? &_tarnkit : nullptr;
}

void filesystem_flush() {
    filesystem_flush_interval_ms = kFlushIntervalTicks;
    supervisor_flash_flush();
    supervisor_flash_release_cache();
}

void filesystem_tick() {
    uint32_t left = filesystem_flush_interval_ms;
    if (left == 0) {
        return;
    }
    if (left == 1) {
        filesystem_flush_requested = true;
        filesystem_flush_interval_ms = kFlushIntervalTicks;
    } else {
        filesystem_flush_interval_ms = left - 1;
    }
}

void filesystem_background() {
    if (!filesystem_flush_requested) {
        return;
    }
    filesystem_flush_interval_ms = kFlushIntervalTicks;
    supervisor_flash_flush();
    filesystem_flush_requested = false;
}

void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable) {
    set_flag(vfs, BDEV_USB_WRITABLE, usb_writable);
}

void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection) {
    set_flag(vfs, BDEV_CONCURRENT_WP, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore) {
    set_flag(vfs, BDEV_IGNORE_WP, ignore);
}

bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & BDEV_IGNORE_WP) != 0 || (flags & BDEV_CONCURRENT_WP) == 0 ||
           (flags & BDEV_USB_WRITABLE) == 0;
}

bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs) {
    uint16_t flags = vfs->blockdev.flags;
    return (flags & BDEV_IGNORE_WP) != 0 || (flags & BDEV_CONCURRENT_WP) == 0 ||
           (flags & BDEV_USB_WRITABLE) != 0;
}

bool blockdev_lock(fs_user_mount_t *vfs) {
    if (vfs->blockdev.flags & BDEV_LOCKED) {
        return false;
    }
    set_flag(vfs, BDEV_LOCKED, true);
    return true;
}

void blockdev_unlock(fs_user_mount_t *vfs) {
    set_flag(vfs, BDEV_LOCKED, false);
}

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(path, path_under_mount);
    if (vfs == KX_VFS_NONE) {
        return nullptr;
    }
    if (vfs == KX_VFS_ROOT) {
        *path_under_mount = path;
        return filesystem_tarnkit_vfs();
    }
    return KX_OBJ_TO_PTR<fs_user_mount_t>(vfs->obj);
}

void filesystem_set_internal_writable_by_usb(bool writable) {
    filesystem_set_writable_by_usb(&_tarnkit, writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    filesystem_set_concurrent_write_protection(&_tarnkit, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection_internal(bool ignore) {
    filesystem_set_ignore_write_protection(&_tarnkit, ignore);
}
