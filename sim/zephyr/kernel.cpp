// The simulated kernel: clock, waiting, threads, interrupt masking, and the kernel objects the
// firmware uses (mutex, semaphore, message queue, event, timer, poll signal). See sim_kernel.h
// for how the clock and the waits fit together.
#include "sim_kernel.h"

#include <pthread.h>

#include <zephyr/kernel.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

namespace sim {

namespace {

// How far a clock read moves virtual time, so that polling loops make progress.
constexpr int64_t kReadQuantumNs = 10000;

// Uses steady_clock because wait_until turns board deadlines back into steady_clock time points;
// both directions must share one clock.
int64_t host_monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Registers the thread with the kernel while it lives.
struct Kernel::Participant {
    // Set once this thread is counted in participants_. A thread that was not counted skips the
    // destructor's work, so the count stays balanced.
    bool registered = false;
    ~Participant() {
        if (registered) {
            Kernel &k = Kernel::get();
            std::lock_guard<std::mutex> guard(k.mutex_);
            // A departing thread may have been the last one running, so leaving can itself let the
            // clock jump for those that remain.
            k.leave_locked();
        }
    }
};

// Being thread-local, this is destroyed when its thread exits, which is what takes the thread out
// of the count.
static thread_local Kernel::Participant tls_participant;

Kernel &Kernel::get() {
    // The initializer of a static local runs once even when threads race here, so the fork
    // handlers are registered once too.
    static Kernel *kernel = [] {
        auto *k = new Kernel(); // never destroyed: threads may outlive static teardown
        // A fork (the tests' power cuts run in a child) must not copy the lock while another
        // thread holds it, or the child's only thread would wait for it forever.
        pthread_atfork([] { Kernel::get().mutex_.lock(); }, [] { Kernel::get().mutex_.unlock(); },
                       [] { Kernel::get().mutex_.unlock(); });
        return k;
    }();
    return *kernel;
}

void Kernel::configure(TimeMode mode, int64_t start_ns) {
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = mode;
    virtual_ns_ = start_ns;
    // Chosen so that host time minus origin equals start_ns right now. With the host at 5000 ns
    // and start_ns 2000 the origin is 3000, and a read at host time 6000 gives 3000.
    real_origin_ns_ = host_monotonic_ns() - start_ns;
    // The pacer loops forever, so the flag keeps a second configure() from starting another. It
    // can be detached because the kernel object it uses is never destroyed. It does not register
    // as a participant, so its sleeping does not affect the waiting rule.
    if (mode == TimeMode::simulated && !busy_pacer_started_) {
        busy_pacer_started_ = true;
        std::thread([this] { pace_busy_threads(); }).detach();
    }
}

// Virtual time for a board that computes: a thread that runs without waiting and without
// reading the clock (a Python loop that only counts) would otherwise hold board time still, so
// that input never arrives, timers never fire and --power-off-after never comes. While some
// participant runs and the clock has not moved while the simulator spent a slice of processor
// time, the clock moves on by that slice, as a real chip's would while it computes. Processor
// time, not wall time: a board thread that merely waits for the host to schedule it (a loaded
// machine) has computed nothing, and its board must not see time pass. Boards that wait or read
// the clock are not touched, so their timing stays exactly as the waiting rule makes it.
void Kernel::pace_busy_threads() {
    constexpr int64_t kSliceNs = 10'000'000;
    // No ordinary board time equals -1, so the first pass records a baseline instead of moving the
    // clock.
    int64_t seen = -1;
    int64_t cpu_at_seen = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(kSliceNs));
        timespec cpu_time{};
        // This counts the processor time of all threads in the process together, not that of one
        // board thread.
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu_time);
        int64_t cpu = static_cast<int64_t>(cpu_time.tv_sec) * 1'000'000'000 + cpu_time.tv_nsec;
        std::lock_guard<std::mutex> guard(mutex_);
        // Any movement of the clock since the last look, by a read, a jump or a busy wait,
        // restarts the measurement from here.
        if (virtual_ns_ != seen) {
            seen = virtual_ns_;
            cpu_at_seen = cpu;
            continue;
        }
        // waiting_ below participants_ means that at least one participant is running. When
        // everyone waits, maybe_advance_locked moves the clock instead.
        if (mode_ == TimeMode::simulated && waiting_ < participants_ && clock_holds_ == 0 && !clock_stopped_ &&
            cpu - cpu_at_seen >= kSliceNs) {
            // Never past a deadline: a timer, an alarm or a timed input falls due at its own time
            // even while the board computes.
            int64_t next = next_deadline_locked();
            // At 100 ms with the next deadline at 104 ms the clock goes to 104 ms; with the next
            // at 130 ms, or with none, it goes a full slice to 110 ms.
            virtual_ns_ = next != kNever && next > virtual_ns_ ? std::min(next, virtual_ns_ + kSliceNs)
                                                               : virtual_ns_ + kSliceNs;
            wake_expired_locked();
            check_alarm_locked();
            seen = virtual_ns_;
            cpu_at_seen = cpu;
        }
    }
}

