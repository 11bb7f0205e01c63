// The execution routine. The compiler, the interpreter and the prompt arrive in later steps of
// the firmware; until then a program file can't be run and the prompt says so and returns as if
// Ctrl-D had been typed, which soft-reboots into the run loop.
#include "shared/runtime/pyexec.h"

#include "supervisor/shared/serial.h"

pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

int pyexec_file(const char *filename, pyexec_result_t *result) {
    serial_write_compressed(KX_ERROR_TEXT("This firmware can't run Python programs yet.\r\n"));
    if (result != nullptr) {
        result->return_code = 1;
        result->exception = KX_OBJ_NULL;
        result->exception_line = -1;
    }
    return 0;
}

int pyexec_friendly_repl() {
    serial_write_compressed(KX_ERROR_TEXT("\r\nThis firmware has no REPL yet.\r\n"));
    return EXEC_RESULT_FORCED_EXIT;
}

int pyexec_raw_repl() {
    pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
    return EXEC_RESULT_FORCED_EXIT;
}

void readline_init0() {}
