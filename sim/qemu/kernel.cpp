// The kernel on the emulated board: the clock, the interpreter thread's record, interrupt
// masking, waiting, and the kernel objects the firmware uses (mutex, semaphore, message queue,
// event, timer, poll signal).
//
// There is one thread, so nothing is ever scheduled: a wait checks its condition with
// interrupts masked and, while it is not met, sleeps the processor (WFI) until an interrupt is
// pending, then lets the handler run and looks again. Everything a wait can wait for is changed
// by an interrupt handler (a received byte, an expired timer) or by the thread itself before it
// waits. Kernel objects are therefore safe between the thread and interrupt handlers as long as
// each operation runs with interrupts masked, which every one here does.
//
// The clock is SysTick counting processor cycles, normally with a 1 ms period: the handler adds
// the period to the cycle count, delivers console input and runs the kernel timers that are due,
// and a read of the clock adds the cycles of the running period. Kernel ticks (10000 per second)
// are derived from the cycles, so the uptime has the board's resolution while timers and
// timeouts are served on the next millisecond. While the thread sleeps and nothing is due for
// longer, the period is stretched up to the next thing that is (at most SysTick's 24 bits, 0.8 s),
// so an idle board does not wake a thousand times a second; it goes back to 1 ms as soon as the
// thread wakes.
#include <zephyr/kernel.h>

#include <algorithm>
#include <cstring>

#include "board.h"
#include "hw.h"

using namespace qemu_board;

namespace {

constexpr uint32_t kSysTickHz = 1000;
constexpr uint32_t kCyclesPerPeriod = kCpuHz / kSysTickHz;
constexpr uint32_t kCyclesPerKernelTick = kCpuHz / CONFIG_SYS_CLOCK_TICKS_PER_SEC;
constexpr int64_t kNever = -1;

constexpr uint64_t kLongestPeriodCycles = 1u << 24;

uint64_t period_start_cycles;              // the cycle count when the running SysTick period began
uint32_t period_cycles = kCyclesPerPeriod; // its length (the reload value + 1)
uint64_t last_cycles;                      // the last value read, so the clock never runs backwards
k_thread main_thread = {"main", CONFIG_MAIN_THREAD_PRIORITY, {0, 0}};
k_timer *active_timers; // running timers, changed with interrupts masked

// Interrupts masked for the lifetime of the guard.
struct irq_guard {
    unsigned int key = irq_lock();
    ~irq_guard() { irq_unlock(key); }
    irq_guard() = default;
    irq_guard(const irq_guard &) = delete;
    irq_guard &operator=(const irq_guard &) = delete;
};

int64_t uptime_ticks() {
    return static_cast<int64_t>(cycles_now() / kCyclesPerKernelTick);
}

// Cycles into the running period, and whether it has ended without its handler having run yet
// (interrupts masked). The counter shows 0 on the last cycle of a period (when its interrupt is
// already pending) and right after start_period restarted it (when none is).
uint32_t period_elapsed(bool *ended) {
    uint32_t value = reg(kSYST_CVR);
    *ended = (reg(kICSR) & ICSR_PENDSTSET) != 0;
    if (*ended) {
        value = reg(kSYST_CVR); // the counter may have reloaded since the first read
        if (value == 0) {
            *ended = false; // still the last cycle of the old period
            return period_cycles - 1;
        }
    } else if (value == 0) {
        return 0;
    }
    return period_cycles - 1 - value;
}

// Starts a SysTick period of `cycles` now (interrupts masked). A period that has just ended is
// left for its handler, which runs as soon as interrupts are unmasked.
void start_period(uint64_t cycles) {
    bool ended;
    uint32_t elapsed = period_elapsed(&ended);
    if (ended) {
        return;
    }
    period_start_cycles += elapsed;
    period_cycles = static_cast<uint32_t>(cycles);
    reg(kSYST_RVR) = period_cycles - 1;
    reg(kSYST_CVR) = 0; // restarts the count from the new reload value
}

// The cycle count at which something will need the thread or the handler: the wait's deadline,
// the earliest kernel timer, and what the board itself has scheduled (interrupts masked).
uint64_t next_event_cycles(int64_t deadline_ticks) {
    uint64_t next = board_next_event_cycles();
    if (deadline_ticks != kNever) {
        next = std::min(next, static_cast<uint64_t>(deadline_ticks) * kCyclesPerKernelTick);
    }
    for (k_timer *t = active_timers; t != nullptr; t = t->next_active) {
        next = std::min(next, static_cast<uint64_t>(t->deadline) * kCyclesPerKernelTick);
    }
    return next;
}

// Sleeps until an interrupt is pending and lets its handler run, with the period stretched up
// to the next event. Called with interrupts masked; they are masked again on return.
void sleep_until_interrupt(int64_t deadline_ticks) {
    const uint64_t now = cycles_now();
    const uint64_t next = next_event_cycles(deadline_ticks);
    const uint64_t period_end = period_start_cycles + period_cycles;
    if (next > period_end && next > now) {
        start_period(std::min(next - now, kLongestPeriodCycles));
    }
    asm volatile("dsb\n wfi\n cpsie i\n isb\n cpsid i" ::: "memory");
    if (period_cycles != kCyclesPerPeriod) {
        start_period(kCyclesPerPeriod);
    }
}

// Waits for `ready` (evaluated with interrupts masked). Returns 0 when it became true, -EAGAIN
// on timeout and `busy` when the caller may not wait (no timeout, or an interrupt handler).
template <typename Ready> int wait_for(k_timeout_t timeout, int busy, Ready ready) {
    if (!k_is_in_isr()) {
        fault_injection_check();
    }
    irq_guard guard;
    if (ready()) {
        return 0;
    }
    if (timeout.ticks == 0 || k_is_in_isr()) {
        return busy;
    }
    const int64_t deadline = timeout.ticks == K_TICKS_FOREVER ? kNever : uptime_ticks() + timeout.ticks;
    for (;;) {
        sleep_until_interrupt(deadline);
        if (ready()) {
            return 0;
        }
        if (deadline != kNever && uptime_ticks() >= deadline) {
            return -EAGAIN;
        }
    }
}

void unlink_timer(k_timer *timer) {
    for (k_timer **p = &active_timers; *p != nullptr; p = &(*p)->next_active) {
        if (*p == timer) {
            *p = timer->next_active;
            timer->next_active = nullptr;
            return;
        }
    }
}

// Runs the expiry of every timer that is due (interrupt context). An expiry function may start
// or stop timers, so the list is scanned again from its head after each one.
void run_due_timers() {
    const int64_t now = uptime_ticks();
    bool again = true;
    while (again) {
        again = false;
        for (k_timer *t = active_timers; t != nullptr; t = t->next_active) {
            if (t->deadline > now) {
                continue;
            }
            ++t->status;
            if (t->period > 0) {
                t->deadline += t->period;
                if (t->deadline <= now) {
                    t->deadline = now + t->period; // missed periods collapse into one
                }
            } else {
                t->deadline = kNever;
                unlink_timer(t);
            }
            if (t->expiry_fn != nullptr) {
                t->expiry_fn(t);
            }
            again = true;
            break;
        }
    }
}

} // namespace

