// The I2CDisplayBus record: a display bus over I2C, each transfer prefixed by control bytes. It
// lives in the display-bus slot; `bus` is the I2C object in use (the slot's own copy,
// `inline_bus`, after a program run when the program's object was on its heap).
#pragma once

#include <cstdint>

#include "common-hal/busio/I2C.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"

struct i2cdisplaybus_i2cdisplaybus_obj_t {
    kx_obj_base_t base;
    busio_i2c_obj_t *bus;
    busio_i2c_obj_t inline_bus;
    digitalio_digitalinout_obj_t reset; // built in place; its type is None when there is none
    uint16_t address;
};