// Reads the clock without moving it. The caller holds the kernel lock, and code already under that
// lock must use this one, since now_ns() would try to lock the mutex again.
int64_t Kernel::now_ns_locked() {
    if (mode_ == TimeMode::real) {
        return host_monotonic_ns() - real_origin_ns_;
    }
    return virtual_ns_;
}

// In virtual time each call costs 10000 ns, so 100 reads move the board on by 1 ms. That step can
// carry the clock past deadlines, hence the wake-up and alarm checks here. After stop_clock()
// repeated reads return the same instant.
int64_t Kernel::now_ns() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (mode_ == TimeMode::simulated && !clock_stopped_) {
        virtual_ns_ += kReadQuantumNs;
        wake_expired_locked();
    }
    check_alarm_locked();
    return now_ns_locked();
}

int64_t Kernel::peek_ns() {
    std::lock_guard<std::mutex> guard(mutex_);
    return now_ns_locked();
}

// Idempotent: a thread is counted on its first wait or registration, and later calls change
// nothing.
void Kernel::participate_locked() {
    if (!tls_participant.registered) {
        tls_participant.registered = true;
        ++participants_;
    }
}

void Kernel::leave_locked() {
    --participants_;
    maybe_advance_locked();
}

void Kernel::register_current_thread() {
    std::lock_guard<std::mutex> guard(mutex_);
    participate_locked();
}

std::thread Kernel::spawn(std::function<void()> body) {
    std::lock_guard<std::mutex> guard(mutex_);
    return spawn_locked(std::move(body));
}

std::thread Kernel::spawn_locked(std::function<void()> body) {
    // Counted by the parent, before the thread exists. From this point waiting_ stays below
    // participants_ until the new thread waits, so the clock cannot jump over its start-up.
    ++participants_;
    return std::thread([body = std::move(body)] {
        // Marks the thread as already counted, so its first wait does not add it again, while its
        // exit still takes it out.
        tls_participant.registered = true;
        body();
    });
}

void Kernel::wait_others_idle(int64_t limit_real_ns) {
    int64_t give_up = host_monotonic_ns() + limit_real_ns;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The caller is running and must be left out, or the condition could not be met. With
            // 4 participants including the caller, 3 waiting ones are enough.
            int others = participants_ - (tls_participant.registered ? 1 : 0);
            if (waiting_ >= others) {
                return;
            }
        }
        if (host_monotonic_ns() >= give_up) {
            return;
        }
        // No notification is sent when waiting_ rises, so this polls, releasing the lock between
        // looks to let the others reach their waits.
        std::this_thread::yield();
    }
}

void Kernel::stop_clock() {
    clock_stopped_ = true; // without the lock: an alarm, which runs under it, may press reset
}

void Kernel::hold_clock_begin() {
    std::lock_guard<std::mutex> guard(mutex_);
    // A count rather than a flag, so overlapping holds work: pacing resumes when the last one
    // ends. Jumps and clock reads are not affected by a hold.
    ++clock_holds_;
}

void Kernel::hold_clock_end() {
    std::lock_guard<std::mutex> guard(mutex_);
    --clock_holds_;
}

