// `VfsFat`: a FAT volume on a block device, as a filesystem object of the VFS.
//
// A volume record holds the block device (how to read, write and control it) and the FAT
// driver's volume state; the driver reaches the device through kx_vfs_fat_disk_ops with the
// record as its handle. A block device is either a Python object with readblocks(n, buf),
// optional writeblocks(n, buf) and ioctl(op, arg) (or the older sync() and count()), or a native
// device whose type carries a kx_vfs_native_blockdev_p_t in its protocol slot (the internal
// flash, SD cards), whose functions are called directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/oofatfs/ff.h"
#include "py/obj.h"

// Block-device flags (kx_vfs_blockdev_t::flags).
constexpr uint16_t BDEV_NATIVE = 0x01;        // read, write and ioctl are native functions
constexpr uint16_t BDEV_HAS_IOCTL = 0x04;     // the device has the single ioctl(op, arg)
constexpr uint16_t BDEV_NO_FS = 0x08;         // no filesystem was found at construction
constexpr uint16_t BDEV_USB_WRITABLE = 0x10;  // under concurrent write protection: the USB host writes
constexpr uint16_t BDEV_CONCURRENT_WP = 0x20; // only one side (Python or the USB host) may write
constexpr uint16_t BDEV_LOCKED = 0x40;        // the USB side has taken the volume
constexpr uint16_t BDEV_IGNORE_WP = 0x80;     // both sides may write regardless

// Block-device ioctl operations.
constexpr uint32_t BDEV_IOCTL_INIT = 1;
constexpr uint32_t BDEV_IOCTL_DEINIT = 2;
constexpr uint32_t BDEV_IOCTL_SYNC = 3;
constexpr uint32_t BDEV_IOCTL_BLOCK_COUNT = 4;
constexpr uint32_t BDEV_IOCTL_BLOCK_SIZE = 5;
constexpr uint32_t BDEV_IOCTL_BLOCK_ERASE = 6;

// A native block device's functions (protocol name KX_QSTR_protocol_blockdev). Reads and writes
// return 0 or a negative errno; ioctl answers true with *out set (0 unless the operation has a
// value) when it handled the operation. A device without writeblocks is write-protected.
struct kx_vfs_native_blockdev_p_t {
    uint16_t name;
    int (*readblocks)(kx_obj_t self, uint8_t *buf, uint32_t block, uint32_t count);
    int (*writeblocks)(kx_obj_t self, const uint8_t *buf, uint32_t block, uint32_t count);
    bool (*ioctl)(kx_obj_t self, uint32_t op, uint32_t arg, uint32_t *out);
};

// How to reach a block device. For a Python device each array is a method-call frame: the
// method, its self and room for the arguments (a null method: the device lacks it). For a native
// device `native` holds the functions and readblocks[1] the device object.
struct kx_vfs_blockdev_t {
    uint16_t flags;
    size_t block_size;
    kx_obj_t readblocks[4];
    kx_obj_t writeblocks[4];
    union {
        kx_obj_t ioctl[4];
        struct {
            kx_obj_t sync[2];
            kx_obj_t count[2];
        } old;
    } u;
    const kx_vfs_native_blockdev_p_t *native;
};

// A VfsFat object (also the static record of the internal drive).
struct fs_user_mount_t {
    kx_obj_base_t base; // kx_fat_vfs_type
    kx_vfs_blockdev_t blockdev;
    FATFS fatfs;
};

extern const kx_obj_type_t kx_fat_vfs_type;
extern const FF_DISK_OPS kx_vfs_fat_disk_ops;

// The errno of each FAT driver result.
extern const uint8_t fresult_to_errno_table[20];
// The errno of a result from the table; FR_INTERRUPTED raises the pending exception instead.
int kx_vfs_fat_errno(FRESULT res);
[[noreturn]] void kx_raise_OSError_fresult(FRESULT res);

// Block devices (extmod/vfs_blockdev.cpp).
// Loads the methods of a Python device, or the functions of a native one, and sets the flags.
void kx_vfs_blockdev_init(kx_vfs_blockdev_t *bdev, kx_obj_t bdev_obj);
// Makes bdev a native device over the functions, with `self` as the device object.
void kx_vfs_blockdev_init_native(kx_vfs_blockdev_t *bdev, const kx_vfs_native_blockdev_p_t *native,
                                 kx_obj_t self);
// 0, or a negative errno (-EROFS for a write without writeblocks).
int kx_vfs_blockdev_read(kx_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, uint8_t *buf);
int kx_vfs_blockdev_write(kx_vfs_blockdev_t *bdev, uint32_t block, uint32_t count, const uint8_t *buf);
// The operation's result: the device's answer, or None when it gave none.
kx_obj_t kx_vfs_blockdev_ioctl(kx_vfs_blockdev_t *bdev, uint32_t op, uint32_t arg);

// Prepares a volume record over an initialised block device, `part` as for FATFS::part.
void kx_vfs_fat_init_volume(fs_user_mount_t *vfs, uint8_t part);

// open(path, mode) of a volume (extmod/vfs_fat_file.cpp).
kx_obj_t kx_vfs_fat_file_open(kx_obj_t vfs, kx_obj_t path, kx_obj_t mode);
extern const kx_obj_type_t kx_type_vfs_fat_fileio;
extern const kx_obj_type_t kx_type_vfs_fat_textio;
