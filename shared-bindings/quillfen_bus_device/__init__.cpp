// The `quillfen_bus_device` package and its two modules, i2c_device and spi_device.
#include "py/objmodule.h"
#include "shared-bindings/quillfen_bus_device/i2c_device/I2CDevice.h"
#include "shared-bindings/quillfen_bus_device/spi_device/SPIDevice.h"

namespace {

// Builds a package made of tables alone, with no functions of its own. Two inner modules each
// publish one device type, and the outer module publishes those two under their short names. The
// inner modules' own names carry the package's name as a prefix.
const kx_rom_map_elem_t i2c_device_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTRX_quillfen_bus_device_dot_i2c_device)},
    {KX_ROM_QSTR(KX_QSTR_I2CDevice), KX_ROM_PTR(&quillfen_bus_device_i2cdevice_type)},
};
KX_DEFINE_CONST_DICT(i2c_device_module_globals, i2c_device_module_globals_table);

const kx_rom_map_elem_t spi_device_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTRX_quillfen_bus_device_dot_spi_device)},
    {KX_ROM_QSTR(KX_QSTR_SPIDevice), KX_ROM_PTR(&quillfen_bus_device_spidevice_type)},
};
KX_DEFINE_CONST_DICT(spi_device_module_globals, spi_device_module_globals_table);

} // namespace

// The unnamed namespace is closed around these definitions and opened again afterwards, keeping
// the module objects outside it while the tables stay private. They come before the package table,
// which takes their addresses.
KX_DEFINE_CONST_MODULE(kx_module_quillfen_bus_device_i2c_device, i2c_device_module_globals);
KX_DEFINE_CONST_MODULE(kx_module_quillfen_bus_device_spi_device, spi_device_module_globals);

namespace {

const kx_rom_map_elem_t quillfen_bus_device_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_quillfen_bus_device)},
    {KX_ROM_QSTR(KX_QSTR_i2c_device), KX_ROM_PTR(&kx_module_quillfen_bus_device_i2c_device)},
    {KX_ROM_QSTR(KX_QSTR_spi_device), KX_ROM_PTR(&kx_module_quillfen_bus_device_spi_device)},
};
KX_DEFINE_CONST_DICT(quillfen_bus_device_module_globals, quillfen_bus_device_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_quillfen_bus_device, quillfen_bus_device_module_globals);
