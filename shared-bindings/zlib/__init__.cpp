// The `zlib` module's Python side: decompress's arguments and the module table.
#include "shared-bindings/zlib/__init__.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"

namespace {

// Turns the Python call into a pointer, a length and a wbits value for
// shared_module_zlib_decompress, whose result goes back unchanged. Leaving out wbits gives 0,
// which selects the zlib wrapper.
const kx_arg_t decompress_args[] = {
    {KX_QSTR_data, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_wbits, KX_ARG_INT, {.u_int = 0}},
};

kx_obj_t zlib_decompress(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(decompress_args)];
    kx_arg_parse_all(n_args, args, kw_args, decompress_args, vals);
    kx_buffer_info_t bufinfo;
    // Raises for an object without a readable buffer, so the lines below can use bufinfo
    // unchecked. The bytes are read in place, without a copy made here.
    kx_get_buffer(vals[0].u_obj, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    return shared_module_zlib_decompress(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len,
                                         vals[1].u_int);
}
KX_DEFINE_CONST_FUN_OBJ_KW(zlib_decompress_obj, 0, zlib_decompress);

const kx_rom_map_elem_t zlib_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_zlib)},
    {KX_ROM_QSTR(KX_QSTR_decompress), KX_ROM_PTR(&zlib_decompress_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_zlib_globals, zlib_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_zlib, kx_module_zlib_globals);
