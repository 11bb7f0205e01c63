// The line editor.
//
// There is only ever one line being edited, so its state is one static record. The editor
// keeps the terminal in step with the buffer by drawing only what a key changed: after an edit
// at the cursor it rewrites the text from the cursor to the end of the line (erasing the rest of
// the terminal line first when the line got shorter) and steps back to where the cursor belongs.
// Columns are counted in UTF-8 characters, buffer positions in bytes.
//
// Auto-indent: each new line of a statement starts with the indentation of the line before,
// one level deeper after a colon, and none after two blank lines. The first key after an
// added indentation can undo it (Tab) or stand in for its last level (space), so text pasted
// with its own indentation keeps it.
#include "shared/readline/readline.h"

#include "supervisor/shared/host_run.h"

#include <cstdint>
#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/repl.h"
#include "py/state.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "supervisor/shared/serial.h"

namespace {

enum escape_state_t : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,               // after ESC
    ESEQ_ESC_BRACKET = 2,       // after ESC [
    ESEQ_ESC_BRACKET_DIGIT = 3, // after ESC [ digit, waiting for ~
    ESEQ_ESC_O = 4,             // after ESC O
};

constexpr uint8_t AUTO_INDENT_ENABLED = 1;    // auto-indent is on for this statement
constexpr uint8_t AUTO_INDENT_JUST_ADDED = 2; // indentation was added and no key came since

constexpr size_t kIndentWidth = 4;
constexpr char kIndent[] = "    ";
constexpr char kBackspaces[] = "\b\b\b\b";
constexpr size_t kMaxBackspaces = sizeof kBackspaces - 1;
constexpr int CHAR_BACKSPACE = 0x08;
constexpr int CHAR_CTRL_L = 0x0c;
constexpr int CHAR_ESC = 0x1b;
constexpr int CHAR_DEL = 0x7f;

