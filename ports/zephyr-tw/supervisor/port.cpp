// The port's supervisor hooks on Zephyr: thread priority, stack bounds, time, idling and the
// 1 ms tick timer.
#include "supervisor/port.h"

#include <zephyr/drivers/retained_mem.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/reboot.h>

#include "supervisor/shared/tick.h"

namespace {

constexpr int kInterpreterPriority = 14; // the lowest preemptible level
constexpr uint32_t kMainNeeded = 1;      // event bit: the main thread has work
constexpr int64_t kTicksPerSecond = CONFIG_SYS_CLOCK_TICKS_PER_SEC;

struct k_timer tick_timer;
struct k_event main_needed;
k_timepoint_t next_timepoint = {-1};
const struct device *const kRetainedMem = DEVICE_DT_GET(DT_NODELABEL(retainedmem0));

void tick_expired(struct k_timer *timer) { supervisor_tick(); }

} // namespace

safe_mode_t port_init() {
    k_thread_priority_set(k_current_get(), kInterpreterPriority);
    k_timer_init(&tick_timer, tick_expired, nullptr);
    k_event_init(&main_needed);
    return SAFE_MODE_NONE;
}

void reset_port() {}
void port_boot_info() {}

void reset_cpu() {
    sys_reboot(SYS_REBOOT_COLD);
}

uint32_t *port_stack_get_top() {
    const k_thread_stack_info &info = k_current_get()->stack_info;
    return reinterpret_cast<uint32_t *>(info.start + info.size);
}

size_t port_stack_get_limit() { return k_current_get()->stack_info.size; }

// The saved word lives in the chip's watchdog scratch registers, which keep their value across
// a reset (not a power cycle). With it a reset during the first second after power-up boots
// into safe mode, and a failure that asks for safe mode gets it after the reset instead of
// looping through the same failure.
uint32_t port_get_saved_word() {
    uint32_t word = 0;
    if (retained_mem_read(kRetainedMem, 0, reinterpret_cast<uint8_t *>(&word), sizeof word) != 0) {
        return 0;
    }
    return word;
}

void port_set_saved_word(uint32_t word) {
    retained_mem_write(kRetainedMem, 0, reinterpret_cast<const uint8_t *>(&word), sizeof word);
}

bool port_boot_button_pressed() { return false; }

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    // Raw time in 1/32768 s; the supervisor's ticks are 32 of those.
    uint64_t raw = static_cast<uint64_t>(k_uptime_ticks()) * 32768 / kTicksPerSecond;
    if (subticks != nullptr) {
        *subticks = static_cast<uint8_t>(raw % 32);
    }
    return raw / 32;
}

void port_enable_tick() { k_timer_start(&tick_timer, K_TICKS(10), K_TICKS(10)); }
void port_disable_tick() { k_timer_stop(&tick_timer); }

void port_interrupt_after_ticks(uint32_t ticks) {
    k_timeout_t timeout = K_TICKS(static_cast<int64_t>(ticks) * kTicksPerSecond / 1024);
    k_timepoint_t timepoint = sys_timepoint_calc(timeout);
    if (sys_timepoint_cmp(timepoint, next_timepoint) < 0) {
        next_timepoint = timepoint;
    }
}

// The wake-up bit is consumed after the wait rather than cleared as it starts: a wake-up that
// arrives between the caller's last look at its work and this wait then ends the wait at once
// instead of being lost until the timeout.
void port_idle_until_interrupt() {
    k_event_wait(&main_needed, kMainNeeded, false, sys_timepoint_timeout(next_timepoint));
    k_event_clear(&main_needed, kMainNeeded);
    next_timepoint = k_timepoint_t{-1};
}

void port_wake_main_task() { k_event_post(&main_needed, kMainNeeded); }

void port_background_task() {}
void port_start_background_tick() {}
void port_finish_background_tick() {}
void port_background_tick() {}
