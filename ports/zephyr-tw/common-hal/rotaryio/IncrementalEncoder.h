// A quadrature encoder on two GPIO pins, decoded in the pins' edge interrupts.
#pragma once

#include <cstdint>

#include <zephyr/drivers/gpio.h>

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"

struct rotaryio_incrementalencoder_obj_t;

// A GPIO callback record that knows its encoder (the record comes first, so the driver's
// pointer to it is a pointer to this).
struct rotaryio_encoder_callback_t {
    struct gpio_callback callback;
    rotaryio_incrementalencoder_obj_t *encoder;
};

// state, sub_count and position are written in interrupt context and read or written by the
// interpreter thread without a lock: each is one aligned store.
struct rotaryio_incrementalencoder_obj_t {
    kx_obj_base_t base;
    const mcu_pin_obj_t *pin_a; // null: deinitialised
    const mcu_pin_obj_t *pin_b;
    rotaryio_encoder_callback_t callback_a;
    rotaryio_encoder_callback_t callback_b;
    volatile uint8_t state;     // (A << 1) | B at the last edge
    volatile int8_t sub_count;  // quarter steps towards the next count
    int8_t divisor;             // quarter steps per count
    volatile kx_int_t position; // the count
};
