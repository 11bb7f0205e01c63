// Pins as Python sees them (`microcontroller.Pin`), and the checks every hardware module makes
// on the pins it is given.
#pragma once

#include "common-hal/microcontroller/Pin.h"
#include "py/obj.h"
#include "py/qstr.h"

extern const kx_obj_type_t mcu_pin_type;

// The pin an object is; TypeError "<arg_name> must be of type Pin, not <type>" otherwise.
const mcu_pin_obj_t *validate_obj_is_pin(kx_obj_t obj, qstr arg_name);
// As validate_obj_is_pin, and the pin must be free.
const mcu_pin_obj_t *validate_obj_is_free_pin(kx_obj_t obj, qstr arg_name);
// None gives null.
const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(kx_obj_t obj, qstr arg_name);
// ValueError "<pin name> in use" when a pin is taken.
void assert_pin_free(const mcu_pin_obj_t *pin);
// The name a pin prints with: its first name in the board table, else its microcontroller name.
void mcu_pin_print_name(const kx_print_t *print, const mcu_pin_obj_t *pin);

bool common_hal_mcu_pin_is_free(const mcu_pin_obj_t *pin);
void common_hal_never_reset_pin(const mcu_pin_obj_t *pin);
void common_hal_reset_pin(const mcu_pin_obj_t *pin);
void claim_pin(const mcu_pin_obj_t *pin);
void reset_pin(const mcu_pin_obj_t *pin);
