// Sets: the `set` and `frozenset` types, thin objects around the hash set `kx_set_t`.
//
// One record serves both types; only the type field differs. Elements live in the table slots
// of the kx_set_t (py/map.h); a slot is filled when it holds neither null (never used) nor
// KX_OBJ_SENTINEL (deleted). Iteration, printing and pop follow table order.
#pragma once

#include <cstddef>

#include "py/map.h"
#include "py/obj.h"

struct kx_obj_set_t {
    kx_obj_base_t base; // kx_type_set or kx_type_frozenset
    kx_set_t set;
};

extern const kx_obj_type_t kx_type_set;
extern const kx_obj_type_t kx_type_frozenset;

// A new `set` whose table is first sized for n, holding the n items added in order.
kx_obj_t kx_obj_new_set(size_t n, const kx_obj_t *items);
// Adds one item to a set.
void kx_obj_set_store(kx_obj_t self, kx_obj_t item);
