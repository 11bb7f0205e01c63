// Sequence helpers: slice bounds and extraction, repetition, lexicographic comparison, and the
// index and count methods shared by the sequence types.
#include "py/sequence.h"

#include <cstring>

#include "py/objint.h"
#include "py/misc.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// Turns Python slices into index walks over packed items and implements ordering, search and
// counting for sequences. Slice bounds must be normalised here first, because the length, copy,
// store and delete helpers rely on this form: 4, -1 with step -2 becomes 4, 0, so items 4, 2 and 0
// are selected. The length helper's count is the n that copying and storing take. Comparison,
// index and count over fixed arrays wrap their arguments in a live view and share one loop with
// the mutable forms, while byte comparison has its own path that calls no Python code.
bool kx_seq_get_fast_slice_indexes(size_t len, kx_obj_t slice, kx_bound_slice_t *indexes) {
    kx_obj_slice_indices(slice, len, indexes);
    if (indexes->step < 0) {
        // Items are taken while start >= stop: stop moves onto the last item taken.
        indexes->stop += 1;
        if (indexes->start < indexes->stop) {
            indexes->stop = indexes->start + 1;
        }
    } else if (indexes->stop < indexes->start) {
        indexes->stop = indexes->start;
    }
    return indexes->step == 1;
}

size_t kx_seq_slice_len(const kx_bound_slice_t *indexes) {
    // 64-bit arithmetic: a step near the int limits must not overflow the count.
    const int64_t start = indexes->start;
    const int64_t stop = indexes->stop;
    const int64_t step = indexes->step;
    if (step > 0 && start < stop) {
        // Adding step - 1 rounds up, so a last partial stride still counts: 1 to 6 by 2 gives (5 +
        // 1) / 2 = 3 items, at 1, 3 and 5.
        return static_cast<size_t>((stop - start + step - 1) / step);
    }
    if (step < 0 && start >= stop) {
        // Both ends are inclusive here, hence the + 1: start 4, stop 0, step -2 gives 4 / 2 + 1 =
        // 3.
        return static_cast<size_t>((start - stop) / -step + 1);
    }
    return 0;
}

// The caller supplies n from kx_seq_slice_len and room for n items at dest, which must not overlap
// the source.
void kx_seq_gather_slice(const void *items, size_t item_size, const kx_bound_slice_t *indexes, size_t n,
                         void *dest) {
    const auto *in = static_cast<const uint8_t *>(items);
    auto *out = static_cast<uint8_t *>(dest);
    // Signed, because a downward walk may step below zero after its last item: 4, 2, 0, then -2,
    // which is never used since k has reached n.
    int64_t i = indexes->start;
    for (size_t k = 0; k < n; ++k, i += indexes->step) {
        std::memcpy(out + k * item_size, in + static_cast<size_t>(i) * item_size, item_size);
    }
}

// The inverse of gathering: item k of src lands at start + k * step. The copy is a memcpy, so src
// must not overlap the positions being written.
void kx_seq_scatter_slice(void *items, size_t item_size, const kx_bound_slice_t *indexes, size_t n,
                          const void *src) {
    auto *out = static_cast<uint8_t *>(items);
    const auto *in = static_cast<const uint8_t *>(src);
    int64_t i = indexes->start;
    for (size_t k = 0; k < n; ++k, i += indexes->step) {
        std::memcpy(out + static_cast<size_t>(i) * item_size, in + k * item_size, item_size);
    }
}

// Compacts in place in a single pass and leaves the allocation and the bytes past the new length
// as they were. Both are for the caller to deal with.
size_t kx_seq_delete_slice(void *items, size_t item_size, size_t len, const kx_bound_slice_t *indexes) {
    const size_t n = kx_seq_slice_len(indexes);
    if (n == 0) {
        return len;
    }
    // Walk upwards from the lowest selected item, whatever the slice's direction.
    const int64_t step = indexes->step < 0 ? -static_cast<int64_t>(indexes->step) : indexes->step;
    // For a negative step the lowest item is the last one selected: start 4, step -2 and n 3 give
    // 4 + 2 * -2 = 0.
    const int64_t lowest =
        indexes->step < 0 ? indexes->start + static_cast<int64_t>(n - 1) * indexes->step : indexes->start;
    auto *base = static_cast<uint8_t *>(items);
    size_t out = static_cast<size_t>(lowest);
    size_t next_deleted = out;
    size_t deleted = 0;
    for (size_t i = out; i < len; ++i) {
        // The count matters as well as the position: deleting 0 to 4 by 2 from six items removes 0
        // and 2, and without deleted < n item 4 would go too.
        if (deleted < n && i == next_deleted) {
            deleted += 1;
            next_deleted += static_cast<size_t>(step);
            continue;
        }
        std::memmove(base + out * item_size, base + i * item_size, item_size);
        out += 1;
    }
    return out;
}

