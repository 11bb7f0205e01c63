// The internal drive as the supervisor sees it: bringing the FAT volume up at start-up
// (formatting it with the default files when it is missing), the periodic and explicit
// write-back of the flash cache, and who may write the drive.
#pragma once

#include <cstdint>

#include "lib/oofatfs/ff.h"

// Mounts the internal drive at "/". A missing volume is created only when `create_allowed`;
// `force_create` formats it whatever is there. False when there is no usable drive.
bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present();
// The mounted internal volume, or null.
FATFS *filesystem_tarnkit();
// Writes the flash cache back and frees it.
void filesystem_flush();
// Every supervisor tick: counts down to the next periodic write-back.
void filesystem_tick();
// In the background tick: writes back when the count-down asked for it.
void filesystem_background();
void filesystem_set_internal_writable_by_usb(bool writable);
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection);
void filesystem_set_ignore_write_protection_internal(bool ignore);

// What a path names on the mounted volumes.
enum kx_import_stat_t : uint8_t {
    KX_IMPORT_STAT_NO_EXIST,
    KX_IMPORT_STAT_DIR,
    KX_IMPORT_STAT_FILE,
};
kx_import_stat_t kx_vfs_import_stat(const char *path);
