// Ranges: the `range` type and its iterator.
#pragma once

#include "py/obj.h"

struct kx_obj_range_t {
    kx_obj_base_t base; // kx_type_range
    kx_int_t start;
    kx_int_t stop;
    kx_int_t step; // never 0
};

extern const kx_obj_type_t kx_type_range;
