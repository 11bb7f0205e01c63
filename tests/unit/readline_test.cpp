// The line editor: bytes fed one at a time, checked against the buffer it builds and the bytes
// it draws on the console.
#include <gtest/gtest.h>

#include <string>

#include "py/vstr.h"
#include "runtime_test_support.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"

namespace {

using runtime_test::Runtime;

constexpr const char *kPrompt = ">>> ";

// The editor on a fresh interpreter, with console output captured. The boot capture holds at
// most 512 bytes, so it is emptied into `drawn` after every byte.
class LineEditor : public Runtime {
  protected:
    // The interpreter comes first: the editor keeps its history in interpreter state. Console
    // output is redirected last, so nothing printed during set-up is captured.
    void SetUp() override {
        Runtime::SetUp();
        readline_init0();
        vstr_init(&line_, 16);
        vstr_init_fixed_buf(&capture_, sizeof capture_storage_, capture_storage_);
        boot_output = &capture_;
    }
    // The console must let go of the capture before the fixture's storage disappears.
    void TearDown() override {
        boot_output = nullptr;
        Runtime::TearDown();
    }

    // Starts a statement, as the prompt does, and then a line after `before` (its earlier
    // lines); what the first start drew is dropped.
    void start(const std::string &before = "", const char *prompt = kPrompt) {
        // The first init sees an empty buffer, which marks the start of a new statement. Given
        // earlier lines, the second init sees text and treats the new line as a continuation,
        // including its auto-indent.
        vstr_reset(&line_);
        readline_init(&line_, prompt);
        if (!before.empty()) {
            drawn();
            vstr_add_strn(&line_, before.data(), before.size());
            readline_init(&line_, prompt);
        }
    }
    // Feeds the bytes; returns the result of the last one (-1: the line goes on).
    int feed(const std::string &bytes) {
        // A byte sent after a result would go to a line that is already finished, so the loop
        // reports any result that comes before the last byte.
        int result = -1;
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_EQ(result, -1) << "a result came before byte " << i;
            // The cast keeps bytes from 0x80 up positive where char is signed.
            result = readline_process_char(static_cast<uint8_t>(bytes[i]));
            // Collecting after each byte keeps the small capture from filling up over a long
            // input.
            collect();
        }
        return result;
    }
    // Everything drawn since the last call.
    std::string drawn() {
        collect();
        std::string text = drawn_;
        drawn_.clear();
        return text;
    }
    // The whole statement, earlier lines included, not just the line being edited.
    std::string buffer() const { return std::string(line_.buf, line_.len); }
    // A whole line typed and entered on an empty buffer.
    void enter(const std::string &text) {
        // Enter must return 0 here; as a side effect, a text that is neither empty nor a repeat of
        // the newest entry goes into the history.
        start();
        ASSERT_EQ(feed(text + "\r"), 0);
    }

    vstr_t line_;

  private:
    void collect() {
        // A null pointer means that the console has dropped the capture because it was nearly
        // full, so drawn text would be missing from here on.
        ASSERT_NE(boot_output, nullptr) << "more than 486 bytes drawn at once";
        drawn_.append(capture_.buf, capture_.len);
        capture_.len = 0;
    }
    char capture_storage_[512];
    vstr_t capture_;
    std::string drawn_;
};

const std::string kLeft = "\x1b[D";
const std::string kRight = "\x1b[C";
const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";

TEST_F(LineEditor, draws_the_prompt_and_echoes_typed_text) {
    start();
    EXPECT_EQ(drawn(), ">>> ");
    EXPECT_EQ(feed("x = 1"), -1);
    EXPECT_EQ(buffer(), "x = 1");
    EXPECT_EQ(drawn(), "x = 1");
    EXPECT_EQ(feed("\r"), 0);
    EXPECT_EQ(drawn(), "\r\n");
    EXPECT_EQ(buffer(), "x = 1") << "Enter adds nothing to the buffer";
}

TEST_F(LineEditor, control_bytes_on_an_empty_line_are_returned) {
    // On an empty line these five bytes are results for the caller rather than editing commands.
    for (int c = CHAR_CTRL_A; c <= CHAR_CTRL_E; ++c) {
        start();
        EXPECT_EQ(feed(std::string(1, static_cast<char>(c))), c);
    }
    // On a continuation line "empty" means nothing typed on this line...
    start("x = (1,\n");
    EXPECT_EQ(feed("\x04"), CHAR_CTRL_D);
    // ...and indentation added by auto-indent counts as typed.
    start("if x:\n");
    // The line already holds four spaces, so Ctrl-D has no effect and the line goes on.
    EXPECT_EQ(feed("\x04"), -1);
}