// Scattering writes exactly one value per selected position, so a shorter value would be read past
// its end and a longer one cut off.
void kx_seq_check_extended_assign(const char *what, size_t value_len, size_t slice_len) {
    if (value_len != slice_len) {
        kx_raise_ValueError_varg(
            KX_ERROR_TEXT("attempt to assign %s of size %d to extended slice of size %d"), what,
            static_cast<int>(value_len), static_cast<int>(slice_len));
    }
}

kx_obj_t kx_seq_extract_slice(const kx_obj_t *items, const kx_bound_slice_t *indexes) {
    const size_t n = kx_seq_slice_len(indexes);
    kx_obj_t list = kx_obj_new_list(n, nullptr);
    // The list was created with n slots and no initial items, so this fills its storage directly.
    kx_seq_gather_slice(items, sizeof(kx_obj_t), indexes, n, KX_OBJ_TO_PTR<kx_obj_list_t>(list)->items);
    return list;
}

size_t kx_seq_multiply_len(size_t item_size, size_t count) {
    // A size past 32 signed bits can never be allocated: that is a MemoryError at once, with the
    // size as far as a machine word can tell it, never a wrapped-around short block.
    const uint64_t product = static_cast<uint64_t>(item_size) * count;
    // With a 32-bit size_t, 4 * 2^30 would wrap to 0; the 64-bit product stays 2^32 and is refused
    // here.
    if (product > static_cast<uint64_t>(INT32_MAX)) {
        m_malloc_fail(product > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(product));
    }
    return static_cast<size_t>(product);
}

// Neither product is checked here: dest must already have room for item_size * len * times bytes.
// Zero times or an empty source writes nothing.
void kx_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    const size_t block = item_size * len;
    auto *out = static_cast<uint8_t *>(dest);
    for (size_t i = 0; i < times; ++i) {
        std::memcpy(out, items, block);
        out += block;
    }
}

// ---------------------------------------------------------------------------------------------
// Comparison.

namespace {

// < and <= are asked as > and >= with the operands swapped; true when that swap happened.
bool swap_to_more(kx_binary_op_t *op) {
    // Leaves only EQUAL, MORE and MORE_EQUAL for the code after it. A caller that gets true must
    // swap its operands, or the answer is reversed.
    if (*op == KX_BINARY_OP_LESS || *op == KX_BINARY_OP_LESS_EQUAL) {
        *op = *op == KX_BINARY_OP_LESS ? KX_BINARY_OP_MORE : KX_BINARY_OP_MORE_EQUAL;
        return true;
    }
    return false;
}

// The answer when every compared pair was equal: the longer sequence is the greater one.
bool cmp_by_length(kx_binary_op_t op, size_t len1, size_t len2) {
    if (len1 != len2) {
        // For (1, 2) < (1, 2, 3) the operands have been swapped, so this asks 3 > 2 and gives
        // true.
        return op == KX_BINARY_OP_EQUAL ? false : len1 > len2;
    }
    // Equal lengths mean equal sequences, which satisfies EQUAL and MORE_EQUAL but not MORE.
    return op != KX_BINARY_OP_MORE;
}

} // namespace

