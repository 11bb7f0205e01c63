// supervisor.RunReason: why the current program run started.
#pragma once

#include "py/obj.h"

extern const kx_obj_type_t supervisor_run_reason_type;
