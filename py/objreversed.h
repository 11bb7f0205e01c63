// reversed(sequence): the items of a sequence from the last to the first.
#pragma once

#include "py/obj.h"

extern const kx_obj_type_t kx_type_reversed;
