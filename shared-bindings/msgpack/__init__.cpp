// The `msgpack` module's Python side: pack, unpack and the module table.
#include "shared-bindings/msgpack/__init__.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"

namespace {

// None, or something of a type named function, closure or bound_method; otherwise
// ValueError "<what> is not a function".
kx_obj_t function_or_null(kx_obj_t fn, kx_rom_error_text_t not_a_function) {
    // None becomes the null that the shared module's functions take as "no callback".
    if (fn == KX_OBJ_NONE) {
        return KX_OBJ_NULL;
    }
    // Compares the type's name instead of its address, so different function types that share the
    // name `function` all pass. An object that is merely callable, such as a class, does not.
    const qstr name = static_cast<qstr>(kx_obj_get_type(fn)->name);
    if (name != KX_QSTR_function && name != KX_QSTR_closure && name != KX_QSTR_bound_method) {
        kx_raise_ValueError(not_a_function);
    }
    return fn;
}

// The order of the entries fixes the indexes into vals below: 0 is obj, 1 stream, 2 default.
// Moving an entry means changing msgpack_pack too.
const kx_arg_t pack_args[] = {
    {KX_QSTR_obj, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_stream, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_default, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t msgpack_pack(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(pack_args)];
    kx_arg_parse_all(n_args, args, kw_args, pack_args, vals);
    // Checked ahead of packing, so a wrong `default` raises before anything has been written to
    // the stream.
    const kx_obj_t default_fn = function_or_null(vals[2].u_obj, KX_ERROR_TEXT("default is not a function"));
    shared_module_msgpack_pack(vals[0].u_obj, vals[1].u_obj, default_fn);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 2, msgpack_pack);

const kx_arg_t unpack_args[] = {
    {KX_QSTR_stream, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_ext_hook, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_use_list, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = true}},
};

// Indexes into vals follow unpack_args: stream, ext_hook, use_list. The hook is checked before the
// stream is read, so a wrong one consumes no input. With no keywords given, the hook is null and
// arrays come back as lists.
kx_obj_t msgpack_unpack(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(unpack_args)];
    kx_arg_parse_all(n_args, args, kw_args, unpack_args, vals);
    const kx_obj_t ext_hook = function_or_null(vals[1].u_obj, KX_ERROR_TEXT("ext_hook is not a function"));
    return shared_module_msgpack_unpack(vals[0].u_obj, ext_hook, vals[2].u_bool);
}
KX_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 1, msgpack_unpack);

const kx_rom_map_elem_t msgpack_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_msgpack)},
    {KX_ROM_QSTR(KX_QSTR_ExtType), KX_ROM_PTR(&mod_msgpack_exttype_type)},
    {KX_ROM_QSTR(KX_QSTR_pack), KX_ROM_PTR(&msgpack_pack_obj)},
    {KX_ROM_QSTR(KX_QSTR_unpack), KX_ROM_PTR(&msgpack_unpack_obj)},
};
KX_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_msgpack, msgpack_module_globals);
