// The `rainbowio` module's Python side.
#include "shared-bindings/rainbowio/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"

namespace {

// Converts a Python number to a float, passes it to the shared colour function and returns the
// packed colour as an int. A 0xRRGGBB value is at most 16777215, so it fits a small int and needs
// no heap object.
kx_obj_t rainbowio_colorwheel(kx_obj_t pos) {
    return KX_OBJ_NEW_SMALL_INT(
        static_cast<kx_int_t>(shared_module_rainbowio_colorwheel(kx_obj_get_float(pos))));
}
KX_DEFINE_CONST_FUN_OBJ_1(rainbowio_colorwheel_obj, rainbowio_colorwheel);

const kx_rom_map_elem_t rainbowio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_rainbowio)},
    {KX_ROM_QSTR(KX_QSTR_colorwheel), KX_ROM_PTR(&rainbowio_colorwheel_obj)},
};
KX_DEFINE_CONST_DICT(rainbowio_module_globals, rainbowio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_rainbowio, rainbowio_module_globals);
