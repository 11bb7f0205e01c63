// Start-up and the run loop.
//
// Power-up -> start-up -> boot.py (once) -> loop of { main program run -> wait -> (reload ->
// run) or (key -> prompt -> soft reboot -> run) }. Every run gets a fresh interpreter whose heap
// and frame stack come from the supervisor heap and go back to it afterwards; between runs only
// the supervisor's own records survive (next-code choice, previous traceback, run reason).
#include "supervisor/shared/tarnwell_main.h"

#include <cstdio>
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/showbc.h"
#include "py/misc.h"
#include "py/modsys.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/persistentcode.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime_init.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "py/vstr.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-module/displayio/__init__.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/host_run.h"
#include "supervisor/board.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/messages.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/supervisor.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/version.h"
#include "supervisor/usb.h"

// Runs user programs one after another, each in an interpreter that start_mp builds and
// cleanup_after_vm tears down, so those two calls must stay paired. maybe_run_list picks a file
// and leaves its outcome in _exec_result, which run_code_py turns into a choice between running
// again, waiting and handing over to run_repl. tarnwell_main sets up the board, runs the boot
// script before the workflow starts, then loops on the exit codes. What must outlive a run, the
// next-code record and the traceback text, is held in supervisor heap blocks outside the
// interpreter's heap. On the host build a program given on the command line takes a separate path
// that ends in an exit status.
supervisor_next_code_info_t *next_code_configuration = nullptr;
char *prev_traceback_string = nullptr;

