// The supervisor's view of program runs: why a run started, how it ended, which program runs
// next, auto-reload, and the status text for the title bar.
#pragma once

#include <cstdint>

#include "py/obj.h"

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

// Result codes of one program run.
constexpr int EXEC_RESULT_FORCED_EXIT = 0x100; // OR-ed with SystemExit's status
constexpr int EXEC_RESULT_RELOAD = 0x800;

struct pyexec_result_t {
    int return_code;
    kx_obj_t exception;
    int exception_line;
    char exception_filename[33];
};

// An exception result: non-zero, neither a forced exit nor a reload.
inline bool exec_result_is_exception(int code) {
    return code != 0 && (code & EXEC_RESULT_FORCED_EXIT) == 0 && (code & EXEC_RESULT_RELOAD) == 0;
}

constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10;
constexpr uint8_t SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20;

struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;
    const char *filename;
};
// Which program runs next (on the supervisor heap), null for the default list.
extern supervisor_next_code_info_t *next_code_configuration;
// The traceback text of the last run, on the supervisor heap, or null.
extern char *prev_traceback_string;

supervisor_run_reason_t supervisor_get_run_reason();
void supervisor_set_run_reason(supervisor_run_reason_t reason);

// Auto-reload.
constexpr uint32_t AUTORELOAD_SUSPEND_REPL = 0x1;
constexpr uint32_t AUTORELOAD_SUSPEND_BLE = 0x2;
constexpr uint32_t AUTORELOAD_SUSPEND_USB = 0x4;
constexpr uint32_t AUTORELOAD_SUSPEND_WEB = 0x8;
void reload_initiate(supervisor_run_reason_t run_reason);
void autoreload_enable();
void autoreload_disable();
bool autoreload_is_enabled();
void autoreload_suspend(uint32_t suspend_reason);
void autoreload_resume(uint32_t suspend_reason);
void autoreload_trigger();
bool autoreload_ready();
// Milliseconds until a pending auto-reload becomes ready (0: now; UINT32_MAX: none pending).
uint32_t autoreload_ms_until_ready();
bool autoreload_pending();
void autoreload_reset();

// The title bar's status: the running file, the last failure, or "Done".
void supervisor_execution_status();
bool vm_is_running();
