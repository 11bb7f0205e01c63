// The mount table, path resolution, calls into the mounted filesystem objects, the built-in
// `open`, the import system's stat and the run loop's clean-up of user mounts (see vfs.h).
#include "extmod/vfs.h"

#include <cstring>
#include <iterator>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// The bit tested in the first item of a stat() result to tell a directory from a file.
constexpr kx_int_t kStatModeDirectory = 0x4000;

// Searches the table for a path whose leading slash (if any) is already dropped; `whole` is the
// path as given, which the "/" mount receives.
kx_vfs_mount_t *search_mounts(const char *path, const char *whole, const char **path_out) {
    if (*path == '\0') {
        *path_out = whole;
        return KX_VFS_ROOT;
    }
    for (kx_vfs_mount_t *m = KX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // A mount point of length 1 is "/", which covers every path, so the search ends here and
        // entries behind it are never reached. It gets the path as given, not a remainder.
        if (m->len == 1) {
            *path_out = whole;
            return m;
        }
        size_t n = m->len - 1; // the mount point without its leading slash
        // A match proves path has at least n bytes before its end, which makes reading path[n]
        // below valid. The byte there must end a path component: for "/sd" n is 2, so "sd/a.txt"
        // gives "/a.txt", "sd" gives "/", and "sdcard" goes on to the next entry.
        if (std::strncmp(path, m->str + 1, n) != 0) {
            continue;
        }
        if (path[n] == '/') {
            *path_out = path + n;
            return m;
        }
        if (path[n] == '\0') {
            *path_out = "/";
            return m;
        }
    }
    return KX_VFS_NONE;
}

bool is_heap_mount(const kx_vfs_mount_t *m) {
    // What counts is where the mount record itself lives, not its filesystem object.
    return gc_ptr_on_heap(m);
}

// Calls the object's umount(), letting nothing escape.
void call_umount_protected(kx_obj_t obj) {
    nlr_buf_t nlr;
    // A raise in the lookup or the call returns here with a nonzero value and the exception is
    // dropped. An object without umount is skipped.
    if (nlr_push(&nlr) == 0) {
        kx_obj_t dest[2];
        kx_load_method_maybe(obj, KX_QSTR_umount, dest);
        if (dest[0] != KX_OBJ_NULL) {
            kx_call_method_n_kw(0, 0, dest);
        }
        nlr_pop();
    }
}

// Unlinks m from the table; the current mount falls back to the root when it was m.
void unlink_mount(kx_vfs_mount_t *m) {
    // Walking the links rather than the records lets the head be removed like any other entry. The
    // record's own fields stay intact, so callers can still use its obj afterwards.
    for (kx_vfs_mount_t **link = &KX_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        if (*link == m) {
            *link = m->next;
            break;
        }
    }
    if (KX_STATE_VM(vfs_cur) == m) {
        KX_STATE_VM(vfs_cur) = KX_VFS_ROOT;
    }
}

const kx_arg_t open_args[] = {
    {KX_QSTR_file, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_mode, KX_ARG_OBJ, {.u_obj = KX_OBJ_NEW_QSTR(KX_QSTR_r)}},
    {KX_QSTR_buffering, KX_ARG_INT, {.u_int = -1}},
    {KX_QSTR_encoding, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
};
enum { ARG_file, ARG_mode };

} // namespace

kx_vfs_mount_t *kx_vfs_lookup_path(const char *path, const char **path_out) {
    if (*path == '/') {
        return search_mounts(path + 1, path, path_out);
    }
    // The current mount takes a relative path without a table search, even when the path starts
    // with another mount's name.
    if (KX_STATE_VM(vfs_cur) != KX_VFS_ROOT) {
        *path_out = path;
        return KX_STATE_VM(vfs_cur);
    }
    return search_mounts(path, path, path_out);
}

kx_obj_t kx_vfs_proxy_call(kx_vfs_mount_t *vfs, qstr method, size_t n_args, const kx_obj_t *args) {
    // Both special results must be turned away before vfs->obj is read, since neither points to a
    // record.
    if (vfs == KX_VFS_NONE) {
        kx_raise_OSError(KX_ENODEV);
    }
    if (vfs == KX_VFS_ROOT) {
        kx_raise_OSError(KX_EPERM);
    }
    constexpr size_t kMaxArgs = 2;
    kx_obj_t call[2 + kMaxArgs];
    // The method and its self fill the first two slots, so the arguments start at index 2.
    kx_load_method(vfs->obj, method, call);
    for (size_t i = 0; i < n_args && i < kMaxArgs; ++i) {
        call[2 + i] = args[i];
    }
    return kx_call_method_n_kw(n_args < kMaxArgs ? n_args : kMaxArgs, 0, call);
}

const char *kx_vfs_path_str(kx_obj_t path) {
    size_t len;
    const auto *data = reinterpret_cast<const char *>(kx_obj_str_get_data(path, &len));
    if (std::memchr(data, '\0', len) != nullptr) {
        kx_raise_ValueError(KX_ERROR_TEXT("embedded null byte"));
    }
    // The pointer leads into the path object's own data, with no copy made here, so the caller
    // must keep that object reachable while using it.
    return data;
}

