// The clocks of the `time` module, on the supervisor's ticks (1024 per second, 32 subticks each).
#include "shared-bindings/time/__init__.h"

#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

uint64_t common_hal_time_monotonic_ms() {
    return supervisor_ticks_ms64();
}

uint64_t common_hal_time_monotonic_ns() {
    uint8_t subticks = 0;
    const uint64_t ticks = port_get_raw_ticks(&subticks);
    // One tick is 976562.5 ns and one subtick about 30518 ns.
    return ticks * 976562 + ticks / 2 + static_cast<uint64_t>(subticks) * 30518;
}

void common_hal_time_delay_ms(uint32_t ms) {
    kx_hal_delay_ms(ms);
}
