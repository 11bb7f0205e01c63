// Helpers shared by the sequence types (list, tuple, str, bytes, array, ...): slice bounds,
// slice extraction, repetition, lexicographic comparison and the index/count methods.
//
// They work on plain item arrays (handles or bytes), so every sequence type can use them on its
// own storage. The _live forms are for mutable sequences whose items Python code may change
// while the helper runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objslice.h"

// Items seen through the two fields that hold them (a list's items and len), read again at every
// step. Comparison, index and count call Python code (`__eq__`, `__lt__`) that may change a list;
// through this view they never read past its end or from an array it has given up.
struct kx_seq_live_items_t {
    kx_obj_t *const *items;
    const size_t *len;
};

// Normalises slice against len (kx_obj_slice_indices) and then makes the bounds directly usable:
// for a positive step stop is never below start; for a negative step stop is raised by one so
// that items are taken while start >= stop, and an empty slice gets stop = start + 1. True
// exactly when the step is 1 (the slice is the contiguous run start .. stop - 1).
bool kx_seq_get_fast_slice_indexes(size_t len, kx_obj_t slice, kx_bound_slice_t *indexes);

// Lowers normalised slice bounds to len, for a sequence that Python code run by the conversion of
// the bounds (an `__index__`) has shortened.
inline void kx_seq_clamp_slice(kx_bound_slice_t *indexes, size_t len) {
    const kx_int_t n = static_cast<kx_int_t>(len);
    if (indexes->step > 0) {
        indexes->start = indexes->start > n ? n : indexes->start;
        indexes->stop = indexes->stop > n ? n : indexes->stop;
    } else if (indexes->start >= n) {
        indexes->start = n - 1;
    }
}

// A new list of the items a slice normalised by kx_seq_get_fast_slice_indexes selects, for any
// step.
kx_obj_t kx_seq_extract_slice(const kx_obj_t *items, const kx_bound_slice_t *indexes);

// Slices with any step over packed items of item_size bytes (handles, bytes, array elements),
// all on bounds normalised by kx_seq_get_fast_slice_indexes. kx_seq_slice_len is the number of
// items selected; gather copies them, in slice order, to dest; scatter stores n items from src
// at the selected positions (an extended-slice assignment, n being the slice's length); delete
// removes the selected items from the len items, moving the rest down, and returns the new
// length.
size_t kx_seq_slice_len(const kx_bound_slice_t *indexes);
void kx_seq_gather_slice(const void *items, size_t item_size, const kx_bound_slice_t *indexes, size_t n,
                         void *dest);
void kx_seq_scatter_slice(void *items, size_t item_size, const kx_bound_slice_t *indexes, size_t n,
                          const void *src);
size_t kx_seq_delete_slice(void *items, size_t item_size, size_t len, const kx_bound_slice_t *indexes);
// ValueError "attempt to assign %s of size %d to extended slice of size %d" unless the value's
// length equals the slice's; what names the kind of value ("sequence", "bytes", "array").
void kx_seq_check_extended_assign(const char *what, size_t value_len, size_t slice_len);

// item_size * count, or OverflowError "small int overflow" when it doesn't fit 32 signed bits.
size_t kx_seq_multiply_len(size_t item_size, size_t count);
// times consecutive copies of the len items of item_size bytes at items, written to dest.
void kx_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest);

// Lexicographic comparison for the codes LESS, MORE, EQUAL, LESS_EQUAL and MORE_EQUAL.
bool kx_seq_cmp_objs(kx_binary_op_t op, const kx_obj_t *items1, size_t len1, const kx_obj_t *items2,
                     size_t len2);
bool kx_seq_cmp_live(kx_binary_op_t op, kx_seq_live_items_t seq1, kx_seq_live_items_t seq2);
bool kx_seq_cmp_bytes(kx_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2,
                      size_t len2);

// The index(value[, start[, stop]]) method over items: args are the method's arguments with
// self first (so n_args is 2 to 4); self's type names the sequence in index errors. ValueError
// "object not in sequence" when no item in the range equals value.
kx_obj_t kx_seq_index_obj(const kx_obj_t *items, size_t len, size_t n_args, const kx_obj_t *args);
kx_obj_t kx_seq_index_live(kx_seq_live_items_t seq, size_t n_args, const kx_obj_t *args);
// The count(value) method: the number of items equal to value, as an int.
kx_obj_t kx_seq_count_obj(const kx_obj_t *items, size_t len, kx_obj_t value);
kx_obj_t kx_seq_count_live(kx_seq_live_items_t seq, kx_obj_t value);
