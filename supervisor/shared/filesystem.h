// The internal drive as the supervisor sees it: bringing the FAT volume up at start-up
// (formatting it with the default files when it is missing), the periodic and explicit
// write-back of the flash cache, and who may write the drive.
#pragma once

#include <cstdint>

#include "lib/oofatfs/ff.h"

struct fs_user_mount_t;

// Mounts the internal drive at "/". A missing volume is created only when `create_allowed`;
// `force_create` formats it whatever is there. False when there is no usable drive.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present();
// The mounted internal volume (its FAT driver state), or null.
FATFS *filesystem_tarnkit();
// The internal drive's filesystem object, or null when it is not mounted.
fs_user_mount_t *filesystem_tarnkit_vfs();
// Writes the flash cache back and frees it.
void filesystem_flush();
// Every supervisor tick: counts down to the next periodic write-back.
void filesystem_tick();
// In the background tick: writes back when the count-down asked for it.
void filesystem_background();
void filesystem_set_internal_writable_by_usb(bool writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_ignore_write_protection_internal(bool ignore);

// Who may write a volume. Under concurrent write protection exactly one side writes: the USB
// host when the volume is USB-writable, else Python; with it off, or while write protection is
// ignored, both may.
void filesystem_set_writable_by_usb(fs_user_mount_t *vfs, bool usb_writable);
void filesystem_set_concurrent_write_protection(fs_user_mount_t *vfs, bool concurrent_write_protection);
void filesystem_set_ignore_write_protection(fs_user_mount_t *vfs, bool ignore);
bool filesystem_is_writable_by_python(const fs_user_mount_t *vfs);
bool filesystem_is_writable_by_usb(const fs_user_mount_t *vfs);
// The USB side takes the volume: false when it was already taken.
bool blockdev_lock(fs_user_mount_t *vfs);
void blockdev_unlock(fs_user_mount_t *vfs);
// The volume a path lies on (the root: the internal drive) and the path below its mount point,
// or null when no volume covers it.
fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount);

// What a path names on the mounted volumes (extmod/vfs.cpp).
enum kx_import_stat_t : uint8_t {
    KX_IMPORT_STAT_NO_EXIST,
    KX_IMPORT_STAT_DIR,
    KX_IMPORT_STAT_FILE,
};
kx_import_stat_t kx_vfs_import_stat(const char *path);
