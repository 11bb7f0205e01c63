// The internal drive: the FAT volume on the flash partition, mounted natively at "/".
//
// At start-up the volume is mounted from the flash block device (FAT partition 1 behind the
// synthetic boot record); a blank or unreadable partition is formatted and given the default
// files. Writes reach flash through the page cache, which is written back about a second after
// the last burst of writes (a count-down in supervisor ticks) and explicitly by the run loop.
//
// The block-device flags say who may write: under concurrent write protection exactly one of
// the USB host and Python code is the writer; the FAT driver is told the drive is
// write-protected whenever Python is not.
#include "supervisor/shared/filesystem.h"

#include <cstring>

#include "supervisor/shared/flash.h"

namespace {

// Block-device flags of the drive.
constexpr uint16_t BDEV_NATIVE = 0x01;
constexpr uint16_t BDEV_HAS_IOCTL = 0x04;
constexpr uint16_t BDEV_USB_WRITABLE = 0x10;
constexpr uint16_t BDEV_CONCURRENT_WP = 0x20;
constexpr uint16_t BDEV_IGNORE_WP = 0x80;

constexpr uint8_t kFatPartition = 1;
constexpr uint32_t kFlushIntervalTicks = 1000;

struct tarnkit_drive_t {
    FATFS fatfs;
    uint16_t flags;
};

// A mount-table entry: the drive is mounted exactly when `len` is non-zero.
struct tarnkit_mount_t {
    const char *str;
    size_t len;
    tarnkit_drive_t *drive;
};

tarnkit_drive_t _tarnkit;
tarnkit_mount_t _tarnkit_vfs = {"/", 0, &_tarnkit};

volatile uint32_t filesystem_flush_interval_ms = kFlushIntervalTicks;
volatile bool filesystem_flush_requested = false;

bool writable_by_python(const tarnkit_drive_t &drive) {
    return (drive.flags & BDEV_IGNORE_WP) != 0 || (drive.flags & BDEV_CONCURRENT_WP) == 0 ||
           (drive.flags & BDEV_USB_WRITABLE) == 0;
}

DSTATUS drive_status() {
    if (supervisor_flash_get_block_count() == 0) {
        return STA_NOINIT;
    }
    return writable_by_python(_tarnkit) ? 0 : STA_PROTECT;
}

DRESULT drive_read(void *drv, BYTE *buff, LBA_t sector, UINT count) {
    return flash_read_blocks(buff, sector, count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT drive_write(void *drv, const BYTE *buff, LBA_t sector, UINT count) {
    return flash_write_blocks(buff, sector, count) == 0 ? RES_OK : RES_ERROR;
}

DRESULT drive_ioctl(void *drv, BYTE cmd, void *buff) {
    uint32_t value = 0;
    switch (cmd) {
    case CTRL_SYNC:
        flash_ioctl(FLASH_IOCTL_SYNC, 0, &value);
        return RES_OK;
    case GET_SECTOR_COUNT:
        flash_ioctl(FLASH_IOCTL_BLOCK_COUNT, 0, &value);
        *static_cast<LBA_t *>(buff) = value;
        return RES_OK;
    case GET_SECTOR_SIZE:
        flash_ioctl(FLASH_IOCTL_BLOCK_SIZE, 0, &value);
        *static_cast<WORD *>(buff) = static_cast<WORD>(value);
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<DWORD *>(buff) = 1;
        return RES_OK;
    case IOCTL_INIT:
        flash_ioctl(FLASH_IOCTL_INIT, 0, &value);
        *static_cast<DSTATUS *>(buff) = drive_status();
        return RES_OK;
    case IOCTL_STATUS:
        *static_cast<DSTATUS *>(buff) = drive_status();
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

constexpr FF_DISK_OPS tarnkit_disk_ops = {drive_read, drive_write, drive_ioctl};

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

void set_flag(uint16_t flag, bool on) {
    _tarnkit.flags =
        on ? static_cast<uint16_t>(_tarnkit.flags | flag) : static_cast<uint16_t>(_tarnkit.flags & ~flag);
}

} // namespace

bool filesystem_init(bool create_allowed, bool force_create) {
    std::memset(&_tarnkit.fatfs, 0, sizeof _tarnkit.fatfs);
    _tarnkit.flags = BDEV_NATIVE | BDEV_HAS_IOCTL;
    _tarnkit.fatfs.disk = &tarnkit_disk_ops;
    _tarnkit.fatfs.drv = &_tarnkit;
    _tarnkit.fatfs.part = kFatPartition;
    _tarnkit_vfs.len = 0;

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
    return true;
}

bool filesystem_present() {
    return _tarnkit_vfs.len != 0;
}

FATFS *filesystem_tarnkit() {
    return filesystem_present() ? &_tarnkit.fatfs : nullptr;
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

void filesystem_set_internal_writable_by_usb(bool writable) {
    set_flag(BDEV_USB_WRITABLE, writable);
}

void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {
    set_flag(BDEV_CONCURRENT_WP, concurrent_write_protection);
}

void filesystem_set_ignore_write_protection_internal(bool ignore) {
    set_flag(BDEV_IGNORE_WP, ignore);
}

kx_import_stat_t kx_vfs_import_stat(const char *path) {
    FATFS *fs = filesystem_tarnkit();
    if (fs == nullptr || path[0] == '\0' || std::strcmp(path, "/") == 0) {
        return KX_IMPORT_STAT_NO_EXIST;
    }
    FILINFO info;
    if (f_stat(fs, path, &info) != FR_OK) {
        return KX_IMPORT_STAT_NO_EXIST;
    }
    return (info.fattrib & AM_DIR) != 0 ? KX_IMPORT_STAT_DIR : KX_IMPORT_STAT_FILE;
}
