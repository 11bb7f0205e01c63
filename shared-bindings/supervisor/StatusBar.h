// supervisor.StatusBar: the type of supervisor.status_bar.
#pragma once

#include "py/obj.h"
#include "shared-module/supervisor/StatusBar.h"

extern const kx_obj_type_t supervisor_status_bar_type;
