// The `gifio` module: recording frames into animated GIF files.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_gifio);
