// Sorting a list in place: a stable natural merge sort.
//
// The item array is cut into runs, stretches that are already in order (a strictly descending
// one is reversed where it stands); a run shorter than MIN_RUN is extended by binary insertion.
// Runs wait on a small stack whose lengths keep the invariants that bound it to a logarithmic
// depth (each run longer than the next two together, each longer than the next), and adjacent
// runs are merged as the invariants ask. So a sort costs O(n log n) comparisons at worst, and
// about n for input that is already sorted, reversed or all equal.
//
// A merge first skips the part of the left run that is already below the right run, and the
// part of the right run already above the left run, then moves the shorter of the two rest runs
// to a buffer and merges back into the gap. The buffer holds at most half the items; when the
// heap can't give it, runs are merged in place by rotations instead (O(n log n) moves per merge),
// so a sort never needs memory to succeed.
//
// With a key function each key is computed once: the sort runs over (key, item) pairs in an
// array of its own, and the items are written back at the end. When the heap can't give that
// array, the keys are computed again at every comparison instead.
//
// While the sort runs the list holds an empty array of its own, so Python code (a key, a `<`)
// that looks at the list sees it empty and can't disturb the items being sorted; a list found
// changed at the end gets its sorted items back and the sort raises ValueError. An exception
// from a key or a comparison passes through a jump callback that first puts the items back
// together (a merge in progress copies its buffered items into the gap they came from), so the
// list always ends up holding every item it had.
#include "py/listsort.h"

#include <cstring>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace {

constexpr size_t MIN_RUN = 32;         // shorter runs are extended by insertion
constexpr size_t MAX_PENDING = 64;     // run stack depth: ample for any 32-bit length
constexpr size_t LIST_EMPTY_SLOTS = 4; // the array the list holds meanwhile

struct pair_t {
    kx_obj_t key;
    kx_obj_t item;
};

struct sorter_t;
void after_python_code(const sorter_t *s);

// x < y by the runtime's `<`, with small ints, floats and text compared directly.
bool less_than(const sorter_t *s, kx_obj_t x, kx_obj_t y) {
    if (kx_obj_is_small_int(x) && kx_obj_is_small_int(y)) {
        return KX_OBJ_SMALL_INT_VALUE(x) < KX_OBJ_SMALL_INT_VALUE(y);
    }
    if (kx_obj_is_float(x) && kx_obj_is_float(y)) {
        return kx_obj_float_get(x) < kx_obj_float_get(y);
    }
    if (kx_obj_is_str(x) && kx_obj_is_str(y)) {
        size_t x_len;
        size_t y_len;
        const uint8_t *x_data = kx_obj_str_get_data_no_check(x, &x_len);
        const uint8_t *y_data = kx_obj_str_get_data_no_check(y, &y_len);
        const int c = std::memcmp(x_data, y_data, x_len < y_len ? x_len : y_len);
        return c < 0 || (c == 0 && x_len < y_len);
    }
    const bool less = kx_obj_is_true(kx_binary_op(KX_BINARY_OP_LESS, x, y));
    after_python_code(s);
    return less;
}

// The state of one sort, on the machine stack; the jump callback comes first so that the
// callback's node is the whole record.
struct sorter_t {
    nlr_jump_callback_node_t callback;
    kx_obj_list_t *list;
    kx_obj_t *items; // the list's own array, taken out of it for the sort
    size_t len;
    size_t alloc;
    kx_obj_t *placeholder; // the empty array the list holds meanwhile
    kx_obj_t key;          // None, or the key function
    bool reverse;
    pair_t *pairs; // the (key, item) pairs, or null
    void *buffer;  // room for buffer_len elements, or null
    size_t buffer_len;
    bool buffer_refused; // the heap could not give the buffer: merge in place
    // A merge with buffered elements that belong in a gap of the array: on a jump, `pending`
    // elements (of elem_size bytes) at pending_from go to the gap at `gap`.
    uint8_t *gap;
    const uint8_t *pending_from;
    size_t pending;
    size_t elem_size;
};

