// The `vectorio` module.
#pragma once

#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_vectorio);
