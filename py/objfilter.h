// filter(function, iterable): the items for which the function (or, for None, the item) is true.
#pragma once

#include "py/obj.h"

extern const kx_obj_type_t kx_type_filter;