// The list still shows the array being sorted (no placeholder: the heap had no room for one),
// and Python code has not changed it.
bool list_unchanged(const sorter_t *s) {
    return s->list->items == s->items && s->list->len == s->len;
}

// Without a placeholder, Python code that changed the list (its array may be gone) ends the sort
// before anything more is written to the array.
void after_python_code(const sorter_t *s) {
    if (s->placeholder == nullptr && !list_unchanged(s)) {
        kx_raise_ValueError(KX_ERROR_TEXT("list modified during sort"));
    }
}

// Makes the array whole again and gives it back to the list (which, without a placeholder,
// still has it, unless Python code replaced it: then the list is left as that code left it).
void put_back(sorter_t *s) {
    const bool own_array = s->placeholder != nullptr || list_unchanged(s);
    if (s->pending != 0 && own_array) {
        std::memmove(s->gap, s->pending_from, s->pending * s->elem_size);
    }
    s->pending = 0;
    m_free(s->buffer);
    s->buffer = nullptr;
    m_free(s->pairs); // the items array is untouched while pairs are sorted
    s->pairs = nullptr;
    if (s->placeholder != nullptr) {
        kx_obj_list_t *list = s->list;
        list->items = s->items;
        list->len = s->len;
        list->alloc = s->alloc;
    }
}

void put_back_on_jump(void *node) {
    put_back(reinterpret_cast<sorter_t *>(node));
}

// How the elements of a sort compare: by item, by cached key, or by a key computed on the spot;
// each ascending or (with `reverse`) descending.
struct by_item {
    using elem_t = kx_obj_t;
    const sorter_t *s;
    bool operator()(kx_obj_t a, kx_obj_t b) const {
        return s->reverse ? less_than(s, b, a) : less_than(s, a, b);
    }
};
struct by_pair_key {
    using elem_t = pair_t;
    const sorter_t *s;
    bool operator()(const pair_t &a, const pair_t &b) const {
        return s->reverse ? less_than(s, b.key, a.key) : less_than(s, a.key, b.key);
    }
};
struct by_computed_key {
    using elem_t = kx_obj_t;
    const sorter_t *s;
    bool operator()(kx_obj_t a, kx_obj_t b) const {
        kx_obj_t ka = kx_call_function_1(s->key, a);
        after_python_code(s);
        kx_obj_t kb = kx_call_function_1(s->key, b);
        after_python_code(s);
        return s->reverse ? less_than(s, kb, ka) : less_than(s, ka, kb);
    }
};

