// The `vectorio` module: filled circles, rectangles and polygons drawn straight into a display's
// refresh, without a bitmap, as members of displayio groups.
#include "shared-bindings/vectorio/__init__.h"

#include "py/objdict.h"
#include "shared-bindings/vectorio/Shapes.h"

namespace {

const kx_rom_map_elem_t vectorio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_vectorio)},
    {KX_ROM_QSTR(KX_QSTR_Circle), KX_ROM_PTR(&vectorio_circle_type)},
    {KX_ROM_QSTR(KX_QSTR_Polygon), KX_ROM_PTR(&vectorio_polygon_type)},
    {KX_ROM_QSTR(KX_QSTR_Rectangle), KX_ROM_PTR(&vectorio_rectangle_type)},
};
KX_DEFINE_CONST_DICT(vectorio_module_globals, vectorio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_vectorio, vectorio_module_globals);
