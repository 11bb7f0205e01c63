// supervisor.runtime: the supervisor's state as properties of one constant object.
#pragma once

#include "py/obj.h"

struct supervisor_runtime_obj_t {
    kx_obj_base_t base;
};

extern const kx_obj_type_t supervisor_runtime_type;
extern const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj;
