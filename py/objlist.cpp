// The `list` type: storage and its growth rule, the methods, subscription with slices, the
// operators, printing, iteration and the in-place quicksort behind `sort` and `sorted`.
//
// Growth: a new list has max(n, 4) slots; append doubles a full array; extending by a list
// reallocates once to the combined length + 4; removing items halves the array once it is more
// than twice the length; clear goes back to 4 slots; slice assignment that grows reallocates to
// exactly the new length. Every reallocation is done before the list record changes, so running
// out of heap leaves the list as it was.
//
// Python code can run in the middle of a list operation (an `__eq__` during index or a
// comparison, a sort key, an `__int__` of an index): everything that calls out re-reads the list
// record afterwards instead of trusting a length or item pointer taken before the call.
#include "py/objlist.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

namespace {

constexpr size_t LIST_MIN_ALLOC = 4;

// The list record behind self: self itself, or the native list inside an instance of a Python
// subclass of list.
kx_obj_list_t *native_list(kx_obj_t self) {
    if (kx_obj_is_exact_type(self, &kx_type_list)) {
        return KX_OBJ_TO_PTR<kx_obj_list_t>(self);
    }
    kx_obj_t native = kx_obj_cast_to_native_base(self, &kx_type_list);
    if (native != KX_OBJ_NULL) {
        kx_obj_assert_native_inited(native);
        return KX_OBJ_TO_PTR<kx_obj_list_t>(native);
    }
    kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_self, KX_QSTR_list,
                            kx_obj_get_type_qstr(self));
}

size_t slot_bytes(size_t n) {
    if (n > SIZE_MAX / sizeof(kx_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    return n * sizeof(kx_obj_t);
}

void clear_slots(kx_obj_t *from, size_t n) {
    std::memset(from, 0, n * sizeof(kx_obj_t));
}

// Reallocates the item array to new_alloc slots (raising MemoryError before anything changes)
// and clears the slots beyond the length.
void resize_to(kx_obj_list_t *self, size_t new_alloc) {
    auto *items = static_cast<kx_obj_t *>(m_realloc(self->items, slot_bytes(new_alloc)));
    self->items = items;
    if (new_alloc > self->alloc) {
        clear_slots(items + self->alloc, new_alloc - self->alloc);
    }
    self->alloc = new_alloc;
}

// Shrinking an array in place can't fail; if the heap refuses anyway the list keeps its slots.
void shrink_to(kx_obj_list_t *self, size_t new_alloc) {
    void *items = m_realloc_maybe(self->items, slot_bytes(new_alloc), false);
    if (items != nullptr) {
        self->items = static_cast<kx_obj_t *>(items);
        self->alloc = new_alloc;
    }
}

void append(kx_obj_list_t *self, kx_obj_t item) {
    if (self->len >= self->alloc) {
        resize_to(self, self->alloc * 2);
    }
    self->items[self->len++] = item;
}

// `*=`: the list itself becomes `times` copies of its items (n in all), so every name for it
// sees the change; running out of heap leaves it as it was.
void repeat_in_place(kx_obj_t self_in, kx_obj_list_t *self, size_t times, size_t n) {
    if (times == 0) {
        kx_obj_list_clear(self_in);
        return;
    }
    if (n > self->alloc) {
        resize_to(self, n);
    }
    kx_seq_multiply(self->items, sizeof(kx_obj_t), self->len, times - 1, self->items + self->len);
    self->len = n;
}

// Removes the slot at index and gives back memory once the array is more than twice the length.
kx_obj_t remove_at(kx_obj_list_t *self, size_t index) {
    kx_obj_t item = self->items[index];
    self->len -= 1;
    std::memmove(self->items + index, self->items + index + 1, (self->len - index) * sizeof(kx_obj_t));
    self->items[self->len] = KX_OBJ_NULL;
    if (self->alloc > LIST_MIN_ALLOC && self->alloc > 2 * self->len) {
        shrink_to(self, self->alloc / 2);
    }
    return item;
}

// An item position from a Python index. The conversion may run Python code (an `__int__`) that
// changes the list, so the position is checked again against the length after it.
size_t item_index(kx_obj_list_t *self, kx_obj_t index) {
    size_t i = kx_get_index(self->base.type, self->len, index, false);
    if (i >= self->len) {
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_index);
    }
    return i;
}

kx_seq_live_items_t live(kx_obj_list_t *self) {
    return {&self->items, &self->len};
}

void extend(kx_obj_list_t *self, kx_obj_t iterable) {
    if (kx_obj_is_exact_type(iterable, &kx_type_list)) {
        const auto *other = KX_OBJ_TO_PTR<kx_obj_list_t>(iterable);
        const size_t n = other->len; // read before growing: other may be self
        if (self->len + n > self->alloc) {
            resize_to(self, self->len + n + LIST_MIN_ALLOC);
        }
        std::memcpy(self->items + self->len, other->items, n * sizeof(kx_obj_t));
        self->len += n;
        return;
    }
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        append(self, item);
    }
}

