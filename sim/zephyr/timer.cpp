// Kernel timers. One host thread plays the system timer interrupt: it sleeps (as a kernel
// waiter, so virtual time can jump to the next expiry) until the earliest running timer is due
// and calls its expiry function in interrupt context.
#include "sim_kernel.h"

#include <zephyr/kernel.h>

#include <thread>

using sim::Kernel;
using sim::kNever;
using sim::kNsPerTick;

namespace {

// Singly linked through next_active, newest start first, so finding the earliest timer means
// walking the whole list.
k_timer *active_timers = nullptr; // running timers, under the kernel lock
// The timer thread sleeps until this differs from the value it read with the earliest deadline, so
// a timer started or stopped meanwhile makes it work out its sleep afresh.
uint64_t timer_generation = 0;    // bumped whenever the set of running timers changes
bool timer_thread_started = false;

// Walks the links rather than the nodes, so removing the head needs no special case. A timer that
// is not in the list is left untouched, which lets k_timer_start call this unconditionally.
void unlink_locked(k_timer *timer) {
    for (k_timer **p = &active_timers; *p; p = &(*p)->next_active) {
        if (*p == timer) {
            *p = timer->next_active;
            timer->next_active = nullptr;
            return;
        }
    }
}

int64_t earliest_deadline_locked() {
    int64_t earliest = kNever;
    for (k_timer *t = active_timers; t; t = t->next_active) {
        // kNever is -1 and would compare as earlier than any real deadline, hence the separate
        // test.
        if (earliest == kNever || t->deadline < earliest) {
            earliest = t->deadline;
        }
    }
    return earliest;
}

[[noreturn]] void timer_thread() {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    for (;;) {
        uint64_t generation = timer_generation;
        int64_t due = earliest_deadline_locked();
        // Deadlines are kept in ticks but the kernel waits in nanoseconds: tick 17 becomes
        // 1,700,000 ns.
        int64_t due_ns = due == kNever ? kNever : due * kNsPerTick;
        k.wait_until(lock, due_ns, [&] { return timer_generation != generation; });
        int64_t now_ticks = k.now_ns_locked() / kNsPerTick;
        for (k_timer *t = active_timers; t;) {
            // Saved first because unlink_locked clears next_active.
            k_timer *next = t->next_active;
            if (t->deadline <= now_ticks) {
                ++t->status;
                if (t->period > 0) {
                    t->deadline += t->period;
                    if (t->deadline <= now_ticks) {
                        // With period 10, deadline 100 and now 125, the next step of 110 is
                        // already past, so the deadline becomes 135 and status has grown by one
                        // only.
                        t->deadline = now_ticks + t->period; // missed periods collapse into one
                    }
                } else {
                    t->deadline = kNever;
                    unlink_locked(t);
                }
                k_timer_expiry_t fn = t->expiry_fn;
                if (fn) {
                    ++timer_generation;
                    // The expiry function runs unlocked because it may call timer functions, which
                    // take this same non-recursive lock.
                    lock.unlock();
                    sim::run_in_isr([&] { fn(t); });
                    lock.lock();
                    break; // the list may have changed: rescan from the top
                }
            }
            t = next;
        }
    }
}

void ensure_timer_thread_locked() {
    if (!timer_thread_started) {
        timer_thread_started = true;
        Kernel::get().spawn_locked(timer_thread).detach();
    }
}

} // namespace

// The timer must not be running: clearing next_active on a listed timer would cut off those behind
// it.
extern "C" void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
    timer->period = 0;
    timer->deadline = kNever;
    timer->status = 0;
    timer->user_data = nullptr;
    timer->next_active = nullptr;
}

extern "C" void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    // A restarted timer leaves the list first; linking it twice would turn the list into a loop.
    unlink_locked(timer);
    if (duration.ticks == K_TICKS_FOREVER) {
        timer->deadline = kNever;
        return;
    }
    int64_t now_ticks = k.now_ns_locked() / kNsPerTick;
    timer->period = period.ticks == K_TICKS_FOREVER ? 0 : period.ticks;
    // Zero or negative durations are due at once. At 1,250,000 ns the current tick is 12, so a
    // duration of 5 gives deadline 17.
    timer->deadline = now_ticks + (duration.ticks > 0 ? duration.ticks : 0);
    timer->status = 0;
    timer->next_active = active_timers;
    active_timers = timer;
    ++timer_generation;
    ensure_timer_thread_locked();
    // The new generation makes the thread's condition true, and this wakes it to look.
    k.notify_locked();
}

extern "C" void k_timer_stop(struct k_timer *timer) {
    k_timer_stop_t stop_fn = nullptr;
    {
        Kernel &k = Kernel::get();
        std::lock_guard<std::mutex> guard(k.mutex());
        // A one-shot timer that has expired also has kNever here, so its stop function is not
        // called.
        if (timer->deadline == kNever) {
            return;
        }
        unlink_locked(timer);
        timer->deadline = kNever;
        ++timer_generation;
        stop_fn = timer->stop_fn;
        k.notify_locked();
    }
    // Called after the lock is released, so the stop function may itself use timer functions.
    if (stop_fn) {
        stop_fn(timer);
    }
}

// Reading also clears, so each expiry is reported once.
extern "C" uint32_t k_timer_status_get(struct k_timer *timer) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    uint32_t status = timer->status;
    timer->status = 0;
    return status;
}

extern "C" int64_t k_timer_remaining_ticks(const struct k_timer *timer) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    if (timer->deadline == kNever) {
        return 0;
    }
    int64_t remaining = timer->deadline - k.now_ns_locked() / kNsPerTick;
    // A deadline already passed but not yet handled by the timer thread counts as 0.
    return remaining > 0 ? remaining : 0;
}
