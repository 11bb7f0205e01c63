// The internal drive as the supervisor sees it.
#pragma once

#include <cstdint>

bool filesystem_init(bool create_allowed, bool force_create);
bool filesystem_present();
void filesystem_flush();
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