// ---------------------------------------------------------------------------------------------
// Slices.

kx_obj_t load_slice(kx_obj_list_t *self, kx_obj_t slice) {
    kx_bound_slice_t b;
    const bool contiguous = kx_seq_get_fast_slice_indexes(self->len, slice, &b);
    kx_seq_clamp_slice(&b, self->len);
    if (contiguous) {
        return kx_obj_new_list(static_cast<size_t>(b.stop - b.start), self->items + b.start);
    }
    return kx_seq_extract_slice(self->items, &b);
}

// Replaces items start .. stop - 1 by the n items at value (which don't alias the list's array).
void replace_run(kx_obj_list_t *self, size_t start, size_t stop, const kx_obj_t *value, size_t n) {
    const size_t len = self->len;
    const size_t tail = len - stop;
    if (n <= stop - start) {
        const size_t removed = (stop - start) - n;
        std::memcpy(self->items + start, value, n * sizeof(kx_obj_t));
        std::memmove(self->items + start + n, self->items + stop, tail * sizeof(kx_obj_t));
        clear_slots(self->items + len - removed, removed);
        self->len = len - removed;
        return;
    }
    const size_t added = n - (stop - start);
    resize_to(self, len + added);
    std::memmove(self->items + stop + added, self->items + stop, tail * sizeof(kx_obj_t));
    std::memcpy(self->items + start, value, n * sizeof(kx_obj_t));
    self->len = len + added;
}

// Removes the items of a slice with a step other than 1.
void delete_extended_slice(kx_obj_list_t *self, const kx_bound_slice_t *b) {
    const size_t len = self->len;
    self->len = kx_seq_delete_slice(self->items, sizeof(kx_obj_t), len, b);
    clear_slots(self->items + self->len, len - self->len);
    if (self->alloc > LIST_MIN_ALLOC && self->alloc > 2 * self->len) {
        shrink_to(self, self->alloc / 2 > LIST_MIN_ALLOC ? self->alloc / 2 : LIST_MIN_ALLOC);
    }
}

// Replaces the slice by the items of value (a tuple or list); deletion (value null) removes it.
// A slice with a step other than 1 takes exactly as many items as it selects.
void assign_slice(kx_obj_list_t *self, kx_obj_t slice, kx_obj_t value) {
    kx_bound_slice_t b;
    const bool contiguous = kx_seq_get_fast_slice_indexes(self->len, slice, &b);
    if (!contiguous && value == KX_OBJ_NULL) {
        kx_seq_clamp_slice(&b, self->len);
        delete_extended_slice(self, &b);
        return;
    }
    size_t n;
    kx_obj_t *value_items;
    kx_obj_get_array(value == KX_OBJ_NULL ? KX_OBJ_EMPTY_TUPLE : value, &n, &value_items);
    kx_seq_clamp_slice(&b, self->len);
    if (!contiguous) {
        kx_seq_check_extended_assign("sequence", n, kx_seq_slice_len(&b));
    }
    kx_obj_t *copy = nullptr;
    if (value_items == self->items && n != 0) {
        // a[i:j] = a: the value's items as they were before the assignment.
        copy = static_cast<kx_obj_t *>(m_malloc(slot_bytes(n)));
        std::memcpy(copy, value_items, n * sizeof(kx_obj_t));
        value_items = copy;
    }
    if (contiguous) {
        replace_run(self, static_cast<size_t>(b.start), static_cast<size_t>(b.stop), value_items, n);
    } else {
        kx_seq_scatter_slice(self->items, sizeof(kx_obj_t), &b, n, value_items);
    }
    m_free(copy);
}

