// The `io` module: the filesystem's `open` and the two in-memory stream types.
#include "extmod/vfs.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstringio.h"

namespace {

const kx_rom_map_elem_t io_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_io)},
    {KX_ROM_QSTR(KX_QSTR_open), KX_ROM_PTR(&kx_builtin_open_obj)},
    {KX_ROM_QSTR(KX_QSTR_StringIO), KX_ROM_PTR(&kx_type_stringio)},
    {KX_ROM_QSTR(KX_QSTR_BytesIO), KX_ROM_PTR(&kx_type_bytesio)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_io_globals, io_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_io, kx_module_io_globals);