kx_obj_t kx_vfs_path_obj(kx_obj_t given, const char *remainder) {
    const kx_obj_type_t *type = kx_obj_is_str(given) ? &kx_type_str : &kx_type_bytes;
    return kx_obj_new_str_of_type(type, reinterpret_cast<const uint8_t *>(remainder), std::strlen(remainder));
}

kx_obj_t kx_vfs_open(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(open_args)];
    kx_arg_parse_all(n_args, args, kw_args, open_args, vals);
    kx_obj_t file = vals[ARG_file].u_obj;
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(kx_vfs_path_str(file), &remainder);
    kx_obj_t call_args[2] = {KX_OBJ_NULL, vals[ARG_mode].u_obj};
    // For KX_VFS_NONE the remainder is still null and can't be made into a string. The empty first
    // argument is harmless because the proxy call raises before it reads the arguments.
    if (vfs != KX_VFS_ROOT && vfs != KX_VFS_NONE) {
        call_args[0] = kx_vfs_path_obj(file, remainder);
    }
    return kx_vfs_proxy_call(vfs, KX_QSTR_open, 2, call_args);
}
KX_DEFINE_CONST_FUN_OBJ_KW(kx_builtin_open_obj, 1, kx_vfs_open);

namespace {

// A filesystem object that is not one of ours answers through stat(); any failure means
// "absent". The protected region has a function of its own, whose only values live across the
// non-local return's save point are its arguments, never changed afterwards.
__attribute__((noinline)) kx_import_stat_t import_stat_by_method(kx_vfs_mount_t *const vfs,
                                                                 const char *const remainder) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return KX_IMPORT_STAT_NO_EXIST;
    }
    kx_obj_t arg = kx_obj_new_str_from_cstr(remainder);
    kx_obj_t stat = kx_vfs_proxy_call(vfs, KX_QSTR_stat, 1, &arg);
    kx_obj_t *items = nullptr;
    // A result that isn't a sequence of exactly 10 items raises inside the protected region, and
    // so also counts as absent.
    kx_obj_get_array_fixed_n(stat, 10, &items);
    const kx_import_stat_t result =
        (kx_obj_get_int(items[0]) & kStatModeDirectory) ? KX_IMPORT_STAT_DIR : KX_IMPORT_STAT_FILE;
    // The save point must be dropped before the frame goes away, or a later raise would jump into
    // a dead frame.
    nlr_pop();
    return result;
}

} // namespace

kx_import_stat_t kx_vfs_import_stat(const char *path) {
    const char *remainder = nullptr;
    kx_vfs_mount_t *vfs = kx_vfs_lookup_path(path, &remainder);
    // Unlike the proxy call, the import system gets an answer here instead of an OSError.
    if (vfs == KX_VFS_ROOT || vfs == KX_VFS_NONE) {
        return KX_IMPORT_STAT_NO_EXIST;
    }
    const auto *proto = static_cast<const kx_vfs_proto_t *>(kx_proto_get(KX_QSTR_protocol_vfs, vfs->obj));
    if (proto != nullptr) {
        return proto->import_stat(vfs->obj, remainder);
    }
    return import_stat_by_method(vfs, remainder);
}

void kx_vfs_link_mount(kx_vfs_mount_t *mount) {
    // The table links the caller's record itself, so it must outlive its time in the list.
    // Duplicates aren't checked: a second mount at the same point hides the first until it is
    // unmounted.
    mount->next = KX_STATE_VM(vfs_mount_table);
    KX_STATE_VM(vfs_mount_table) = mount;
}

kx_vfs_mount_t *kx_vfs_mount_at(const char *path) {
    size_t len = std::strlen(path);
    for (kx_vfs_mount_t *m = KX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // The lengths are compared first, so "/sd/" doesn't find "/sd", nor is a prefix enough.
        if (m->len == len && std::memcmp(m->str, path, len) == 0) {
            return m;
        }
    }
    return nullptr;
}

void kx_vfs_umount(kx_obj_t mnt) {
    kx_vfs_mount_t *found = nullptr;
    if (kx_obj_is_str(mnt)) {
        found = kx_vfs_mount_at(kx_obj_str_get_str(mnt));
    } else {
        for (kx_vfs_mount_t *m = KX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
            if (m->obj == mnt) {
                found = m;
                break;
            }
        }
    }
    if (found == nullptr) {
        kx_raise_OSError(KX_EINVAL);
    }
    // Unlinking comes first, so the mount is gone from the table even when the object's umount()
    // raises.
    unlink_mount(found);
    kx_obj_t dest[2];
    kx_load_method(found->obj, KX_QSTR_umount, dest);
    kx_call_method_n_kw(0, 0, dest);
}

void kx_vfs_unmount_heap_mounts() {
    bool again = true;
    while (again) {
        again = false;
        for (kx_vfs_mount_t *m = KX_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
            if (is_heap_mount(m)) {
                unlink_mount(m);
                call_umount_protected(m->obj);
                // umount() may run code that changes the table, so m->next can't be relied on and
                // the scan starts again from the head. Having unlinked m first, the next pass
                // won't meet it again.
                again = true;
                break;
            }
        }
    }
    // With an empty table this stays null, which is KX_VFS_ROOT. The current mount is reset even
    // when nothing was unmounted.
    kx_vfs_mount_t *last = KX_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    KX_STATE_VM(vfs_cur) = last;
}

bool kx_vfs_mount_table_has_volumes() {
    return KX_STATE_VM(vfs_mount_table) != nullptr;
}