void Kernel::external_wait_begin() {
    std::lock_guard<std::mutex> guard(mutex_);
    participate_locked();
    // No Waiter is added, so this thread contributes no deadline. If it was the last one running,
    // the clock jumps at once to the earliest deadline of the others.
    ++waiting_;
    maybe_advance_locked();
}

void Kernel::external_wait_end() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Balances external_wait_begin() on the same thread. From here the thread counts as running
    // again and holds back the jump.
    --waiting_;
}

// The waker lowers waiting_ on behalf of the sleepers, before they get to run. That keeps the
// clock from jumping until each has re-checked its condition: if 3 of 3 participants wait, a
// notify brings waiting_ to 0, and all 3 must wait again before time moves.
void Kernel::wake_all_locked() {
    for (Waiter *w : waiters_) {
        // A waiter that was already woken, or has not gone to sleep yet, is not in waiting_;
        // lowering the count for it again would corrupt the waiting rule.
        if (!w->runnable) {
            w->runnable = true;
            --waiting_;
        }
    }
    cv_.notify_all();
}

void Kernel::wake_expired_locked() {
    bool any = false;
    for (Waiter *w : waiters_) {
        // kNever is -1 and would compare as long expired, so it has to be excluded explicitly.
        if (!w->runnable && w->deadline != kNever && w->deadline <= virtual_ns_) {
            w->runnable = true;
            --waiting_;
            any = true;
        }
    }
    if (any) {
        cv_.notify_all();
    }
}

int64_t Kernel::next_alarm_locked() const { return alarms_.empty() ? kNever : alarms_.begin()->first; }

void Kernel::check_alarm_locked() {
    // Runs every alarm that is due, earliest first; the multimap keeps those with equal times in
    // the order they were added.
    while (!alarms_.empty() && now_ns_locked() >= alarms_.begin()->first) {
        // The action is taken out of the map before it runs, so it fires once. It runs with the
        // kernel lock held, on whichever thread got here.
        auto action = std::move(alarms_.begin()->second);
        alarms_.erase(alarms_.begin());
        action();
    }
}

// The earliest alarm or waiting thread's deadline, or kNever.
int64_t Kernel::next_deadline_locked() const {
    int64_t next = next_alarm_locked();
    for (const Waiter *w : waiters_) {
        // Waiters marked runnable are skipped: they are about to re-check for themselves and no
        // longer hold a pending deadline.
        if (!w->runnable && w->deadline != kNever && (next == kNever || w->deadline < next)) {
            next = w->deadline;
        }
    }
    return next;
}

// When everyone waits, jump to the earliest deadline (or the alarm, if that is sooner).
void Kernel::maybe_advance_locked() {
    if (mode_ != TimeMode::simulated || participants_ <= 0 || waiting_ < participants_ || clock_stopped_) {
        return;
    }
    int64_t next = next_deadline_locked();
    if (next == kNever) {
        return; // everyone waits for an outside event
    }
    // A deadline that already lies in the past must not turn the clock back.
    virtual_ns_ = std::max(virtual_ns_, next);
    check_alarm_locked();
    wake_expired_locked();
}

