// The part of a buffer argument that start and end select, as the bus methods take them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/argcheck.h"
#include "py/obj.h"

constexpr kx_int_t TW_BUFFER_END_DEFAULT = 0x7fffffff; // sys.maxsize

struct tw_buffer_range_t {
    uint8_t *data;
    size_t len; // bytes
};

// The bytes of `buffer` (any object with the buffer protocol, readable or, with
// KX_BUFFER_WRITE, writable) from element `start` to element `end`, elements being the buffer's
// items: as a Python slice selects them, a negative value counts from the end (a start still
// below 0 becomes 0), an end past the buffer becomes its length, and an end at or before the
// start selects nothing.
tw_buffer_range_t tw_buffer_range(kx_obj_t buffer, kx_int_t start, kx_int_t end, unsigned flags);

// The arguments of a transfer from or to one buffer, `(buffer, *, start=0, end=maxsize)`, and
// of one between two, `(out_buffer, in_buffer, *, out_start=0, out_end=maxsize, in_start=0,
// in_end=maxsize)`, in that order.
extern const kx_arg_t tw_one_buffer_args[3];
extern const kx_arg_t tw_two_buffer_args[6];
