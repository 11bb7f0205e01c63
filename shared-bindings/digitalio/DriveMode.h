// `digitalio.DriveMode`: PUSH_PULL, OPEN_DRAIN.
#pragma once

#include "py/obj.h"

// Gives C++ code numbers for drive modes, and a function to their Python members.
enum digitalio_drive_mode_t {
    DRIVE_MODE_PUSH_PULL = 0,
    DRIVE_MODE_OPEN_DRAIN = 1,
};

extern const kx_obj_type_t digitalio_drive_mode_type;
kx_obj_t digitalio_drive_mode_obj(digitalio_drive_mode_t mode);