// ---- The clock ------------------------------------------------------------------------------

void qemu_board::kernel_init(uintptr_t main_stack_start, size_t main_stack_size) {
    main_thread.stack_info = {main_stack_start, main_stack_size};
    reg(kSYST_RVR) = kCyclesPerPeriod - 1;
    reg(kSYST_CVR) = 0;
    reg(kSHPR3) = (reg(kSHPR3) & 0x00FFFFFF) | 0xE0000000u; // below the faults, with the UARTs
    reg(kSYST_CSR) = SYST_ENABLE | SYST_TICKINT | SYST_CLKSOURCE_CPU;
}

uint64_t qemu_board::cycles_now() {
    irq_guard guard;
    bool ended;
    uint32_t elapsed = period_elapsed(&ended);
    uint64_t cycles = period_start_cycles + (ended ? period_cycles : 0) + elapsed;
    if (cycles < last_cycles) {
        cycles = last_cycles;
    }
    last_cycles = cycles;
    return cycles;
}

uint64_t qemu_board::board_next_event_cycles() {
    uint64_t next = console_next_event_cycles();
    if (options().power_off_at_ms != UINT32_MAX) {
        next = std::min(next, static_cast<uint64_t>(options().power_off_at_ms) * (kCpuHz / 1000));
    }
    return next;
}

