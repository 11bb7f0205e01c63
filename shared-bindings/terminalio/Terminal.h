// terminalio.Terminal: the Python type.
#pragma once

#include "py/obj.h"
#include "shared-module/terminalio/Terminal.h"

extern const kx_obj_type_t terminalio_terminal_type;