// ---------------------------------------------------------------------------------------------
// Sorting.

// One sort: the item array and length it started with (Python code that changes the list while
// it is sorted ends the sort with a ValueError instead of leaving it writing into a block the
// list no longer owns), the key function (None: the items themselves) and the answer of `<` that
// puts an item left of the pivot (True ascending, False descending).
struct sort_t {
    kx_obj_list_t *list;
    kx_obj_t *items;
    size_t len;
    kx_obj_t key;
    bool want;
};

void check_unchanged(const sort_t &s) {
    if (s.list->items != s.items || s.list->len != s.len) {
        kx_raise_ValueError(KX_ERROR_TEXT("list modified during sort"));
    }
}

kx_obj_t sort_key(const sort_t &s, kx_obj_t item) {
    if (s.key == KX_OBJ_NONE) {
        return item;
    }
    kx_obj_t k = kx_call_function_1(s.key, item);
    check_unchanged(s);
    return k;
}

bool sort_in_order(const sort_t &s, kx_obj_t lhs, kx_obj_t rhs) {
    bool less = kx_obj_is_true(kx_binary_op(KX_BINARY_OP_LESS, lhs, rhs));
    check_unchanged(s);
    return less == s.want;
}

void swap_items(kx_obj_t *items, kx_int_t a, kx_int_t b) {
    kx_obj_t x = items[a];
    items[a] = items[b];
    items[b] = x;
}

// Sorts items[head .. tail] with the last item of each range as the pivot. Keys are not cached:
// an item's key is computed every time it is compared. The smaller part is sorted by recursion
// and the larger by the loop, so the machine stack grows with the logarithm of the length.
void quicksort(const sort_t &s, kx_int_t head, kx_int_t tail) {
    kx_cstack_check();
    kx_obj_t *items = s.items;
    while (head < tail) {
        kx_int_t h = head - 1;
        kx_int_t t = tail;
        kx_obj_t pivot = sort_key(s, items[tail]);
        for (;;) {
            do {
                ++h;
            } while (h < t && sort_in_order(s, sort_key(s, items[h]), pivot));
            do {
                --t;
            } while (h < t && sort_in_order(s, pivot, sort_key(s, items[t])));
            if (h >= t) {
                break;
            }
            swap_items(items, h, t);
        }
        swap_items(items, h, tail);
        if (t - head < tail - h - 1) {
            quicksort(s, head, t);
            head = h + 1;
        } else {
            quicksort(s, h + 1, tail);
            tail = t;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Slots.

kx_obj_t list_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, false));
    if (n_args == 0) {
        return kx_obj_new_list(0, nullptr);
    }
    if (kx_obj_is_exact_type(args[0], &kx_type_list) || kx_obj_is_exact_type(args[0], &kx_type_tuple)) {
        size_t len;
        kx_obj_t *items;
        kx_obj_get_array(args[0], &len, &items);
        return kx_obj_new_list(len, items);
    }
    kx_obj_t list = kx_obj_new_list(0, nullptr);
    extend(KX_OBJ_TO_PTR<kx_obj_list_t>(list), args[0]);
    return list;
}

