// `busio.I2C`: the board's I2C buses (board.I2C0(), ...); they can't be made on other pins.
#pragma once

#include "common-hal/busio/I2C.h"
#include "py/obj.h"

extern const kx_obj_type_t busio_i2c_type;