// The lock is held on entry, on return and whenever pred() runs, so a caller can act on what
// pred() saw. It is released while sleeping and while the hooks run. pred() is tested before the
// deadline, so a condition that becomes true at the last instant still counts as success.
bool Kernel::wait_until(std::unique_lock<std::mutex> &lock, int64_t deadline_ns, const std::function<bool()> &pred) {
    participate_locked();
    // Lives on this stack and is reached through waiters_ by other threads, so it must be erased
    // before returning. It starts runnable because the thread is not yet counted in waiting_.
    Waiter self{deadline_ns, true};
    waiters_.push_back(&self);
    bool satisfied = false;
    bool flushed = false;
    for (;;) {
        if (pred()) {
            satisfied = true;
            break;
        }
        check_alarm_locked();
        if (deadline_ns != kNever && now_ns_locked() >= deadline_ns) {
            break;
        }
        if (!flushed && !before_wait_hooks_.empty()) {
            // Flush buffered output once per wait, outside the lock, then look again.
            flushed = true;
            // Copied because the lock is dropped next, and add_before_wait_hook() could then
            // change the vector during the loop.
            auto hooks = before_wait_hooks_;
            lock.unlock();
            for (auto &hook : hooks) {
                hook();
            }
            lock.lock();
            // A notify sent while the lock was free found this thread runnable and left no trace.
            // Going straight to sleep would miss it, so condition and deadline are tested again
            // first.
            continue;
        }
        self.runnable = false;
        ++waiting_;
        // If this was the last running participant, the call may move the clock and mark this very
        // waiter runnable. A lone thread sleeping 5 ms thus jumps ahead 5 ms and skips the loop
        // below without any host sleep.
        maybe_advance_locked();
        // The condition variable is shared by all waiters, so a wake-up may be spurious or meant
        // for another; the flag decides.
        while (!self.runnable) {
            int64_t alarm_at = next_alarm_locked();
            // In real time nobody moves the clock for the sleepers, so each sleeps until its own
            // deadline or the first alarm, whichever is sooner, and the outer loop then handles
            // what is due.
            if (mode_ == TimeMode::real && (deadline_ns != kNever || alarm_at != kNever)) {
                int64_t until = deadline_ns;
                if (alarm_at != kNever && (until == kNever || alarm_at < until)) {
                    until = alarm_at;
                }
                auto tp = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(until + real_origin_ns_));
                // After a timeout the thread has to take itself out of waiting_, unless a waker
                // did so while it was getting the lock back.
                if (cv_.wait_until(lock, tp) == std::cv_status::timeout && !self.runnable) {
                    self.runnable = true;
                    --waiting_;
                }
            } else {
                // No host timeout is needed: in virtual time whoever moves the clock wakes the
                // expired waiters, and without any deadline only a notify can end the wait.
                cv_.wait(lock);
            }
        }
    }
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    return satisfied;
}

void Kernel::notify_locked() { wake_all_locked(); }

void Kernel::notify() {
    std::lock_guard<std::mutex> guard(mutex_);
    wake_all_locked();
}

void Kernel::busy_wait_ns(int64_t ns) {
    if (mode_ == TimeMode::simulated) {
        // Fixed once at the start, so stops for inputs do not lengthen the wait. For 100 us from
        // time 0 with an input at 40 us, the clock goes to 40, the input is applied, then the
        // clock goes to 100 and the call returns.
        int64_t end;
        std::function<int64_t()> next_input;
        std::function<void()> apply_inputs;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (clock_stopped_) {
                return; // the board is going down: its last instant never ends
            }
            end = virtual_ns_ + ns;
            // Copied so that both can be called after the lock is released.
            next_input = timed_inputs_next_;
            apply_inputs = timed_inputs_apply_;
        }
        for (;;) {
            int64_t input_at = next_input ? next_input() : kNever;
            bool input_due = input_at != kNever && input_at <= end;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                if (clock_stopped_) {
                    return;
                }
                // Another thread may have moved the clock further in the meantime; it must not go
                // back.
                virtual_ns_ = std::max(virtual_ns_, input_due ? input_at : end);
                wake_expired_locked();
                check_alarm_locked();
            }
            if (!input_due) {
                return;
            }
            // This has to consume the due input so that next_input() moves on, or the loop would
            // stop at the same one again.
            apply_inputs();
        }
    }
    // In real time this spins on the host clock; each now_ns() also fires alarms that have come
    // due.
    int64_t end = now_ns() + ns;
    while (now_ns() < end) {
        std::this_thread::yield();
    }
}

void Kernel::set_timed_inputs(std::function<int64_t()> next_ns, std::function<void()> apply_due) {
    std::lock_guard<std::mutex> guard(mutex_);
    timed_inputs_next_ = std::move(next_ns);
    timed_inputs_apply_ = std::move(apply_due);
}

void Kernel::add_before_wait_hook(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(mutex_);
    before_wait_hooks_.push_back(std::move(hook));
}

void Kernel::add_alarm(int64_t at_ns, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(mutex_);
    alarms_.emplace(at_ns, std::move(action));
    // An alarm whose time has already come fires here, on the calling thread, under the lock.
    check_alarm_locked();
    // Sleepers in real time computed their host timeout from the old alarm list; this makes them
    // compute it again. It marks none of them runnable.
    cv_.notify_all();
}

