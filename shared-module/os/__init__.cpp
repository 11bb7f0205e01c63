// The portable side of `os`: absolute paths and the directory operations over the mount table.
//
// The virtual root ("/" itself, or "" with no current mount) belongs to no volume. It lists,
// changes into and reports the volume mounted at "/", stats as a directory, and refuses to be
// made or removed.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared-bindings/os/__init__.h"
#include "supervisor/shared/background_callback.h"

namespace {

constexpr kx_int_t kModeDirectory = 0x4000;
constexpr kx_int_t kStatvfsNameMax = 96;

char *new_text(size_t len) {
    return static_cast<char *>(m_malloc_without_collect(len + 1));
}

// True when the path has a ".." component.
bool has_parent_component(const char *path) {
    // The search resumes one character after each hit, so a name that merely begins with dots
    // doesn't end it: in "/..a/../b" the first hit fails on 'a' and the second is followed by '/'.
    for (const char *p = std::strstr(path, "/.."); p != nullptr; p = std::strstr(p + 1, "/..")) {
        if (p[3] == '/' || p[3] == '\0') {
            return true;
        }
    }
    return false;
}

// Normalises an absolute path in place: "." components are dropped and ".." drops itself and
// the component before it, never going above "/". Other components, empty ones included, stay.
void normalise(char *path) {
    size_t out = 1;        // path[0] is the leading '/'
    size_t comp_start = 1; // where the component being copied starts in the output
    // Reading and writing share the buffer; out never passes in, so unread input isn't
    // overwritten. In "/a/b/../c", when the slash after ".." is read, comp_start is 5; the ".."
    // branch moves it and out back to 3, and the final "c" gives "/a/c".
    for (size_t in = 1;; ++in) {
        char c = path[in];
        if (c != '/' && c != '\0') {
            path[out++] = c;
            continue;
        }
        // A component is judged at the slash or terminator that ends it. A dropped one writes no
        // slash, since the slash before it is already in the output; so "/a/b/.." ends as "/a/",
        // trailing slash included.
        size_t comp_len = out - comp_start;
        const char *comp = path + comp_start;
        if (comp_len == 1 && comp[0] == '.') {
            out = comp_start;
        } else if (comp_len == 2 && comp[0] == '.' && comp[1] == '.') {
            out = comp_start;
            if (comp_start > 1) {
                // Back to the start of the previous component (after the slash before it).
                size_t prev = comp_start - 1;
                // An empty component counts as one here: in "/a//../b" the ".." removes just the
                // empty one, giving "/a/b".
                while (prev > 0 && path[prev - 1] != '/') {
                    --prev;
                }
                out = comp_start = prev;
            }
        } else if (c == '/') {
            path[out++] = '/';
            comp_start = out;
        }
        if (c == '\0') {
            path[out] = '\0';
            return;
        }
    }
}

// The remainder of a directory argument without its trailing slashes (a lone "/" stays).
kx_obj_t directory_arg(const char *remainder) {
    size_t len = std::strlen(remainder);
    // "lib//" becomes "lib". The limit of 1 keeps "/" whole and also leaves an empty remainder
    // alone.
    while (len > 1 && remainder[len - 1] == '/') {
        --len;
    }
    return kx_obj_new_str(remainder, len);
}

kx_vfs_mount_t *root_mount() {
    return kx_vfs_mount_at("/");
}

// Resolves an absolute path; the virtual root is answered by the "/" mount with path "/".
kx_vfs_mount_t *lookup_dir(const char *path, const char **remainder) {
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(common_hal_os_path_abspath(path), remainder);
    // With no volume at "/" this hands back root_mount's result as it is; common_hal_os_statvfs
    // reads KX_VFS_ROOT from here as that case.
    if (vfs == KX_VFS_ROOT) {
        *remainder = "/";
        return root_mount();
    }
    return vfs;
}

kx_obj_t call_with_path(const char *path, qstr method) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(common_hal_os_path_abspath(path), &remainder);
    kx_obj_t arg = kx_obj_new_str_from_cstr(remainder);
    return kx_vfs_proxy_call(vfs, method, 1, &arg);
}

} // namespace