void list_print(const kx_print_t *print, kx_obj_t self_in, kx_print_kind_t kind) {
    const kx_obj_list_t *self = native_list(self_in);
    const char *separator = ", ";
    if (kind == PRINT_JSON) {
        separator = reinterpret_cast<const kx_print_ext_t *>(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    kx_print_str(print, "[");
    // The length is read at every step: an item's repr may change the list.
    for (size_t i = 0; i < self->len; ++i) {
        if (i > 0) {
            kx_print_str(print, separator);
        }
        kx_obj_print_helper(print, self->items[i], kind);
    }
    kx_print_str(print, "]");
}

kx_obj_t list_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    const kx_obj_list_t *self = native_list(self_in);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(self->len != 0);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(self->len));
    default:
        return KX_OBJ_NULL; // lists are unhashable
    }
}

kx_obj_t list_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_obj_list_t *self = native_list(lhs);
    switch (op) {
    case KX_BINARY_OP_LESS:
    case KX_BINARY_OP_MORE:
    case KX_BINARY_OP_EQUAL:
    case KX_BINARY_OP_LESS_EQUAL:
    case KX_BINARY_OP_MORE_EQUAL:
        if (!kx_obj_is_exact_type(rhs, &kx_type_list)) {
            return op == KX_BINARY_OP_EQUAL ? KX_OBJ_FALSE : KX_OBJ_NULL;
        }
        return kx_obj_new_bool(kx_seq_cmp_live(op, live(self), live(KX_OBJ_TO_PTR<kx_obj_list_t>(rhs))));
    case KX_BINARY_OP_ADD: {
        if (!kx_obj_is_exact_type(rhs, &kx_type_list)) {
            return KX_OBJ_NULL;
        }
        const auto *other = KX_OBJ_TO_PTR<kx_obj_list_t>(rhs);
        kx_obj_t result = kx_obj_new_list(self->len + other->len, nullptr);
        auto *r = KX_OBJ_TO_PTR<kx_obj_list_t>(result);
        std::memcpy(r->items, self->items, self->len * sizeof(kx_obj_t));
        std::memcpy(r->items + self->len, other->items, other->len * sizeof(kx_obj_t));
        return result;
    }
    case KX_BINARY_OP_INPLACE_ADD:
        extend(self, rhs);
        return lhs;
    case KX_BINARY_OP_MULTIPLY:
    case KX_BINARY_OP_INPLACE_MULTIPLY: {
        kx_int_t times;
        if (!kx_obj_get_int_maybe(rhs, &times)) {
            return KX_OBJ_NULL;
        }
        if (times < 0) {
            times = 0;
        }
        const size_t len = self->len; // the conversion may have run Python code
        const size_t n =
            kx_seq_multiply_len(len * sizeof(kx_obj_t), static_cast<size_t>(times)) / sizeof(kx_obj_t);
        if (op == KX_BINARY_OP_INPLACE_MULTIPLY) {
            repeat_in_place(lhs, self, static_cast<size_t>(times), n);
            return lhs;
        }
        kx_obj_t result = kx_obj_new_list(n, nullptr);
        kx_seq_multiply(self->items, sizeof(kx_obj_t), len, static_cast<size_t>(times),
                        KX_OBJ_TO_PTR<kx_obj_list_t>(result)->items);
        return result;
    }
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t list_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value) {
    kx_obj_list_t *self = native_list(self_in);
    if (kx_obj_is_slice(index)) {
        if (value == KX_OBJ_SENTINEL) {
            return load_slice(self, index);
        }
        assign_slice(self, index, value);
        return KX_OBJ_NONE;
    }
    const size_t i = item_index(self, index);
    if (value == KX_OBJ_SENTINEL) {
        return self->items[i];
    }
    if (value == KX_OBJ_NULL) {
        remove_at(self, i);
    } else {
        self->items[i] = value;
    }
    return KX_OBJ_NONE;
}

