// The processor on this port: the RP2350 at 150 MHz and 3.3 V, with no temperature reading; the
// unique id is the operating system's device id padded with zeros; the reset reason is not
// reported by this port.
#include "shared-bindings/microcontroller/Processor.h"

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/sys/printk.h>

#include <cstring>

uint32_t common_hal_mcu_processor_get_frequency() {
    return 150000000;
}
float common_hal_mcu_processor_get_temperature() {
    return 0.0f;
}
float common_hal_mcu_processor_get_voltage() {
    return 3.3f;
}

void common_hal_mcu_processor_get_uid(uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH]) {
    std::memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    ssize_t len = hwinfo_get_device_id(raw_id, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    if (len < 0) {
        printk("UID retrieval failed: %d\n", static_cast<int>(len));
        std::memset(raw_id, 0, COMMON_HAL_MCU_PROCESSOR_UID_LENGTH);
    } else if (static_cast<size_t>(len) < COMMON_HAL_MCU_PROCESSOR_UID_LENGTH) {
        printk("UID shorter %d than defined length %d\n", static_cast<int>(len),
               static_cast<int>(COMMON_HAL_MCU_PROCESSOR_UID_LENGTH));
    }
}

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason() {
    return RESET_REASON_UNKNOWN;
}
