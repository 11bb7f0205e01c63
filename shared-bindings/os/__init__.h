// The `os` module: the current directory, the directory tree and file status over the mounted
// volumes, the random source and settings.
//
// Every path but rename's is first made absolute against the current directory
// (common_hal_os_path_abspath), then resolved in the mount table; the volume below receives the
// path under its mount point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_os);

// `path` made absolute against the current directory, in a new heap buffer; normalised only
// when it contains a ".." component.
const char *common_hal_os_path_abspath(const char *path);

kx_obj_t common_hal_os_getcwd();
void common_hal_os_chdir(const char *path);
kx_obj_t common_hal_os_listdir(const char *path);
void common_hal_os_mkdir(const char *path);
void common_hal_os_remove(const char *path);
void common_hal_os_rename(const char *old_path, const char *new_path);
void common_hal_os_rmdir(const char *path);
kx_obj_t common_hal_os_stat(const char *path);
kx_obj_t common_hal_os_statvfs(const char *path);
void common_hal_os_utime(const char *path, kx_obj_t times);
void common_hal_os_sync();
// Fills buffer from the platform's cryptographic random source; false when it has none.
bool common_hal_os_urandom(uint8_t *buffer, size_t length);
// The settings file's value for key as a str, or default_val (supervisor/shared/settings.cpp).
kx_obj_t common_hal_os_getenv(const char *key, kx_obj_t default_val);
