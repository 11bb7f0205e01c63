// The `hashlib` module: SHA-1 and SHA-256 digests, computed by the cryptography library.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_hashlib);
