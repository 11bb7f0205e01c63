// A pin on this port: a GPIO port device of the device tree and the pin's number on it.
#pragma once

#include <cstdint>

#include <zephyr/device.h>

#include "py/obj.h"

struct mcu_pin_obj_t {
    kx_obj_base_t base; // mcu_pin_type
    const struct device *port;
    uint8_t number;
};

// The RP2350's GPIO 0 to 29 on the port "gpio0", in order (microcontroller.pin.P_00 ... P_29).
constexpr int kMcuPinCount = 30;
extern const mcu_pin_obj_t mcu_pin_table[kMcuPinCount];
