// Iterators that call a function for every item: the index-calling iterator, for an object that
// has `__getitem__` but no iteration slot (called with 0, 1, 2, ... until it raises IndexError or
// StopIteration), and the iterator of iter(callable, sentinel) (called without arguments until
// it returns the sentinel).
#pragma once

#include "py/obj.h"

// args holds the bound `__getitem__` (function, then self or null). The iterator is built in
// iter_buf, which must not be null.
kx_obj_t kx_obj_new_getitem_iter(const kx_obj_t *args, kx_obj_iter_buf_t *iter_buf);

// iter(fun, sentinel): calls fun() for each item and ends, for good, at the first result equal
// to sentinel.
kx_obj_t kx_obj_new_callable_iter(kx_obj_t fun, kx_obj_t sentinel);