const char *common_hal_os_path_abspath(const char *path) {
    const char *base = "";
    if (path[0] != '/') {
        if (KX_STATE_VM(cwd_path) == nullptr) {
            char *root = new_text(1);
            root[0] = '/';
            KX_STATE_VM(cwd_path) = root;
        }
        base = KX_STATE_VM(cwd_path);
    }
    size_t base_len = std::strlen(base);
    size_t path_len = std::strlen(path);
    // An absolute path leaves base empty, so nothing is put in front. A separator is needed only
    // after a base that doesn't already end in one: "/lib" and "a.py" take 4 + 1 + 4 characters,
    // while "/" and "a.py" take 1 + 0 + 4.
    bool slash = base_len > 0 && base[base_len - 1] != '/';
    char *full = new_text(base_len + slash + path_len);
    std::memcpy(full, base, base_len);
    if (slash) {
        full[base_len] = '/';
    }
    std::memcpy(full + base_len + slash, path, path_len + 1);
    if (has_parent_component(full)) {
        normalise(full);
    }
    return full;
}

// A null cwd_path means no directory has been set yet; it is reported as "/" without being filled
// in.
kx_obj_t common_hal_os_getcwd() {
    const char *cwd = KX_STATE_VM(cwd_path);
    return kx_obj_new_str_from_cstr(cwd != nullptr ? cwd : "/");
}

void common_hal_os_chdir(const char *path) {
    const char *absolute = common_hal_os_path_abspath(path);
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(absolute, &remainder);
    // The volume changes directory first, so a directory that doesn't exist changes nothing.
    if (vfs == KX_VFS_ROOT) {
        // A volume mounted at "/" is sent back to its own top directory too, so that it agrees
        // with the new current directory.
        kx_vfs_mount_t *root = root_mount();
        if (root != nullptr) {
            kx_obj_t arg = KX_OBJ_NEW_QSTR(KX_QSTRX_slash);
            kx_vfs_proxy_call(root, KX_QSTR_chdir, 1, &arg);
        }
    } else {
        kx_obj_t arg = directory_arg(remainder);
        kx_vfs_proxy_call(vfs, KX_QSTR_chdir, 1, &arg);
    }
    // cwd_path and vfs_cur describe the same place and must change together, after the volume call
    // that can raise. The heap buffer itself is kept, not a copy.
    KX_STATE_VM(cwd_path) = const_cast<char *>(absolute);
    KX_STATE_VM(vfs_cur) = vfs;
}

kx_obj_t common_hal_os_listdir(const char *path) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = lookup_dir(path, &remainder);
    // For KX_VFS_ROOT and KX_VFS_NONE there is no path to pass, so the remainder isn't read;
    // kx_vfs_proxy_call gets None and has to deal with those two values.
    kx_obj_t arg = vfs != KX_VFS_ROOT && vfs != KX_VFS_NONE ? directory_arg(remainder) : KX_OBJ_NONE;
    kx_obj_t iter = kx_getiter(kx_vfs_proxy_call(vfs, KX_QSTR_ilistdir, 1, &arg), nullptr);
    kx_obj_t names = kx_obj_new_list(0, nullptr);
    for (kx_obj_t entry; (entry = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        kx_obj_t *items = nullptr;
        size_t len = 0;
        kx_obj_get_array(entry, &len, &items);
        kx_obj_list_append(names, items[0]);
        // Background work runs after each entry so that a long listing doesn't hold it up.
        background_callback_run_all();
    }
    return names;
}

void common_hal_os_mkdir(const char *path) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(common_hal_os_path_abspath(path), &remainder);
    // A remainder of "/" is the mount point itself, which exists just as the virtual root does.
    // KX_VFS_NONE is tested before strcmp because remainder may still be null then.
    if (vfs == KX_VFS_ROOT || (vfs != KX_VFS_NONE && std::strcmp(remainder, "/") == 0)) {
        kx_raise_OSError(KX_EEXIST);
    }
    kx_obj_t arg = vfs != KX_VFS_NONE ? directory_arg(remainder) : KX_OBJ_NONE;
    kx_vfs_proxy_call(vfs, KX_QSTR_mkdir, 1, &arg);
}

void common_hal_os_remove(const char *path) {
    call_with_path(path, KX_QSTR_remove);
}

