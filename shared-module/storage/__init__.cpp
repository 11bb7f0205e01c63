// The portable side of `storage`: the mount table operations and the writability switches.
//
// A mount is linked into the table only after the filesystem's own mount() succeeded, so a
// failed mount leaves the table as it was.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/storage/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr kx_int_t kModeDirectory = 0x4000;
constexpr uint32_t kEraseDelayMs = 1000;

bool is_root_path(const char *path) {
    return std::strcmp(path, "/") == 0;
}

// The mount point must be an existing directory. Only an OSError (no such path, a damaged
// drive) means it isn't one; anything else, a MemoryError above all, goes on to the caller.
bool is_directory(const char *path) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        kx_obj_t exc = reinterpret_cast<kx_obj_t>(nlr.ret_val);
        if (!kx_obj_exception_match(exc, &kx_type_OSError)) {
            nlr_jump(nlr.ret_val);
        }
        return false;
    }
    kx_obj_t stat = common_hal_os_stat(path);
    kx_obj_t *items = nullptr;
    size_t len = 0;
    kx_obj_get_array(stat, &len, &items);
    bool result = len > 0 && (kx_obj_get_int(items[0]) & kModeDirectory) != 0;
    nlr_pop();
    return result;
}

} // namespace

void common_hal_storage_mount(kx_obj_t vfs_obj, const char *path, bool readonly) {
    if (!is_root_path(path) && !is_directory(path)) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Mount point directory missing"));
    }
    // A mount point may lie inside the root volume, but not inside or on another mount.
    const char *remainder = nullptr;
    kx_vfs_mount_t *covering = kx_vfs_lookup_path(path, &remainder);
    bool inside_other = covering != KX_VFS_ROOT && covering != KX_VFS_NONE && covering->len != 1;
    bool root_taken = is_root_path(path) && kx_vfs_mount_at("/") != nullptr;
    if (inside_other || root_taken) {
        kx_raise_OSError(KX_EPERM);
    }
    kx_obj_t call[4];
    kx_load_method(vfs_obj, KX_QSTR_mount, call);
    call[2] = kx_obj_new_bool(readonly);
    call[3] = KX_OBJ_FALSE;
    kx_call_method_n_kw(2, 0, call);

    auto *vfs = KX_OBJ_TO_PTR<fs_user_mount_t>(vfs_obj);
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, true);

    auto *mount = static_cast<kx_vfs_mount_t *>(m_malloc(sizeof(kx_vfs_mount_t)));
    size_t len = std::strlen(path);
    char *point = static_cast<char *>(m_malloc_without_collect(len + 1));
    std::memcpy(point, path, len + 1);
    mount->str = point;
    mount->len = len;
    mount->obj = vfs_obj;
    kx_vfs_link_mount(mount);
}

void common_hal_storage_umount_path(const char *path) {
    kx_vfs_umount(kx_obj_new_str_from_cstr(path));
}

void common_hal_storage_umount_object(kx_obj_t vfs_obj) {
    kx_vfs_umount(vfs_obj);
}

kx_obj_t common_hal_storage_getmount(const char *path) {
    kx_vfs_mount_t *mount = kx_vfs_mount_at(path);
    if (mount == nullptr) {
        kx_raise_OSError(KX_EINVAL);
    }
    return mount->obj;
}

void common_hal_storage_remount(const char *path, bool readonly, bool disable_concurrent_write_protection) {
    if (!is_root_path(path) && kx_vfs_mount_at(path) == nullptr) {
        kx_raise_OSError(KX_EINVAL);
    }
    const char *remainder = nullptr;
    fs_user_mount_t *vfs = filesystem_for_path(path, &remainder);
    if (vfs == nullptr) {
        kx_raise_OSError(KX_EINVAL);
    }
    filesystem_set_writable_by_usb(vfs, readonly);
    filesystem_set_concurrent_write_protection(vfs, !disable_concurrent_write_protection);
    blockdev_unlock(vfs);
}

void common_hal_storage_erase_filesystem(bool extended) {
    if (extended) {
        kx_raise_NotImplementedError_varg(KX_ERROR_TEXT("%q=%q"), KX_QSTR_extended, KX_QSTR_True);
    }
    // Nothing to disconnect on this port: the host sees the drive change at the reset.
    kx_hal_delay_ms(kEraseDelayMs);
    filesystem_init(false, true);
    safe_mode_on_next_reset(SAFE_MODE_NONE);
    reset_cpu();
}
