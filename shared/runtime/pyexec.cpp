// The execution routine shared by program files and the prompts, and the prompts themselves.
//
// Execution: make a lexer on the source, parse, compile and run it in the __main__ namespace,
// and turn whatever escapes into a run result (printing it unless it is a SystemExit or a
// reload request). Making the lexer is inside the same protected region, so a source that
// can't be opened or a heap that is full is reported like any other exception.
//
// The friendly REPL edits lines with the line editor and runs each statement as it is
// completed; the raw REPL takes a whole program without echo and frames its output with 0x04
// bytes for the program on the host that drives it. Every byte the prompts read, and every
// byte they add to their buffer, is read under a handler: an exception while waiting (a
// pending exception) or a full heap is reported, never left to unwind past the prompt.
#include "shared/runtime/pyexec.h"

#include <cstring>

#include "py/compile.h"
#include "py/gc.h"
#include "py/gchelper.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/repl.h"
#include "py/runtime.h"
#include "py/runtime_init.h"
#include "py/state.h"
#include "py/vstr.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/version.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
const kx_print_t *pyexec_error_print = &kx_plat_print;

namespace {

constexpr char kEndMark[] = "\x04";
constexpr size_t kLineBufferSize = 32;
constexpr size_t kFileNameLimit = 32; // bytes of the traceback's file name kept in a result

// ---------------------------------------------------------------------------------------------
// Execution.

// Where a source comes from; exactly one of the EXEC_FROM_* flags says which field is used,
// unless the caller gives its own way to make the lexer.
struct exec_source_t {
    kx_lexer_maker_t make_lexer = nullptr; // the caller's, with its description of the source
    void *lexer_source = nullptr;
    const char *name = nullptr; // in-memory text: its name in tracebacks (null: "<stdin>")
    const char *text = nullptr; // EXEC_FROM_BUFFER
    size_t len = 0;
    const char *path = nullptr; // EXEC_FROM_FILE
    kx_reader_t reader = {};    // EXEC_FROM_READER
};

void write_mark() {
    kx_hal_stdout_tx_strn(kEndMark, 1);
}

int system_exit_status(kx_obj_t exc) {
    kx_obj_t value = kx_obj_exception_get_value(exc);
    if (value == KX_OBJ_NONE) {
        return 0;
    }
    if (kx_obj_is_int(value)) {
        return static_cast<int>(kx_obj_get_int_truncated(value));
    }
    kx_obj_print_helper(&kx_plat_print, value, PRINT_STR);
    kx_print_str(&kx_plat_print, "\n");
    return 1;
}

void fill_result(pyexec_result_t *result, int ret, kx_obj_t exc) {
    if (result == nullptr) {
        return;
    }
    result->return_code = ret;
    if (ret == 0) {
        return;
    }
    result->exception = exc;
    result->exception_line = -1;
    result->exception_filename[0] = '\0';
    if (kx_obj_is_exception_instance(exc)) {
        size_t n;
        size_t *values;
        kx_obj_exception_get_traceback(exc, &n, &values);
        if (n >= 3) {
            // Entries are (file, line, block) triples, innermost frame first.
            result->exception_line = static_cast<int>(values[1]);
            size_t len;
            const uint8_t *file = qstr_data(static_cast<qstr>(values[0]), &len);
            if (len > kFileNameLimit) {
                len = kFileNameLimit;
            }
            std::memcpy(result->exception_filename, file, len);
            result->exception_filename[len] = '\0';
        }
    }
}

// What parse_compile_execute compiles: the source, the flags that say where it comes from, and
// whether it is a program (which gets its __file__).
struct exec_input_t {
    const exec_source_t *source;
    int exec_flags;
    kx_parse_input_kind_t input_kind;
};

kx_lexer_t *make_lexer(void *input) {
    auto *in = static_cast<exec_input_t *>(input);
    const exec_source_t &source = *in->source;
    kx_lexer_t *lex;
    if (source.make_lexer != nullptr) {
        lex = source.make_lexer(source.lexer_source);
    } else if (in->exec_flags & EXEC_FROM_FILE) {
        lex = kx_lexer_new_from_file(qstr_from_str(source.path));
    } else if (in->exec_flags & EXEC_FROM_READER) {
        lex = kx_lexer_new(KX_QSTRX_stdin_lit, source.reader);
    } else {
        qstr name = source.name != nullptr ? qstr_from_str(source.name) : KX_QSTRX_stdin_lit;
        lex = kx_lexer_new_from_str_len(name, source.text, source.len, 0);
    }
    if (in->input_kind == KX_PARSE_FILE_INPUT) {
        kx_store_global(KX_QSTR___file__, KX_OBJ_NEW_QSTR(lex->source_name));
    }
    return lex;
}

// What becomes of an exception that escaped a run (or that the prompt caught while collecting
// the source): the run result, with the exception printed unless it is a SystemExit or the
// reload request, between the two end marks when the flags ask for them.
int handle_uncaught(kx_obj_t exc, int exec_flags, const exec_source_t *source, pyexec_result_t *result) {
    kx_hal_set_interrupt_char(-1);
    kx_handle_pending(false);
    if (source != nullptr && (exec_flags & EXEC_FROM_READER)) {
        // Usually closed already by the lexer; the stdin reader's close does nothing twice.
        source->reader.close(source->reader.data);
    }
    if (exec_flags & EXEC_EMIT_EOF_MARKS) {
        write_mark(); // end of the normal output
    }
    int ret;
    if (kx_obj_exception_match(exc, &kx_type_SystemExit)) {
        // The status is kept to the low byte so that it can't be read as another result bit.
        ret = EXEC_RESULT_FORCED_EXIT | (system_exit_status(exc) & 0xff);
    } else if (kx_obj_is_reload_exception(exc)) {
        ret = EXEC_RESULT_RELOAD;
    } else {
        kx_obj_print_exception(pyexec_error_print, exc);
        ret = kx_obj_exception_match(exc, &kx_type_KeyboardInterrupt) ? 130 : 1;
    }
    fill_result(result, ret, exc);
    if (exec_flags & EXEC_EMIT_EOF_MARKS) {
        write_mark(); // end of the error output
    }
    return ret;
}

[[gnu::noinline]] int run_source(const exec_source_t &source, kx_parse_input_kind_t input_kind,
                                 int exec_flags, pyexec_result_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        exec_input_t input = {&source, exec_flags, input_kind};
        kx_obj_t module_fun =
            kx_parse_compile(make_lexer, &input, input_kind, (exec_flags & EXEC_REPL_MODE) != 0);
        if (input_kind == KX_PARSE_FILE_INPUT) {
            gc_collect();
            // The program's frames are built where the collector's were, and the outermost live
            // as long as the program: clear what it left behind (addresses of what it freed).
            gc_clear_dead_stack();
        }
        if (!(exec_flags & EXEC_NO_CTRL_C)) {
            kx_hal_set_interrupt_char(CHAR_CTRL_C);
        }
        kx_call_function_0(module_fun);
        kx_hal_set_interrupt_char(-1);
        kx_handle_pending(true);
        nlr_pop();
        fill_result(result, 0, KX_OBJ_NULL);
        if (exec_flags & EXEC_EMIT_EOF_MARKS) {
            write_mark();
            write_mark();
        }
        return 0;
    }
    return handle_uncaught(reinterpret_cast<kx_obj_t>(nlr.ret_val), exec_flags, &source, result);
}

