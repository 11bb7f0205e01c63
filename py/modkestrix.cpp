// The `kestrix` module: `const`, which marks a value the compiler may fold into the code and
// which at run time returns its argument unchanged.
#include "py/objfun.h"
#include "py/objmodule.h"

namespace {

KX_DEFINE_CONST_FUN_OBJ_1(kestrix_const_obj, kx_identity);

constexpr kx_rom_map_elem_t kestrix_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_kestrix)},
    {KX_ROM_QSTR(KX_QSTR_const), KX_ROM_PTR(&kestrix_const_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_module_kestrix_globals, kestrix_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_kestrix, kx_module_kestrix_globals);
