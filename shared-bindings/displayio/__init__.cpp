// The `displayio` module table: the tree types, the colour types, release_displays() and the
// supervisor's splash group.
#include "shared-bindings/displayio/__init__.h"

#include "py/objdict.h"
#include "py/objfun.h"
#include "shared-bindings/displayio/Bitmap.h"
#include "shared-bindings/displayio/ColorConverter.h"
#include "shared-bindings/displayio/Colorspace.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/displayio/OnDiskBitmap.h"
#include "shared-bindings/displayio/Palette.h"
#include "shared-bindings/displayio/TileGrid.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/display.h"

namespace {

// Publishes the displayio names to Python through one constant table. The types are defined in
// their own sources and only referred to here, while release_displays() is a thin wrapper that
// calls the native function and returns None.
kx_obj_t displayio_release_displays() {
    common_hal_displayio_release_displays();
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(displayio_release_displays_obj, displayio_release_displays);

// Each entry pairs an interned name with the address of a constant or global object, so the table
// needs no setup at run time. The last entry is an object instance, where the others are the
// module name, types and a function.
const kx_rom_map_elem_t displayio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_displayio)},
    {KX_ROM_QSTR(KX_QSTR_Bitmap), KX_ROM_PTR(&displayio_bitmap_type)},
    {KX_ROM_QSTR(KX_QSTR_ColorConverter), KX_ROM_PTR(&displayio_colorconverter_type)},
    {KX_ROM_QSTR(KX_QSTR_Colorspace), KX_ROM_PTR(&displayio_colorspace_type)},
    {KX_ROM_QSTR(KX_QSTR_Group), KX_ROM_PTR(&displayio_group_type)},
    {KX_ROM_QSTR(KX_QSTR_OnDiskBitmap), KX_ROM_PTR(&displayio_ondiskbitmap_type)},
    {KX_ROM_QSTR(KX_QSTR_Palette), KX_ROM_PTR(&displayio_palette_type)},
    {KX_ROM_QSTR(KX_QSTR_TileGrid), KX_ROM_PTR(&displayio_tilegrid_type)},
    {KX_ROM_QSTR(KX_QSTR_release_displays), KX_ROM_PTR(&displayio_release_displays_obj)},
    {KX_ROM_QSTR(KX_QSTR_TARNWELL_TERMINAL), KX_ROM_PTR(&tarnwell_splash)},
};

} // namespace

// Defined after the unnamed namespace closes, since inside it the name would have internal
// linkage.
KX_DEFINE_CONST_DICT(kx_module_displayio_globals, displayio_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_displayio, kx_module_displayio_globals);
