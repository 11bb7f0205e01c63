// The execution routine shared by program files and the prompts.
#pragma once

#include "supervisor/shared/supervisor.h"

enum pyexec_mode_kind_t : uint8_t {
    PYEXEC_MODE_FRIENDLY_REPL,
    PYEXEC_MODE_RAW_REPL,
};

extern pyexec_mode_kind_t pyexec_mode_kind;

// Compiles and runs a file, printing any uncaught exception; the outcome goes to `result`.
// Returns non-zero when the program ran to its end.
int pyexec_file(const char *filename, pyexec_result_t *result);
int pyexec_friendly_repl();
int pyexec_raw_repl();
void readline_init0();