void qemu_board::kernel_tick() {
    {
        irq_guard guard;
        period_start_cycles += period_cycles;
        if (period_cycles != kCyclesPerPeriod) {
            start_period(kCyclesPerPeriod);
        }
    }
    if (static_cast<uint64_t>(k_uptime_get()) >= options().power_off_at_ms) {
        halt(0); // the power goes: whatever the flash cache still holds is lost, as on the board
    }
    console_tick();
    run_due_timers();
}

extern "C" int64_t k_uptime_ticks(void) {
    return uptime_ticks();
}
extern "C" int64_t k_uptime_get(void) {
    return static_cast<int64_t>(cycles_now() / (kCpuHz / 1000));
}
extern "C" uint32_t k_uptime_get_32(void) {
    return static_cast<uint32_t>(k_uptime_get());
}

// ---- The thread and interrupt masking ---------------------------------------------------------

extern "C" k_tid_t k_current_get(void) {
    return &main_thread;
}
extern "C" void k_thread_priority_set(k_tid_t thread, int prio) {
    thread->prio = prio;
}
extern "C" int k_thread_priority_get(k_tid_t thread) {
    return thread->prio;
}

extern "C" bool k_is_in_isr(void) {
    uint32_t ipsr;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr != 0;
}

extern "C" unsigned int irq_lock(void) {
    unsigned int primask;
    asm volatile("mrs %0, primask\n cpsid i" : "=r"(primask)::"memory");
    return primask;
}

extern "C" void irq_unlock(unsigned int key) {
    if (key == 0) {
        asm volatile("cpsie i" ::: "memory");
    }
}

extern "C" void k_sched_lock(void) {}
extern "C" void k_sched_unlock(void) {}
extern "C" void k_yield(void) {}

extern "C" int32_t k_sleep(k_timeout_t timeout) {
    wait_for(timeout, 0, [] { return false; });
    return 0;
}
extern "C" int32_t k_msleep(int32_t ms) {
    return k_sleep(K_MSEC(ms));
}
extern "C" int32_t k_usleep(int32_t us) {
    return k_sleep(K_USEC(us));
}

extern "C" void k_busy_wait(uint32_t usec) {
    const uint64_t end = cycles_now() + static_cast<uint64_t>(usec) * (kCpuHz / 1000000);
    while (cycles_now() < end) {
    }
}

// ---- Mutex -------------------------------------------------------------------------------------

extern "C" int k_mutex_init(struct k_mutex *mutex) {
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

extern "C" int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    k_tid_t self = k_current_get();
    return wait_for(timeout, -EBUSY, [&] {
        if (mutex->owner != nullptr && mutex->owner != self) {
            return false;
        }
        mutex->owner = self;
        ++mutex->lock_count;
        return true;
    });
}

extern "C" int k_mutex_unlock(struct k_mutex *mutex) {
    irq_guard guard;
    if (mutex->lock_count == 0) {
        return -EINVAL;
    }
    if (mutex->owner != k_current_get()) {
        return -EPERM;
    }
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
    }
    return 0;
}

// ---- Semaphore ---------------------------------------------------------------------------------

extern "C" int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit) {
    if (limit == 0 || initial_count > limit) {
        return -EINVAL;
    }
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

extern "C" int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    // The count is taken inside the wait's masked section, so a handler can't take it first.
    return wait_for(timeout, -EBUSY, [&] {
        if (sem->count == 0) {
            return false;
        }
        --sem->count;
        return true;
    });
}

extern "C" void k_sem_give(struct k_sem *sem) {
    irq_guard guard;
    if (sem->count < sem->limit) {
        ++sem->count;
    }
}

extern "C" void k_sem_reset(struct k_sem *sem) {
    irq_guard guard;
    sem->count = 0;
}

extern "C" unsigned int k_sem_count_get(struct k_sem *sem) {
    return sem->count;
}

// ---- Message queue: a ring of max_msgs slots of msg_size bytes --------------------------------

extern "C" void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    irq_guard guard;
    msgq->buffer_start = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->read_index = 0;
    msgq->used_msgs = 0;
}

extern "C" int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout) {
    return wait_for(timeout, -ENOMSG, [&] {
        if (msgq->used_msgs >= msgq->max_msgs) {
            return false;
        }
        uint32_t slot = (msgq->read_index + msgq->used_msgs) % msgq->max_msgs;
        std::memcpy(msgq->buffer_start + slot * msgq->msg_size, data, msgq->msg_size);
        ++msgq->used_msgs;
        return true;
    });
}

