// The simulator's kernel core: one clock, one lock, and the waiting rule that makes virtual time.
//
// Every kernel object of the simulated operating system (mutexes, queues, events, timers, ...)
// keeps its state under the one kernel lock and waits through Kernel::wait_until. That gives
// the clock a complete view of who is waiting and until when:
//
//   * Real time: the clock is the host's monotonic clock since boot; waits end at real deadlines.
//   * Virtual time: the clock only moves when every participating thread waits; it then jumps to
//     the earliest deadline among the waiters. Reading the clock from a running thread moves it
//     by a small quantum, so a program that polls the time in a loop still sees it advance; and
//     a thread that runs for a slice of real time without the clock moving at all (a loop that
//     only computes) moves it on by that slice, so input, timers and power-off still come.
//
// A participating thread is any thread that has waited on a kernel object (the firmware's
// main thread, the timer thread, the simulated device threads). Host threads that block in host
// I/O (the console reader, sockets) never wait on kernel objects: they hand their events over
// with notify(), and until they do the clock may run on without them, as it would for a board
// whose user is slow to type.
//
// Any state change wakes every waiter, which re-checks its own condition. Until all of them have
// re-checked and gone back to waiting, the clock does not move; so no waiter can miss a change
// that happened before its deadline.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace sim {

enum class TimeMode { real, simulated };

constexpr int64_t kNsPerTick = 100000; // 10000 kernel ticks per second
constexpr int64_t kNever = -1;

class Kernel {
  public:
    static Kernel &get();

    // Chooses the clock; `start_ns` lets a rebooted board continue the time of the last boot.
    void configure(TimeMode mode, int64_t start_ns);
    TimeMode mode() const { return mode_; }

    // The board's time in nanoseconds since power-up.
    int64_t now_ns();
    int64_t now_ns_locked();
    // The time without moving it (for the simulator's own records, such as the pin trace).
    int64_t peek_ns();

    std::mutex &mutex() { return mutex_; }

    // Waits (with the kernel lock held by `lock`) until pred() is true or the absolute deadline
    // (ns, or kNever) passes. Returns pred()'s final value.
    bool wait_until(std::unique_lock<std::mutex> &lock, int64_t deadline_ns, const std::function<bool()> &pred);

    // Something waiters may be waiting for has changed. notify() takes the lock itself.
    void notify_locked();
    void notify();

    // Busy-waits in place for `ns` of board time (virtual time simply moves on, stopping at
    // every timed input on the way, see below).
    void busy_wait_ns(int64_t ns);

    // Inputs from outside the chip that fall due at board times (the hardware file's schedule).
    // A thread of their own applies them when everyone waits; a busy wait, during which nobody
    // else runs, stops at each one's time and applies it itself (outside the kernel lock), so a
    // program that busy-waits past an input sees it afterwards, as on a real board.
    // `next_ns` gives the time of the next one not yet applied (kNever: none), `apply_due`
    // applies those due by now. Both are called without the kernel lock.
    void set_timed_inputs(std::function<int64_t()> next_ns, std::function<void()> apply_due);

    // Called (without the kernel lock) whenever a thread is about to wait: flushes buffered
    // console output, for example.
    void add_before_wait_hook(std::function<void()> hook);

    // At `at_ns` of board time `action` runs once (on whichever thread notices; it must not take
    // the kernel lock). Alarms count as deadlines for virtual time.
    void add_alarm(int64_t at_ns, std::function<void()> action);

    // Lets the calling thread take part in the virtual-time rule without waiting first.
    void register_current_thread();

    // Starts a thread that takes part from its first instruction, so the clock cannot run ahead
    // while it is still starting up. The caller joins or detaches it.
    std::thread spawn(std::function<void()> body);
    std::thread spawn_locked(std::function<void()> body);

    // Stops virtual time for good at the current instant: the board is about to be reset, and
    // the time the restarted board continues from must not depend on how long that takes. It
    // takes no lock, so it may be called with the kernel lock held (from an alarm).
    void stop_clock();

    // Returns once every other participant waits: what the board does at this instant is done.
    // The calling participant keeps running meanwhile, so the clock can't jump ahead; it moves
    // only as the others read it. A board that never waits (a busy loop) is given up on after
    // `limit_real_ns` of real time.
    void wait_others_idle(int64_t limit_real_ns);

    // Brackets host work a running participant does in no board time (a scenario's copy onto the
    // drive with host tools): meanwhile the clock doesn't pace busy threads, so however long the
    // work takes in real time, board time stands still for it.
    void hold_clock_begin();
    void hold_clock_end();

    // Brackets a participant's blocking host I/O (reading the console, say): while inside, the
    // thread counts as waiting with no deadline of its own.
    void external_wait_begin();
    void external_wait_end();

    struct Participant;

  private:
    struct Waiter {
        int64_t deadline;
        bool runnable;
    };
    friend struct Participant;

    Kernel() = default;
    void participate_locked();
    void leave_locked();
    void wake_all_locked();
    void maybe_advance_locked();
    void wake_expired_locked();
    void check_alarm_locked();

    std::mutex mutex_;
    std::condition_variable cv_;
    TimeMode mode_ = TimeMode::real;
    int64_t real_origin_ns_ = 0;
    int64_t virtual_ns_ = 0;
    bool busy_pacer_started_ = false;
    void pace_busy_threads();
    int participants_ = 0;
    int clock_holds_ = 0;
    std::atomic<bool> clock_stopped_{false};
    int waiting_ = 0;
    std::vector<Waiter *> waiters_;
    std::vector<std::function<void()>> before_wait_hooks_;
    std::function<int64_t()> timed_inputs_next_;
    std::function<void()> timed_inputs_apply_;
    int64_t next_alarm_locked() const;
    int64_t next_deadline_locked() const;
    std::multimap<int64_t, std::function<void()>> alarms_;
};

// Names the calling thread for the kernel (k_current_get) and records its stack bounds.
void set_current_thread(const char *name, int prio, uintptr_t stack_start, size_t stack_size);

// Runs `fn` as an interrupt handler: with interrupts masked and k_is_in_isr() true.
void run_in_isr(const std::function<void()> &fn);

// Converts a kernel timeout (ticks, -1 forever) to an absolute deadline in ns.
int64_t deadline_after_ticks(int64_t ticks);

} // namespace sim