TEST_F(LineEditor, control_bytes_on_a_non_empty_line_edit_or_are_ignored) {
    start();
    // The literal is split because a and d are hex digits and would be read as part of the escape
    // before them. Typed in turn: "bc", home, "a" makes "abc", then end and "d" make "abcd".
    EXPECT_EQ(feed("bc\x01"
                   "a\x05"
                   "d"),
              -1)
        << "Ctrl-A goes home, Ctrl-E to the end";
    EXPECT_EQ(buffer(), "abcd");
    EXPECT_EQ(feed(std::string("\x02\x04\x0a\x07", 4)), -1);
    EXPECT_EQ(buffer(), "abcd") << "Ctrl-B, Ctrl-D, line feed and bell change nothing";
    // Unlike the other control bytes, Ctrl-C is returned even when text has been typed.
    EXPECT_EQ(feed("\x03"), CHAR_CTRL_C);
}

TEST_F(LineEditor, inserting_in_the_middle_redraws_the_rest_of_the_line) {
    start();
    feed("ac");
    drawn();
    feed(kLeft);
    EXPECT_EQ(drawn(), "\b");
    feed("b");
    EXPECT_EQ(buffer(), "abc");
    // Draws the new byte and the tail after it, then steps back over the tail to leave the cursor
    // behind the b.
    EXPECT_EQ(drawn(), "bc\b");
    feed(kRight);
    EXPECT_EQ(drawn(), "c") << "moving right redraws the byte passed over";
    feed(kRight + "d");
    EXPECT_EQ(buffer(), "abcd") << "right at the end does nothing";
}

TEST_F(LineEditor, left_stops_at_the_start_of_the_line_being_edited) {
    start("if x:\n");
    // The first space replaces the auto-indent, so the line is four spaces and y, five characters.
    // Seven moves left would cross into "if x:" if the start of this line did not stop them.
    feed("    y" + kLeft + kLeft + kLeft + kLeft + kLeft + kLeft + kLeft + "z");
    EXPECT_EQ(buffer(), "if x:\nz    y");
}

TEST_F(LineEditor, backspace_deletes_before_the_cursor_and_erases_the_freed_column) {
    start();
    feed("abc" + kLeft);
    drawn();
    feed("\x7f");
    EXPECT_EQ(buffer(), "ac");
    // Step back over b, erase to the end of the line, draw the remaining c, then step back in
    // front of it.
    EXPECT_EQ(drawn(), "\b\x1b[Kc\b");
    // Only the first of these deletes, removing a; the cursor is then at the start and the other
    // two do nothing.
    feed("\b\b\b");
    EXPECT_EQ(buffer(), "c") << "nothing before the start of the line is deleted";
}

TEST_F(LineEditor, home_and_end_keys_in_all_their_spellings) {
    const std::string homes[] = {"\x01", "\x1b[H", "\x1b[1~", "\x1b[7~", "\x1bOH"};
    const std::string ends[] = {"\x05", "\x1b[F", "\x1b[4~", "\x1b[8~", "\x1bOF"};
    for (const std::string &home : homes) {
        start();
        feed("bc" + home + "a");
        EXPECT_EQ(buffer(), "abc") << "home key " << home.substr(1);
    }
    for (const std::string &end : ends) {
        start();
        // Two moves left put the cursor at the start, so c lands last only if the end key really
        // moves.
        feed("ab" + kLeft + kLeft + end + "c");
        EXPECT_EQ(buffer(), "abc") << "end key " << end.substr(1);
    }
}

TEST_F(LineEditor, home_moves_back_by_characters_not_bytes) {
    start();
    // Five bytes but three characters, each one column wide, so three backspaces bring the cursor
    // home.
    feed("\xc3\xa9t\xc3\xa9");
    drawn();
    feed("\x01");
    EXPECT_EQ(drawn(), "\b\b\b");
}

TEST_F(LineEditor, unknown_escape_sequences_are_swallowed) {
    start();
    // Between the letters stand ESC [ Z, ESC x, ESC [ 5 ~, ESC [ 2 X and ESC O Q. None of them may
    // leak a byte into the text.
    feed("a\x1b[Zb\x1bxc\x1b[5~d\x1b[2Xe\x1bOQf");
    EXPECT_EQ(buffer(), "abcdef") << "after ESC [ digit, any byte ends the sequence";
}