// Call with the kernel lock held. It reads the clock without moving it: 50 ticks give the current
// time plus 5000000 ns.
int64_t deadline_after_ticks(int64_t ticks) {
    if (ticks == K_TICKS_FOREVER) {
        return kNever;
    }
    return Kernel::get().now_ns_locked() + ticks * kNsPerTick;
}

// ---------------------------------------------------------------------------------------------
// Interrupt context. One recursive lock stands for the interrupt mask: handlers run holding it,
// and irq_lock() on a thread keeps them out.
namespace {
// Recursive, so a handler may call irq_lock() and a thread may nest it. Allocated and never
// destroyed, so it stays usable during static teardown.
std::recursive_mutex &irq_mask() {
    static auto *m = new std::recursive_mutex();
    return *m;
}
// Per thread, so k_is_in_isr() is true just for the thread running the handler; a depth lets
// handlers nest.
thread_local int tls_isr_depth = 0;
} // namespace

// The handler runs on the calling thread, which first waits until no other thread holds the mask.
void run_in_isr(const std::function<void()> &fn) {
    std::lock_guard<std::recursive_mutex> guard(irq_mask());
    ++tls_isr_depth;
    fn();
    --tls_isr_depth;
}

} // namespace sim

using sim::Kernel;
using sim::kNever;
using sim::kNsPerTick;

// -----------------------------------------------------------------------------------------------
// Time.
extern "C" int64_t k_uptime_ticks(void) { return Kernel::get().now_ns() / kNsPerTick; }
extern "C" int64_t k_uptime_get(void) { return Kernel::get().now_ns() / 1000000; }
// Keeps the low 32 bits, so the value wraps to 0 after 2^32 ms, about 49.7 days.
extern "C" uint32_t k_uptime_get_32(void) { return static_cast<uint32_t>(k_uptime_get()); }

// -----------------------------------------------------------------------------------------------
// Threads.
namespace {
// The initial value serves threads that never call set_current_thread(). The object's address is
// the thread's id, so ids differ between live threads.
thread_local k_thread tls_thread = {"thread", CONFIG_MAIN_THREAD_PRIORITY, {0, 0}};
}

void sim::set_current_thread(const char *name, int prio, uintptr_t stack_start, size_t stack_size) {
    // Overwrites the object in place, so an id handed out earlier, such as a mutex owner, still
    // matches this thread.
    tls_thread = k_thread{name, prio, {stack_start, stack_size}};
}

extern "C" k_tid_t k_current_get(void) { return &tls_thread; }
// Stores the number for reading back; the threads are host threads, and this does not change how
// the host schedules them.
extern "C" void k_thread_priority_set(k_tid_t thread, int prio) { thread->prio = prio; }
extern "C" int k_thread_priority_get(k_tid_t thread) { return thread->prio; }
extern "C" bool k_is_in_isr(void) { return sim::tls_isr_depth > 0; }

extern "C" int32_t k_sleep(k_timeout_t timeout) {
    // A zero sleep gives up the processor without entering the kernel wait, so virtual time does
    // not move.
    if (timeout.ticks == 0) {
        k_yield();
        return 0;
    }
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    // The condition is never true, so notifies wake the thread just to wait again and only the
    // deadline ends the sleep.
    k.wait_until(lock, sim::deadline_after_ticks(timeout.ticks), [] { return false; });
    return 0;
}
extern "C" int32_t k_msleep(int32_t ms) { return k_sleep(K_MSEC(ms)); }
extern "C" int32_t k_usleep(int32_t us) { return k_sleep(K_USEC(us)); }
// Widened before multiplying: in 32 bits the product would overflow above about 4.29 seconds.
extern "C" void k_busy_wait(uint32_t usec) { Kernel::get().busy_wait_ns(static_cast<int64_t>(usec) * 1000); }
extern "C" void k_yield(void) { std::this_thread::yield(); }

extern "C" unsigned int irq_lock(void) {
    // The recursive lock tracks nesting itself, so the key carries nothing. Each call needs its
    // own irq_unlock() on the same thread.
    sim::irq_mask().lock();
    return 0;
}
extern "C" void irq_unlock(unsigned int key) { sim::irq_mask().unlock(); }
extern "C" void k_sched_lock(void) {}
extern "C" void k_sched_unlock(void) {}

