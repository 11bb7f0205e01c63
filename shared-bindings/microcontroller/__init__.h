// The `microcontroller` module: the processor, pins by their chip names, interrupt masking,
// delays and what the next reset does.
#pragma once

#include <cstdint>

#include "py/objdict.h"
#include "py/objmodule.h"
#include "shared-bindings/microcontroller/RunMode.h"

// `microcontroller.pin`: P_00 ... P_29.
extern const kx_obj_dict_t mcu_pin_globals;
extern const kx_obj_module_t mcu_pin_module;

// Waits at least `us` microseconds without yielding.
void common_hal_mcu_delay_us(uint32_t us);
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode);
// Flushes the filesystem and reboots.
[[noreturn]] void common_hal_mcu_reset();