void common_hal_os_rmdir(const char *path) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(common_hal_os_path_abspath(path), &remainder);
    kx_obj_t arg = vfs != KX_VFS_ROOT && vfs != KX_VFS_NONE ? directory_arg(remainder) : KX_OBJ_NONE;
    kx_vfs_proxy_call(vfs, KX_QSTR_rmdir, 1, &arg);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    const char *old_remainder = nullptr;
    const char *new_remainder = nullptr;
    // Both paths go to the lookup as given, without common_hal_os_path_abspath, so ".." components
    // aren't resolved here.
    kx_vfs_mount_t *old_vfs = kx_vfs_lookup_path(old_path, &old_remainder);
    kx_vfs_mount_t *new_vfs = kx_vfs_lookup_path(new_path, &new_remainder);
    // A rename stays inside one volume: paths on different mounts give EPERM, and nothing is
    // copied across.
    if (old_vfs != new_vfs) {
        kx_raise_OSError(KX_EPERM);
    }
    kx_obj_t args[2] = {KX_OBJ_NONE, KX_OBJ_NONE};
    if (old_vfs != KX_VFS_ROOT && old_vfs != KX_VFS_NONE) {
        args[0] = kx_obj_new_str_from_cstr(old_remainder);
        args[1] = kx_obj_new_str_from_cstr(new_remainder);
    }
    kx_vfs_proxy_call(old_vfs, KX_QSTR_rename, 2, args);
}

kx_obj_t common_hal_os_stat(const char *path) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(common_hal_os_path_abspath(path), &remainder);
    // Answered here even when a volume is mounted at "/", because the lookup is kx_vfs_lookup_path
    // and not lookup_dir. Item 0 is the mode and the other nine are zero.
    if (vfs == KX_VFS_ROOT) {
        kx_obj_t items[10];
        items[0] = KX_OBJ_NEW_SMALL_INT(kModeDirectory);
        for (size_t i = 1; i < 10; ++i) {
            items[i] = KX_OBJ_NEW_SMALL_INT(0);
        }
        return kx_obj_new_tuple(10, items);
    }
    kx_obj_t arg = vfs != KX_VFS_NONE ? kx_obj_new_str_from_cstr(remainder) : KX_OBJ_NONE;
    return kx_vfs_proxy_call(vfs, KX_QSTR_stat, 1, &arg);
}

kx_obj_t common_hal_os_statvfs(const char *path) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = lookup_dir(path, &remainder);
    if (vfs == KX_VFS_ROOT) {
        // Nothing is mounted at "/": ten zeros, and the longest name.
        kx_obj_t items[10];
        // Items 0 to 8 are zero and item 9 is the name limit, 96.
        for (size_t i = 0; i < 9; ++i) {
            items[i] = KX_OBJ_NEW_SMALL_INT(0);
        }
        items[9] = KX_OBJ_NEW_SMALL_INT(kStatvfsNameMax);
        return kx_obj_new_tuple(10, items);
    }
    kx_obj_t arg = vfs != KX_VFS_NONE ? kx_obj_new_str_from_cstr(remainder) : KX_OBJ_NONE;
    return kx_vfs_proxy_call(vfs, KX_QSTR_statvfs, 1, &arg);
}

void common_hal_os_utime(const char *path, kx_obj_t times) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(common_hal_os_path_abspath(path), &remainder);
    kx_obj_t args[2] = {
        vfs != KX_VFS_ROOT && vfs != KX_VFS_NONE ? kx_obj_new_str_from_cstr(remainder) : KX_OBJ_NONE, times};
    kx_vfs_proxy_call(vfs, KX_QSTR_utime, 2, args);
}

void common_hal_os_sync() {
    for (kx_vfs_mount_t *m = KX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // Mounted objects of another type are passed over. For a FAT volume the sync request goes
        // straight to its block device.
        if (kx_obj_is_exact_type(m->obj, &kx_fat_vfs_type)) {
            kx_vfs_blockdev_ioctl(&KX_OBJ_TO_PTR<fs_user_mount_t>(m->obj)->blockdev, BDEV_IOCTL_SYNC, 0);
        }
    }
}
