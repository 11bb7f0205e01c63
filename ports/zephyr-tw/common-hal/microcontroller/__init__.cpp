// The `microcontroller` functions on this port.
#include "shared-bindings/microcontroller/__init__.h"

#include <zephyr/kernel.h>

#include "supervisor/port.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"

void common_hal_mcu_delay_us(uint32_t us) {
    k_busy_wait(us);
}

// Only safe mode needs arranging: the other run modes are what a start-up does anyway on this
// board (it has no UF2 bootloader to enter).
void common_hal_mcu_on_next_reset(mcu_runmode_t runmode) {
    if (runmode == RUNMODE_SAFE_MODE) {
        safe_mode_on_next_reset(SAFE_MODE_PROGRAMMATIC);
    }
}

void common_hal_mcu_reset() {
    filesystem_flush();
    reset_cpu();
}