template <typename Less> class merge_sort {
  public:
    using elem_t = typename Less::elem_t;

    merge_sort(sorter_t *s, elem_t *a, size_t n, Less less) : s_(s), a_(a), n_(n), less_(less) {}

    // Not inlined, and checking the machine stack once its frame (with the run stack) is there:
    // the Python code it calls back into must find the usual margin below the limit.
    __attribute__((noinline)) void run() {
        kx_cstack_check();
        size_t lo = 0;
        const size_t min_run = min_run_length(n_);
        while (lo < n_) {
            size_t run = count_run(lo);
            if (run < min_run) {
                const size_t forced = n_ - lo < min_run ? n_ - lo : min_run;
                insertion_sort(lo, lo + forced, lo + run);
                run = forced;
            }
            push_run(lo, run);
            collapse();
            lo += run;
            check_pending();
        }
        while (n_pending_ > 1) {
            merge_at(n_pending_ - 2);
        }
    }

  private:
    struct run_t {
        size_t start;
        size_t len;
    };

    // As long runs get: n / 2^k rounded up, between MIN_RUN / 2 and MIN_RUN, so that the number
    // of runs is a power of two or just below one and the merges stay balanced.
    static size_t min_run_length(size_t n) {
        size_t extra = 0;
        while (n >= MIN_RUN) {
            extra |= n & 1;
            n >>= 1;
        }
        return n + extra;
    }

    // Ctrl-C and reload requests reach a long sort that never calls Python code.
    static void check_pending() {
        if (KX_STATE_THREAD(kx_pending_exception) != KX_OBJ_NULL) {
            kx_handle_pending_internal(KX_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
        }
    }

    // The length of the run starting at lo; a strictly descending run is reversed first.
    size_t count_run(size_t lo) {
        size_t hi = lo + 1;
        if (hi == n_) {
            return 1;
        }
        if (less_(a_[hi], a_[lo])) {
            while (hi + 1 < n_ && less_(a_[hi + 1], a_[hi])) {
                hi++;
            }
            reverse_range(lo, hi + 1);
        } else {
            while (hi + 1 < n_ && !less_(a_[hi + 1], a_[hi])) {
                hi++;
            }
        }
        return hi + 1 - lo;
    }

    void reverse_range(size_t lo, size_t hi) {
        while (lo + 1 < hi) {
            elem_t t = a_[lo];
            a_[lo++] = a_[--hi];
            a_[hi] = t;
        }
    }

    // Sorts [lo, hi) of which [lo, sorted) is already in order. Every comparison for an element
    // is made before anything moves, so a raise leaves the array whole.
    void insertion_sort(size_t lo, size_t hi, size_t sorted) {
        for (size_t i = sorted; i < hi; i++) {
            const elem_t pivot = a_[i];
            size_t left = lo;
            size_t right = i;
            while (left < right) {
                const size_t mid = left + (right - left) / 2;
                if (less_(pivot, a_[mid])) {
                    right = mid;
                } else {
                    left = mid + 1;
                }
            }
            std::memmove(&a_[left + 1], &a_[left], (i - left) * sizeof(elem_t));
            a_[left] = pivot;
        }
    }

    void push_run(size_t start, size_t len) { pending_[n_pending_++] = run_t{start, len}; }

    // Merges runs until the invariants hold again (with the check of the third run down that
    // the original rule lacked).
    void collapse() {
        while (n_pending_ > 1) {
            size_t i = n_pending_ - 2;
            const run_t *p = pending_;
            if ((i > 0 && p[i - 1].len <= p[i].len + p[i + 1].len) ||
                (i > 1 && p[i - 2].len <= p[i - 1].len + p[i].len)) {
                if (p[i - 1].len < p[i + 1].len) {
                    i--;
                }
            } else if (p[i].len > p[i + 1].len) {
                break;
            }
            merge_at(i);
        }
    }

    // The first position in [lo, hi) whose element is above x (x goes after its equals).
    size_t upper_bound(size_t lo, size_t hi, const elem_t &x) {
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (less_(x, a_[mid])) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        return lo;
    }

    // The first position in [lo, hi) whose element is not below x (x goes before its equals).
    size_t lower_bound(size_t lo, size_t hi, const elem_t &x) {
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (less_(a_[mid], x)) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    }

    // Merges pending runs i and i + 1 into one.
    void merge_at(size_t i) {
        const size_t a_start = pending_[i].start;
        const size_t mid = a_start + pending_[i].len;
        const size_t b_end = mid + pending_[i + 1].len;
        pending_[i].len += pending_[i + 1].len;
        for (size_t j = i + 1; j + 1 < n_pending_; j++) {
            pending_[j] = pending_[j + 1];
        }
        n_pending_--;
        // Elements of the left run at or below the right run's first stay where they are, and
        // so do elements of the right run above the left run's last.
        const size_t lo = upper_bound(a_start, mid, a_[mid]);
        if (lo == mid) {
            return;
        }
        const size_t hi = lower_bound(mid, b_end, a_[mid - 1]);
        merge(lo, mid, hi);
    }

    void merge(size_t lo, size_t mid, size_t hi) {
        const size_t na = mid - lo;
        const size_t nb = hi - mid;
        elem_t *buffer = buffer_for(na < nb ? na : nb);
        if (buffer == nullptr) {
            merge_in_place(lo, mid, hi);
        } else if (na <= nb) {
            merge_low(buffer, lo, mid, hi);
        } else {
            merge_high(buffer, lo, mid, hi);
        }
    }

    elem_t *buffer_for(size_t n) {
        if (s_->buffer_refused) {
            return nullptr;
        }
        if (s_->buffer == nullptr || s_->buffer_len < n) {
            // Room for the largest merge that can come (half the elements), asked for once.
            const size_t want = n_ / 2 + 1;
            m_free(s_->buffer);
            s_->buffer = m_malloc_maybe(want * sizeof(elem_t));
            s_->buffer_len = s_->buffer != nullptr ? want : 0;
            if (s_->buffer == nullptr) {
                s_->buffer_refused = true;
                return nullptr;
            }
        }
        return static_cast<elem_t *>(s_->buffer);
    }

    // The left part [lo, mid) goes to the buffer and is merged forwards with [mid, hi). While it
    // runs, the gap in the array is exactly as long as what is left in the buffer.
    void merge_low(elem_t *buffer, size_t lo, size_t mid, size_t hi) {
        const size_t na = mid - lo;
        std::memcpy(buffer, &a_[lo], na * sizeof(elem_t));
        elem_t *from = buffer;
        elem_t *from_end = buffer + na;
        size_t dest = lo;
        size_t b = mid;
        s_->elem_size = sizeof(elem_t);
        s_->pending_from = reinterpret_cast<uint8_t *>(from);
        s_->gap = reinterpret_cast<uint8_t *>(&a_[dest]);
        s_->pending = na;
        while (from < from_end && b < hi) {
            if (less_(a_[b], *from)) {
                a_[dest++] = a_[b++];
            } else {
                a_[dest++] = *from++;
                s_->pending_from = reinterpret_cast<uint8_t *>(from);
                s_->pending--;
            }
            s_->gap = reinterpret_cast<uint8_t *>(&a_[dest]);
        }
        std::memcpy(&a_[dest], from, size_t(from_end - from) * sizeof(elem_t));
        s_->pending = 0;
    }

    // The right part [mid, hi) goes to the buffer and is merged backwards with [lo, mid).
    void merge_high(elem_t *buffer, size_t lo, size_t mid, size_t hi) {
        const size_t nb = hi - mid;
        std::memcpy(buffer, &a_[mid], nb * sizeof(elem_t));
        size_t left = nb; // buffer[0, left) still to place
        size_t dest = hi; // the array's gap is [dest - left, dest)
        size_t a = mid;   // the left part still to merge is [lo, a)
        s_->elem_size = sizeof(elem_t);
        s_->pending_from = reinterpret_cast<uint8_t *>(buffer);
        s_->gap = reinterpret_cast<uint8_t *>(&a_[dest - left]);
        s_->pending = left;
        while (left > 0 && a > lo) {
            if (less_(buffer[left - 1], a_[a - 1])) {
                a_[--dest] = a_[--a];
            } else {
                a_[--dest] = buffer[--left];
                s_->pending = left;
            }
            s_->gap = reinterpret_cast<uint8_t *>(&a_[dest - left]);
        }
        std::memcpy(&a_[dest - left], buffer, left * sizeof(elem_t));
        s_->pending = 0;
    }

    // Rotates [lo, hi) so that [mid, hi) comes first; moves only, no comparisons.
    void rotate(size_t lo, size_t mid, size_t hi) {
        reverse_range(lo, mid);
        reverse_range(mid, hi);
        reverse_range(lo, hi);
    }

    // A stable merge of [lo, mid) and [mid, hi) without memory: the longer part is split at its
    // middle, the other at the matching place, the two inner pieces swap places by a rotation,
    // and both halves are merged the same way. The array is a permutation of the items at every
    // step, so a raise leaves nothing to repair.
    void merge_in_place(size_t lo, size_t mid, size_t hi) {
        kx_cstack_check();
        while (lo < mid && mid < hi) {
            if (mid - lo == 1 && hi - mid == 1) {
                if (less_(a_[mid], a_[lo])) {
                    elem_t t = a_[lo];
                    a_[lo] = a_[mid];
                    a_[mid] = t;
                }
                return;
            }
            size_t cut_a;
            size_t cut_b;
            if (mid - lo >= hi - mid) {
                cut_a = lo + (mid - lo) / 2;
                cut_b = lower_bound(mid, hi, a_[cut_a]);
            } else {
                cut_b = mid + (hi - mid) / 2;
                cut_a = upper_bound(lo, mid, a_[cut_b]);
            }
            rotate(cut_a, mid, cut_b);
            const size_t new_mid = cut_a + (cut_b - mid);
            // Recurse into the smaller half, loop on the larger: the depth stays logarithmic.
            if (new_mid - lo < hi - new_mid) {
                merge_in_place(lo, cut_a, new_mid);
                lo = new_mid;
                mid = cut_b;
            } else {
                merge_in_place(new_mid, cut_b, hi);
                hi = new_mid;
                mid = cut_a;
            }
        }
    }

    sorter_t *s_;
    elem_t *a_;
    size_t n_;
    Less less_;
    run_t pending_[MAX_PENDING];
    size_t n_pending_ = 0;
};

// Not inlined: its frame (with the run stack) exists only while a sort runs.
template <typename Less>
__attribute__((noinline)) void sort_elements(sorter_t *s, typename Less::elem_t *a, size_t n, Less less) {
    merge_sort<Less> sort(s, a, n, less);
    sort.run();
}

} // namespace

