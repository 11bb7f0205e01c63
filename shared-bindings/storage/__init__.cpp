// The `storage` module's Python side: argument handling and the module table.
#include "shared-bindings/storage/__init__.h"

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"

namespace {

// Parses the arguments of the storage functions and passes them on to the common_hal layer, which
// does the mounting, remounting and erasing. Path arguments take the same route each time, through
// kx_vfs_path_str and then common_hal_os_path_abspath, so mount, umount, remount and getmount all
// hand over paths in the same form. The functions keep no state here. The two USB drive functions
// do no work and raise instead.
const kx_arg_t mount_args[] = {
    {KX_QSTR_filesystem, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_mount_path, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_readonly, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
};

kx_obj_t storage_mount(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(mount_args)];
    kx_arg_parse_all(n_args, args, kw_args, mount_args, vals);
    // Only a VfsFat object is accepted, so a block device such as an SD card has to be wrapped in
    // one before it can be mounted.
    kx_obj_t vfs = kx_arg_validate_type(vals[0].u_obj, &kx_fat_vfs_type, KX_QSTR_filesystem);
    // The path is made absolute so that the later functions, which convert theirs in the same way,
    // can name the same mount.
    const char *path = common_hal_os_path_abspath(kx_vfs_path_str(vals[1].u_obj));
    common_hal_storage_mount(vfs, path, vals[2].u_bool);
    return KX_OBJ_NONE;
}
// The minimum of 0 positional arguments lets filesystem and mount_path be given by keyword.
// Leaving either out is caught by the argument parser, through KX_ARG_REQUIRED.
KX_DEFINE_CONST_FUN_OBJ_KW(storage_mount_obj, 0, storage_mount);

// Takes either a mount path or the mounted filesystem. A string is treated as a path, and any
// other object goes on unchecked to the object version.
kx_obj_t storage_umount(kx_obj_t mount) {
    if (kx_obj_is_str(mount)) {
        common_hal_storage_umount_path(common_hal_os_path_abspath(kx_vfs_path_str(mount)));
    } else {
        common_hal_storage_umount_object(mount);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(storage_umount_obj, storage_umount);

// Unlike in mount, readonly may be given by position here. Only the write protection switch must
// be named, and both are false by default.
const kx_arg_t remount_args[] = {
    {KX_QSTR_mount_path, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_readonly, KX_ARG_BOOL, {.u_bool = false}},
    {KX_QSTR_disable_concurrent_write_protection, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
};

kx_obj_t storage_remount(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(remount_args)];
    kx_arg_parse_all(n_args, args, kw_args, remount_args, vals);
    const char *path = common_hal_os_path_abspath(kx_vfs_path_str(vals[0].u_obj));
    // The flags are passed in table order, so vals[1] is readonly and vals[2] turns off the
    // protection against concurrent writes.
    common_hal_storage_remount(path, vals[1].u_bool, vals[2].u_bool);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(storage_remount_obj, 0, storage_remount);

kx_obj_t storage_getmount(kx_obj_t mount_path) {
    // Returns the common_hal result directly, so what Python receives for a path is decided there.
    return common_hal_storage_getmount(common_hal_os_path_abspath(kx_vfs_path_str(mount_path)));
}
KX_DEFINE_CONST_FUN_OBJ_1(storage_getmount_obj, storage_getmount);

// `extended` is taken as an object with a default of None rather than as a bool.
const kx_arg_t erase_args[] = {
    {KX_QSTR_extended, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t storage_erase_filesystem(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(erase_args)];
    kx_arg_parse_all(n_args, args, kw_args, erase_args, vals);
    // The truth test makes None, the default, the same as False, and any true object the same as
    // True.
    common_hal_storage_erase_filesystem(kx_obj_is_true(vals[0].u_obj));
}
KX_DEFINE_CONST_FUN_OBJ_KW(storage_erase_filesystem_obj, 0, storage_erase_filesystem);

// Serves both disable_usb_drive and enable_usb_drive, and raises RuntimeError on each call without
// looking at the USB state.
kx_obj_t storage_change_usb_drive() {
    kx_raise_RuntimeError(KX_ERROR_TEXT("Cannot change USB devices now"));
}
// Two function objects wrap the one function, giving each Python name its own entry in the module
// table.
KX_DEFINE_CONST_FUN_OBJ_0(storage_disable_usb_drive_obj, storage_change_usb_drive);
KX_DEFINE_CONST_FUN_OBJ_0(storage_enable_usb_drive_obj, storage_change_usb_drive);

// The VfsFat entry is the same type object that mount checks its filesystem argument against, so
// instances made from this name pass that check.
const kx_rom_map_elem_t storage_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_storage)},
    {KX_ROM_QSTR(KX_QSTR_mount), KX_ROM_PTR(&storage_mount_obj)},
    {KX_ROM_QSTR(KX_QSTR_umount), KX_ROM_PTR(&storage_umount_obj)},
    {KX_ROM_QSTR(KX_QSTR_remount), KX_ROM_PTR(&storage_remount_obj)},
    {KX_ROM_QSTR(KX_QSTR_getmount), KX_ROM_PTR(&storage_getmount_obj)},
    {KX_ROM_QSTR(KX_QSTR_erase_filesystem), KX_ROM_PTR(&storage_erase_filesystem_obj)},
    {KX_ROM_QSTR(KX_QSTR_disable_usb_drive), KX_ROM_PTR(&storage_disable_usb_drive_obj)},
    {KX_ROM_QSTR(KX_QSTR_enable_usb_drive), KX_ROM_PTR(&storage_enable_usb_drive_obj)},
    {KX_ROM_QSTR(KX_QSTR_VfsFat), KX_ROM_PTR(&kx_fat_vfs_type)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_storage_globals, storage_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_storage, kx_module_storage_globals);