extern "C" int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout) {
    return wait_for(timeout, -ENOMSG, [&] {
        if (msgq->used_msgs == 0) {
            return false;
        }
        std::memcpy(data, msgq->buffer_start + msgq->read_index * msgq->msg_size, msgq->msg_size);
        msgq->read_index = (msgq->read_index + 1) % msgq->max_msgs;
        --msgq->used_msgs;
        return true;
    });
}

extern "C" int k_msgq_peek(struct k_msgq *msgq, void *data) {
    irq_guard guard;
    if (msgq->used_msgs == 0) {
        return -ENOMSG;
    }
    std::memcpy(data, msgq->buffer_start + msgq->read_index * msgq->msg_size, msgq->msg_size);
    return 0;
}

extern "C" void k_msgq_purge(struct k_msgq *msgq) {
    irq_guard guard;
    msgq->read_index = 0;
    msgq->used_msgs = 0;
}

extern "C" uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
    return msgq->used_msgs;
}

extern "C" uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
    irq_guard guard;
    return msgq->max_msgs - msgq->used_msgs;
}

// ---- Events ------------------------------------------------------------------------------------

namespace {
uint32_t event_update(struct k_event *event, uint32_t set, uint32_t mask) {
    irq_guard guard;
    uint32_t previous = event->events;
    event->events = (previous & ~mask) | (set & mask);
    return previous;
}
} // namespace

extern "C" void k_event_init(struct k_event *event) {
    event->events = 0;
}
extern "C" uint32_t k_event_post(struct k_event *event, uint32_t events) {
    return event_update(event, events, events);
}
extern "C" uint32_t k_event_set(struct k_event *event, uint32_t events) {
    return event_update(event, events, ~0u);
}
extern "C" uint32_t k_event_clear(struct k_event *event, uint32_t events) {
    return event_update(event, 0, events);
}

extern "C" uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    if (reset) {
        event_update(event, 0, ~0u);
    }
    uint32_t matched = 0;
    wait_for(timeout, -EBUSY, [&] {
        matched = event->events & events;
        return matched != 0;
    });
    return matched;
}

extern "C" uint32_t k_event_test(struct k_event *event, uint32_t events_mask) {
    return event->events & events_mask;
}

// ---- Timers ------------------------------------------------------------------------------------

extern "C" void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn) {
    timer->expiry_fn = expiry_fn;
    timer->stop_fn = stop_fn;
    timer->period = 0;
    timer->deadline = kNever;
    timer->status = 0;
    timer->user_data = nullptr;
    timer->next_active = nullptr;
}

extern "C" void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period) {
    irq_guard guard;
    unlink_timer(timer);
    if (duration.ticks == K_TICKS_FOREVER) {
        timer->deadline = kNever;
        return;
    }
    timer->period = period.ticks == K_TICKS_FOREVER ? 0 : period.ticks;
    timer->deadline = uptime_ticks() + (duration.ticks > 0 ? duration.ticks : 0);
    timer->status = 0;
    timer->next_active = active_timers;
    active_timers = timer;
}

extern "C" void k_timer_stop(struct k_timer *timer) {
    {
        irq_guard guard;
        if (timer->deadline == kNever) {
            return;
        }
        unlink_timer(timer);
        timer->deadline = kNever;
    }
    if (timer->stop_fn != nullptr) {
        timer->stop_fn(timer);
    }
}

extern "C" uint32_t k_timer_status_get(struct k_timer *timer) {
    irq_guard guard;
    uint32_t status = timer->status;
    timer->status = 0;
    return status;
}

extern "C" int64_t k_timer_remaining_ticks(const struct k_timer *timer) {
    irq_guard guard;
    if (timer->deadline == kNever) {
        return 0;
    }
    int64_t remaining = timer->deadline - uptime_ticks();
    return remaining > 0 ? remaining : 0;
}

// ---- Poll signal -------------------------------------------------------------------------------

extern "C" void k_poll_signal_init(struct k_poll_signal *sig) {
    k_poll_signal_reset(sig);
}

extern "C" void k_poll_signal_reset(struct k_poll_signal *sig) {
    irq_guard guard;
    sig->signaled = 0;
    sig->result = 0;
}

extern "C" void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    irq_guard guard;
    *signaled = sig->signaled;
    *result = sig->result;
}

extern "C" int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    irq_guard guard;
    sig->result = result;
    sig->signaled = 1;
    return 0;
}
