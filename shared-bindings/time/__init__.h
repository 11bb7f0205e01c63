// The `time` module: monotonic clocks and sleeping on the supervisor's time base, and calendar
// conversion for dates from 2000 on. The board has no real-time clock, so the wall-clock
// functions raise.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"
#include "shared/timeutils/timeutils.h"

KX_DECLARE_CONST_MODULE(kx_module_time);

// time.struct_time, a named tuple of nine fields.
extern const kx_obj_type_t *const kx_type_time_struct_time;
// A struct_time of a calendar moment, with tm_isdst -1.
kx_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm);

// Milliseconds since power-up.
uint64_t common_hal_time_monotonic_ms();
// Nanoseconds since power-up, at the resolution of the supervisor's subticks (1/32768 s).
uint64_t common_hal_time_monotonic_ns();
// Sleeps with background work running; a pending Ctrl-C ends the sleep early.
void common_hal_time_delay_ms(uint32_t ms);
