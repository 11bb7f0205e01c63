// The index-calling iterator: iteration over an object that has `__getitem__` but no iteration
// slot, calling it with 0, 1, 2, ... until it raises IndexError or StopIteration.
#pragma once

#include "py/obj.h"

// args holds the bound `__getitem__` (function, then self or null). The iterator is built in
// iter_buf, which must not be null.
kx_obj_t kx_obj_new_getitem_iter(const kx_obj_t *args, kx_obj_iter_buf_t *iter_buf);
