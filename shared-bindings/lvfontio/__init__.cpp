// The `lvfontio` module: fonts read from files in the LVGL converter's binary layout.
#include "shared-bindings/lvfontio/__init__.h"

#include "py/objdict.h"
#include "shared-bindings/lvfontio/OnDiskFont.h"

namespace {

const kx_rom_map_elem_t lvfontio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_lvfontio)},
    {KX_ROM_QSTR(KX_QSTR_OnDiskFont), KX_ROM_PTR(&lvfontio_ondiskfont_type)},
};
KX_DEFINE_CONST_DICT(lvfontio_module_globals, lvfontio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_lvfontio, lvfontio_module_globals);
