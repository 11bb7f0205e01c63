// The line editor of the prompt and of input(): one line of a statement at a time, with cursor
// movement, history, auto-indent and Tab completion, drawn on a VT100-style terminal.
#pragma once

#include <cstddef>

struct vstr_t;

// Control bytes the editor and the prompts act on.
constexpr int CHAR_CTRL_A = 1;
constexpr int CHAR_CTRL_B = 2;
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;
constexpr int CHAR_CTRL_E = 5;

// Number of history entries kept (kx_state_ctx.vm.readline_hist, newest first).
constexpr int READLINE_HIST_SIZE = 8;

// Forgets the history; called whenever the interpreter is set up afresh.
void readline_init0();

// Edits a line appended to `line` (which may already hold earlier lines of a statement):
// writes the prompt and feeds console bytes to readline_process_char until it has a result.
// 0: Enter; 1 to 5: that control byte arrived on an empty line; 3 also: Ctrl-C on a non-empty
// line. The typed text is in `line` after the length it had on entry.
int readline(vstr_t *line, const char *prompt);

// The same in steps: readline_init writes the prompt (and any auto-indent), then each byte goes
// to readline_process_char, which returns -1 while the line goes on, else a result as above.
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);

// Adds a line to the history: an empty text, or one equal to the newest entry, is not stored,
// nor is one for which the heap has no room.
void readline_push_history(const char *text);

// Moves the terminal cursor n columns to the left.
void kx_hal_move_cursor_back(size_t n);
