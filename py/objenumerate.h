// enumerate(iterable, start=0): pairs (count, item).
#pragma once

#include "py/obj.h"

extern const kx_obj_type_t kx_type_enumerate;
