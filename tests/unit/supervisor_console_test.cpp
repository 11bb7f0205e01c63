// The supervisor's console output path (cooked line feeds, the boot.py capture) and its
// background-callback queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/vstr.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/serial.h"

namespace {

// Captures console output through the boot.py capture buffer.
struct Capture {
    // The 1024 bytes exceed the 512 that the length test expects, so the cut seen there cannot
    // come from this buffer running full.
    char storage[1024];
    vstr_t vstr;
    Capture() {
        vstr_init_fixed_buf(&vstr, sizeof storage, storage);
        // The console code finds the buffer through this one global, so only one Capture may be
        // alive at a time: the destructor of a second would end the capture of the first.
        boot_output = &vstr;
    }
    // Clears the global before the storage goes away, so later console output has no dangling
    // buffer to write to.
    ~Capture() { boot_output = nullptr; }
    std::string text() const { return std::string(vstr.buf, vstr.len); }
};

TEST(ConsoleOutput, cooked_writes_expand_bare_line_feeds_only) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"\n", "\r\n"},
        {"x\n\n", "x\r\n\r\n"},
        {"no line feed", "no line feed"},
    };
    for (const Case &c : cases) {
        Capture capture;
        kx_hal_stdout_tx_strn_cooked(c.in, std::strlen(c.in));
        EXPECT_EQ(capture.text(), c.out) << "input " << c.in;
    }
}

TEST(ConsoleOutput, line_feed_at_the_start_of_a_call_is_expanded_even_after_a_carriage_return) {
    Capture capture;
    // The carriage return and the line feed go in separate calls. Within one call "a\r\nb" passes
    // unchanged, but the second call does not look back at the first, so its leading line feed
    // gains a carriage return of its own.
    kx_hal_stdout_tx_strn_cooked("a\r", 2);
    kx_hal_stdout_tx_strn_cooked("\nb", 2);
    EXPECT_EQ(capture.text(), "a\r\r\nb");
}

TEST(ConsoleOutput, boot_capture_stops_at_512_bytes_with_a_note) {
    Capture capture;
    std::string line(600, 'x');
    kx_hal_stdout_tx_strn(line.data(), line.size());
    EXPECT_EQ(boot_output, nullptr) << "the capture has ended";
    std::string text = capture.text();
    EXPECT_EQ(text.size(), 512u);
    // The note counts towards the limit: 486 characters plus its 26 bytes make 512.
    EXPECT_EQ(text, std::string(486, 'x') + "[truncated due to length]\n");
}

TEST(ConsoleOutput, boot_capture_keeps_short_output_whole) {
    Capture capture;
    kx_hal_stdout_tx_str("Board ID:pico\n");
    EXPECT_EQ(capture.text(), "Board ID:pico\n");
    EXPECT_NE(boot_output, nullptr);
}

// These live outside the tests because a lambda without captures cannot reach locals. The records
// are shared too, so each test has to leave the queue empty for the next one.
std::string ran;
background_callback_t first, second;

TEST(BackgroundCallbacks, a_record_queued_twice_runs_once_with_its_latest_function) {
    ran.clear();
    background_callback_add(&first, [](void *) { ran += "old"; }, nullptr);
    background_callback_add(&first, [](void *) { ran += "new"; }, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran, "new");
    // A second run adds nothing, which shows that the record left the queue when it ran.
    background_callback_run_all();
    EXPECT_EQ(ran, "new");
}

TEST(BackgroundCallbacks, run_in_queue_order_and_requeue_from_inside_runs_next_time) {
    ran.clear();
    background_callback_add(&first, [](void *) {
        ran += "1";
        // The record is free to be queued again while its own function runs, but the new entry
        // waits for the next run. Otherwise "again" would already follow "12" here.
        background_callback_add(&first, [](void *) { ran += "again"; }, nullptr);
    }, nullptr);
    background_callback_add(&second, [](void *) { ran += "2"; }, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran, "12");
    background_callback_run_all();
    EXPECT_EQ(ran, "12again");
}

TEST(BackgroundCallbacks, a_run_started_from_inside_a_callback_returns_at_once) {
    ran.clear();
    background_callback_add(&first, [](void *) {
        ran += "outer";
        background_callback_run_all(); // must not run `second` from here
        ran += "-done";
    }, nullptr);
    background_callback_add(&second, [](void *) { ran += "+second"; }, nullptr);
    background_callback_run_all();
    EXPECT_EQ(ran, "outer-done+second");
}

} // namespace
