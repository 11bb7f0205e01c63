// The internal drive. Until the FAT driver and the flash block device are in the firmware there
// is no drive: start-up reports that it could not be found or created (which puts the board in
// safe mode), and no file exists.
#include "supervisor/shared/filesystem.h"

bool filesystem_init(bool create_allowed, bool force_create) { return false; }
bool filesystem_present() { return false; }
void filesystem_flush() {}
void filesystem_set_internal_writable_by_usb(bool writable) {}
void filesystem_set_internal_concurrent_write_protection(bool concurrent_write_protection) {}
void filesystem_set_ignore_write_protection_internal(bool ignore) {}
kx_import_stat_t kx_vfs_import_stat(const char *path) { return KX_IMPORT_STAT_NO_EXIST; }
