// Timepoints: relative timeouts turned into absolute deadlines on the uptime clock and back.
// Shared by the simulator's kernel and the emulated board's (sim/qemu), which each provide
// k_uptime_ticks.
#include <zephyr/kernel.h>

extern "C" k_timepoint_t sys_timepoint_calc(k_timeout_t timeout) {
    if (timeout.ticks == K_TICKS_FOREVER) {
        return k_timepoint_t{-1};
    }
    return k_timepoint_t{k_uptime_ticks() + timeout.ticks};
}

extern "C" k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint) {
    if (timepoint.tick < 0) {
        return K_FOREVER;
    }
    int64_t remaining = timepoint.tick - k_uptime_ticks();
    return K_TICKS(remaining < 0 ? 0 : remaining);
}

extern "C" int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b) {
    if (a.tick == b.tick) {
        return 0;
    }
    if (a.tick < 0) {
        return 1;
    }
    if (b.tick < 0) {
        return -1;
    }
    return a.tick < b.tick ? -1 : 1;
}
