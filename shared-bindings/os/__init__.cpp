// The `os` module's Python side: argument handling and the module table (the work is in
// shared-module/os and, for the random source, the port).
#include "shared-bindings/os/__init__.h"

#include <iterator>

#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "supervisor/shared/version.h"

namespace {

// ---------------------------------------------------------------------------------------------
// uname(): a constant tuple with the field names after its items (an attribute tuple's layout).

template <size_t N> constexpr kx_obj_str_t rom_str(const char (&text)[N]) {
    // N counts the terminating NUL, so "abc" has N = 4 and a length of 3. The object keeps a
    // pointer to the text and copies nothing, so the array passed in has to live as long as the
    // string object.
    return {{&kx_type_str}, 0, N - 1, reinterpret_cast<const uint8_t *>(text)};
}

// The release is the version up to its pre-release part ("10.3.0" of "10.3.0-alpha.3").
constexpr char full_version[] = TARNWELL_VERSION;
// Runs at compile time because its result sizes the array in release_chars_t. "10.3.0-alpha.3"
// stops at the hyphen and gives 6; a version without a hyphen is counted up to its NUL.
constexpr size_t release_length() {
    size_t n = 0;
    while (full_version[n] != '\0' && full_version[n] != '-') {
        ++n;
    }
    return n;
}
// Sized exactly, with one more character for the NUL: 7 for "10.3.0". A larger array would make
// rom_str, which goes by the array's size, report too long a string.
struct release_chars_t {
    char text[release_length() + 1];
};
constexpr release_chars_t make_release() {
    // The empty braces fill the array with zeros, which provides the terminator that the loop does
    // not copy.
    release_chars_t r{};
    for (size_t i = 0; i < release_length(); ++i) {
        r.text[i] = full_version[i];
    }
    return r;
}
// Kept as a namespace-scope constant because release_obj points into its text.
constexpr release_chars_t release_chars = make_release();

constexpr char sysname_text[] = TARNWELL_MCU_NAME;
constexpr char version_text[] = TARNWELL_VERSION " on " TARNWELL_BUILD_DATE;
constexpr char machine_text[] = TARNWELL_BOARD_NAME " with " TARNWELL_MCU_NAME;
const kx_obj_str_t sysname_obj = rom_str(sysname_text);
const kx_obj_str_t release_obj = rom_str(release_chars.text);
const kx_obj_str_t version_obj = rom_str(version_text);
const kx_obj_str_t machine_obj = rom_str(machine_text);

constexpr qstr uname_fields[] = {KX_QSTR_sysname, KX_QSTR_nodename, KX_QSTR_release, KX_QSTR_version,
                                 KX_QSTR_machine};

// Memory layout matters here: the runtime reads this as a tuple, so base, len and items have to
// come first and in this order, with the field names after the last item.
struct rom_uname_t {
    kx_obj_base_t base;
    size_t len;
    kx_rom_obj_t items[5];
    const qstr *fields;
};

// The len of 5 has to match both the items array and uname_fields, and the items have to be in the
// order of the names. The sysname string fills the first two places, so nodename reads the same as
// sysname.
const rom_uname_t uname_obj = {{&kx_type_tuple},
                               5,
                               {KX_ROM_PTR(&sysname_obj), KX_ROM_PTR(&sysname_obj), KX_ROM_PTR(&release_obj),
                                KX_ROM_PTR(&version_obj), KX_ROM_PTR(&machine_obj)},
                               uname_fields};

// Hands out the same constant object on every call, so nothing is allocated.
kx_obj_t os_uname() {
    return KX_OBJ_FROM_PTR(&uname_obj);
}
KX_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

// ---------------------------------------------------------------------------------------------
// The directory tree.

kx_obj_t os_chdir(kx_obj_t path) {
    common_hal_os_chdir(kx_vfs_path_str(path));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

kx_obj_t os_getcwd() {
    return common_hal_os_getcwd();
}
KX_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

// `default` may be given by position or by keyword; when left out it is None, so a missing key
// gives None instead of an exception.
const kx_arg_t getenv_args[] = {
    {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_default, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t os_getenv(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(getenv_args)];
    kx_arg_parse_all(n_args, args, kw_args, getenv_args, vals);
    // The key has to be a string, but the default is passed on unconverted and may be any object.
    return common_hal_os_getenv(kx_obj_str_get_str(vals[0].u_obj), vals[1].u_obj);
}
KX_DEFINE_CONST_FUN_OBJ_KW(os_getenv_obj, 1, os_getenv);

// The argument count tells a call without a path from one with it. Without one, the current
// directory's own path is listed.
kx_obj_t os_listdir(size_t n_args, const kx_obj_t *args) {
    if (n_args == 0) {
        return common_hal_os_listdir(kx_obj_str_get_str(common_hal_os_getcwd()));
    }
    return common_hal_os_listdir(kx_vfs_path_str(args[0]));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

kx_obj_t os_mkdir(kx_obj_t path) {
    common_hal_os_mkdir(kx_vfs_path_str(path));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

kx_obj_t os_remove(kx_obj_t path) {
    common_hal_os_remove(kx_vfs_path_str(path));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

kx_obj_t os_rename(kx_obj_t old_path, kx_obj_t new_path) {
    common_hal_os_rename(kx_vfs_path_str(old_path), kx_vfs_path_str(new_path));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

kx_obj_t os_rmdir(kx_obj_t path) {
    common_hal_os_rmdir(kx_vfs_path_str(path));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

kx_obj_t os_stat(kx_obj_t path) {
    return common_hal_os_stat(kx_vfs_path_str(path));
}
KX_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

kx_obj_t os_statvfs(kx_obj_t path) {
    return common_hal_os_statvfs(kx_vfs_path_str(path));
}
KX_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

// `times` is handed on as it came; its form is not checked here.
kx_obj_t os_utime(kx_obj_t path, kx_obj_t times) {
    common_hal_os_utime(kx_vfs_path_str(path), times);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

kx_obj_t os_sync() {
    common_hal_os_sync();
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

kx_obj_t os_urandom(kx_obj_t size_in) {
    // Negative sizes have to be refused before the cast to size_t, which would turn -1 into an
    // enormous allocation request. Zero is allowed.
    kx_int_t size = kx_arg_validate_int_min(kx_obj_get_int(size_in), 0, KX_QSTR_size);
    // The null data pointer asks for a bytes object of this size with no content copied in; the
    // random source fills it below.
    kx_obj_t result = kx_obj_new_str_copy(&kx_type_bytes, nullptr, static_cast<size_t>(size));
    auto *bytes = KX_OBJ_TO_PTR<kx_obj_str_t>(result);
    // Writing through the const_cast is acceptable only because no Python code has seen the new
    // object yet. Once returned, it has to be treated as immutable.
    if (!common_hal_os_urandom(const_cast<uint8_t *>(bytes->data), static_cast<size_t>(size))) {
        // Raising here drops the half-made object, so a caller never receives bytes that the
        // random source did not fill.
        kx_raise_NotImplementedError(KX_ERROR_TEXT("No hardware random available"));
    }
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// `remove` and `unlink` point to the same function object, so a change to os_remove changes both
// names. `sep` is a constant string and not a function.
const kx_rom_map_elem_t os_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_os)},
    {KX_ROM_QSTR(KX_QSTR_uname), KX_ROM_PTR(&os_uname_obj)},
    {KX_ROM_QSTR(KX_QSTR_chdir), KX_ROM_PTR(&os_chdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_getcwd), KX_ROM_PTR(&os_getcwd_obj)},
    {KX_ROM_QSTR(KX_QSTR_getenv), KX_ROM_PTR(&os_getenv_obj)},
    {KX_ROM_QSTR(KX_QSTR_listdir), KX_ROM_PTR(&os_listdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_mkdir), KX_ROM_PTR(&os_mkdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_remove), KX_ROM_PTR(&os_remove_obj)},
    {KX_ROM_QSTR(KX_QSTR_rename), KX_ROM_PTR(&os_rename_obj)},
    {KX_ROM_QSTR(KX_QSTR_rmdir), KX_ROM_PTR(&os_rmdir_obj)},
    {KX_ROM_QSTR(KX_QSTR_stat), KX_ROM_PTR(&os_stat_obj)},
    {KX_ROM_QSTR(KX_QSTR_statvfs), KX_ROM_PTR(&os_statvfs_obj)},
    {KX_ROM_QSTR(KX_QSTR_unlink), KX_ROM_PTR(&os_remove_obj)},
    {KX_ROM_QSTR(KX_QSTR_utime), KX_ROM_PTR(&os_utime_obj)},
    {KX_ROM_QSTR(KX_QSTR_sync), KX_ROM_PTR(&os_sync_obj)},
    {KX_ROM_QSTR(KX_QSTR_urandom), KX_ROM_PTR(&os_urandom_obj)},
    {KX_ROM_QSTR(KX_QSTR_sep), KX_ROM_QSTR(KX_QSTRX_slash)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_os_globals, os_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_os, kx_module_os_globals);
