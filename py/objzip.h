// zip(*iterables): tuples of one item from each iterable, until the first is exhausted.
#pragma once

#include "py/obj.h"

extern const kx_obj_type_t kx_type_zip;
