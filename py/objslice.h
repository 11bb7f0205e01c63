// Slices: the `slice` type and its normalisation against a sequence length.
//
// A slice object holds its three bounds as handles (None where omitted); kx_obj_slice_indices
// turns them into machine ints for a given length. Types carrying KX_TYPE_FLAG_STACK_SLICE may be
// handed a slice record that lives on the caller's stack for the duration of one subscription
// (the interpreter builds it with kx_obj_slice_init), so their subscr slot must never keep the
// slice object itself.
#pragma once

#include "py/obj.h"

struct kx_obj_slice_t {
    kx_obj_base_t base; // kx_type_slice
    kx_obj_t start;
    kx_obj_t stop;
    kx_obj_t step;
};

// A slice normalised against a length: every field is a machine int.
struct kx_bound_slice_t {
    kx_int_t start;
    kx_int_t stop;
    kx_int_t step;
};

extern const kx_obj_type_t kx_type_slice;

inline bool kx_obj_is_slice(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_slice);
}

// Fills a slice record that the caller owns (on its stack, for one subscription).
inline void kx_obj_slice_init(kx_obj_slice_t *slice, kx_obj_t start, kx_obj_t stop, kx_obj_t step) {
    slice->base.type = &kx_type_slice;
    slice->start = start;
    slice->stop = stop;
    slice->step = step;
}

kx_obj_t kx_obj_new_slice(kx_obj_t start, kx_obj_t stop, kx_obj_t step);
void kx_obj_slice_get(kx_obj_t self, kx_obj_t *start, kx_obj_t *stop, kx_obj_t *step);

// Normalises the slice against length: the step (ValueError when it is 0) and the start and stop
// clamped as Python's slice.indices() does. For a negative step the bounds may be -1 ("before
// the first item").
void kx_obj_slice_indices(kx_obj_t self, size_t length, kx_bound_slice_t *result);