// Inlined, so that the clearing is done in the frame that collected the source (the prompt's,
// whose line editing left the addresses of the line's old buffers below it) and the frames of
// the run are built over clean memory: the outermost of them live as long as the program.
[[gnu::always_inline]] inline int parse_compile_execute(const exec_source_t &source,
                                                        kx_parse_input_kind_t input_kind, int exec_flags,
                                                        pyexec_result_t *result) {
    gc_clear_dead_stack();
    return run_source(source, input_kind, exec_flags, result);
}

[[gnu::always_inline]] inline int execute_buffer(const vstr_t *buffer, kx_parse_input_kind_t input_kind,
                                                 int exec_flags) {
    exec_source_t source;
    source.text = buffer->buf;
    source.len = buffer->len;
    return parse_compile_execute(source, input_kind, exec_flags | EXEC_FROM_BUFFER, nullptr);
}

bool leaves_prompt(int ret) {
    return (ret & (EXEC_RESULT_FORCED_EXIT | EXEC_RESULT_RELOAD)) != 0;
}

// ---------------------------------------------------------------------------------------------
// Reading for the prompts.

// What the protected readers return when an exception came instead of input.
constexpr int kReadFailed = -2;

// The next console byte, appended to the buffer unless is_command says the prompt acts on it
// itself. The first exception raised while waiting or appending is kept in *failure, the
// buffer is emptied and nothing more is appended; kReadFailed is returned for it.
int read_byte_into(vstr_t *buffer, bool (*is_command)(int), kx_obj_t *failure) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int c = kx_hal_stdin_rx_chr();
        if (!is_command(c) && *failure == KX_OBJ_NULL) {
            vstr_add_byte(buffer, static_cast<uint8_t>(c));
        }
        nlr_pop();
        return c;
    }
    kx_handle_pending(false);
    if (*failure == KX_OBJ_NULL) {
        *failure = reinterpret_cast<kx_obj_t>(nlr.ret_val);
    }
    vstr_reset(buffer);
    return kReadFailed;
}