void kx_list_sort(kx_obj_list_t *list, kx_obj_t key, bool reverse) {
    const size_t n = list->len;
    if (n < 2) {
        return;
    }
    kx_cstack_check();
    sorter_t s = {};
    s.list = list;
    s.items = list->items;
    s.len = n;
    s.alloc = list->alloc;
    s.key = key;
    s.reverse = reverse;
    // The list reads as empty while it is sorted; without even that much memory it keeps its
    // array, and the sort works on the array the list still shows.
    s.placeholder = static_cast<kx_obj_t *>(m_malloc_maybe(LIST_EMPTY_SLOTS * sizeof(kx_obj_t)));
    nlr_push_jump_callback(&s.callback, put_back_on_jump);
    if (s.placeholder != nullptr) {
        list->items = s.placeholder;
        list->len = 0;
        list->alloc = LIST_EMPTY_SLOTS;
    }

    if (key == KX_OBJ_NONE) {
        sort_elements(&s, s.items, n, by_item{&s});
    } else {
        s.pairs = static_cast<pair_t *>(m_malloc_maybe(n * sizeof(pair_t)));
        if (s.pairs != nullptr) {
            for (size_t i = 0; i < n; i++) {
                s.pairs[i].item = s.items[i];
                s.pairs[i].key = kx_call_function_1(key, s.items[i]);
                after_python_code(&s);
            }
            sort_elements(&s, s.pairs, n, by_pair_key{&s});
            for (size_t i = 0; i < n; i++) {
                s.items[i] = s.pairs[i].item;
            }
        } else {
            sort_elements(&s, s.items, n, by_computed_key{&s});
        }
    }

    nlr_pop_jump_callback(false);
    const bool changed = s.placeholder != nullptr &&
                         (list->items != s.placeholder || list->len != 0 || list->alloc != LIST_EMPTY_SLOTS);
    if (s.placeholder != nullptr && !changed) {
        m_free(s.placeholder);
    }
    put_back(&s);
    if (changed) {
        kx_raise_ValueError(KX_ERROR_TEXT("list modified during sort"));
    }
}