TEST_F(LineEditor, delete_removes_the_character_under_the_cursor) {
    start();
    feed("a\xe2\x82\xac"
         "b");
    // Home and one move right put the cursor between a and the euro sign.
    feed("\x01" + kRight + "\x1b[3~");
    EXPECT_EQ(buffer(), "ab") << "all three bytes of the euro sign";
    feed("\x05\x1b[3~");
    EXPECT_EQ(buffer(), "ab") << "nothing to delete at the end";
}

TEST_F(LineEditor, a_multibyte_character_is_drawn_once_it_is_complete) {
    start();
    drawn();
    // The bytes are held back until the third one arrives, so the terminal never gets part of a
    // character.
    feed("\xe2");
    EXPECT_EQ(drawn(), "");
    feed("\x82");
    EXPECT_EQ(drawn(), "");
    feed("\xac");
    EXPECT_EQ(drawn(), "\xe2\x82\xac");
    feed("\x7f");
    EXPECT_EQ(buffer(), "") << "backspace deletes the whole character";
    // Three bytes leave the buffer, but the cursor goes back by just one column.
    EXPECT_EQ(drawn(), "\b\x1b[K");
}

TEST_F(LineEditor, a_multibyte_character_inserted_mid_line_keeps_its_bytes_together) {
    start();
    feed("ab" + kLeft + "\xc3\xa9");
    EXPECT_EQ(buffer(), "a\xc3\xa9"
                        "b");
    // The c shows where the cursor ended up: after both bytes of the character, not between them.
    feed("c");
    EXPECT_EQ(buffer(), "a\xc3\xa9"
                        "cb");
}

TEST_F(LineEditor, stray_continuation_bytes_stay_in_the_buffer_without_harm) {
    start();
    // The cursor stays in front of the stray bytes, so a is inserted before them and they then
    // look like its continuation. From the end, one backspace removes all three bytes as one
    // character.
    feed("\x82\x82"
         "a");
    EXPECT_EQ(buffer(), "a\x82\x82");
    feed("\x05\x7f");
    EXPECT_EQ(buffer(), "") << "they go with the character they follow";
}

TEST_F(LineEditor, ctrl_l_clears_the_screen_and_redraws_the_line) {
    start();
    feed("abc" + kLeft);
    drawn();
    feed("\x0c");
    // Cursor to the top left and screen cleared, then prompt and text, and one step back to where
    // the cursor was.
    EXPECT_EQ(drawn(), "\x1b[;H\x1b[2J>>> abc\b");
}

TEST_F(LineEditor, up_and_down_walk_the_history) {
    enter("first");
    enter("second");
    start();
    feed("typed");
    drawn();
    feed(kUp);
    EXPECT_EQ(buffer(), "second");
    // "typed" is five columns wide, so the cursor moves back by 5. "second" is longer and covers
    // the old text, which is why no erase is sent.
    EXPECT_EQ(drawn(), "\x1b[5D"
                       "second")
        << "back over what was typed, then the entry";
    feed(kUp);
    EXPECT_EQ(buffer(), "first");
    EXPECT_EQ(drawn(), "\x1b[6D\x1b[K"
                       "first")
        << "the shorter entry erases the rest";
    feed(kUp);
    EXPECT_EQ(buffer(), "first") << "no older entry";
    feed(kDown);
    EXPECT_EQ(buffer(), "second");
    feed(kDown);
    // The text typed before the first Up is not kept: coming back down gives an empty line, not
    // "typed".
    EXPECT_EQ(buffer(), "") << "below the newest entry the line is empty";
    feed(kDown);
    EXPECT_EQ(buffer(), "");
    feed(kUp + "!");
    EXPECT_EQ(buffer(), "second!") << "the cursor is at the end of the entry";
}

TEST_F(LineEditor, history_keeps_the_8_newest_distinct_lines) {
    for (int i = 1; i <= 9; ++i) {
        enter("line " + std::to_string(i));
    }
    // A repeat of the newest entry and an empty line are not stored, so neither pushes out an
    // older line.
    enter("line 9");
    enter("");
    start();
    std::string seen;
    // Ten presses against eight entries: the last two stay on the oldest one.
    for (int i = 0; i < 10; ++i) {
        feed(kUp);
        seen += buffer() + "|";
    }
    EXPECT_EQ(seen, "line 9|line 8|line 7|line 6|line 5|line 4|line 3|line 2|line 2|line 2|");
}

