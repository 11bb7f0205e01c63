// A digital pin on a Zephyr GPIO port.
#pragma once

#include <cstdint>

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

struct digitalio_digitalinout_obj_t {
    kx_obj_base_t base;
    const mcu_pin_obj_t *pin; // null after deinit
    uint8_t direction;        // digitalio_direction_t
    bool value;               // the last value set
    uint8_t drive_mode;       // digitalio_drive_mode_t
    uint8_t pull;             // digitalio_pull_t
};
