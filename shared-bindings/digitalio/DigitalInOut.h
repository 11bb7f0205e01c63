// `digitalio.DigitalInOut`: one pin as a digital input or output.
#pragma once

#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "shared-bindings/digitalio/Direction.h"
#include "shared-bindings/digitalio/DriveMode.h"
#include "shared-bindings/digitalio/Pull.h"
#include "shared-bindings/microcontroller/Pin.h"

extern const kx_obj_type_t digitalio_digitalinout_type;

// What an operation on the pin came to.
enum digitalinout_result_t {
    DIGITALINOUT_OK = 0,
    DIGITALINOUT_PIN_BUSY = 1,
    DIGITALINOUT_INVALID_PULL = 2,
};

digitalinout_result_t common_hal_digitalio_digitalinout_construct(digitalio_digitalinout_obj_t *self,
                                                                  const mcu_pin_obj_t *pin);
void common_hal_digitalio_digitalinout_deinit(digitalio_digitalinout_obj_t *self);
bool common_hal_digitalio_digitalinout_deinited(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_input(digitalio_digitalinout_obj_t *self,
                                                                        digitalio_pull_t pull);
digitalinout_result_t common_hal_digitalio_digitalinout_switch_to_output(digitalio_digitalinout_obj_t *self,
                                                                         bool value,
                                                                         digitalio_drive_mode_t drive_mode);
digitalio_direction_t common_hal_digitalio_digitalinout_get_direction(digitalio_digitalinout_obj_t *self);
void common_hal_digitalio_digitalinout_set_value(digitalio_digitalinout_obj_t *self, bool value);
bool common_hal_digitalio_digitalinout_get_value(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_drive_mode(digitalio_digitalinout_obj_t *self,
                                                                       digitalio_drive_mode_t drive_mode);
digitalio_drive_mode_t common_hal_digitalio_digitalinout_get_drive_mode(digitalio_digitalinout_obj_t *self);
digitalinout_result_t common_hal_digitalio_digitalinout_set_pull(digitalio_digitalinout_obj_t *self,
                                                                 digitalio_pull_t pull);
digitalio_pull_t common_hal_digitalio_digitalinout_get_pull(digitalio_digitalinout_obj_t *self);

// Raises the deinitialised ValueError for an object after deinit().
void digitalinout_check_for_deinit(digitalio_digitalinout_obj_t *self);
// Raises the ValueError for a result other than DIGITALINOUT_OK.
void digitalinout_raise_for_result(digitalinout_result_t result);
// The pin a display bus drives as a DigitalInOut of its own (in the supervisor heap when
// `use_port_allocation`, to outlive the program); null for None when `allow_none`. TypeError
// for anything but a Pin, ValueError "<DigitalInOut> init failed" when it can't be set up.
digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(kx_obj_t pin_or_none, qstr arg_name,
                                                             bool allow_none, bool use_port_allocation,
                                                             bool *out_owns_pin);