// -----------------------------------------------------------------------------------------------
// Waiting helper shared by every kernel object: waits under the kernel lock for `ready`.
// Returns 0 when ready, -EAGAIN on timeout, `busy` when asked not to wait.
template <typename Ready> static int wait_for(std::unique_lock<std::mutex> &lock, k_timeout_t timeout, int busy, Ready ready) {
    // Tested first, so an available object is taken without running the hooks or touching the
    // clock, whatever the timeout.
    if (ready()) {
        return 0;
    }
    if (timeout.ticks == 0) {
        return busy;
    }
    Kernel &k = Kernel::get();
    // The lock is held again on return, so callers can claim what `ready` saw before another
    // thread does.
    return k.wait_until(lock, sim::deadline_after_ticks(timeout.ticks), ready) ? 0 : -EAGAIN;
}

// -----------------------------------------------------------------------------------------------
// Mutex.
extern "C" int k_mutex_init(struct k_mutex *mutex) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    mutex->owner = nullptr;
    mutex->lock_count = 0;
    return 0;
}

extern "C" int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout) {
    k_tid_t self = k_current_get();
    std::unique_lock<std::mutex> lock(Kernel::get().mutex());
    // The owner passes this test too, which makes the mutex recursive; lock_count records how
    // often it was locked.
    int rc = wait_for(lock, timeout, -EBUSY, [&] { return mutex->owner == nullptr || mutex->owner == self; });
    if (rc == 0) {
        mutex->owner = self;
        ++mutex->lock_count;
    }
    return rc;
}

extern "C" int k_mutex_unlock(struct k_mutex *mutex) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    // An unlocked mutex gives -EINVAL, one held by another thread -EPERM; neither is changed.
    if (mutex->lock_count == 0) {
        return -EINVAL;
    }
    if (mutex->owner != k_current_get()) {
        return -EPERM;
    }
    // After two locks the first unlock leaves the owner in place, and the second frees the mutex
    // and wakes the waiters.
    if (--mutex->lock_count == 0) {
        mutex->owner = nullptr;
        k.notify_locked();
    }
    return 0;
}

// -----------------------------------------------------------------------------------------------
// Semaphore.
extern "C" int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit) {
    // Rejected before anything is written, so a failed init leaves the semaphore as it was.
    if (limit == 0 || initial_count > limit) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    sem->count = initial_count;
    sem->limit = limit;
    return 0;
}

extern "C" int k_sem_take(struct k_sem *sem, k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(Kernel::get().mutex());
    // A give wakes every waiter, but the first to get the lock takes the unit; the rest see a
    // count of 0 and wait on towards their original deadline.
    int rc = wait_for(lock, timeout, -EBUSY, [&] { return sem->count > 0; });
    if (rc == 0) {
        --sem->count;
    }
    return rc;
}

extern "C" void k_sem_give(struct k_sem *sem) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    // A give at the limit is dropped rather than stored.
    if (sem->count < sem->limit) {
        ++sem->count;
    }
    k.notify_locked();
}

extern "C" void k_sem_reset(struct k_sem *sem) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    sem->count = 0;
}

extern "C" unsigned int k_sem_count_get(struct k_sem *sem) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    return sem->count;
}

// -----------------------------------------------------------------------------------------------
// Message queue: a ring of max_msgs slots of msg_size bytes.
extern "C" void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    // The caller's buffer is used directly, not copied, so it must hold max_msgs * msg_size bytes
    // and outlive the queue. read_index marks the oldest message; the write position is derived
    // from it and used_msgs.
    msgq->buffer_start = buffer;
    msgq->msg_size = msg_size;
    msgq->max_msgs = max_msgs;
    msgq->read_index = 0;
    msgq->used_msgs = 0;
}

