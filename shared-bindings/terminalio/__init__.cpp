// The `terminalio` module: the terminal engine behind the on-screen console (Terminal) and the
// console's built-in font (FONT).
#include "shared-bindings/terminalio/__init__.h"

#include "py/objdict.h"
#include "shared-bindings/fontio/BuiltinFont.h"
#include "shared-bindings/terminalio/Terminal.h"

namespace {

const kx_rom_map_elem_t terminalio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_terminalio)},
    {KX_ROM_QSTR(KX_QSTR_Terminal), KX_ROM_PTR(&terminalio_terminal_type)},
    {KX_ROM_QSTR(KX_QSTR_FONT), KX_ROM_PTR(&supervisor_terminal_font)},
};
KX_DEFINE_CONST_DICT(terminalio_module_globals, terminalio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_terminalio, terminalio_module_globals);