namespace {

constexpr size_t kDefaultPystackSize = 24 * 1024;
constexpr size_t kDefaultHeapSize = 8192;
// Room left below the stack limit: for the native frames between two stack checks (a call from
// native code back into Python passes several, the interpreter's among them) and for raising an
// error at the deepest point a check lets code reach: the recursion error itself (making its
// message, maybe collecting to find the memory for it), or a MemoryError with its formatted
// message when an allocation fails down there (which took more than 1 KB). The sanitizers'
// frames are much larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackMargin = 8192;
#else
constexpr size_t kStackMargin = 3072;
#endif
constexpr size_t kBootOutputSize = 512;
constexpr uint32_t kColorRed = 0x300000;
constexpr uint32_t kColorGreen = 0x003000;
constexpr uint32_t kColorYellow = 0x303000;
constexpr uint32_t kColorWhite = 0x303030;
constexpr uint32_t kBlinkPeriodMs = 400;
constexpr uint32_t kBlinkOnMs = 100;
constexpr uint32_t kBlinkPauseMs = 5000;

const char *const kBootNames[] = {"boot.py", "boot.txt"};
const char *const kMainNames[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only after every name in kMainNames has failed; a match still runs, followed by a warning
// about the two extensions.
const char *const kDoubledNames[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                     "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
const char *const kReplNames[] = {"repl.py"};

// Outcome of the latest maybe_run_list call. Its exception is an object in the interpreter's heap,
// so callers set it to KX_OBJ_NULL once cleanup_after_vm has freed that heap; the return code
// stays valid and later picks the blink colour.
pyexec_result_t _exec_result;
// Null while nothing executes; supervisor_execution_status shows this name when it is set and the
// last result otherwise.
const char *_current_executing_filename = nullptr;
// This block and _pystack are owned here from start_mp to cleanup_after_vm and are null outside
// that span.
uint8_t *_heap = nullptr;
uint8_t *_pystack = nullptr;
bool _vm_is_running = false;

// Sizes that a host run (`tarnwell run --pystack-size, --heap-start-size`) asks for in place of
// the settings; 0: as the settings say.
size_t _run_pystack_size = 0;
size_t _run_heap_start_size = 0;

// A block from the supervisor heap of the size a setting asks for, else of the default size.
// A setting is used only when it reads as an integer above 0; a size that can't be had falls
// back to the default. A non-zero `requested` size stands in for the setting.
uint8_t *allocate_memory_with_setting(const char *key, size_t default_size, size_t requested,
                                      safe_mode_t safe_mode, size_t *size_out) {
    size_t size = default_size;
    kx_int_t setting = 0;
    if (requested > 0) {
        size = requested;
    } else if (safe_mode == SAFE_MODE_NONE && settings_get_int(key, &setting) == SETTINGS_OK && setting > 0) {
        size = static_cast<size_t>(setting);
    }
    void *block = port_malloc(size, false);
    if (block == nullptr && size != default_size) {
        size = default_size;
        block = port_malloc(size, false);
    }
    if (block == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *size_out = size;
    return static_cast<uint8_t *>(block);
}

void start_mp(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    kx_stack_ctrl_init();
    char *top = reinterpret_cast<char *>(port_stack_get_top());
    kx_stack_set_top(top);
    kx_stack_set_limit(port_stack_get_limit() - kStackMargin);

    filesystem_flush();
    readline_init0();

    size_t pystack_size = 0;
    _pystack = allocate_memory_with_setting("TARNKIT_PYSTACK_SIZE", kDefaultPystackSize, _run_pystack_size,
                                            safe_mode, &pystack_size);
    kx_pystack_init(_pystack, _pystack + pystack_size);

    size_t heap_size = 0;
    _heap = allocate_memory_with_setting("TARNKIT_HEAP_START_SIZE", kDefaultHeapSize, _run_heap_start_size,
                                         safe_mode, &heap_size);
    gc_init(_heap, _heap + heap_size);

    kx_init();
    static const char *const kSysPath[] = {"", "/", "/lib"};
    kx_sys_set_path(3, kSysPath);
    change_directory("/");
    _vm_is_running = true;
}

// Keeps the text of the exception that ended a run, for the next run to read.
void save_traceback(kx_obj_t exception) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
    if (exception == KX_OBJ_NULL || kx_obj_is_reload_exception(exception)) {
        return;
    }
    size_t length = 0;
    kx_print_t counter = {&length,
                          [](void *data, const char *, size_t len) { *static_cast<size_t *>(data) += len; }};
    kx_obj_print_exception(&counter, exception);
    char *text = static_cast<char *>(port_malloc(length + 1, false));
    if (text == nullptr) {
        return;
    }
    struct Fill {
        char *at;
    } fill = {text};
    kx_print_t writer = {&fill, [](void *data, const char *str, size_t len) {
                             auto *f = static_cast<Fill *>(data);
                             std::memcpy(f->at, str, len);
                             f->at += len;
                         }};
    kx_obj_print_exception(&writer, exception);
    text[length] = '\0';
    prev_traceback_string = text;
}

// A file object: left open, its finaliser writes what it still holds.
bool is_file(const void *obj) {
    const auto *type = static_cast<const kx_obj_base_t *>(obj)->type;
    return type == &kx_type_vfs_fat_fileio || type == &kx_type_vfs_fat_textio;
}

void cleanup_after_vm(kx_obj_t exception) {
    if (exception != KX_OBJ_SENTINEL) {
        save_traceback(exception);
    }
    // What the program leaves behind is finalised first, while everything its __del__ methods
    // may use is still in place; gc_deinit below then finds no finaliser left to run. Files go
    // before everything else, while the volumes and cards they are on still work.
    gc_finalise_all(is_file);
    reset_displays();
    reset_port();
    reset_board();
    filesystem_flush();
    _vm_is_running = false;
    unmount_user_volumes();
    background_callback_reset();
    qstr_reset();
    gc_deinit();
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;
    reset_all_pins();
    supervisor_workflow_reset();
}

bool maybe_run_list(const char *const *filenames, size_t n) {
    _exec_result.return_code = 0;
    _exec_result.exception = KX_OBJ_NULL;
    _exec_result.exception_line = 0;
    _current_executing_filename = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (kx_vfs_import_stat(filenames[i]) == KX_IMPORT_STAT_FILE) {
            _current_executing_filename = filenames[i];
            break;
        }
    }
    if (_current_executing_filename == nullptr) {
        return false;
    }
    serial_write("\033[2K\033[0G");
    serial_write(_current_executing_filename);
    serial_write_compressed(KX_ERROR_TEXT(" output:\r\n"));
    supervisor_status_bar_update();
    pyexec_file(_current_executing_filename, &_exec_result);
    if (exec_result_is_exception(_exec_result.return_code) && _exec_result.exception_line <= 0) {
        // Failed before any line ran (the file couldn't be read, no memory to compile it): the
        // error belongs to the program file itself.
        std::strncpy(_exec_result.exception_filename, _current_executing_filename,
                     sizeof _exec_result.exception_filename - 1);
        _exec_result.exception_filename[sizeof _exec_result.exception_filename - 1] = '\0';
    }
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void print_code_py_status_message(safe_mode_t safe_mode) {
    if (autoreload_is_enabled()) {
        serial_write_compressed(KX_ERROR_TEXT(
            "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
    } else {
        serial_write_compressed(KX_ERROR_TEXT("Auto-reload is off.\r\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(KX_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
    }
}

// Runs the main program and waits for what comes next. Returns true to run it again without
// entering the prompt.
bool run_code_py(safe_mode_t safe_mode) {
    bool skip_wait = false;
    bool skip_repl = false;
    uint8_t next_code_options = 0;
    uint8_t stickiness = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;

    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
        if (!autoreload_pending()) {
            start_mp(SAFE_MODE_NONE);
            usb_setup_with_vm();
            bool found = false;
            if (next_code_configuration != nullptr) {
                next_code_configuration->options &= ~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
                next_code_options = next_code_configuration->options;
                const char *filename = next_code_configuration->filename;
                if (filename[0] != '\0') {
                    if (next_code_configuration->working_directory != nullptr) {
                        change_directory(next_code_configuration->working_directory);
                    }
                    found = maybe_run_list(&filename, 1);
                    if (!found) {
                        serial_write(filename);
                        serial_write_compressed(KX_ERROR_TEXT(" not found.\r\n"));
                    }
                }
            }
            if (!found) {
                found = maybe_run_list(kMainNames, sizeof kMainNames / sizeof kMainNames[0]);
                if (!found && maybe_run_list(kDoubledNames, sizeof kDoubledNames / sizeof kDoubledNames[0])) {
                    serial_write_compressed(
                        KX_ERROR_TEXT("WARNING: Your code filename has two extensions\r\n"));
                }
            }
            if ((_exec_result.return_code & EXEC_RESULT_RELOAD) != 0 &&
                supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
                serial_write_compressed(
                    KX_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
            } else {
                serial_write_compressed(KX_ERROR_TEXT("\r\nCode done running.\r\n"));
            }
            _vm_is_running = false;
            cleanup_after_vm(_exec_result.exception);
            _exec_result.exception = KX_OBJ_NULL;

            int rc = _exec_result.return_code;
            bool decision;
            if (rc & EXEC_RESULT_RELOAD) {
                stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                decision = supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD;
            } else if (rc == 0) {
                stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
                decision = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) != 0;
            } else {
                stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
                decision = (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) != 0;
            }
            if (rc & EXEC_RESULT_FORCED_EXIT) {
                skip_wait = true;
                skip_repl = false;
            } else {
                skip_wait = skip_repl = decision;
            }
        }
    }

    // Blink the outcome: red twice for an exception, yellow three times in safe mode, else
    // green once; the pattern repeats after a pause until something happens.
    uint32_t color;
    uint32_t blink_count;
    if (exec_result_is_exception(_exec_result.return_code)) {
        color = kColorRed;
        blink_count = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        color = kColorYellow;
        blink_count = 3;
    } else {
        color = kColorGreen;
        blink_count = 1;
    }
    uint32_t blink_time = kBlinkPeriodMs * blink_count;
    uint32_t total_time = blink_time + kBlinkPauseMs;
    uint32_t start = supervisor_ticks_ms32();
    bool printed_press_any_key = false;
    bool led_active = false;

    while (!skip_wait) {
        background_callback_run_all();
        if (autoreload_ready()) {
            stickiness |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            autoreload_reset();
            skip_repl = true;
            break;
        }
        if (serial_connected() && serial_bytes_available() > 0 && !autoreload_pending()) {
            if (serial_read() == 0x04) { // Ctrl-D
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                skip_repl = true;
            }
            break;
        }
        if (!serial_connected()) {
            printed_press_any_key = false; // print it again once someone connects
        } else if (!printed_press_any_key && !autoreload_pending()) {
            serial_write("\033[2K\033[0G");
            print_code_py_status_message(safe_mode);
            print_safe_mode_message(safe_mode);
            serial_write("\r\n");
            serial_write_compressed(
                KX_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
            printed_press_any_key = true;
        }

        uint32_t now = supervisor_ticks_ms32();
        uint32_t elapsed = now - start;
        if (elapsed >= total_time) {
            start = now;
            elapsed = 0;
        }
        uint32_t next_change;
        if (elapsed < blink_time) {
            uint32_t phase = elapsed % kBlinkPeriodMs;
            bool on = phase < kBlinkOnMs;
            if (!led_active) {
                status_led_init();
                led_active = true;
            }
            new_status_color(on ? color : 0);
            next_change = on ? kBlinkOnMs - phase : kBlinkPeriodMs - phase;
        } else {
            new_status_color(0);
            next_change = total_time - elapsed;
        }
        uint32_t epaper_ms = maybe_refresh_epaperdisplay();
        if (epaper_ms != 0 && epaper_ms < next_change && !autoreload_pending()) {
            next_change = epaper_ms;
        }
        // A host write during the wait asks for a reload a moment later: wake up for it rather
        // than at the next LED change, which may be seconds away.
        uint32_t reload_ms = autoreload_ms_until_ready();
        if (reload_ms < next_change) {
            next_change = reload_ms == 0 ? 1 : reload_ms;
        }
        port_interrupt_after_ticks(next_change);
        port_idle_until_interrupt();
    }

    if (next_code_configuration != nullptr && (stickiness & next_code_configuration->options) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    if (led_active) {
        new_status_color(0);
        status_led_deinit();
    }
    return skip_repl;
}

// Writes boot.py's captured output to /boot_out.txt, unless the file already holds exactly that
// (a drive rewritten at every boot would wear its flash and alarm the computer it is plugged
// into). The one-second pause before a write lets a computer finish mounting the drive.
void write_boot_output(vstr_t *capture) {
    FATFS *fs = filesystem_tarnkit();
    if (fs == nullptr) {
        return;
    }
    bool same = false;
    FIL file;
    if (f_open(fs, &file, "/boot_out.txt", FA_READ) == FR_OK) {
        auto *existing = static_cast<char *>(m_malloc_maybe(capture->len + 1));
        UINT got = 0;
        if (existing != nullptr &&
            f_read(&file, existing, static_cast<UINT>(capture->len + 1), &got) == FR_OK) {
            same = got == capture->len && std::memcmp(existing, capture->buf, capture->len) == 0;
        }
        m_free(existing);
        f_close(&file);
    }
    if (same) {
        return;
    }
    kx_hal_delay_ms(1000);
    if (f_open(fs, &file, "/boot_out.txt", FA_WRITE | FA_CREATE_ALWAYS) == FR_OK) {
        UINT put = 0;
        f_write(&file, capture->buf, static_cast<UINT>(capture->len), &put);
        f_close(&file);
    }
    filesystem_flush();
}

// Runs the boot script with its output captured, then discards that interpreter. The interpreter
// is started even when no script may run, since the USB defaults are set in either case.
void run_boot_py(safe_mode_t safe_mode) {
    // start_mp would fail for lack of memory again and reset into this same safe mode, so it isn't
    // attempted.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok_to_run = filesystem_present() && safe_mode == SAFE_MODE_NONE && mount_table_has_volumes();
    start_mp(safe_mode);
    usb_set_defaults();
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t capture;
        vstr_init(&capture, kBootOutputSize);
        boot_output = &capture;
        // Stays on until write_boot_output is done, so that the firmware can write the file while
        // the drive is otherwise protected.
        filesystem_set_ignore_write_protection_internal(true);

        kx_printf(&kx_plat_print, "%s\nBoard ID:%s\n", TARNWELL_VERSION_LINE, TARNWELL_BOARD_ID);
        uint8_t uid[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
        common_hal_mcu_processor_get_uid(uid);
        kx_printf(&kx_plat_print, "UID:");
        for (uint8_t byte : uid) {
            kx_printf(&kx_plat_print, "%02X", byte);
        }
        kx_printf(&kx_plat_print, "\n");
        port_boot_info();

        maybe_run_list(kBootNames, sizeof kBootNames / sizeof kBootNames[0]);
        // Capturing stops before the buffer is compared and written; the pointer must also not
        // outlive the local it points to.
        boot_output = nullptr;
        supervisor_status_bar_resume();
        // Must come before cleanup_after_vm, because the capture and the comparison buffer are in
        // the interpreter's heap.
        write_boot_output(&capture);
        filesystem_set_ignore_write_protection_internal(false);
    }
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = KX_OBJ_NULL;
}

// Runs one prompt session in its own interpreter and returns its exit code, from which the main
// loop chooses a soft reboot, another session or the end. Auto-reload is suspended throughout, so
// saving a file doesn't interrupt someone typing, and the resume must stay matched to the suspend.
int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_mp(safe_mode);
    usb_setup_with_vm();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(kReplNames, 1);
    }
    status_led_init();
    new_status_color(kColorWhite);
    status_led_deinit();
    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        // Raw mode is a protocol spoken by a tool on the computer, and status bar updates would
        // mix with its replies.
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel keeps the traceback of the last program, so a prompt session doesn't erase it.
    cleanup_after_vm(KX_OBJ_SENTINEL);
    status_led_init();
    new_status_color(0);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

} // namespace

bool vm_is_running() {
    return _vm_is_running;
}

void supervisor_execution_status() {
    // Through the serial sinks only: the title bar never reaches a host run's standard output.
    static const kx_print_t serial_print = {
        nullptr, [](void *, const char *text, size_t len) { serial_write_substring(text, uint32_t(len)); }};
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if (exec_result_is_exception(_exec_result.return_code) && _exec_result.exception != KX_OBJ_NULL) {
        const qstr type = kx_obj_get_type_qstr(_exec_result.exception);
        if (_exec_result.exception_line > 0) {
            kx_printf(&serial_print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                      type);
        } else {
            kx_printf(&serial_print, "%s %q", _exec_result.exception_filename, type);
        }
    } else {
        kx_printf(&serial_print, "%S", KX_ERROR_TEXT("Done"));
    }
}

// Reached when an exception is raised with no handler on the stack. There is nowhere to return to,
// so the board restarts in safe mode.
void nlr_jump_fail(void *val) {
    (void)val;
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}

#if TARNWELL_HOST
namespace {

// Tracebacks end their lines with CR LF for the serial console; on the host's standard error a
// line ends with LF alone. A CR at the end of one piece waits to see what the next begins with.
bool host_stderr_held_cr = false;

// Drops each CR that an LF follows and keeps the others. "a\r" writes "a" and holds the CR; if the
// next piece is "\nb", the CR is dropped and "\nb" is written. In "a\rb" the CR is followed by
// another character, so all three are written.
void host_stderr_strn(void *, const char *str, size_t len) {
    size_t start = 0;
    if (host_stderr_held_cr) {
        host_stderr_held_cr = false;
        if (len == 0 || str[0] != '\n') {
            host_run_write_stderr("\r", 1);
        }
    }
    for (size_t i = 0; i < len; ++i) {
        if (str[i] != '\r') {
            continue;
        }
        host_run_write_stderr(str + start, i - start);
        start = i + 1;
        if (i + 1 == len) {
            host_stderr_held_cr = true;
        } else if (str[i + 1] != '\n') {
            host_run_write_stderr("\r", 1);
        }
    }
    host_run_write_stderr(str + start, len - start);
}
const kx_print_t host_stderr_print = {nullptr, host_stderr_strn};

void host_stdout_strn(void *, const char *str, size_t len) {
    host_run_write_stdout(str, len);
}
const kx_print_t host_stdout_print = {nullptr, host_stdout_strn};

// Prints a function before the functions nested in it; all of them share the module's one constant
// table.
void print_raw_code_tree(const kx_raw_code_t *rc, const kx_module_constants_t *constants) {
    kx_bytecode_print(&host_stdout_print, rc, constants);
    for (size_t i = 0; i < rc->n_children; ++i) {
        print_raw_code_tree(rc->children[i], constants);
    }
}

// The host program compiled as a module, without running it.
kx_compiled_module_t compile_host_program(const host_run_program_t &program) {
    qstr name = qstr_from_str(program.name);
    kx_lexer_t *lex = kx_lexer_new_from_str_len(name, program.text, program.len, 0);
    kx_parse_tree_t tree = kx_parse(lex, KX_PARSE_FILE_INPUT);
    auto *context = static_cast<kx_module_context_t *>(m_malloc(sizeof(kx_module_context_t)));
    context->module.globals = KX_STATE_THREAD(dict_globals);
    kx_raw_code_t *rc = kx_compile_to_raw_code(&tree, name, false, context);
    return {context, rc};
}

// `tarnwell run --disassemble` prints every function's bytecode; `tarnwell compile` writes the
// precompiled file. Exit status 1 when the program doesn't compile, 2 when the file can't be
// written.
int compile_only_host_program(const host_run_program_t &program) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kx_compiled_module_t cm = compile_host_program(program);
        int status = 0;
        if (program.compile_output == nullptr) {
            print_raw_code_tree(cm.rc, &cm.context->constants);
        } else {
            vstr_t out;
            kx_print_t to_out;
            vstr_init_print(&out, 1024, &to_out);
            kx_raw_code_save(&cm, &to_out);
            status = host_run_write_file(program.compile_output, out.buf, out.len) ? 0 : 2;
        }
        nlr_pop();
        return status;
    }
    kx_obj_print_exception(&host_stderr_print, reinterpret_cast<kx_obj_t>(nlr.ret_val));
    return 1;
}

// After a run with a failed allocation: a fresh interpreter on the same board must still
// allocate, collect, raise and catch as usual.
constexpr int kNextRunFailed = 3;
constexpr char kNextRunCheck[] = "import gc\n"
                                 "words = [str(i) * 3 for i in range(300)]\n"
                                 "lengths = {w: len(w) for w in words}\n"
                                 "class Counter:\n"
                                 "    def total(self):\n"
                                 "        return sum(lengths.values())\n"
                                 "try:\n"
                                 "    raise ValueError(Counter().total())\n"
                                 "except ValueError as e:\n"
                                 "    assert e.args == (2370,), e.args\n"
                                 "gc.collect()\n"
                                 "assert len(' '.join(words)) == 2669\n";

bool next_run_works() {
    start_mp(SAFE_MODE_NONE);
    pyexec_result_t result = {};
    int ret =
        pyexec_text("<check after the failed allocation>", kNextRunCheck, sizeof kNextRunCheck - 1, &result);
    cleanup_after_vm(KX_OBJ_SENTINEL);
    if (ret != 0) {
        static const char kNote[] = "tarnwell: the run after the failed allocation did not work\n";
        host_run_write_stderr(kNote, sizeof kNote - 1);
    }
    return ret == 0;
}

// `tarnwell compile` is a cross compiler: it compiles with the computer's memory, not the
// board's, since a module too big for the board to compile is what it is for.
[[noreturn]] void cross_compile_host_program(const host_run_program_t &program) {
    alignas(8) static uint8_t pystack[8 * 1024];
    size_t heap_size = 0;
    uint8_t *heap = host_run_compile_heap(&heap_size);
    kx_stack_ctrl_init();
    kx_stack_set_top(reinterpret_cast<char *>(port_stack_get_top()));
    kx_stack_set_limit(port_stack_get_limit() - kStackMargin);
    kx_pystack_init(pystack, pystack + sizeof pystack);
    gc_init(heap, heap + heap_size);
    kx_init();
    int status = compile_only_host_program(program);
    gc_deinit();
    host_run_exit(status);
}

// `tarnwell run`: one program in a fresh interpreter, its result as the exit status.
[[noreturn]] void run_host_program(const host_run_program_t &program) {
    stack_init();
    if (program.compile_output != nullptr) {
        cross_compile_host_program(program);
    }
    filesystem_init(true, false);
    _run_pystack_size = program.pystack_size;
    _run_heap_start_size = program.heap_start_size;
    reset_board();
    board_init();
    start_mp(SAFE_MODE_NONE);
    pyexec_error_print = &host_stderr_print;
    if (program.disassemble) {
        int status = compile_only_host_program(program);
        cleanup_after_vm(KX_OBJ_SENTINEL);
        host_run_exit(status);
    }
    // All the heap could have had: its first area and the areas it could still add.
    gc_info_t start;
    gc_info(&start);
    size_t usable = gc_mem_free() + start.used;
    pyexec_result_t result = {};
    m_malloc_set_fault(program.fail_alloc);
    int ret = pyexec_text(program.name, program.text, program.len, &result);
    size_t allocations = m_malloc_allocations();
    m_malloc_set_fault(0);
    // The run ends the moment the program does, before a display's next frame: it gets that
    // frame now, so that a screenshot shows what the program drew.
    displayio_refresh_before_stop();
    cleanup_after_vm(KX_OBJ_SENTINEL);
    host_run_heap_report(gc_peak_total(), usable);
    int status = 0;
    if (ret & EXEC_RESULT_FORCED_EXIT) {
        status = ret & 0xff;
    } else if (ret == 130) {
        status = 130;
    } else if (ret != 0) {
        status = 1;
    }
    if (program.fail_alloc != 0 && !next_run_works()) {
        status = kNextRunFailed;
    }
    if (program.fail_alloc > allocations) {
        char note[80];
        int n = std::snprintf(note, sizeof note, "tarnwell: the program made %u heap allocations\n",
                              static_cast<unsigned>(allocations));
        host_run_write_stderr(note, static_cast<size_t>(n));
    }
    host_run_exit(status);
}

} // namespace
#endif

int tarnwell_main() {
    set_safe_mode(port_init());
    reset_all_pins();
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
#if TARNWELL_HOST
    host_run_program_t program;
    // Checked before the status bar, filesystem and USB start; run_host_program does the set-up it
    // needs and doesn't return.
    if (host_run_get_program(&program)) {
        run_host_program(program);
    }
#endif
    kx_hal_stdout_tx_str("\033[2K\033[0G");

    // The wait for a safe mode request is skipped when port_init has already given a reason, which
    // keeps that reason from being overwritten.
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    stack_init();
    supervisor_status_bar_init();

    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        // From here on safe mode is set, so neither boot.py nor the main program runs, and the
        // prompt is still reached.
        set_safe_mode(SAFE_MODE_NO_TARNKIT);
    }
    reset_port();
    reset_board();
    board_init();
    common_hal_displayio_auto_primary_display();
    kx_hal_stdout_tx_str("\033[2K\033[0G");

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    // Must precede supervisor_workflow_start, which starts USB and serial: boot.py runs after the
    // USB defaults are set but before USB itself is up.
    run_boot_py(get_safe_mode());

    supervisor_workflow_start();
    supervisor_status_bar_request_update(true);

    // Starting with the forced-exit flag sends the first pass into the program branch; first_run
    // only keeps "soft reboot" from being printed then.
    int exit_code = EXEC_RESULT_FORCED_EXIT;
    bool skip_repl = true;
    bool first_run = true;
    for (;;) {
        if ((exit_code & (EXEC_RESULT_FORCED_EXIT | EXEC_RESULT_RELOAD)) != 0) {
            if (!first_run) {
                serial_write_compressed(KX_ERROR_TEXT("soft reboot\r\n"));
            }
            first_run = false;
            // In raw mode a soft reboot leads straight to a new raw prompt without running the
            // main program, as the tool at the other end expects.
            if (pyexec_mode_kind != PYEXEC_MODE_RAW_REPL) {
                skip_repl = run_code_py(get_safe_mode());
                if (skip_repl) {
                    exit_code = EXEC_RESULT_FORCED_EXIT;
                    continue;
                }
            }
        } else if (exit_code != 0) {
            break;
        }
        // An exit code of 0 brings the loop back here without a soft reboot, as when the user
        // switches between the friendly and raw prompts.
        exit_code = run_repl(get_safe_mode());
        skip_repl = false;
    }
    kx_deinit();
    return exit_code & (EXEC_RESULT_FORCED_EXIT | EXEC_RESULT_RELOAD);
}
