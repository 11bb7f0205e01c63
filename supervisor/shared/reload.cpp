// Auto-reload and reload requests. The USB storage thread triggers, suspends and resumes;
// the main thread polls. Each of the three words is written as one volatile store.
#include "supervisor/shared/supervisor.h"

#include "py/scheduler.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {
constexpr uint32_t kReloadDelayMs = 750;

volatile bool autoreload_enabled = false;
// A bit set of reasons, not a counter: suspending twice for one reason is undone by a single
// resume, and reloads stay held back until the last bit is cleared.
volatile uint32_t autoreload_suspended = 0;
// Millisecond time of the latest trigger; 0 means that none is pending.
volatile uint32_t last_autoreload_trigger = 0;
volatile supervisor_run_reason_t _run_reason = RUN_REASON_STARTUP;
} // namespace

supervisor_run_reason_t supervisor_get_run_reason() { return _run_reason; }
void supervisor_set_run_reason(supervisor_run_reason_t reason) { _run_reason = reason; }

void reload_initiate(supervisor_run_reason_t run_reason) {
    // The reason is stored before the main task is woken, so it is in place when that task acts on
    // the reload.
    supervisor_set_run_reason(run_reason);
    kx_sched_reload();
    port_wake_main_task();
}

void autoreload_enable() {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable() { autoreload_enabled = false; }
bool autoreload_is_enabled() { return autoreload_enabled; }
void autoreload_suspend(uint32_t suspend_reason) { autoreload_suspended = autoreload_suspended | suspend_reason; }
void autoreload_resume(uint32_t suspend_reason) { autoreload_suspended = autoreload_suspended & ~suspend_reason; }

// The first trigger requests the reload; later ones only move the time, so a burst keeps
// restarting the delay. Triggers that come while disabled or suspended are dropped, not kept for
// later.
void autoreload_trigger() {
    if (!autoreload_enabled || autoreload_suspended != 0) {
        return;
    }
    uint32_t previous = last_autoreload_trigger;
    uint32_t now = supervisor_ticks_ms32();
    // Millisecond 0 is stored as 1, since 0 would read as no trigger.
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (previous == 0) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready() {
    uint32_t trigger = last_autoreload_trigger;
    if (trigger == 0 || autoreload_suspended != 0) {
        return false;
    }
    uint32_t now = supervisor_ticks_ms32();
    uint32_t elapsed = now >= trigger ? now - trigger : now - trigger - 1;
    return elapsed > kReloadDelayMs;
}

uint32_t autoreload_ms_until_ready() {
    uint32_t trigger = last_autoreload_trigger;
    if (trigger == 0 || autoreload_suspended != 0) {
        return UINT32_MAX;
    }
    uint32_t now = supervisor_ticks_ms32();
    uint32_t elapsed = now >= trigger ? now - trigger : now - trigger - 1;
    // Ready means strictly more than 750 ms, hence the + 1: 750 elapsed gives 1, 751 gives 0.
    return elapsed > kReloadDelayMs ? 0 : kReloadDelayMs + 1 - elapsed;
}

bool autoreload_pending() { return last_autoreload_trigger != 0; }
void autoreload_reset() { last_autoreload_trigger = 0; }
