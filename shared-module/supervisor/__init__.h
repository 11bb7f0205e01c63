// The supervisor module's native side: the next-code record it writes for the run loop, and
// the traceback text of the previous run.
#pragma once

#include <cstdint>

#include "py/obj.h"

// Replaces the next-code record. An empty file name with no options clears it; otherwise one
// supervisor-heap block holds the record, the name and the directory (raises MemoryError when it
// can't be had, leaving no record). The caller has checked that both paths exist.
void common_hal_supervisor_set_next_code_file(const char *filename, const char *working_directory,
                                              uint8_t options);

// The previous run's traceback as a str over the saved text (no copy), or None.
kx_obj_t common_hal_supervisor_get_previous_traceback();
