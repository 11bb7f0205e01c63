// The processor on this port: the unique id is the operating system's device id padded with
// zeros; the reset reason is not reported by this port.
#include "shared-bindings/microcontroller/Processor.h"

#include <zephyr/drivers/hwinfo.h>
#include <zephyr/sys/printk.h>

#include <cstring>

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

mcu_reset_reason_t common_hal_mcu_processor_get_reset_reason() { return RESET_REASON_UNKNOWN; }
