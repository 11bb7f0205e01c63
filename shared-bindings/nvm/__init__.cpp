// The `nvm` module: the type of `microcontroller.nvm`.
#include "py/objmodule.h"
#include "shared-bindings/nvm/ByteArray.h"

namespace {

// Publishes the ByteArray type to Python; the type defines no make_new, so programs can name it
// but not create instances with it.
const kx_rom_map_elem_t nvm_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_nvm)},
    {KX_ROM_QSTR(KX_QSTR_ByteArray), KX_ROM_PTR(&nvm_bytearray_type)},
};
KX_DEFINE_CONST_DICT(nvm_module_globals, nvm_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_nvm, nvm_module_globals);
