// Nesting interrupt masking on the operating system's interrupt lock. Every level takes the
// lock, so the count is only ever changed with interrupts masked (also from a context that
// could otherwise run beside the interpreter); the outermost key restores the state from before
// the first level. The outermost level also locks the scheduler, unless it runs in an
// interrupt. Enabling without a matching disable is a firmware fault and resets into safe mode.
#include "supervisor/shared/interrupts.h"

#include <zephyr/kernel.h>

#include "supervisor/shared/safe_mode.h"

namespace {
volatile uint32_t nesting_count = 0;
unsigned int outer_key = 0;
unsigned int inner_key = 0; // all inner levels see interrupts already masked
bool outer_locked_scheduler = false;
} // namespace

void common_hal_mcu_disable_interrupts() {
    unsigned int key = irq_lock();
    if (nesting_count == 0) {
        outer_key = key;
        outer_locked_scheduler = !k_is_in_isr();
        if (outer_locked_scheduler) {
            k_sched_lock();
        }
    } else {
        inner_key = key;
    }
    nesting_count = nesting_count + 1;
}

void common_hal_mcu_enable_interrupts() {
    if (nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    nesting_count = nesting_count - 1;
    if (nesting_count == 0) {
        if (outer_locked_scheduler) {
            k_sched_unlock();
        }
        irq_unlock(outer_key);
    } else {
        irq_unlock(inner_key);
    }
}
