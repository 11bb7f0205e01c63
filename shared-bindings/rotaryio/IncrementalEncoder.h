// `rotaryio.IncrementalEncoder`: counts the detents of a quadrature rotary encoder on two pins.
// The pins' edge interrupts do the counting; Python reads and sets the position.
#pragma once

#include "common-hal/rotaryio/IncrementalEncoder.h"
#include "py/obj.h"

extern const kx_obj_type_t rotaryio_incrementalencoder_type;

// Raises OSError (the operating system's error) when the pins can't be watched.
void common_hal_rotaryio_incrementalencoder_construct(rotaryio_incrementalencoder_obj_t *self,
                                                      const mcu_pin_obj_t *pin_a, const mcu_pin_obj_t *pin_b);
void common_hal_rotaryio_incrementalencoder_deinit(rotaryio_incrementalencoder_obj_t *self);
bool common_hal_rotaryio_incrementalencoder_deinited(rotaryio_incrementalencoder_obj_t *self);
kx_int_t common_hal_rotaryio_incrementalencoder_get_position(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_position(rotaryio_incrementalencoder_obj_t *self,
                                                         kx_int_t position);
kx_int_t common_hal_rotaryio_incrementalencoder_get_divisor(rotaryio_incrementalencoder_obj_t *self);
void common_hal_rotaryio_incrementalencoder_set_divisor(rotaryio_incrementalencoder_obj_t *self,
                                                        kx_int_t divisor);