extern "C" int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout) {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    int rc = wait_for(lock, timeout, -ENOMSG, [&] { return msgq->used_msgs < msgq->max_msgs; });
    if (rc == 0) {
        // The slot after the newest message. With max_msgs 4, read_index 3 and 2 used, (3 + 2) % 4
        // gives slot 1.
        uint32_t slot = (msgq->read_index + msgq->used_msgs) % msgq->max_msgs;
        std::memcpy(msgq->buffer_start + slot * msgq->msg_size, data, msgq->msg_size);
        ++msgq->used_msgs;
        k.notify_locked();
    }
    return rc;
}

extern "C" int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout) {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    int rc = wait_for(lock, timeout, -ENOMSG, [&] { return msgq->used_msgs > 0; });
    if (rc == 0) {
        std::memcpy(data, msgq->buffer_start + msgq->read_index * msgq->msg_size, msgq->msg_size);
        msgq->read_index = (msgq->read_index + 1) % msgq->max_msgs;
        --msgq->used_msgs;
        // A slot came free, so threads blocked in k_msgq_put() must look again.
        k.notify_locked();
    }
    return rc;
}

extern "C" int k_msgq_peek(struct k_msgq *msgq, void *data) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    if (msgq->used_msgs == 0) {
        return -ENOMSG;
    }
    // Copies the oldest message and leaves it queued, so the next get returns the same one.
    std::memcpy(data, msgq->buffer_start + msgq->read_index * msgq->msg_size, msgq->msg_size);
    return 0;
}

extern "C" void k_msgq_purge(struct k_msgq *msgq) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    msgq->read_index = 0;
    msgq->used_msgs = 0;
    // An emptied queue has room, so blocked writers are woken. The old bytes stay in the buffer
    // but are no longer reachable.
    k.notify_locked();
}

extern "C" uint32_t k_msgq_num_used_get(struct k_msgq *msgq) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    return msgq->used_msgs;
}

extern "C" uint32_t k_msgq_num_free_get(struct k_msgq *msgq) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    return msgq->max_msgs - msgq->used_msgs;
}

// -----------------------------------------------------------------------------------------------
// Events.
extern "C" void k_event_init(struct k_event *event) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    event->events = 0;
}

static uint32_t event_update(struct k_event *event, uint32_t set, uint32_t mask) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    uint32_t previous = event->events;
    // Bits in mask take their value from set; the others are kept. From 0b0101, posting 0b0010
    // gives 0b0111, setting 0b0010 gives 0b0010, and clearing 0b0001 gives 0b0100.
    event->events = (previous & ~mask) | (set & mask);
    k.notify_locked();
    return previous;
}

extern "C" uint32_t k_event_post(struct k_event *event, uint32_t events) { return event_update(event, events, events); }
extern "C" uint32_t k_event_set(struct k_event *event, uint32_t events) { return event_update(event, events, ~0u); }
extern "C" uint32_t k_event_clear(struct k_event *event, uint32_t events) { return event_update(event, 0, events); }

extern "C" uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout) {
    std::unique_lock<std::mutex> lock(Kernel::get().mutex());
    if (reset) {
        // Drops all bits, not just those asked for, so events posted before this call cannot
        // satisfy the wait.
        event->events = 0;
    }
    // Any one of the requested bits is enough. The matching bits are returned but stay set, and 0
    // means the wait timed out.
    int rc = wait_for(lock, timeout, -EBUSY, [&] { return (event->events & events) != 0; });
    return rc == 0 ? (event->events & events) : 0;
}

extern "C" uint32_t k_event_test(struct k_event *event, uint32_t events_mask) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    return event->events & events_mask;
}

// -----------------------------------------------------------------------------------------------
// Poll signal.
extern "C" void k_poll_signal_init(struct k_poll_signal *sig) { k_poll_signal_reset(sig); }
extern "C" void k_poll_signal_reset(struct k_poll_signal *sig) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    sig->signaled = 0;
    sig->result = 0;
}
extern "C" void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    *signaled = sig->signaled;
    *result = sig->result;
}
extern "C" int k_poll_signal_raise(struct k_poll_signal *sig, int result) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    // Result and flag change under one lock, so k_poll_signal_check() sees a matching pair. The
    // flag stays set until a reset, and a second raise replaces the result.
    sig->result = result;
    sig->signaled = 1;
    k.notify_locked();
    return 0;
}
