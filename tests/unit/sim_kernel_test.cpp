// The simulated kernel: the semantics the firmware relies on (recursive mutexes, queues safe
// between threads, events, timers) and virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include <zephyr/kernel.h>

#include "zephyr/sim_kernel.h"

namespace {

// Threads of a test take part in virtual time from their start, as the simulator's own do.
std::thread participant(std::function<void()> body) { return sim::Kernel::get().spawn(std::move(body)); }

class KernelTest : public ::testing::Test {
  protected:
    // The kernel from get() is configured again before each test, so no test depends on the time
    // mode an earlier one chose.
    void SetUp() override { sim::Kernel::get().configure(sim::TimeMode::simulated, 0); }
};

TEST_F(KernelTest, mutex_is_recursive_for_its_owner_and_refuses_others) {
    k_mutex m;
    k_mutex_init(&m);
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    EXPECT_EQ(k_mutex_lock(&m, K_NO_WAIT), 0);
    int other_result = 0;
    // Each helper thread is joined before its result is read, so a plain int is enough here.
    participant([&] { other_result = k_mutex_lock(&m, K_NO_WAIT); }).join();
    EXPECT_EQ(other_result, -EBUSY);
    participant([&] { other_result = k_mutex_unlock(&m); }).join();
    EXPECT_EQ(other_result, -EPERM);
    // The owner locked twice, so this first unlock only brings the count from two to one and the
    // mutex stays held.
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    participant([&] { other_result = k_mutex_lock(&m, K_NO_WAIT); }).join();
    EXPECT_EQ(other_result, -EBUSY) << "still held once";
    EXPECT_EQ(k_mutex_unlock(&m), 0);
    // Two locks have had their two unlocks. A third from the same thread gives -EINVAL, whereas a
    // thread that does not own a held mutex gets -EPERM.
    EXPECT_EQ(k_mutex_unlock(&m), -EINVAL);
}

TEST_F(KernelTest, mutex_waiter_gets_it_when_the_owner_lets_go) {
    k_mutex m;
    k_mutex_init(&m);
    ASSERT_EQ(k_mutex_lock(&m, K_FOREVER), 0);
    // Starts at 1, which is neither success nor a negative error code, so the final check for 0
    // proves that the lock call returned.
    std::atomic<int> got{1};
    std::thread waiter = participant([&] {
        got = k_mutex_lock(&m, K_FOREVER);
        k_mutex_unlock(&m);
    });
    // Gives the waiter time to block on the mutex while it is still held.
    k_msleep(50);
    k_mutex_unlock(&m);
    waiter.join();
    EXPECT_EQ(got, 0);
}

TEST_F(KernelTest, message_queue_carries_bytes_between_threads_and_reports_full_and_empty) {
    char buffer[4];
    k_msgq q;
    // Messages of one byte, four of them, which is exactly what the buffer holds.
    k_msgq_init(&q, buffer, 1, 4);
    for (char c : {'a', 'b', 'c', 'd'}) {
        EXPECT_EQ(k_msgq_put(&q, &c, K_NO_WAIT), 0);
    }
    char extra = 'e';
    EXPECT_EQ(k_msgq_put(&q, &extra, K_NO_WAIT), -ENOMSG);
    EXPECT_EQ(k_msgq_num_used_get(&q), 4u);
    char c;
    ASSERT_EQ(k_msgq_get(&q, &c, K_NO_WAIT), 0);
    EXPECT_EQ(c, 'a');
    k_msgq_purge(&q);
    EXPECT_EQ(k_msgq_get(&q, &c, K_NO_WAIT), -ENOMSG);
    // An empty queue gives -ENOMSG when the caller won't wait and -EAGAIN when a wait ran out.
    EXPECT_EQ(k_msgq_get(&q, &c, K_MSEC(10)), -EAGAIN);

    std::thread producer = participant([&] {
        k_msleep(100);
        char z = 'z';
        k_msgq_put(&q, &z, K_NO_WAIT);
    });
    // The queue is empty here, so this get has to block until the producer wakes after 100 ms.
    ASSERT_EQ(k_msgq_get(&q, &c, K_FOREVER), 0);
    EXPECT_EQ(c, 'z');
    producer.join();
}

TEST_F(KernelTest, event_wait_returns_the_bits_or_zero_on_timeout) {
    k_event e;
    k_event_init(&e);
    EXPECT_EQ(k_event_wait(&e, 0x2, false, K_MSEC(5)), 0u);
    // Posts bits 0x2 and 0x4, but the next wait asks for 0x2 alone and must not see the other.
    k_event_post(&e, 0x6);
    EXPECT_EQ(k_event_wait(&e, 0x2, false, K_NO_WAIT), 0x2u);
    EXPECT_EQ(k_event_wait(&e, 0x2, true, K_MSEC(5)), 0u) << "reset clears the bits as the wait starts";
    std::thread poster = participant([&] {
        k_msleep(20);
        k_event_post(&e, 0x2);
    });
    // The reset wait above left bit 0x2 clear, so only the poster can end this one, long before
    // its 10 seconds are up.
    EXPECT_EQ(k_event_wait(&e, 0x2, false, K_SECONDS(10)), 0x2u);
    poster.join();
}

TEST_F(KernelTest, virtual_time_jumps_to_the_next_deadline_when_everyone_waits) {
    // Wall time is measured next to board time: 100 simulated seconds must pass in under 5 real
    // ones.
    auto wall_start = std::chrono::steady_clock::now();
    int64_t board_start = k_uptime_get();
    k_sleep(K_SECONDS(100));
    int64_t slept = k_uptime_get() - board_start;
    auto wall = std::chrono::steady_clock::now() - wall_start;
    EXPECT_GE(slept, 100000);
    EXPECT_LT(slept, 100010);
    EXPECT_LT(wall, std::chrono::seconds(5));
}

TEST_F(KernelTest, reading_the_clock_in_a_busy_loop_still_moves_it) {
    int64_t start = k_uptime_get();
    // Nothing sleeps in this loop, so no deadline can pull the clock forward. If reading it did
    // not advance it, the loop would never end.
    while (k_uptime_get() - start < 10) {
    }
    SUCCEED();
}

// Shared by the timer tests, since a timer callback is a plain function without captures. Each
// test that uses it sets it to zero first.
std::atomic<int> expiries{0};
void count_expiry(k_timer *) { ++expiries; }

TEST_F(KernelTest, periodic_timer_fires_once_per_period_in_interrupt_context) {
    // Static so that the lambda can reach it without a capture, which it needs to convert to a
    // function pointer.
    static std::atomic<bool> in_isr{false};
    expiries = 0;
    k_timer t;
    k_timer_init(&t, [](k_timer *) {
        in_isr = k_is_in_isr();
        ++expiries;
    }, nullptr);
    k_timer_start(&t, K_MSEC(10), K_MSEC(10));
    k_sleep(K_MSEC(1000));
    k_timer_stop(&t);
    int fired = expiries;
    // 1000 ms at one expiry per 10 ms makes 100. One more or less is accepted, as the last expiry
    // falls due just when the sleep ends.
    EXPECT_GE(fired, 99);
    EXPECT_LE(fired, 101);
    EXPECT_TRUE(in_isr);
    k_sleep(K_MSEC(100));
    EXPECT_EQ(expiries, fired) << "a stopped timer stays quiet";
}

TEST_F(KernelTest, one_shot_timer_fires_once) {
    expiries = 0;
    k_timer t;
    k_timer_init(&t, count_expiry, nullptr);
    // A period of K_NO_WAIT means no repeat. The 100 ms sleep would leave room for three expiries
    // if the timer repeated every 30 ms.
    k_timer_start(&t, K_MSEC(30), K_NO_WAIT);
    k_sleep(K_MSEC(100));
    EXPECT_EQ(expiries, 1);
    EXPECT_EQ(k_timer_status_get(&t), 1u);
}

TEST_F(KernelTest, timeouts_convert_with_ten_thousand_ticks_per_second) {
    // A tick is 100 microseconds, so 1 ms is 10 ticks and 101 microseconds need a second tick.
    EXPECT_EQ(K_MSEC(1).ticks, 10);
    EXPECT_EQ(K_USEC(101).ticks, 2) << "rounded up to whole ticks";
    EXPECT_EQ(K_SECONDS(2).ticks, 20000);
    EXPECT_EQ(K_FOREVER.ticks, -1);
}

} // namespace