TEST_F(LineEditor, history_of_a_continuation_line_is_what_was_typed_on_it) {
    start("for i in x:\n");
    feed("print(i)\r");
    start();
    feed(kUp);
    EXPECT_EQ(buffer(), "    print(i)") << "the auto-indent is part of the line";
}

TEST_F(LineEditor, history_push_ignores_empty_and_repeated_text) {
    readline_push_history("a");
    readline_push_history("a");
    readline_push_history("");
    readline_push_history("b");
    // Only the newest entry is compared, so "a" is stored again once "b" has come between.
    readline_push_history("a");
    // Index 0 is the newest entry, and unused places are null.
    const char **hist = KX_STATE_VM(readline_hist);
    EXPECT_STREQ(hist[0], "a");
    EXPECT_STREQ(hist[1], "b");
    EXPECT_STREQ(hist[2], "a");
    EXPECT_EQ(hist[3], nullptr);
}

// ---- auto-indent --------------------------------------------------------------------------

TEST_F(LineEditor, a_line_after_a_colon_is_indented_one_level_more) {
    start("for i in x:\n", "... ");
    EXPECT_EQ(drawn(), "...     ");
    EXPECT_EQ(buffer(), "for i in x:\n    ");
    // The depth is that of the line before, four spaces, plus one level for its colon: eight.
    start("for i in x:\n    if i:\n", "... ");
    EXPECT_EQ(buffer(), "for i in x:\n    if i:\n        ");
    start("for i in x:\n    print(i)\n", "... ");
    EXPECT_EQ(buffer(), "for i in x:\n    print(i)\n    ") << "same level as the line before";
}

TEST_F(LineEditor, a_blank_line_ends_the_indentation) {
    start("for i in x:\n    print(i)\n    \n");
    EXPECT_EQ(buffer(), "for i in x:\n    print(i)\n    \n") << "the next Enter ends the statement";
    start("for i in x:\n    if i:\n        print(i)\n        \n");
    EXPECT_EQ(buffer(), "for i in x:\n    if i:\n        print(i)\n        \n") << "at any depth";
    start("for i in x:\n    print(i)\n\n");
    EXPECT_EQ(buffer(), "for i in x:\n    print(i)\n\n") << "an empty line too";
}

TEST_F(LineEditor, the_first_line_and_single_lines_get_no_indentation) {
    start("");
    EXPECT_EQ(buffer(), "");
    start("x = [\n");
    EXPECT_EQ(buffer(), "x = [\n") << "no colon and no indentation before";
}

TEST_F(LineEditor, backspace_on_an_indented_line_removes_a_level_at_a_time) {
    start("if x:\n    if y:\n", "... ");
    drawn();
    feed("\x7f");
    EXPECT_EQ(buffer(), "if x:\n    if y:\n    ");
    EXPECT_EQ(drawn(), "\b\b\b\b\x1b[K");
    feed("\x7f");
    // Each backspace takes four spaces, but it stops at the line feed and never joins this line to
    // the one before.
    EXPECT_EQ(buffer(), "if x:\n    if y:\n");
    feed("  \x7f");
    EXPECT_EQ(buffer(), "if x:\n    if y:\n ") << "fewer than four spaces go one by one";
}

TEST_F(LineEditor, a_space_right_after_indentation_stands_in_for_its_last_level) {
    start("if x:\n");
    drawn();
    feed(" ");
    EXPECT_EQ(buffer(), "if x:\n ");
    // Four spaces become one, so the cursor only has to move back by three columns; blanks need no
    // erasing.
    EXPECT_EQ(drawn(), "\b\b\b");
    // Three more spaces make four in all. Text pasted with its own indentation thus ends up at the
    // right depth instead of at eight.
    feed("   y = 1\r");
    EXPECT_EQ(buffer(), "if x:\n    y = 1");
    // Auto-indent is off for the rest of the statement: pasted text keeps its own indentation.
    vstr_add_byte(&line_, '\n');
    // readline_init is called directly because start() would empty the buffer and so begin a new
    // statement, losing the state under test.
    readline_init(&line_, kPrompt);
    EXPECT_EQ(buffer(), "if x:\n    y = 1\n");
}