// The line being edited. Invariant: orig_line_len <= cursor_pos <= line->len.
struct readline_t {
    vstr_t *line;
    size_t orig_line_len; // nothing before this is editable (earlier lines of the statement)
    int escape_seq;
    int hist_cur; // history entry shown, -1 for the line being typed
    size_t cursor_pos;
    uint8_t utf8_cont_chars; // continuation bytes of the character being typed received so far
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

readline_t rl;

// What a key asks the cursor or the history to do.
enum class motion_t : uint8_t { none, home, end, left, right, del, history_up, history_down };

// After an edit: redraw from the cursor, then advance it by step bytes.
struct redraw_t {
    bool needed = false;
    size_t step = 0;
};

void echo(const char *str, size_t len) {
    kx_hal_stdout_tx_strn(str, len);
}

void echo_str(const char *str) {
    kx_hal_stdout_tx_strn(str, std::strlen(str));
}

const char **history() {
    return KX_STATE_VM(readline_hist);
}

char *buf() {
    return rl.line->buf;
}

size_t chars_between(size_t from, size_t to) {
    return utf8_charlen(reinterpret_cast<const uint8_t *>(buf() + from), to - from);
}

// How many continuation bytes follow a lead byte.
size_t continuation_count(uint8_t lead) {
    if (lead >= 0xc0 && lead <= 0xdf) {
        return 1;
    }
    if (lead >= 0xe0 && lead <= 0xef) {
        return 2;
    }
    if (lead >= 0xf0 && lead <= 0xf7) {
        return 3;
    }
    return 0;
}

void insert_bytes(size_t pos, const char *bytes, size_t n) {
    vstr_t *line = rl.line;
    size_t tail = line->len - pos;
    vstr_add_len(line, n);
    std::memmove(line->buf + pos + n, line->buf + pos, tail);
    std::memcpy(line->buf + pos, bytes, n);
}

void push_history(const char *text, size_t len) {
    const char **hist = history();
    if (len == 0) {
        return;
    }
    if (hist[0] != nullptr && std::strlen(hist[0]) == len && std::memcmp(hist[0], text, len) == 0) {
        return;
    }
    char *copy = static_cast<char *>(m_malloc_maybe(len + 1));
    if (copy == nullptr) {
        return; // a history entry is a convenience: without memory it is simply not kept
    }
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    std::memmove(&hist[1], &hist[0], (READLINE_HIST_SIZE - 1) * sizeof hist[0]);
    hist[0] = copy;
}

// ---- the edit operations ---------------------------------------------------------------

void move_home() {
    kx_hal_move_cursor_back(chars_between(rl.orig_line_len, rl.cursor_pos));
    rl.cursor_pos = rl.orig_line_len;
}

void move_end() {
    echo(buf() + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

// Replaces the typed text with history entry `entry` (-1: nothing) and redraws it all.
void show_history(int entry, redraw_t *redraw) {
    move_home();
    rl.line->len = rl.orig_line_len;
    rl.hist_cur = entry;
    if (entry >= 0) {
        vstr_add_str(rl.line, history()[entry]);
    }
    *redraw = {true, rl.line->len - rl.orig_line_len};
}

void apply_motion(motion_t motion, redraw_t *redraw) {
    vstr_t *line = rl.line;
    switch (motion) {
    case motion_t::none:
        break;
    case motion_t::home:
        move_home();
        break;
    case motion_t::end:
        move_end();
        break;
    case motion_t::left:
        if (rl.cursor_pos > rl.orig_line_len) {
            kx_hal_move_cursor_back(1);
            rl.cursor_pos -= 1;
        }
        break;
    case motion_t::right:
        if (rl.cursor_pos < line->len) {
            echo(buf() + rl.cursor_pos, 1);
            rl.cursor_pos += 1;
        }
        break;
    case motion_t::del:
        if (rl.cursor_pos < line->len) {
            size_t n = 1;
            while (rl.cursor_pos + n < line->len &&
                   utf8_is_cont_byte(static_cast<uint8_t>(buf()[rl.cursor_pos + n]))) {
                ++n;
            }
            vstr_cut_out_bytes(line, rl.cursor_pos, n);
            *redraw = {true, 0};
        }
        break;
    case motion_t::history_up:
        if (rl.hist_cur < READLINE_HIST_SIZE - 1 && history()[rl.hist_cur + 1] != nullptr) {
            show_history(rl.hist_cur + 1, redraw);
        }
        break;
    case motion_t::history_down:
        if (rl.hist_cur >= 0) {
            show_history(rl.hist_cur - 1, redraw);
        }
        break;
    }
}

void backspace(redraw_t *redraw) {
    size_t typed = rl.cursor_pos - rl.orig_line_len;
    if (typed == 0) {
        return;
    }
    bool only_spaces = true;
    for (size_t i = rl.orig_line_len; i < rl.cursor_pos; ++i) {
        only_spaces = only_spaces && buf()[i] == ' ';
    }
    size_t bytes = kIndentWidth;
    size_t chars = kIndentWidth;
    if (!only_spaces || typed < kIndentWidth) {
        // One character: back from the byte before the cursor to its lead byte.
        size_t start = rl.cursor_pos - 1;
        while (start > rl.orig_line_len && utf8_is_cont_byte(static_cast<uint8_t>(buf()[start]))) {
            --start;
        }
        bytes = rl.cursor_pos - start;
        chars = 1;
    }
    kx_hal_move_cursor_back(chars);
    vstr_cut_out_bytes(rl.line, rl.cursor_pos - bytes, bytes);
    rl.cursor_pos -= bytes;
    *redraw = {true, 0};
}

// A byte of 0x20 or more. The bytes of a multi-byte character are inserted as they come but
// drawn only once the character is complete.
void insert_char(uint8_t b, redraw_t *redraw) {
    size_t pos = rl.cursor_pos;
    if (!utf8_is_cont_byte(b)) {
        rl.utf8_cont_chars = 0;
    } else {
        rl.utf8_cont_chars += 1;
        pos += rl.utf8_cont_chars;
    }
    vstr_ins_byte(rl.line, pos, b); // a position past the end (a stray byte) appends
    uint8_t lead = rl.cursor_pos < rl.line->len ? static_cast<uint8_t>(buf()[rl.cursor_pos]) : 0;
    size_t cont = continuation_count(lead);
    if (rl.utf8_cont_chars == cont) {
        *redraw = {true, cont + 1};
    }
}

void tab(redraw_t *redraw) {
    vstr_t *line = rl.line;
    if (line->len > 0 && rl.cursor_pos > 0 &&
        unichar_isspace(static_cast<uint8_t>(buf()[rl.cursor_pos - 1]))) {
        insert_bytes(rl.cursor_pos, kIndent, kIndentWidth);
        *redraw = {true, kIndentWidth};
        return;
    }
    const char *completion = nullptr;
    size_t n = kx_repl_autocomplete(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len,
                                    &kx_plat_print, &completion);
    if (n == 0) {
        return;
    }
    if (n == KX_REPL_COMPLETION_LISTED) {
        // The list ended on a new line: show the prompt and the line again below it.
        echo_str(rl.prompt);
        echo(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        *redraw = {true, 0};
        return;
    }
    insert_bytes(rl.cursor_pos, completion, n);
    *redraw = {true, n};
}

void clear_screen(redraw_t *redraw) {
    echo_str("\x1b[;H\x1b[2J");
    echo_str(rl.prompt);
    echo(buf() + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
    *redraw = {true, 0};
}

// Rewrites the line from the cursor to its end, then leaves the terminal cursor step bytes
// further on than the buffer cursor was, and the buffer cursor with it.
void redraw_from_cursor(size_t chars_before, size_t step) {
    vstr_t *line = rl.line;
    if (chars_between(rl.orig_line_len, line->len) < chars_before) {
        echo_str("\x1b[K");
    }
    echo(buf() + rl.cursor_pos, line->len - rl.cursor_pos);
    size_t to = rl.cursor_pos + step < line->len ? rl.cursor_pos + step : line->len;
    kx_hal_move_cursor_back(chars_between(to, line->len));
    rl.cursor_pos = to;
}

// A key in the plain state: returns a line result, or -1 after editing.
int process_plain(int c, motion_t *motion, redraw_t *redraw) {
    vstr_t *line = rl.line;
    if (c >= CHAR_CTRL_A && c <= CHAR_CTRL_E && line->len == rl.orig_line_len) {
        return c;
    }
    switch (c) {
    case CHAR_CTRL_A:
        *motion = motion_t::home;
        return -1;
    case CHAR_CTRL_C:
        return CHAR_CTRL_C;
    case CHAR_CTRL_E:
        *motion = motion_t::end;
        return -1;
    case CHAR_BACKSPACE:
    case CHAR_DEL:
        backspace(redraw);
        return -1;
    case CHAR_CTRL_L:
        clear_screen(redraw);
        return -1;
    case '\r':
        echo_str("\r\n");
        push_history(buf() + rl.orig_line_len, line->len - rl.orig_line_len);
        return 0;
    case CHAR_ESC:
        rl.escape_seq = ESEQ_ESC;
        return -1;
    default:
        break;
    }
    bool just_indented = (rl.auto_indent_state & AUTO_INDENT_JUST_ADDED) != 0;
    if (c == '\t' && just_indented) {
        rl.auto_indent_state = 0; // Tab right after auto-indent: indentation is the user's now
    } else if (c == '\t') {
        tab(redraw);
    } else if (c == ' ' && just_indented) {
        // The space stands in for the last level added: keep one of its four spaces.
        vstr_cut_tail_bytes(line, kIndentWidth - 1);
        kx_hal_move_cursor_back(kIndentWidth - 1);
        rl.cursor_pos -= kIndentWidth - 1;
        rl.auto_indent_state = 0;
    } else if (c >= 0x20) {
        insert_char(static_cast<uint8_t>(c), redraw);
    }
    // Other control bytes are ignored.
    return -1;
}

motion_t process_escape(int c) {
    switch (rl.escape_seq) {
    case ESEQ_ESC:
        rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
        return motion_t::none;
    case ESEQ_ESC_BRACKET:
        if (c >= '0' && c <= '9') {
            rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
            rl.escape_seq_buf[0] = static_cast<char>(c);
            return motion_t::none;
        }
        rl.escape_seq = ESEQ_NONE;
        switch (c) {
        case 'A':
            return motion_t::history_up;
        case 'B':
            return motion_t::history_down;
        case 'C':
            return motion_t::right;
        case 'D':
            return motion_t::left;
        case 'F':
            return motion_t::end;
        case 'H':
            return motion_t::home;
        default:
            return motion_t::none;
        }
    case ESEQ_ESC_BRACKET_DIGIT:
        rl.escape_seq = ESEQ_NONE;
        if (c != '~') {
            return motion_t::none;
        }
        switch (rl.escape_seq_buf[0]) {
        case '1':
        case '7':
            return motion_t::home;
        case '3':
            return motion_t::del;
        case '4':
        case '8':
            return motion_t::end;
        default:
            return motion_t::none;
        }
    case ESEQ_ESC_O:
        rl.escape_seq = ESEQ_NONE;
        return c == 'F' ? motion_t::end : c == 'H' ? motion_t::home : motion_t::none;
    default:
        rl.escape_seq = ESEQ_NONE;
        return motion_t::none;
    }
}

// At the start of a line of a statement: indent as the line before, one level more after a
// colon. A line of only spaces ends the indenting, so one Enter on an indented empty line gives
// an unindented line and the next Enter ends the statement.
void auto_indent() {
    if (!(rl.auto_indent_state & AUTO_INDENT_ENABLED)) {
        return;
    }
    vstr_t *line = rl.line;
    size_t len = line->len;
    if (len < 2 || line->buf[len - 1] != '\n') {
        return;
    }
    size_t start = len - 1; // start of the previous line
    while (start > 0 && line->buf[start - 1] != '\n') {
        --start;
    }
    size_t text = start; // its first byte that is not a space
    while (text < len && line->buf[text] == ' ') {
        ++text;
    }
    if (start > 0 && text == len - 1) {
        return; // the previous line is blank
    }
    size_t levels = (text - start) / kIndentWidth + (line->buf[len - 2] == ':' ? 1 : 0);
    for (size_t i = 0; i < levels; ++i) {
        vstr_add_strn(line, kIndent, kIndentWidth);
        echo(kIndent, kIndentWidth);
        rl.cursor_pos += kIndentWidth;
        rl.auto_indent_state |= AUTO_INDENT_JUST_ADDED;
    }
}

} // namespace

void kx_hal_move_cursor_back(size_t n) {
    if (n == 0) {
        return;
    }
    if (n <= kMaxBackspaces) {
        echo(kBackspaces, n);
        return;
    }
    // ESC [ n D, with n written in full however large.
    char seq[16];
    char *p = seq + sizeof seq;
    *--p = 'D';
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    *--p = '[';
    *--p = '\x1b';
    echo(p, static_cast<size_t>(seq + sizeof seq - p));
}

void readline_init0() {
    std::memset(KX_STATE_VM(readline_hist), 0, sizeof KX_STATE_VM(readline_hist));
}

void readline_push_history(const char *text) {
    push_history(text, std::strlen(text));
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    rl.orig_line_len = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.cursor_pos = line->len;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    echo_str(prompt);
    if (line->len == 0) {
        rl.auto_indent_state = AUTO_INDENT_ENABLED; // the first line of a statement
    } else {
        // A line ended right after its indentation was added: that indentation is typed text
        // now, and a space on this line must not take it back.
        rl.auto_indent_state &= ~AUTO_INDENT_JUST_ADDED;
    }
    auto_indent();
}

int readline_process_char(int c) {
    size_t chars_before = chars_between(rl.orig_line_len, rl.line->len);
    motion_t motion = motion_t::none;
    redraw_t redraw;
    if (rl.escape_seq == ESEQ_NONE) {
        int result = process_plain(c, &motion, &redraw);
        if (result >= 0) {
            return result;
        }
    } else {
        motion = process_escape(c);
    }
    apply_motion(motion, &redraw);
    if (redraw.needed) {
        redraw_from_cursor(chars_before, redraw.step);
    }
    rl.auto_indent_state &= ~AUTO_INDENT_JUST_ADDED;
    return -1;
}

int readline(vstr_t *line, const char *prompt) {
#if TARNWELL_HOST
    if (host_run_active()) {
        // A program run from the host reads lines of the host's standard input as they come,
        // with no editing and no echo: a line ends at a line feed (a carriage return before it
        // is dropped) or at the end of the input, which on an empty line reads as Ctrl-D.
        kx_hal_stdout_tx_str(prompt);
        size_t start = line->len;
        for (;;) {
            int c = host_run_read_stdin();
            if (c < 0) {
                return line->len == start ? CHAR_CTRL_D : 0;
            }
            if (c == '\n') {
                if (line->len > start && line->buf[line->len - 1] == '\r') {
                    line->len -= 1;
                }
                return 0;
            }
            vstr_add_byte(line, static_cast<uint8_t>(c));
        }
    }
#endif
    readline_init(line, prompt);
    for (;;) {
        int result = readline_process_char(kx_hal_stdin_rx_chr());
        if (result >= 0) {
            return result;
        }
    }
}
