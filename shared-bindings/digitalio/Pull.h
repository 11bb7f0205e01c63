// `digitalio.Pull`: UP, DOWN (no pull is None).
#pragma once

#include "py/obj.h"
#include "py/qstr.h"

enum digitalio_pull_t {
    PULL_NONE = 0,
    PULL_UP = 1,
    PULL_DOWN = 2,
};

extern const kx_obj_type_t digitalio_pull_type;
// The member for a pull, None for PULL_NONE.
kx_obj_t digitalio_pull_obj(digitalio_pull_t pull);
// UP, DOWN or None as a pull; TypeError "<arg_name> must be of type Pull or None, not <type>"
// for anything else.
digitalio_pull_t validate_pull(kx_obj_t obj, qstr arg_name);
