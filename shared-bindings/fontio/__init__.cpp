// The `fontio` module: fonts held in firmware and the glyph records fonts answer with.
#include "shared-bindings/fontio/__init__.h"

#include "py/objdict.h"
#include "shared-bindings/fontio/BuiltinFont.h"

namespace {

const kx_rom_map_elem_t fontio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_fontio)},
    {KX_ROM_QSTR(KX_QSTR_BuiltinFont), KX_ROM_PTR(&fontio_builtinfont_type)},
    {KX_ROM_QSTR(KX_QSTR_Glyph), KX_ROM_PTR(&fontio_glyph_type)},
};
KX_DEFINE_CONST_DICT(fontio_module_globals, fontio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_fontio, fontio_module_globals);
