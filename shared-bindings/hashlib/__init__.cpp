// The `hashlib` module's Python side: new() and the module table.
#include "shared-bindings/hashlib/__init__.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/hashlib/Hash.h"

namespace {

// Creates hash objects for Python by name, optionally feeding them their first data. The arguments
// are parsed by this table, the native side starts the hash, and data given goes through the same
// update as Hash.update(), so new("sha256", b"abc") equals new("sha256") followed by
// update(b"abc").
const kx_arg_t new_args[] = {
    {KX_QSTR_name, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_data, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t hashlib_new(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(new_args)];
    kx_arg_parse_all(n_args, args, kw_args, new_args, vals);
    const char *name = kx_obj_str_get_str(vals[0].u_obj);
    auto *self = kx_obj_malloc(hashlib_hash_obj_t, &hashlib_hash_type);
    // The name must match exactly: "SHA256" in capitals is refused like any unknown name.
    if (!shared_module_hashlib_hash_construct(self, name)) {
        kx_raise_ValueError(KX_ERROR_TEXT("Unsupported hash algorithm"));
    }
    if (vals[1].u_obj != KX_OBJ_NONE) {
        kx_buffer_info_t bufinfo;
        kx_get_buffer(vals[1].u_obj, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
        shared_module_hashlib_hash_update(self, static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    }
    return KX_OBJ_FROM_PTR(self);
}
// The minimum of 0 positional arguments lets name be given by keyword; the required flag in
// new_args still catches a missing one.
KX_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 0, hashlib_new);

const kx_rom_map_elem_t hashlib_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_hashlib)},
    {KX_ROM_QSTR(KX_QSTR_new), KX_ROM_PTR(&hashlib_new_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_hashlib_globals, hashlib_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_hashlib, kx_module_hashlib_globals);
