// `quillfen_bus_device.i2c_device.I2CDevice`: one device on an I2C bus, at its address, with the
// bus locked for it by a `with` block.
#pragma once

#include <cstdint>

#include "py/obj.h"

struct quillfen_bus_device_i2cdevice_obj_t {
    kx_obj_base_t base;
    kx_obj_t i2c; // any object with the busio.I2C methods
    uint8_t device_address;
};

extern const kx_obj_type_t quillfen_bus_device_i2cdevice_type;

// Raises ValueError "No I2C device at address: 0x.." when probing finds nothing.
void common_hal_quillfen_bus_device_i2cdevice_construct(quillfen_bus_device_i2cdevice_obj_t *self,
                                                        kx_obj_t i2c, uint8_t device_address, bool probe);
void common_hal_quillfen_bus_device_i2cdevice_lock(quillfen_bus_device_i2cdevice_obj_t *self);
void common_hal_quillfen_bus_device_i2cdevice_unlock(quillfen_bus_device_i2cdevice_obj_t *self);
