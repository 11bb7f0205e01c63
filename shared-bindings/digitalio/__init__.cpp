// The `digitalio` module: DigitalInOut and its enumerations.
#include "py/objmodule.h"
#include "shared-bindings/digitalio/DigitalInOut.h"

namespace {

// Gathers the pin type and its three enumerations under the names Python code imports from
// `digitalio`. The table feeds a constant dictionary, which in turn is the module object's
// globals, so a new type needs an entry here.
const kx_rom_map_elem_t digitalio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_digitalio)},
    {KX_ROM_QSTR(KX_QSTR_DigitalInOut), KX_ROM_PTR(&digitalio_digitalinout_type)},
    {KX_ROM_QSTR(KX_QSTR_Direction), KX_ROM_PTR(&digitalio_direction_type)},
    {KX_ROM_QSTR(KX_QSTR_DriveMode), KX_ROM_PTR(&digitalio_drive_mode_type)},
    {KX_ROM_QSTR(KX_QSTR_Pull), KX_ROM_PTR(&digitalio_pull_type)},
};
KX_DEFINE_CONST_DICT(digitalio_module_globals, digitalio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_digitalio, digitalio_module_globals);
