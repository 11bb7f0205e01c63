// The console text a scenario reads: escape sequences and line ends however the stream is cut
// into pieces, the wait cursor, fail texts, the report's last lines, and what a reset hands on.
#include "scenario/console_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::scenario::ConsoleText;

// Feeds `bytes` in pieces of `piece` bytes; returns whether any piece signalled an event.
bool feed(ConsoleText &console, const std::string &bytes, size_t piece) {
    bool event = false;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        std::string part = bytes.substr(at, piece);
        event = console.feed(reinterpret_cast<const uint8_t *>(part.data()), part.size()) || event;
    }
    return event;
}

std::string visible(const std::string &bytes, size_t piece) {
    ConsoleText console;
    feed(console, bytes, piece);
    return console.since_cursor();
}

TEST(ScenarioConsoleText, shows_what_a_terminal_shows_however_the_bytes_are_cut) {
    struct Case {
        const char *bytes;
        const char *shown;
    };
    const Case cases[] = {
        {"code.py output:\r\nHello\r\n", "code.py output:\nHello\n"},
        {"\033]0;\xF0\x9F\x90\x8D"
         "code.py | 10.3\033\\Hello",
         "Hello"},                                    // a title, ended by ST
        {"a\033]0;title\ab", "ab"},                   // ended by BEL
        {"\033[2K\033[0GAuto-reload", "Auto-reload"}, // CSI sequences
        {"x\033[38;5;208my", "xy"},
        {"one\rtwo", "one\rtwo"}, // a carriage return alone stays
        {"a\r\r\nb", "a\r\nb"},
        {"\033Mup", "up"}, // a two-byte escape
    };
    for (const Case &c : cases) {
        for (size_t piece : {1, 2, 3, 100}) {
            EXPECT_EQ(visible(c.bytes, piece), c.shown) << "piece " << piece << ": " << c.bytes;
        }
    }
}

TEST(ScenarioConsoleText, a_wait_finds_text_split_over_pieces_and_starts_after_the_last_one_found) {
    ConsoleText console;
    console.want(">>> ");
    EXPECT_FALSE(feed(console, "banner\r\n>", 100));
    EXPECT_FALSE(console.take());
    EXPECT_TRUE(feed(console, ">> ", 1));
    EXPECT_TRUE(console.take());
    EXPECT_FALSE(console.found());
    // The same text again needs a second prompt: the first one is behind the cursor.
    console.want(">>> ");
    EXPECT_FALSE(console.take());
    feed(console, "print(1)\r\n1\r\n", 4);
    EXPECT_FALSE(console.take());
    EXPECT_EQ(console.since_cursor(), "print(1)\n1\n");
    feed(console, ">>> ", 100);
    EXPECT_TRUE(console.take());
    // Text that came before the wait began is found at once.
    feed(console, "later\r\n", 100);
    console.want("later\n");
    EXPECT_TRUE(console.take());
}

TEST(ScenarioConsoleText, fail_texts_are_found_once_anywhere_unless_the_wait_expects_them) {
    ConsoleText console;
    console.set_fail_texts({"Traceback", "Error"});
    EXPECT_FALSE(feed(console, "all well\r\nTrace", 100));
    EXPECT_EQ(console.fail_found(), nullptr);
    EXPECT_TRUE(feed(console, "back (most recent call last):", 2));
    ASSERT_NE(console.fail_found(), nullptr);
    EXPECT_EQ(*console.fail_found(), "Traceback");

    ConsoleText expected;
    expected.set_fail_texts({"Traceback", "Error"});
    expected.want("Traceback (most");
    feed(expected, "Traceback (most recent call last):\r\n", 3);
    EXPECT_EQ(expected.fail_found(), nullptr);
    EXPECT_TRUE(expected.take());
    feed(expected, "ZeroDivisionError: division by zero\r\n", 100);
    ASSERT_NE(expected.fail_found(), nullptr);
    EXPECT_EQ(*expected.fail_found(), "Error");
}

TEST(ScenarioConsoleText, last_lines_include_the_line_being_written) {
    ConsoleText console;
    EXPECT_TRUE(console.last_lines(3).empty());
    feed(console, "1\r\n2\r\n3\r\n4\r\n", 100);
    EXPECT_EQ(console.last_lines(3), (std::vector<std::string>{"2", "3", "4"}));
    feed(console, ">>> ", 100);
    EXPECT_EQ(console.last_lines(2), (std::vector<std::string>{"4", ">>> "}));
    EXPECT_EQ(console.last_lines(10), (std::vector<std::string>{"1", "2", "3", "4", ">>> "}));
    // Since the cursor: what came after the text the last wait found (the end of its line is
    // no line of its own).
    console.want("2");
    ASSERT_TRUE(console.take());
    EXPECT_EQ(console.last_lines(10, true), (std::vector<std::string>{"3", "4", ">>> "}));
    EXPECT_EQ(console.last_lines(2, true), (std::vector<std::string>{"4", ">>> "}));
    console.want(">>> ");
    ASSERT_TRUE(console.take());
    EXPECT_TRUE(console.last_lines(10, true).empty());
    feed(console, "5", 100);
    EXPECT_EQ(console.last_lines(10, true), (std::vector<std::string>{"5"}));
}

TEST(ScenarioConsoleText, a_reset_hands_on_the_cursor_and_an_escape_cut_in_half) {
    ConsoleText before;
    before.want("ready");
    feed(before, "boot\r\nready\r\nafter the cursor\r\n\033]0;ti", 100);
    ASSERT_TRUE(before.take());
    ConsoleText after;
    after.restore(before.save());
    EXPECT_EQ(after.since_cursor(), "\nafter the cursor\n");
    feed(after, "tle\033\\shown", 100);
    EXPECT_EQ(after.since_cursor(), "\nafter the cursor\nshown");
    after.want("ready");
    EXPECT_FALSE(after.take()) << "text before the cursor must not be found again";
    EXPECT_EQ(after.last_lines(2), (std::vector<std::string>{"after the cursor", "shown"}));
}

TEST(ScenarioConsoleText, a_long_run_keeps_what_the_readers_need) {
    ConsoleText console;
    console.set_fail_texts({"PANIC"});
    std::string line(99, 'x');
    line += "\n";
    for (int i = 0; i < 30000; ++i) { // 3 MB, well past what is kept before the cursor
        console.want("x\n");
        feed(console, line, line.size());
        ASSERT_TRUE(console.take());
    }
    console.want("the end");
    feed(console, "PAN", 100);
    feed(console, "IC the e", 100);
    ASSERT_NE(console.fail_found(), nullptr);
    feed(console, "nd\n", 100);
    EXPECT_TRUE(console.take());
    EXPECT_EQ(console.last_lines(2), (std::vector<std::string>{line.substr(0, 99), "PANIC the end"}));
}

} // namespace
