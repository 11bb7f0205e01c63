// Supervisor time: 1024 ticks per second, each of 32 subticks, derived from the operating
// system's uptime; the periodic 1 ms tick that drives background work; delays.
#pragma once

#include <cstdint>

uint64_t supervisor_ticks_ms64();
uint32_t supervisor_ticks_ms32();
void supervisor_enable_tick();
void supervisor_disable_tick();
// Called in timer context every millisecond while the tick is enabled.
void supervisor_tick();
void kx_hal_delay_ms(uint32_t ms);
bool kx_hal_is_interrupted();