// The iterator reads the list's length at every step, so items appended during the loop are
// visited.
struct kx_obj_list_it_t {
    kx_obj_polymorph_iter_t base;
    kx_obj_t list; // the native list
    size_t cur;
};
static_assert(sizeof(kx_obj_list_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t list_it_iternext(kx_obj_t self_in) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_list_it_t>(self_in);
    const auto *list = KX_OBJ_TO_PTR<kx_obj_list_t>(it->list);
    if (it->cur >= list->len) {
        return KX_OBJ_STOP_ITERATION;
    }
    return list->items[it->cur++];
}

// ---------------------------------------------------------------------------------------------
// Methods.

kx_obj_t list_append(kx_obj_t self, kx_obj_t item) {
    return kx_obj_list_append(self, item);
}
KX_DEFINE_CONST_FUN_OBJ_2(list_append_obj, list_append);

kx_obj_t list_clear(kx_obj_t self) {
    kx_obj_list_clear(self);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, list_clear);

kx_obj_t list_copy(kx_obj_t self_in) {
    const kx_obj_list_t *self = native_list(self_in);
    return kx_obj_new_list(self->len, self->items);
}
KX_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

kx_obj_t list_count(kx_obj_t self_in, kx_obj_t value) {
    return kx_seq_count_live(live(native_list(self_in)), value);
}
KX_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

kx_obj_t list_extend(kx_obj_t self_in, kx_obj_t iterable) {
    extend(native_list(self_in), iterable);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, list_extend);

kx_obj_t list_index(size_t n_args, const kx_obj_t *args) {
    return kx_seq_index_live(live(native_list(args[0])), n_args, args);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

kx_obj_t list_insert(kx_obj_t self_in, kx_obj_t index, kx_obj_t item) {
    kx_obj_list_t *self = native_list(self_in);
    kx_int_t i = kx_obj_get_int(index);
    const kx_int_t len = static_cast<kx_int_t>(self->len); // after the conversion
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    }
    if (i > len) {
        i = len;
    }
    kx_obj_list_insert(KX_OBJ_FROM_PTR(self), static_cast<size_t>(i), item);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, list_insert);

kx_obj_t list_pop(size_t n_args, const kx_obj_t *args) {
    kx_obj_list_t *self = native_list(args[0]);
    const size_t i = item_index(self, n_args > 1 ? args[1] : KX_OBJ_NEW_SMALL_INT(-1));
    return remove_at(self, i);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

kx_obj_t list_remove(kx_obj_t self, kx_obj_t value) {
    kx_obj_list_remove(self, value);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, list_remove);

kx_obj_t list_reverse(kx_obj_t self_in) {
    kx_obj_list_t *self = native_list(self_in);
    if (self->len > 1) {
        for (size_t a = 0, b = self->len - 1; a < b; ++a, --b) {
            swap_items(self->items, static_cast<kx_int_t>(a), static_cast<kx_int_t>(b));
        }
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);

KX_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, kx_obj_list_sort);

const kx_rom_map_elem_t list_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_append), KX_ROM_PTR(&list_append_obj)},
    {KX_ROM_QSTR(KX_QSTR_clear), KX_ROM_PTR(&list_clear_obj)},
    {KX_ROM_QSTR(KX_QSTR_copy), KX_ROM_PTR(&list_copy_obj)},
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_PTR(&list_count_obj)},
    {KX_ROM_QSTR(KX_QSTR_extend), KX_ROM_PTR(&list_extend_obj)},
    {KX_ROM_QSTR(KX_QSTR_index), KX_ROM_PTR(&list_index_obj)},
    {KX_ROM_QSTR(KX_QSTR_insert), KX_ROM_PTR(&list_insert_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&list_pop_obj)},
    {KX_ROM_QSTR(KX_QSTR_remove), KX_ROM_PTR(&list_remove_obj)},
    {KX_ROM_QSTR(KX_QSTR_reverse), KX_ROM_PTR(&list_reverse_obj)},
    {KX_ROM_QSTR(KX_QSTR_sort), KX_ROM_PTR(&list_sort_obj)},
};
KX_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_list, KX_QSTR_list, KX_TYPE_FLAG_JSON, make_new, list_make_new, print,
                         list_print, unary_op, list_unary_op, binary_op, list_binary_op, subscr, list_subscr,
                         getiter, kx_obj_list_getiter, locals_dict, &list_locals_dict);

// ---------------------------------------------------------------------------------------------
// Native interface.

