// Lists: growable arrays of handles.
//
// Invariant: the slots from `len` up to `alloc` always hold null, so that the collector never
// keeps an item alive after it has left the list.
#pragma once

#include <cstddef>

#include "py/map.h"
#include "py/obj.h"

struct kx_obj_list_t {
    kx_obj_base_t base; // kx_type_list or a run-time subclass
    size_t alloc;
    size_t len;
    kx_obj_t *items;
};

extern const kx_obj_type_t kx_type_list;

// A new list of n items copied from items (null items: n null slots to fill).
kx_obj_t kx_obj_new_list(size_t n, const kx_obj_t *items);
// Initialises an allocated list record to n null items.
void kx_obj_list_init(kx_obj_list_t *o, size_t n);
kx_obj_t kx_obj_list_append(kx_obj_t self, kx_obj_t arg);
// Inserts item before position index (already within 0 .. len).
void kx_obj_list_insert(kx_obj_t self, size_t index, kx_obj_t item);
// Removes and returns the item at index (already validated); IndexError on an empty list.
kx_obj_t kx_obj_list_pop(kx_obj_t self, size_t index);
// Removes the first item equal to value; ValueError when there is none.
void kx_obj_list_remove(kx_obj_t self, kx_obj_t value);
void kx_obj_list_clear(kx_obj_t self);
// Replaces the item at index (already validated).
void kx_obj_list_store(kx_obj_t self, size_t index, kx_obj_t value);
void kx_obj_list_get(kx_obj_t self, size_t *len, kx_obj_t **items);
// Shortens the list to len items (len not above its length).
void kx_obj_list_set_len(kx_obj_t self, size_t len);
// The sort method: args[0] the list; keywords key (None or a function) and reverse. `sorted`
// calls it on a new list.
kx_obj_t kx_obj_list_sort(size_t n_args, const kx_obj_t *args, kx_map_t *kwargs);
// The getiter of lists (used with a caller's buffer, or a heap buffer when iter_buf is null).
kx_obj_t kx_obj_list_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf);
