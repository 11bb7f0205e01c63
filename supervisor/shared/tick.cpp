// Supervisor ticks and delays.
#include "supervisor/shared/tick.h"

#include "py/state.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/interrupts.h"

namespace {
// Balances enable and disable calls, so the port's tick runs while at least one user still needs
// it. Changed only with interrupts disabled.
volatile uint32_t tick_enable_count = 0;
background_callback_t tick_callback;
volatile uint64_t last_finished_tick = 0;

void supervisor_background_tick(void *unused) {
    port_start_background_tick();
    displayio_background();
    filesystem_background();
    port_background_tick();
    last_finished_tick = port_get_raw_ticks(nullptr);
    port_finish_background_tick();
}

// Packs the 32 subticks into the low five bits: tick 3, subtick 7 gives 3 * 32 + 7 = 103.
uint64_t subticks_now() {
    uint8_t subticks = 0;
    uint64_t ticks = port_get_raw_ticks(&subticks);
    return (ticks << 5) | subticks;
}
} // namespace

uint64_t supervisor_ticks_ms64() {
    // Multiplying first keeps the fraction: 1536 ticks give 1500 ms.
    return port_get_raw_ticks(nullptr) * 1000 / 1024;
}
uint32_t supervisor_ticks_ms32() {
    // Wraps to 0 after about 49.7 days.
    return static_cast<uint32_t>(supervisor_ticks_ms64());
}

void supervisor_tick() {
    filesystem_tick();
    // Timer context only queues the longer work; supervisor_background_tick does it when callbacks
    // run.
    background_callback_add(&tick_callback, supervisor_background_tick, nullptr);
}

void supervisor_enable_tick() {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count == 0) {
        port_enable_tick();
    }
    tick_enable_count = tick_enable_count + 1;
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick() {
    common_hal_mcu_disable_interrupts();
    // A surplus disable leaves the count at 0 instead of wrapping it.
    if (tick_enable_count > 0) {
        tick_enable_count = tick_enable_count - 1;
    }
    if (tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

bool kx_hal_is_interrupted() {
    return KX_STATE_THREAD(kx_pending_exception) != KX_OBJ_NULL;
}

void kx_hal_delay_ms(uint32_t ms) {
    // At least ms: the count of subticks (1/32768 s) rounded up, and one more for the part of
    // the current subtick that has already gone by.
    uint64_t target = subticks_now() + (static_cast<uint64_t>(ms) * 32768 + 999) / 1000 + 1;
    // Signed, so overshooting the target reads as negative, not as a huge wait.
    auto remaining = [&] { return static_cast<int64_t>(target - subticks_now()); };
    while (remaining() > 0 && !kx_hal_is_interrupted()) {
        background_callback_run_all();
        // A callback may have set the exception; checking again avoids sleeping on it.
        if (kx_hal_is_interrupted()) {
            break;
        }
        int64_t left = remaining();
        // The alarm takes whole ticks, so a shorter rest is polled. For 1 ms the target is 34
        // subticks away: about one tick asleep, then polling.
        if (left >= 32) {
            port_interrupt_after_ticks(static_cast<uint32_t>(left / 32));
            port_idle_until_interrupt();
        }
    }
}