bool kx_seq_cmp_live(kx_binary_op_t op, kx_seq_live_items_t seq1, kx_seq_live_items_t seq2) {
    // Unequal lengths settle equality without calling any item's comparison.
    if (op == KX_BINARY_OP_EQUAL && *seq1.len != *seq2.len) {
        return false;
    }
    kx_cstack_check(); // the items may be sequences again, as deep as the data is nested
    if (swap_to_more(&op)) {
        kx_seq_live_items_t t = seq1;
        seq1 = seq2;
        seq2 = t;
    }
    for (size_t i = 0; i < *seq1.len && i < *seq2.len; ++i) {
        // Both handles are copied out before the equality call, so the ordering below is asked of
        // the same pair even if that call changes the lists.
        const kx_obj_t a = (*seq1.items)[i];
        const kx_obj_t b = (*seq2.items)[i];
        if (!kx_obj_equal(a, b)) {
            if (op == KX_BINARY_OP_EQUAL) {
                return false;
            }
            // The first unequal pair decides the order, whatever the lengths. The items' own
            // operator may return any object, so its truth value is taken.
            return kx_obj_is_true(kx_binary_op(op, a, b));
        }
    }
    return cmp_by_length(op, *seq1.len, *seq2.len);
}

// The view points at this function's own locals and parameters, which works because it is used
// only during the call. The casts merely fit the view's type; the items are not written.
bool kx_seq_cmp_objs(kx_binary_op_t op, const kx_obj_t *items1, size_t len1, const kx_obj_t *items2,
                     size_t len2) {
    kx_obj_t *const p1 = const_cast<kx_obj_t *>(items1);
    kx_obj_t *const p2 = const_cast<kx_obj_t *>(items2);
    return kx_seq_cmp_live(op, {&p1, &len1}, {&p2, &len2});
}

bool kx_seq_cmp_bytes(kx_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2,
                      size_t len2) {
    if (op == KX_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    if (swap_to_more(&op)) {
        const uint8_t *d = data1;
        data1 = data2;
        data2 = d;
        const size_t l = len1;
        len1 = len2;
        len2 = l;
    }
    const size_t common = len1 < len2 ? len1 : len2;
    // An empty sequence may have a null data pointer, which memcmp must not be given even for zero
    // bytes.
    const int c = common == 0 ? 0 : std::memcmp(data1, data2, common);
    if (c != 0) {
        // memcmp orders bytes as unsigned values, and after the swap above a positive result is
        // what both MORE and MORE_EQUAL want.
        return op != KX_BINARY_OP_EQUAL && c > 0;
    }
    return cmp_by_length(op, len1, len2);
}

// ---------------------------------------------------------------------------------------------
// index and count.

kx_obj_t kx_seq_index_live(kx_seq_live_items_t seq, size_t n_args, const kx_obj_t *args) {
    const kx_obj_type_t *type = kx_obj_get_type(args[0]);
    const kx_obj_t value = args[1];
    size_t start = 0;
    // Taken once, before any bound is converted, so items appended later are not searched by
    // default; the loop's second test covers a list that shrinks.
    size_t stop = *seq.len;
    if (n_args >= 3) {
        start = kx_get_index(type, *seq.len, args[2], true);
        if (n_args >= 4) {
            stop = kx_get_index(type, *seq.len, args[3], true);
        }
    }
    for (size_t i = start; i < stop && i < *seq.len; ++i) {
        if (kx_obj_equal((*seq.items)[i], value)) {
            return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(i));
        }
    }
    // There is no return after this, so the function relies on the raise not coming back.
    kx_raise_ValueError(KX_ERROR_TEXT("object not in sequence"));
}

kx_obj_t kx_seq_index_obj(const kx_obj_t *items, size_t len, size_t n_args, const kx_obj_t *args) {
    kx_obj_t *const p = const_cast<kx_obj_t *>(items);
    return kx_seq_index_live({&p, &len}, n_args, args);
}

// The length is read again on each step, so items that an equality call appends are counted too.
kx_obj_t kx_seq_count_live(kx_seq_live_items_t seq, kx_obj_t value) {
    kx_int_t n = 0;
    for (size_t i = 0; i < *seq.len; ++i) {
        if (kx_obj_equal((*seq.items)[i], value)) {
            n += 1;
        }
    }
    return KX_OBJ_NEW_SMALL_INT(n);
}

kx_obj_t kx_seq_count_obj(const kx_obj_t *items, size_t len, kx_obj_t value) {
    kx_obj_t *const p = const_cast<kx_obj_t *>(items);
    return kx_seq_count_live({&p, &len}, value);
}