// One line with the line editor, after a line feed when it continues a statement. An
// exception raised meanwhile is printed on a new line and kReadFailed returned; what was typed
// before it stays in the buffer.
int read_line_protected(vstr_t *line, const char *prompt, bool continuation) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (continuation) {
            vstr_add_byte(line, '\n');
        }
        int ret = readline(line, prompt);
        nlr_pop();
        return ret;
    }
    kx_handle_pending(false);
    kx_hal_stdout_tx_str("\r\n");
    kx_obj_print_exception(&kx_plat_print, reinterpret_cast<kx_obj_t>(nlr.ret_val));
    return kReadFailed;
}

// A prompt text from the message table, expanded once into a buffer the line editor can redraw
// from.
struct prompt_text_t {
    char text[8];
    explicit prompt_text_t(kx_rom_error_text_t message) {
        text[0] = '\0';
        if (decompress_length(message) <= sizeof text) {
            decompress(message, text);
        }
    }
};

// ---------------------------------------------------------------------------------------------
// The friendly REPL.

void write_banner() {
    kx_hal_stdout_tx_str("\r\n");
    kx_hal_stdout_tx_str(TARNWELL_VERSION_LINE);
    kx_hal_stdout_tx_str("\r\n");
}

bool is_paste_command(int c) {
    return c == CHAR_CTRL_C || c == CHAR_CTRL_D;
}

// Paste mode: raw bytes, no editing, until Ctrl-D runs them (as a file) or Ctrl-C drops them.
// Returns the run result, or 0 when cancelled.
int paste_mode(vstr_t *line) {
    serial_write_compressed(KX_ERROR_TEXT("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "));
    vstr_reset(line);
    kx_obj_t failure = KX_OBJ_NULL;
    for (;;) {
        int c = read_byte_into(line, is_paste_command, &failure);
        if (c == CHAR_CTRL_C) {
            kx_hal_stdout_tx_str("\r\n");
            return 0;
        }
        if (c == CHAR_CTRL_D) {
            kx_hal_stdout_tx_str("\r\n");
            break;
        }
        if (c == '\r') {
            serial_write_compressed(KX_ERROR_TEXT("\r\n=== "));
        } else if (c != kReadFailed) {
            char byte = static_cast<char>(c);
            kx_hal_stdout_tx_strn(&byte, 1);
        }
    }
    if (failure != KX_OBJ_NULL) {
        return handle_uncaught(failure, 0, nullptr, nullptr);
    }
    return execute_buffer(line, KX_PARSE_FILE_INPUT, EXEC_REPL_MODE);
}

// Asks for more lines while the statement is incomplete. False when the user cancelled it
// (Ctrl-C) or reading failed; Ctrl-D on an empty line ends it as it stands.
bool complete_statement(vstr_t *line, const char *prompt) {
    while (kx_repl_continue_with_input(line->buf, line->len)) {
        int ret = read_line_protected(line, prompt, true);
        if (ret == CHAR_CTRL_C) {
            kx_hal_stdout_tx_str("\r\n");
            return false;
        }
        if (ret == kReadFailed) {
            return false; // the statement can't be completed now: it has been reported
        }
        if (ret == CHAR_CTRL_D) {
            break;
        }
    }
    return true;
}

