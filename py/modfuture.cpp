// The `__future__` module: the features this implementation always has.
#include "py/objmodule.h"

namespace {

constexpr kx_rom_map_elem_t future_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR___future__)},
    {KX_ROM_QSTR(KX_QSTR_annotations), KX_ROM_IMMEDIATE(KX_OBJ_TRUE)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module___future___globals, future_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module___future__, kx_module___future___globals);
