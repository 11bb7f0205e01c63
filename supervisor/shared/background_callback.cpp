// The background-callback queue: a doubly linked FIFO touched only with interrupts masked. A
// record is queued exactly when its prev link is set or it is the head.
#include "supervisor/shared/background_callback.h"

#include "py/gc.h"
#include "supervisor/port.h"
#include "supervisor/shared/interrupts.h"

namespace {
background_callback_t *volatile callback_head = nullptr;
background_callback_t *volatile callback_tail = nullptr;
// While nonzero, background_callback_run_all runs no callbacks; it sets this itself, so a callback
// that calls it again does not nest.
volatile int background_prevention_count = 0;
} // namespace

void background_callback_add_core(background_callback_t *cb) {
    common_hal_mcu_disable_interrupts();
    // The head has no prev link, so it needs its own test. A record already queued keeps its
    // place, and the main task is not woken again.
    if (cb->prev != nullptr || callback_head == cb) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    }
    if (callback_head == nullptr) {
        callback_head = cb;
    }
    callback_tail = cb;
    common_hal_mcu_enable_interrupts();
    port_wake_main_task();
}

// The fields are written even if the record is already queued, so it then runs once, with the
// newest function and data.
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    cb->fun = fun;
    cb->data = data;
    background_callback_add_core(cb);
}

bool background_callback_pending() { return callback_head != nullptr; }

void background_callback_run_all() {
    // Runs on every call, even when the queue is empty or callbacks are held back.
    port_background_task();
    if (callback_head == nullptr) {
        return;
    }
    common_hal_mcu_disable_interrupts();
    if (background_prevention_count != 0) {
        common_hal_mcu_enable_interrupts();
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    // The whole list is detached, so records added by callbacks form a new queue that waits for
    // the next call. A callback that requeues itself therefore cannot keep this loop going
    // forever.
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        // Links are cleared and the function and data copied before interrupts return, because
        // from then on the record may be queued again and its fields overwritten.
        cb->next = nullptr;
        cb->prev = nullptr;
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        common_hal_mcu_enable_interrupts();
        if (fun != nullptr) {
            fun(data);
        }
        common_hal_mcu_disable_interrupts();
        cb = next;
    }
    background_prevention_count = background_prevention_count - 1;
    common_hal_mcu_enable_interrupts();
}

// Keeps only records for which both the record and its data lie outside the garbage-collected
// heap, in their old order. From A, B, C with B on the heap, A and C remain, linked to each other.
void background_callback_reset() {
    common_hal_mcu_disable_interrupts();
    background_callback_t *kept_head = nullptr;
    background_callback_t *kept_tail = nullptr;
    for (background_callback_t *cb = callback_head; cb != nullptr;) {
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        if (!gc_ptr_on_heap(cb) && !gc_ptr_on_heap(cb->data)) {
            cb->prev = kept_tail;
            if (kept_tail != nullptr) {
                kept_tail->next = cb;
            } else {
                kept_head = cb;
            }
            kept_tail = cb;
        }
        cb = next;
    }
    callback_head = kept_head;
    callback_tail = kept_tail;
    background_prevention_count = 0;
    common_hal_mcu_enable_interrupts();
}

// Reports the data of queued records to the collector, so an object that only the queue refers to
// survives until its callback runs.
void background_callback_gc_collect() {
    for (background_callback_t *cb = callback_head; cb != nullptr; cb = cb->next) {
        gc_collect_ptr(cb->data);
    }
}
