// The `traceback` module: printing and formatting an exception with its traceback and chain.
#pragma once

#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_traceback);
