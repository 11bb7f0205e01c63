// The `rotaryio` module: rotary encoders.
#include "py/objmodule.h"
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

namespace {

// Publishes the IncrementalEncoder type under the module's name. The table holds no functions, so
// everything the module does starts from constructing that type.
const kx_rom_map_elem_t rotaryio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_rotaryio)},
    {KX_ROM_QSTR(KX_QSTR_IncrementalEncoder), KX_ROM_PTR(&rotaryio_incrementalencoder_type)},
};
KX_DEFINE_CONST_DICT(rotaryio_module_globals, rotaryio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_rotaryio, rotaryio_module_globals);
