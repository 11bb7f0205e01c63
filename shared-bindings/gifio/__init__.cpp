// The `gifio` module's table.
#include "shared-bindings/gifio/__init__.h"

#include "py/objdict.h"
#include "shared-bindings/gifio/GifWriter.h"

namespace {

// Makes GifWriter reachable from Python: the table of names becomes a constant dictionary, and
// that dictionary becomes the module declared in the header.
const kx_rom_map_elem_t gifio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_gifio)},
    {KX_ROM_QSTR(KX_QSTR_GifWriter), KX_ROM_PTR(&gifio_gifwriter_type)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_gifio_globals, gifio_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_gifio, kx_module_gifio_globals);
