// `digitalio.Direction`: INPUT, OUTPUT.
#pragma once

#include "py/obj.h"

// Gives C++ code numbers for pin directions, and a function to their Python members.
enum digitalio_direction_t {
    DIRECTION_INPUT = 0,
    DIRECTION_OUTPUT = 1,
};

extern const kx_obj_type_t digitalio_direction_type;
kx_obj_t digitalio_direction_obj(digitalio_direction_t direction);
