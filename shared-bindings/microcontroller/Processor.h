// The processor (`microcontroller.cpu`, type `microcontroller.Processor`): its clock, unique id,
// temperature, voltage and why it last reset.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Sets the contract between the port, which supplies the readings through free functions, and the
// Python type built on them, whose object holds no state.
enum mcu_reset_reason_t : uint8_t {
    RESET_REASON_POWER_ON = 0,
    RESET_REASON_BROWNOUT = 1,
    RESET_REASON_SOFTWARE = 2,
    RESET_REASON_DEEP_SLEEP_ALARM = 3,
    RESET_REASON_RESET_PIN = 4,
    RESET_REASON_WATCHDOG = 5,
    RESET_REASON_UNKNOWN = 6,
    RESET_REASON_RESCUE_DEBUG = 7,
};

constexpr size_t COMMON_HAL_MCU_PROCESSOR_UID_LENGTH = 32;

struct mcu_processor_obj_t {
    kx_obj_base_t base;
};
extern const kx_obj_type_t mcu_processor_type;
extern const mcu_processor_obj_t common_hal_mcu_processor_obj;

uint32_t common_hal_mcu_processor_get_frequency();
float common_hal_mcu_processor_get_temperature();
float common_hal_mcu_processor_get_voltage();
// The caller supplies room for all 32 bytes; the array size in the parameter is not enforced by
// the language.
void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]);
mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason();