TEST_F(LineEditor, tab_right_after_indentation_turns_auto_indent_off) {
    start("if x:\n");
    // The tab itself inserts nothing here, unlike a tab after other whitespace.
    feed("\t");
    EXPECT_EQ(buffer(), "if x:\n    ");
    feed(" ");
    EXPECT_EQ(buffer(), "if x:\n     ") << "a later space is just a space";
    feed("\r");
    vstr_add_byte(&line_, '\n');
    readline_init(&line_, kPrompt);
    // The line before has five spaces, yet nothing is copied from it, because the tab's effect
    // lasts beyond its own line.
    EXPECT_EQ(buffer(), "if x:\n     \n");
}

TEST_F(LineEditor, a_space_after_an_unused_indentation_on_an_earlier_line_is_typed_normally) {
    // Enter right after the indentation: the next line is not indented, and a space there must
    // not take back indentation that belongs to the line before.
    start();
    feed("if x:\r");
    vstr_add_byte(&line_, '\n');
    readline_init(&line_, kPrompt);
    // Enter on a line that holds only indentation still finishes it with 0, and the spaces stay in
    // the buffer.
    ASSERT_EQ(feed("\r"), 0);
    vstr_add_byte(&line_, '\n');
    readline_init(&line_, kPrompt);
    ASSERT_EQ(buffer(), "if x:\n    \n");
    feed(" ");
    EXPECT_EQ(buffer(), "if x:\n    \n ");
}

// ---- Tab ----------------------------------------------------------------------------------

TEST_F(LineEditor, tab_after_whitespace_inserts_four_spaces) {
    start();
    // The tab adds four spaces to the one already typed, so five stand before the 1.
    feed("x = \t1");
    EXPECT_EQ(buffer(), "x =     1");
    start("if x:\n");
    // The backspace first removes the automatic level, leaving the cursor right behind the line
    // feed.
    feed("\x7f\t");
    EXPECT_EQ(buffer(), "if x:\n    ") << "the line feed before the cursor counts as whitespace";
}

TEST_F(LineEditor, tab_completes_a_global_name) {
    kx_obj_dict_store(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), runtime_test::qstr_obj("telescope"),
                      KX_OBJ_NEW_SMALL_INT(1));
    start();
    // Moving left puts the cursor between "tel" and the bracket, so completion has to insert
    // mid-line.
    feed("print(tel)" + kLeft);
    drawn();
    feed("\t");
    EXPECT_EQ(buffer(), "print(telescope)");
    // Only the missing part is drawn, then the bracket again, then one step back in front of it.
    EXPECT_EQ(drawn(), "escope)\b");
}

TEST_F(LineEditor, tab_with_several_candidates_lists_them_and_draws_the_line_again) {
    // Both names begin with "tele", which is all that is typed below, so no further letter is
    // certain and the candidates are listed instead.
    for (const char *name : {"telescope", "television"}) {
        kx_obj_dict_store(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), runtime_test::qstr_obj(name),
                          KX_OBJ_NONE);
    }
    start();
    feed("x = tele");
    drawn();
    feed("\t");
    EXPECT_EQ(buffer(), "x = tele");
    // Names are padded to columns of 16: nine letters and seven spaces. The prompt and the line
    // follow on a fresh row.
    EXPECT_EQ(drawn(), "\r\ntelescope       television\r\n>>> x = tele");
}

TEST_F(LineEditor, tab_with_nothing_to_complete_changes_nothing) {
    start();
    feed("zq");
    drawn();
    feed("\t");
    EXPECT_EQ(buffer(), "zq");
    EXPECT_EQ(drawn(), "");
}

// ---- cursor movement ------------------------------------------------------------------------

TEST(CursorBack, short_moves_are_backspaces_and_long_ones_one_sequence) {
    // The switch comes at five: the sequence for a one-digit move is four bytes long, so up to
    // four backspaces are no longer than it. The larger counts check that all their digits are
    // written.
    struct Case {
        size_t n;
        const char *out;
    } cases[] = {{0, ""},        {1, "\b"},          {4, "\b\b\b\b"},
                 {5, "\x1b[5D"}, {999, "\x1b[999D"}, {12345, "\x1b[12345D"}};
    for (const Case &c : cases) {
        char storage[64];
        vstr_t capture;
        vstr_init_fixed_buf(&capture, sizeof storage, storage);
        boot_output = &capture;
        kx_hal_move_cursor_back(c.n);
        // The capture ends before the check and before storage goes out of scope; this test has no
        // fixture to detach it.
        boot_output = nullptr;
        EXPECT_EQ(std::string(capture.buf, capture.len), c.out) << c.n;
    }
}

} // namespace
