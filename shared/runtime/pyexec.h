// The execution routine shared by program files and the prompts, and the two prompts: the
// friendly REPL for people and the raw REPL (with its raw-paste transfer) for host tools.
#pragma once

#include <cstddef>

#include "py/lexer.h"
#include "py/parse.h"
#include "py/print.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/supervisor.h"

// Execution flags.
constexpr int EXEC_EMIT_EOF_MARKS = 0x01; // 0x04 after normal output and after error output
constexpr int EXEC_REPL_MODE = 0x04;      // the value of an expression statement is printed
constexpr int EXEC_FROM_BUFFER = 0x10;
constexpr int EXEC_FROM_FILE = 0x20;
constexpr int EXEC_FROM_READER = 0x40;
constexpr int EXEC_NO_CTRL_C = 0x80; // Ctrl-C is not armed while the code runs

// Which prompt the run loop starts; kept across soft restarts, switched by the prompts.
enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL,
    PYEXEC_MODE_RAW_REPL,
};

extern pyexec_mode_kind_t pyexec_mode_kind;

// State of the raw-paste reader: the host sends at most window_max bytes between the 0x01
// bytes that grant it another window; window_remain counts down the current one.
struct kx_reader_stdin_t {
    bool eof;
    uint16_t window_max;
    uint16_t window_remain;
};

// A reader over the console for a raw-paste transfer (state must outlive the reader). 0x04
// ends the source; 0x03 ends it with KeyboardInterrupt; closing early drains the console up to
// the host's 0x03 or 0x04.
void kx_reader_new_stdin(kx_reader_t *reader, kx_reader_stdin_t *state, uint16_t window_max);

// Compiles and runs a file, printing any uncaught exception; returns the run result (below)
// and, when result is given, fills it.
int pyexec_file(const char *filename, pyexec_result_t *result);
// Parses, compiles and runs what the lexer make_lexer(lexer_source) makes delivers (see
// kx_parse_compile) in the current (__main__) namespace; returns the run result: 0, 1 (an
// exception, printed), 130 (KeyboardInterrupt, printed), EXEC_RESULT_FORCED_EXIT | status
// (SystemExit) or EXEC_RESULT_RELOAD.
int pyexec_parse_compile_execute(kx_lexer_maker_t make_lexer, void *lexer_source,
                                 kx_parse_input_kind_t input_kind, int exec_flags, pyexec_result_t *result);
// Runs a program held in memory, named source_name in tracebacks.
int pyexec_text(const char *source_name, const char *text, size_t len, pyexec_result_t *result);
// Where uncaught exceptions are printed (the console unless the host redirects it).
extern const kx_print_t *pyexec_error_print;

// The prompts. Each runs until the user leaves it and returns the run result that ended it:
// 0 when the user switched to the other prompt (pyexec_mode_kind says which),
// EXEC_RESULT_FORCED_EXIT for Ctrl-D on an empty line or a SystemExit (with its status), and
// EXEC_RESULT_RELOAD for a reload request.
int pyexec_friendly_repl();
int pyexec_raw_repl();