// One statement: read it, run it. Returns the run result, or -1 to just prompt again; a result
// that leaves the prompt (or a switch to the raw REPL, as 0) ends the REPL.
constexpr int kPromptAgain = -1;
constexpr int kSwitchToRaw = -3;

int friendly_statement(vstr_t *line, const char *primary, const char *secondary) {
    vstr_reset(line);
    int ret = read_line_protected(line, primary, false);
    if (ret == kReadFailed) {
        if (line->len == 0) {
            return kPromptAgain;
        }
        ret = 0; // what was typed before the exception counts as entered
    }
    switch (ret) {
    case CHAR_CTRL_A:
        kx_hal_stdout_tx_str("\r\n");
        return kSwitchToRaw;
    case CHAR_CTRL_B:
        kx_hal_stdout_tx_str("\r\n");
        write_banner();
        return kPromptAgain;
    case CHAR_CTRL_C:
        kx_hal_stdout_tx_str("\r\n");
        return kPromptAgain;
    case CHAR_CTRL_D:
        kx_hal_stdout_tx_str("\r\n");
        return EXEC_RESULT_FORCED_EXIT;
    case CHAR_CTRL_E:
        return paste_mode(line);
    default:
        break;
    }
    if (line->len == 0 || !complete_statement(line, secondary)) {
        return kPromptAgain;
    }
    return execute_buffer(line, KX_PARSE_SINGLE_INPUT, EXEC_REPL_MODE);
}

} // namespace

int pyexec_friendly_repl() {
    prompt_text_t primary(KX_ERROR_TEXT(">>> "));
    prompt_text_t secondary(KX_ERROR_TEXT("... "));
    vstr_t line;
    vstr_init(&line, kLineBufferSize);
    write_banner();
    for (;;) {
        // A program that failed while holding the heap lock must not leave the prompt unusable.
        KX_STATE_THREAD(gc_lock_depth) = 0;
        int ret = friendly_statement(&line, primary.text, secondary.text);
        if (ret == kSwitchToRaw) {
            vstr_clear(&line);
            pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
            return 0;
        }
        if (ret != kPromptAgain && leaves_prompt(ret)) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The raw REPL.

namespace {

constexpr uint16_t kRawPasteWindow = 128;
// Sent after 0x05 'A' 0x01: accepted, then the window size (16 bits, little-endian) and 0x01.
constexpr char kRawPasteAccepted[] = {'R', '\x01', static_cast<char>(kRawPasteWindow & 0xff),
                                      static_cast<char>(kRawPasteWindow >> 8), '\x01'};
constexpr char kRawCommandUnsupported[] = {'R', '\x00'};
constexpr char kRawPasteWindowGranted = '\x01';

kx_uint_t stdin_readbyte(void *data) {
    auto *state = static_cast<kx_reader_stdin_t *>(data);
    if (state->eof) {
        return KX_READER_END;
    }
    int c = kx_hal_stdin_rx_chr();
    if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
        state->eof = true;
        write_mark();
        if (c == CHAR_CTRL_D) {
            return KX_READER_END;
        }
        kx_obj_t kbd = KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception));
        kx_obj_exception_clear_traceback(kbd);
        kx_raise_o(kbd);
    }
    if (--state->window_remain == 0) {
        kx_hal_stdout_tx_strn(&kRawPasteWindowGranted, 1);
        state->window_remain = state->window_max;
    }
    return static_cast<kx_uint_t>(c);
}

// Ending before the host did: tell it (0x04) and drop what it still sends up to its own end.
void stdin_close(void *data) {
    auto *state = static_cast<kx_reader_stdin_t *>(data);
    if (state->eof) {
        return;
    }
    state->eof = true;
    write_mark();
    for (;;) {
        int c = kx_hal_stdin_rx_chr();
        if (c == CHAR_CTRL_C || c == CHAR_CTRL_D) {
            return;
        }
    }
}