void kx_obj_list_init(kx_obj_list_t *o, size_t n) {
    o->base.type = &kx_type_list;
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = static_cast<kx_obj_t *>(m_malloc(slot_bytes(o->alloc)));
}

kx_obj_t kx_obj_new_list(size_t n, const kx_obj_t *items) {
    auto *o = kx_obj_malloc(kx_obj_list_t, &kx_type_list);
    kx_obj_list_init(o, n);
    if (items != nullptr && n != 0) {
        std::memcpy(o->items, items, n * sizeof(kx_obj_t));
    }
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t kx_obj_list_append(kx_obj_t self, kx_obj_t arg) {
    append(native_list(self), arg);
    return KX_OBJ_NONE;
}

void kx_obj_list_insert(kx_obj_t self_in, size_t index, kx_obj_t item) {
    kx_obj_list_t *self = native_list(self_in);
    append(self, KX_OBJ_NONE);
    std::memmove(self->items + index + 1, self->items + index, (self->len - 1 - index) * sizeof(kx_obj_t));
    self->items[index] = item;
}

kx_obj_t kx_obj_list_pop(kx_obj_t self_in, size_t index) {
    kx_obj_list_t *self = native_list(self_in);
    if (self->len == 0) {
        kx_raise_IndexError_varg(KX_ERROR_TEXT("pop from empty %q"), KX_QSTR_list);
    }
    return remove_at(self, index);
}

void kx_obj_list_remove(kx_obj_t self_in, kx_obj_t value) {
    kx_obj_list_t *self = native_list(self_in);
    const kx_obj_t args[2] = {self_in, value};
    const size_t i = static_cast<size_t>(KX_OBJ_SMALL_INT_VALUE(kx_seq_index_live(live(self), 2, args)));
    remove_at(self, i);
}

void kx_obj_list_clear(kx_obj_t self_in) {
    kx_obj_list_t *self = native_list(self_in);
    clear_slots(self->items, self->len);
    self->len = 0;
    // Back to the minimum size; if the heap can't give 4 slots (a list grown to fewer by slice
    // assignment) the cleared array is kept, so clear never fails.
    void *items = m_realloc_maybe(self->items, slot_bytes(LIST_MIN_ALLOC), true);
    if (items != nullptr) {
        self->items = static_cast<kx_obj_t *>(items);
        if (self->alloc < LIST_MIN_ALLOC) {
            clear_slots(self->items + self->alloc, LIST_MIN_ALLOC - self->alloc);
        }
        self->alloc = LIST_MIN_ALLOC;
    }
}

void kx_obj_list_store(kx_obj_t self, size_t index, kx_obj_t value) {
    native_list(self)->items[index] = value;
}

void kx_obj_list_get(kx_obj_t self_in, size_t *len, kx_obj_t **items) {
    const kx_obj_list_t *self = native_list(self_in);
    *len = self->len;
    *items = self->items;
}

void kx_obj_list_set_len(kx_obj_t self_in, size_t len) {
    kx_obj_list_t *self = native_list(self_in);
    if (len < self->len) {
        clear_slots(self->items + len, self->len - len);
    }
    self->len = len;
}

kx_obj_t kx_obj_list_sort(size_t n_args, const kx_obj_t *args, kx_map_t *kwargs) {
    enum { ARG_key, ARG_reverse };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
        {KX_QSTR_reverse, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    };
    kx_arg_val_t vals[2];
    kx_arg_parse_all(n_args - 1, args + 1, kwargs, allowed, vals);
    kx_obj_list_t *self = native_list(args[0]);
    if (self->len > 1) {
        const sort_t s = {self, self->items, self->len, vals[ARG_key].u_obj, !vals[ARG_reverse].u_bool};
        quicksort(s, 0, static_cast<kx_int_t>(self->len) - 1);
    }
    return KX_OBJ_NONE;
}

kx_obj_t kx_obj_list_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    kx_obj_list_t *list = native_list(self);
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_list_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    it->base.iternext = list_it_iternext;
    it->list = KX_OBJ_FROM_PTR(list);
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}
