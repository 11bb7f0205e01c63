// The `array` module: the home of the `array` type (py/objarray.cpp).
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objmodule.h"

namespace {

const kx_rom_map_elem_t array_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_array)},
    {KX_ROM_QSTR(KX_QSTR_array), KX_ROM_PTR(&kx_type_array)},
};
KX_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_array, array_module_globals);