int raw_paste() {
    kx_hal_stdout_tx_strn(kRawPasteAccepted, sizeof kRawPasteAccepted);
    kx_reader_stdin_t state;
    exec_source_t source;
    kx_reader_new_stdin(&source.reader, &state, kRawPasteWindow);
    return parse_compile_execute(source, KX_PARSE_FILE_INPUT, EXEC_EMIT_EOF_MARKS | EXEC_FROM_READER,
                                 nullptr);
}

bool is_raw_command(int c) {
    return c >= CHAR_CTRL_A && c <= CHAR_CTRL_D;
}

// What raw_prompt returns to show the banner again.
constexpr int kRawBanner = -1;

// The raw prompt ">" and the program after it, again and again. Returns kRawBanner, or the
// result that leaves the raw REPL.
int raw_prompt(vstr_t *line) {
    for (;;) {
        vstr_reset(line);
        kx_obj_t failure = KX_OBJ_NULL;
        kx_hal_stdout_tx_str(">");
        for (;;) {
            int c = read_byte_into(line, is_raw_command, &failure);
            if (c == CHAR_CTRL_A) {
                if (line->len == 2 && line->buf[0] == CHAR_CTRL_E) {
                    if (line->buf[1] != 'A') {
                        kx_hal_stdout_tx_strn(kRawCommandUnsupported, sizeof kRawCommandUnsupported);
                        break;
                    }
                    int ret = raw_paste();
                    if (ret & EXEC_RESULT_FORCED_EXIT) {
                        return ret;
                    }
                    break;
                }
                return kRawBanner;
            }
            if (c == CHAR_CTRL_B) {
                kx_hal_stdout_tx_str("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            }
            if (c == CHAR_CTRL_C) {
                vstr_reset(line);
                failure = KX_OBJ_NULL;
            } else if (c == CHAR_CTRL_D) {
                kx_hal_stdout_tx_str("OK");
                if (failure != KX_OBJ_NULL) {
                    // The program could not be collected (no room for it): its error instead.
                    handle_uncaught(failure, EXEC_EMIT_EOF_MARKS, nullptr, nullptr);
                    break;
                }
                if (line->len == 0) {
                    kx_hal_stdout_tx_str("\r\n");
                    return EXEC_RESULT_FORCED_EXIT;
                }
                int ret = execute_buffer(line, KX_PARSE_FILE_INPUT, EXEC_EMIT_EOF_MARKS);
                if (leaves_prompt(ret)) {
                    return ret;
                }
                break;
            }
        }
    }
}

} // namespace

void kx_reader_new_stdin(kx_reader_t *reader, kx_reader_stdin_t *state, uint16_t window_max) {
    state->eof = false;
    state->window_max = window_max;
    state->window_remain = window_max;
    reader->data = state;
    reader->readbyte = stdin_readbyte;
    reader->close = stdin_close;
}

int pyexec_raw_repl() {
    vstr_t line;
    vstr_init(&line, kLineBufferSize);
    for (;;) {
        serial_write_compressed(KX_ERROR_TEXT("raw REPL; CTRL-B to exit\r\n"));
        int ret = raw_prompt(&line);
        if (ret != kRawBanner) {
            vstr_clear(&line);
            return ret;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The entry points for programs.

int pyexec_parse_compile_execute(kx_lexer_maker_t make_lexer, void *lexer_source,
                                 kx_parse_input_kind_t input_kind, int exec_flags, pyexec_result_t *result) {
    exec_source_t source;
    source.make_lexer = make_lexer;
    source.lexer_source = lexer_source;
    return parse_compile_execute(source, input_kind, exec_flags, result);
}

int pyexec_file(const char *filename, pyexec_result_t *result) {
    exec_source_t source;
    source.path = filename;
    return parse_compile_execute(source, KX_PARSE_FILE_INPUT, EXEC_FROM_FILE, result);
}

int pyexec_text(const char *source_name, const char *text, size_t len, pyexec_result_t *result) {
    exec_source_t source;
    source.name = source_name;
    source.text = text;
    source.len = len;
    return parse_compile_execute(source, KX_PARSE_FILE_INPUT, EXEC_FROM_BUFFER, result);
}
