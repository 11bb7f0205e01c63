// The `sdcardio` module: SD cards in SPI mode.
#include "py/objmodule.h"
#include "shared-bindings/sdcardio/SDCard.h"

namespace {

const kx_rom_map_elem_t sdcardio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_sdcardio)},
    {KX_ROM_QSTR(KX_QSTR_SDCard), KX_ROM_PTR(&sdcardio_sdcard_type)},
};
KX_DEFINE_CONST_DICT(sdcardio_module_globals, sdcardio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_sdcardio, sdcardio_module_globals);
