// map(function, iterable, ...): the function applied to one item of every iterable at a time.
#pragma once

#include "py/obj.h"

extern const kx_obj_type_t kx_type_map;
