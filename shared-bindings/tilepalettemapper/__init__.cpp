// The `tilepalettemapper` module: per-tile colour tables for tile grids.
#include "shared-bindings/tilepalettemapper/__init__.h"

#include "py/objdict.h"
#include "shared-bindings/tilepalettemapper/TilePaletteMapper.h"

namespace {

// Makes the one type of this module importable: the constant table pairs the module's name and the
// TilePaletteMapper type with their attributes, and becomes the globals of
// kx_module_tilepalettemapper.
const kx_rom_map_elem_t tilepalettemapper_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_tilepalettemapper)},
    {KX_ROM_QSTR(KX_QSTR_TilePaletteMapper), KX_ROM_PTR(&tilepalettemapper_tilepalettemapper_type)},
};
KX_DEFINE_CONST_DICT(tilepalettemapper_module_globals, tilepalettemapper_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_tilepalettemapper, tilepalettemapper_module_globals);
