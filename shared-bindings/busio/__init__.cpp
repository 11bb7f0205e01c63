// The `busio` module: the bus types.
#include "py/objmodule.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/busio/UART.h"

namespace {

// Maps the names Python code looks up in `busio` to the type objects declared in the included
// headers; the table becomes a constant dictionary, and the dictionary becomes the module object.
const kx_rom_map_elem_t busio_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_busio)},
    {KX_ROM_QSTR(KX_QSTR_I2C), KX_ROM_PTR(&busio_i2c_type)},
    {KX_ROM_QSTR(KX_QSTR_SPI), KX_ROM_PTR(&busio_spi_type)},
    {KX_ROM_QSTR(KX_QSTR_UART), KX_ROM_PTR(&busio_uart_type)},
};
KX_DEFINE_CONST_DICT(busio_module_globals, busio_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_busio, busio_module_globals);
