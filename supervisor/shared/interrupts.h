// Nesting interrupt masking for the supervisor and the hardware modules.
#pragma once

void common_hal_mcu_disable_interrupts();
void common_hal_mcu_enable_interrupts();
