// The virtual filesystem: one tree of paths rooted at "/" over the mounted filesystem objects.
//
// The mount table is a singly linked list headed by kx_state_ctx.vm.vfs_mount_table; new mounts
// go to its head, so the internal drive (mounted first, at "/") is always last. A path is
// resolved to the first entry whose mount point covers it, plus the remainder below that mount
// point, which the filesystem object receives. Two results are not mounts: the virtual root
// (KX_VFS_ROOT, the path "" or "/") and "no mount covers this path" (KX_VFS_NONE). Operations
// on the virtual root fail with EPERM, operations under no mount with ENODEV.
//
// Relative paths are resolved in kx_state_ctx.vm.vfs_cur, the mount of the current directory,
// and passed on unchanged: the filesystem object keeps its own current directory. With no
// current mount they are searched for in the table like absolute ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/reader.h"
#include "supervisor/shared/filesystem.h"

struct kx_vfs_mount_t {
    const char *str; // the mount point: absolute, no trailing slash, "/" for the root
    size_t len;      // its length in bytes
    kx_obj_t obj;    // the filesystem object
    kx_vfs_mount_t *next;
};

// The lookup results that are not mounts.
#define KX_VFS_ROOT (static_cast<kx_vfs_mount_t *>(nullptr))
#define KX_VFS_NONE (reinterpret_cast<kx_vfs_mount_t *>(1))

// What a filesystem type puts in its protocol slot (name KX_QSTR_protocol_vfs) to answer the
// import system without building Python objects.
struct kx_vfs_proto_t {
    uint16_t name;
    kx_import_stat_t (*import_stat)(kx_obj_t self, const char *path);
};

// The mount covering path (or KX_VFS_ROOT / KX_VFS_NONE); *path_out is the remainder, pointing
// into path or at a constant "/".
kx_vfs_mount_t *kx_vfs_lookup_path(const char *path, const char **path_out);
// Calls the method of the mount's object with the arguments (at most two); the root and none
// raise as above.
kx_obj_t kx_vfs_proxy_call(kx_vfs_mount_t *vfs, qstr method, size_t n_args, const kx_obj_t *args);
// A path argument (str or bytes) as a zero-terminated string. A NUL inside it would cut the path
// short where the filesystem sees it, so it is ValueError "embedded null byte".
const char *kx_vfs_path_str(kx_obj_t path);
// The remainder of a lookup as a str, or as bytes when the path given was bytes.
kx_obj_t kx_vfs_path_obj(kx_obj_t given, const char *remainder);

// open(file, mode='r', buffering=-1, encoding=None)
kx_obj_t kx_vfs_open(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_builtin_open_obj);

// Puts a mount at the head of the table.
void kx_vfs_link_mount(kx_vfs_mount_t *mount);
// The entry mounted exactly at the absolute path, or null.
kx_vfs_mount_t *kx_vfs_mount_at(const char *path);
// Unmounts by mount-point string (the exact mount point) or by filesystem object, calling the
// object's umount(); OSError(EINVAL) when nothing is mounted so.
void kx_vfs_umount(kx_obj_t mnt);
// The supervisor's clean-up after a program run: unmounts every mount whose record lives on the
// garbage-collected heap (never raising) and makes the last remaining mount the current one.
void kx_vfs_unmount_heap_mounts();
bool kx_vfs_mount_table_has_volumes();

// A byte reader over a file on the mounted volumes, opened in mode "rb" (OSError when it can't
// be opened or read); the lexer's source of program and module files.
void kx_reader_new_file(kx_reader_t *reader, qstr filename);
