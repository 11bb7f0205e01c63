/*
 * Kernel services: time, threads, mutexes, message queues, events, timers, semaphores and poll
 * signals, as the firmware uses them. This is the simulator's own implementation of the kernel
 * API (sim/zephyr/kernel.cpp); on the board the same calls go to the real operating system.
 *
 * Time is counted in kernel ticks, 10000 per second. Timeouts are k_timeout_t values made with
 * K_NO_WAIT, K_FOREVER, K_TICKS, K_USEC, K_MSEC and K_SECONDS. Calls that wait return 0 on
 * success and a negative errno value otherwise (-EAGAIN on timeout, -EBUSY or -ENOMSG when asked
 * not to wait).
 */
#pragma once

#include <errno.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <zephyr/sys/printk.h>
#include <zephyr/sys/kernel_heap.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_SYS_CLOCK_TICKS_PER_SEC 10000
#define CONFIG_MAIN_THREAD_PRIORITY 0
#define CONFIG_NUM_PREEMPT_PRIORITIES 15
#define CONFIG_MAIN_STACK_SIZE 65536

typedef struct {
    int64_t ticks; /* -1: forever */
} k_timeout_t;

#ifdef __cplusplus
#define Z_TIMEOUT_TICKS(t) (k_timeout_t{(int64_t)(t)})
#else
#define Z_TIMEOUT_TICKS(t) ((k_timeout_t){.ticks = (int64_t)(t)})
#endif
#define K_TICKS_FOREVER ((int64_t)-1)
#define K_NO_WAIT Z_TIMEOUT_TICKS(0)
#define K_FOREVER Z_TIMEOUT_TICKS(K_TICKS_FOREVER)
#define K_TICKS(t) Z_TIMEOUT_TICKS((t) < 0 ? 0 : (t))
#define K_USEC(us) Z_TIMEOUT_TICKS(((int64_t)(us) * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999999) / 1000000)
#define K_MSEC(ms) Z_TIMEOUT_TICKS(((int64_t)(ms) * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999) / 1000)
#define K_SECONDS(s) K_MSEC((int64_t)(s) * 1000)
#define K_TIMEOUT_EQ(a, b) ((a).ticks == (b).ticks)

/* An absolute point in time, for turning relative timeouts into deadlines and back. */
typedef struct {
    int64_t tick; /* -1: never */
} k_timepoint_t;
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);
int sys_timepoint_cmp(k_timepoint_t a, k_timepoint_t b);

/* Uptime. */
int64_t k_uptime_ticks(void);
int64_t k_uptime_get(void); /* milliseconds */
uint32_t k_uptime_get_32(void);
static inline int64_t k_ticks_to_ms_floor64(int64_t t) { return t * 1000 / CONFIG_SYS_CLOCK_TICKS_PER_SEC; }
static inline int64_t k_ms_to_ticks_ceil64(int64_t ms) {
    return (ms * CONFIG_SYS_CLOCK_TICKS_PER_SEC + 999) / 1000;
}

/* Threads. */
struct k_thread_stack_info {
    uintptr_t start;
    size_t size;
};
struct k_thread {
    const char *name;
    int prio;
    struct k_thread_stack_info stack_info;
};
typedef struct k_thread *k_tid_t;
k_tid_t k_current_get(void);
void k_thread_priority_set(k_tid_t thread, int prio);
int k_thread_priority_get(k_tid_t thread);
int32_t k_sleep(k_timeout_t timeout);
int32_t k_msleep(int32_t ms);
int32_t k_usleep(int32_t us);
void k_busy_wait(uint32_t usec);
void k_yield(void);
bool k_is_in_isr(void);

/* Interrupt masking, nestable: irq_unlock(key) undoes the matching irq_lock(). */
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);
void k_sched_lock(void);
void k_sched_unlock(void);

/* Mutex: recursive for its owner thread. */
struct k_mutex {
    k_tid_t owner;
    uint32_t lock_count;
};
int k_mutex_init(struct k_mutex *mutex);
int k_mutex_lock(struct k_mutex *mutex, k_timeout_t timeout);
int k_mutex_unlock(struct k_mutex *mutex);

/* Semaphore. */
struct k_sem {
    uint32_t count;
    uint32_t limit;
};
int k_sem_init(struct k_sem *sem, unsigned int initial_count, unsigned int limit);
int k_sem_take(struct k_sem *sem, k_timeout_t timeout);
void k_sem_give(struct k_sem *sem);
void k_sem_reset(struct k_sem *sem);
unsigned int k_sem_count_get(struct k_sem *sem);

/* Message queue of fixed-size messages over a caller's buffer; usable from interrupts. */
struct k_msgq {
    char *buffer_start;
    size_t msg_size;
    uint32_t max_msgs;
    uint32_t read_index;
    uint32_t used_msgs;
};
void k_msgq_init(struct k_msgq *msgq, char *buffer, size_t msg_size, uint32_t max_msgs);
int k_msgq_put(struct k_msgq *msgq, const void *data, k_timeout_t timeout);
int k_msgq_get(struct k_msgq *msgq, void *data, k_timeout_t timeout);
int k_msgq_peek(struct k_msgq *msgq, void *data);
void k_msgq_purge(struct k_msgq *msgq);
uint32_t k_msgq_num_used_get(struct k_msgq *msgq);
uint32_t k_msgq_num_free_get(struct k_msgq *msgq);

/* Event bits. */
struct k_event {
    uint32_t events;
};
void k_event_init(struct k_event *event);
uint32_t k_event_post(struct k_event *event, uint32_t events);
uint32_t k_event_set(struct k_event *event, uint32_t events);
uint32_t k_event_clear(struct k_event *event, uint32_t events);
/* Waits until any of `events` is set; with `reset` the bits are cleared as the wait starts.
 * Returns the matching bits, 0 on timeout. */
uint32_t k_event_wait(struct k_event *event, uint32_t events, bool reset, k_timeout_t timeout);
uint32_t k_event_test(struct k_event *event, uint32_t events_mask);

/* Timers: the expiry function runs in timer (interrupt) context. */
struct k_timer;
typedef void (*k_timer_expiry_t)(struct k_timer *timer);
typedef void (*k_timer_stop_t)(struct k_timer *timer);
struct k_timer {
    k_timer_expiry_t expiry_fn;
    k_timer_stop_t stop_fn;
    int64_t period; /* ticks, 0: one shot */
    int64_t deadline; /* absolute tick, -1: not running */
    uint32_t status;
    void *user_data;
    struct k_timer *next_active;
};
void k_timer_init(struct k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
void k_timer_start(struct k_timer *timer, k_timeout_t duration, k_timeout_t period);
void k_timer_stop(struct k_timer *timer);
uint32_t k_timer_status_get(struct k_timer *timer);
int64_t k_timer_remaining_ticks(const struct k_timer *timer);
static inline void k_timer_user_data_set(struct k_timer *timer, void *user_data) { timer->user_data = user_data; }
static inline void *k_timer_user_data_get(const struct k_timer *timer) { return timer->user_data; }

/* Poll signal: raised by a driver when an asynchronous operation completes. */
struct k_poll_signal {
    unsigned int signaled;
    int result;
};
void k_poll_signal_init(struct k_poll_signal *sig);
void k_poll_signal_reset(struct k_poll_signal *sig);
void k_poll_signal_check(struct k_poll_signal *sig, unsigned int *signaled, int *result);
int k_poll_signal_raise(struct k_poll_signal *sig, int result);

#ifdef __cplusplus
}
#endif
