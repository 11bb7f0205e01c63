// The double-ended queue `collections.deque`, bounded by `maxlen` or growing without bound.
//
// A ring buffer of `alloc` handle slots holding at most `alloc` - 1 items: empty when
// `i_get` = `i_put`, length (`i_put` - `i_get`) mod `alloc`. `i_get` indexes the oldest item,
// `i_put` the slot the next appended item goes to. Slots outside the live run hold null, so the
// collector never keeps an item alive after it has left the queue. A bounded deque (alloc =
// maxlen + 1) discards from the other end when full; an unbounded one doubles its ring instead,
// keeping every item at or after `i_get` in its slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

struct kx_obj_deque_t {
    kx_obj_base_t base; // kx_type_deque
    size_t alloc;       // maxlen + 1
    size_t i_get;
    size_t i_put;
    kx_obj_t *items;
    uint32_t flags;
};

// Flag bit: a full deque raises IndexError "full" instead of discarding an item.
constexpr uint32_t KX_DEQUE_FLAG_CHECK_OVERFLOW = 1;
// Flag bit: made without a maxlen, the deque grows when full.
constexpr uint32_t KX_DEQUE_FLAG_UNBOUNDED = 2;

extern const kx_obj_type_t kx_type_deque;
