// Tuples: immutable arrays of handles stored in the object's own block.
#pragma once

#include <cstddef>

#include "py/obj.h"

struct kx_obj_tuple_t {
    kx_obj_base_t base;
    size_t len;
    kx_obj_t items[];
};

// The empty tuple as a constant record: every request for a tuple of length 0 gets this one.
struct kx_obj_empty_tuple_t {
    kx_obj_base_t base;
    size_t len;
};

extern const kx_obj_type_t kx_type_tuple;
extern const kx_obj_empty_tuple_t kx_const_empty_tuple_obj;
#define KX_OBJ_EMPTY_TUPLE (KX_OBJ_FROM_PTR(&kx_const_empty_tuple_obj))

// A new tuple holding copies of n handles (items may be null: the items are then left null).
kx_obj_t kx_obj_new_tuple(size_t n, const kx_obj_t *items);
// The same without raising: null when the heap has no room.
kx_obj_t kx_obj_new_tuple_maybe(size_t n, const kx_obj_t *items);
// The items of a tuple, a natively derived tuple or a Python subclass instance of tuple.
void kx_obj_tuple_get(kx_obj_t self, size_t *len, kx_obj_t **items);
// Frees a tuple that was never exposed to other code.
void kx_obj_tuple_del(kx_obj_t self);
void kx_obj_tuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind);
kx_obj_t kx_obj_tuple_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf);
