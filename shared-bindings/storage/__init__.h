// The `storage` module: mounting filesystem objects into the tree, handing the internal drive
// between Python and the USB host, and erasing it.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_storage);

// Paths are absolute (made so by the bindings).
void common_hal_storage_mount(kx_obj_t vfs_obj, const char *path, bool readonly);
void common_hal_storage_umount_path(const char *path);
void common_hal_storage_umount_object(kx_obj_t vfs_obj);
kx_obj_t common_hal_storage_getmount(const char *path);
void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection);
[[noreturn]] void common_hal_storage_erase_filesystem(bool extended);
