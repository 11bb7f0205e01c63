// The `deque` type (see py/objdeque.h): construction, the four ends, rotation, indexing, length,
// truth, equality, iteration from the oldest item and the "deque([...], maxlen=n)" repr.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// An unchecked cast: self must already be a deque record.
kx_obj_deque_t *deque_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<kx_obj_deque_t>(self);
}

// Steps round the ring with a comparison instead of a division, so i must be below alloc. In a
// ring of one slot the next index is again 0.
size_t next_index(const kx_obj_deque_t *d, size_t i) {
    return i + 1 == d->alloc ? 0 : i + 1;
}

size_t previous_index(const kx_obj_deque_t *d, size_t i) {
    return i == 0 ? d->alloc - 1 : i - 1;
}

// i_get is the slot of the oldest item and i_put the free slot after the newest. Equal indices
// mean empty, so one slot stays free and alloc slots hold at most alloc - 1 items. With alloc 8,
// i_get 6 and i_put 1 the length is 1 + 8 - 6 = 3 (slots 6, 7 and 0).
size_t deque_len(const kx_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

// With this flag a full bounded deque refuses a new item; without it, the item at the opposite end
// is dropped.
bool check_overflow(const kx_obj_deque_t *d) {
    return (d->flags & KX_DEQUE_FLAG_CHECK_OVERFLOW) != 0;
}

[[noreturn]] void raise_full() {
    kx_raise_IndexError(KX_ERROR_TEXT("full"));
}

[[noreturn]] void raise_empty() {
    kx_raise_IndexError(KX_ERROR_TEXT("empty"));
}

bool is_unbounded(const kx_obj_deque_t *d) {
    return (d->flags & KX_DEQUE_FLAG_UNBOUNDED) != 0;
}

kx_obj_t *new_slots(size_t n) {
    // Checked by division, because the multiplication below could wrap and give a block that is
    // too small.
    if (n > SIZE_MAX / sizeof(kx_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    auto *items = static_cast<kx_obj_t *>(m_malloc(n * sizeof(kx_obj_t)));
    // Null marks a slot that holds no item, and the iterator relies on it to stop.
    for (size_t i = 0; i < n; ++i) {
        items[i] = KX_OBJ_NULL;
    }
    return items;
}

// Makes room for one more item in a full unbounded deque: the ring doubles, the items from i_get
// to the end keep their slots and the wrapped ones (before i_put) move up behind them.
void grow_if_full(kx_obj_deque_t *d) {
    // The ring is full when the slot after i_put is i_get. A bounded deque is left as it is, and
    // the caller then drops an item or raises.
    if (!is_unbounded(d) || next_index(d, d->i_put) != d->i_get) {
        return;
    }
    if (d->alloc > SIZE_MAX / 2) {
        m_malloc_fail(SIZE_MAX);
    }
    const size_t old_alloc = d->alloc;
    // The new ring is allocated before the deque is touched, so a failed allocation leaves the old
    // one intact.
    kx_obj_t *items = new_slots(2 * old_alloc);
    for (size_t i = 0; i < old_alloc; ++i) {
        items[i] = d->items[i];
    }
    // With alloc 8, i_get 3 and i_put 2, the items in slots 0 and 1 move to 8 and 9 and i_put
    // becomes 10, so slots 3 to 9 hold the items in order. When i_put is above i_get nothing has
    // wrapped and the copy is enough.
    if (d->i_put < d->i_get) {
        for (size_t i = 0; i < d->i_put; ++i) {
            items[old_alloc + i] = items[i];
            items[i] = KX_OBJ_NULL;
        }
        d->i_put += old_alloc;
    }
    m_free(d->items);
    d->items = items;
    d->alloc = 2 * old_alloc;
}

kx_obj_t deque_append(kx_obj_t self_in, kx_obj_t item) {
    kx_obj_deque_t *d = deque_of(self_in);
    grow_if_full(d);
    const size_t next = next_index(d, d->i_put);
    // Tested before anything is written, so a refused item leaves the deque unchanged.
    if (check_overflow(d) && next == d->i_get) {
        raise_full();
    }
    d->items[d->i_put] = item;
    d->i_put = next;
    // With maxlen 3 (four slots), i_get 0 and i_put 3, the item goes to slot 3 and i_put wraps to
    // 0; slot 0 is then emptied and i_get becomes 1. With maxlen 0 the single slot is written and
    // emptied at once, so the deque stays empty.
    if (d->i_put == d->i_get) {
        // The ring was full: the oldest item goes, and its slot becomes the free one.
        d->items[d->i_get] = KX_OBJ_NULL;
        d->i_get = next_index(d, d->i_get);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

kx_obj_t deque_appendleft(kx_obj_t self_in, kx_obj_t item) {
    kx_obj_deque_t *d = deque_of(self_in);
    grow_if_full(d);
    // In a full ring the slot before i_get is the free one at i_put, so storing there overwrites
    // no item.
    const size_t get = previous_index(d, d->i_get);
    if (check_overflow(d) && get == d->i_put) {
        raise_full();
    }
    d->items[get] = item;
    d->i_get = get;
    // With four slots, i_get 0 and i_put 3, the new item lands in slot 3, and i_put steps back to
    // 2, whose item is dropped. The items are then in slots 3, 0 and 1.
    if (d->i_get == d->i_put) {
        // The ring was full: the newest item goes.
        d->i_put = previous_index(d, d->i_put);
        d->items[d->i_put] = KX_OBJ_NULL;
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

// Adds every item of iterable at one end, with add (append or appendleft).
kx_obj_t add_each(kx_obj_t self_in, kx_obj_t iterable, kx_obj_t (*add)(kx_obj_t, kx_obj_t)) {
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        // Each item follows the rules of a single add: extending a deque of maxlen 2 with 1, 2, 3
        // leaves 2, 3. If an add raises, the items already added stay.
        add(self_in, item);
    }
    return KX_OBJ_NONE;
}

kx_obj_t deque_extend(kx_obj_t self_in, kx_obj_t iterable) {
    return add_each(self_in, iterable, deque_append);
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

kx_obj_t deque_pop(kx_obj_t self_in) {
    kx_obj_deque_t *d = deque_of(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    // i_put is the free slot, so the newest item lies one step before it. Emptying that slot drops
    // the ring's reference and makes it the new free slot.
    d->i_put = previous_index(d, d->i_put);
    const kx_obj_t item = d->items[d->i_put];
    d->items[d->i_put] = KX_OBJ_NULL;
    return item;
}
KX_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

kx_obj_t deque_popleft(kx_obj_t self_in) {
    kx_obj_deque_t *d = deque_of(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    const kx_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = KX_OBJ_NULL;
    d->i_get = next_index(d, d->i_get);
    return item;
}
KX_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

// Each item goes in front of the one before it, so the order is reversed: 1, 2, 3 added to an
// empty deque give 3, 2, 1.
kx_obj_t deque_extendleft(kx_obj_t self_in, kx_obj_t iterable) {
    return add_each(self_in, iterable, deque_appendleft);
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_extendleft_obj, deque_extendleft);

kx_obj_t deque_clear(kx_obj_t self_in) {
    kx_obj_deque_t *d = deque_of(self_in);
    // Every slot is emptied, not just the occupied ones, so wrapping needs no care. The ring keeps
    // its size, even after growth.
    for (size_t i = 0; i < d->alloc; ++i) {
        d->items[i] = KX_OBJ_NULL;
    }
    d->i_get = 0;
    d->i_put = 0;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(deque_clear_obj, deque_clear);

// A new empty deque of the same kind (bound and flags) as d, or with the given bound.
kx_obj_deque_t *new_deque(const kx_obj_type_t *type, size_t alloc, uint32_t flags) {
    auto *d = kx_obj_malloc(kx_obj_deque_t, type);
    d->items = new_slots(alloc);
    // alloc counts slots, not items: it must be one more than the number of items to hold, and so
    // at least 1.
    d->alloc = alloc;
    d->i_get = 0;
    d->i_put = 0;
    d->flags = flags;
    return d;
}

// rotate(n=1): n steps to the right (the last item becomes the first), or -n to the left.
kx_obj_t deque_rotate(size_t n_args, const kx_obj_t *args) {
    kx_obj_deque_t *d = deque_of(args[0]);
    const size_t len = deque_len(d);
    kx_int_t n = n_args > 1 ? kx_obj_get_int(args[1]) : 1;
    // Nothing to move, and the remainder below would divide by zero for an empty deque. The
    // argument has been converted by now, so an unsuitable one still raises.
    if (len <= 1) {
        return KX_OBJ_NONE;
    }
    // The remainder keeps the sign of n, so a left rotation becomes the matching right one: with 5
    // items, -1 turns into 4 steps and 7 into 2.
    n %= static_cast<kx_int_t>(len);
    if (n < 0) {
        n += static_cast<kx_int_t>(len);
    }
    // A pop frees the slot the appendleft then takes, so a full deque loses nothing.
    for (kx_int_t i = 0; i < n; ++i) {
        const kx_obj_t item = deque_pop(args[0]);
        deque_appendleft(args[0], item);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(deque_rotate_obj, 1, 2, deque_rotate);

// The item at logical position i (0 the oldest).
kx_obj_t *item_at(kx_obj_deque_t *d, size_t i) {
    size_t pos = d->i_get + i;
    // One subtraction is enough because i is below alloc: with alloc 8 and i_get 6, position 3 is
    // slot 9 - 8 = 1. The returned pointer goes stale when the ring grows, since growing frees the
    // old slots.
    if (pos >= d->alloc) {
        pos -= d->alloc;
    }
    return &d->items[pos];
}

kx_obj_t deque_reverse(kx_obj_t self_in) {
    kx_obj_deque_t *d = deque_of(self_in);
    const size_t len = deque_len(d);
    // Swaps pairs from the outside in; with an odd length the middle item stays where it is.
    for (size_t i = 0; i < len / 2; ++i) {
        kx_obj_t *a = item_at(d, i);
        kx_obj_t *b = item_at(d, len - 1 - i);
        const kx_obj_t t = *a;
        *a = *b;
        *b = t;
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(deque_reverse_obj, deque_reverse);

kx_obj_t deque_count(kx_obj_t self_in, kx_obj_t value) {
    kx_obj_deque_t *d = deque_of(self_in);
    kx_int_t n = 0;
    // The length is read again on each turn because comparing items can run Python code that
    // changes the deque.
    for (size_t i = 0; i < deque_len(d); ++i) {
        n += kx_obj_equal(*item_at(d, i), value) ? 1 : 0;
    }
    return KX_OBJ_NEW_SMALL_INT(n);
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_count_obj, deque_count);

// remove(value): the first equal item goes; the ones after it move one place towards the front.
kx_obj_t deque_remove(kx_obj_t self_in, kx_obj_t value) {
    kx_obj_deque_t *d = deque_of(self_in);
    for (size_t i = 0; i < deque_len(d); ++i) {
        if (!kx_obj_equal(*item_at(d, i), value)) {
            continue;
        }
        const size_t len = deque_len(d); // the comparison may have changed it
        // Removing b from a, b, c, d copies c and d one place forward, which leaves d twice; the
        // last copy is then cut off by moving i_put back.
        for (size_t k = i; k + 1 < len; ++k) {
            *item_at(d, k) = *item_at(d, k + 1);
        }
        // If the comparison shortened the deque to i items or fewer, the matched position is gone
        // and nothing is removed.
        if (i < len) {
            d->i_put = previous_index(d, d->i_put);
            d->items[d->i_put] = KX_OBJ_NULL;
        }
        return KX_OBJ_NONE;
    }
    kx_raise_ValueError(KX_ERROR_TEXT("deque.remove(x): x not in deque"));
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_remove_obj, deque_remove);

kx_obj_t deque_copy(kx_obj_t self_in) {
    kx_obj_deque_t *d = deque_of(self_in);
    // The same number of slots and the same flags give the copy the same maxlen and overflow
    // behaviour.
    kx_obj_deque_t *copy = new_deque(d->base.type, d->alloc, d->flags);
    const size_t len = deque_len(d);
    for (size_t i = 0; i < len; ++i) {
        // The copy starts at slot 0, so logical positions and slots coincide and i_put is simply
        // len. That is always a valid slot, as a ring holds fewer items than it has slots. The
        // items themselves are shared, not copied.
        copy->items[i] = *item_at(d, i);
    }
    copy->i_put = len;
    return KX_OBJ_FROM_PTR(copy);
}
KX_DEFINE_CONST_FUN_OBJ_1(deque_copy_obj, deque_copy);

// deque(iterable=(), maxlen=None[, flags]): without a maxlen the deque grows as it needs.
kx_obj_t deque_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    enum { ARG_iterable, ARG_maxlen };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_iterable, KX_ARG_OBJ, {.u_obj = KX_OBJ_EMPTY_TUPLE}},
        {KX_QSTR_maxlen, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    };
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 3, true));
    kx_arg_val_t vals[2];
    // The flags, the third argument, by position only.
    kx_map_t kw_args;
    kx_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    // The parser knows just two parameters, so a third positional argument is held back from it
    // and read separately below.
    kx_arg_parse_all(n_args < 2 ? n_args : 2, args, &kw_args, allowed, vals);
    // The mask lets the caller choose only the overflow check; whether the deque is unbounded
    // follows from maxlen alone.
    uint32_t flags =
        (n_args > 2 ? static_cast<uint32_t>(kx_obj_get_int(args[2])) : 0u) & KX_DEQUE_FLAG_CHECK_OVERFLOW;
    // Eight slots hold seven items before the first growth.
    size_t alloc = 8;
    if (vals[ARG_maxlen].u_obj == KX_OBJ_NONE) {
        flags |= KX_DEQUE_FLAG_UNBOUNDED;
    } else {
        kx_int_t maxlen;
        if (!kx_obj_get_int_maybe(vals[ARG_maxlen].u_obj, &maxlen) || maxlen < 0) {
            kx_raise_msg_str(&kx_type_ValueError, nullptr);
        }
        // The extra slot is the one that stays free: maxlen 3 takes four slots and maxlen 0 takes
        // one.
        alloc = static_cast<size_t>(maxlen) + 1;
    }
    kx_obj_deque_t *d = new_deque(type, alloc, flags);
    // The initial items go through the normal append, so they obey maxlen and the overflow flag
    // too.
    deque_extend(KX_OBJ_FROM_PTR(d), vals[ARG_iterable].u_obj);
    return KX_OBJ_FROM_PTR(d);
}

void deque_print(const kx_print_t *print, kx_obj_t self_in, kx_print_kind_t kind) {
    kx_obj_deque_t *d = deque_of(self_in);
    kx_print_str(print, "deque([");
    // Printing an item can run Python code, so the length is read again for each one.
    for (size_t i = 0; i < deque_len(d); ++i) {
        if (i > 0) {
            kx_print_str(print, ", ");
        }
        kx_obj_print_helper(print, *item_at(d, i), PRINT_REPR);
    }
    kx_print_str(print, "]");
    if (!is_unbounded(d)) {
        kx_printf(print, ", maxlen=%u", static_cast<unsigned>(d->alloc - 1));
    }
    kx_print_str(print, ")");
}

void deque_attr(kx_obj_t self_in, qstr attr, kx_obj_t *dest) {
    const kx_obj_deque_t *d = deque_of(self_in);
    if (dest[0] != KX_OBJ_NULL) {
        return; // maxlen is read only
    }
    // maxlen is not stored; it is worked out from the number of slots, and None stands for an
    // unbounded deque.
    if (attr == KX_QSTR_maxlen) {
        dest[0] = is_unbounded(d) ? KX_OBJ_NONE : kx_obj_new_int_from_uint(d->alloc - 1);
        return;
    }
    dest[1] = KX_OBJ_SENTINEL; // the methods
}

// Two deques are equal when their items are, in order.
kx_obj_t deque_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    if (op != KX_BINARY_OP_EQUAL || !kx_obj_is_exact_type(rhs, &kx_type_deque)) {
        return KX_OBJ_NULL;
    }
    kx_obj_deque_t *a = deque_of(lhs);
    kx_obj_deque_t *b = deque_of(rhs);
    // The loop ends when either deque runs out, and they are equal only if both do so at the same
    // position: for [1, 2] and [1, 2, 3], position 2 ends just the first. Lengths are read afresh
    // because comparing items may change either deque.
    for (size_t i = 0;; ++i) {
        const bool a_done = i >= deque_len(a);
        const bool b_done = i >= deque_len(b);
        if (a_done || b_done) {
            return kx_obj_new_bool(a_done && b_done);
        }
        if (!kx_obj_equal(*item_at(a, i), *item_at(b, i))) {
            return KX_OBJ_FALSE;
        }
    }
}

kx_obj_t deque_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    const kx_obj_deque_t *d = deque_of(self_in);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        // Equal indices mean empty, so the length need not be worked out.
        return kx_obj_new_bool(d->i_get != d->i_put);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(deque_len(d)));
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t deque_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value) {
    if (value == KX_OBJ_NULL) {
        return KX_OBJ_NULL; // items can't be deleted
    }
    kx_obj_deque_t *d = deque_of(self_in);
    // The length passed here is taken before the index is converted, so the result has to be
    // compared with the current length afterwards.
    const size_t i = kx_get_index(d->base.type, deque_len(d), index, false);
    if (i >= deque_len(d)) {
        // The index's conversion ran Python code that shortened the deque.
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_index);
    }
    // The slot is located only after the conversion, because a deque that grew meanwhile has a new
    // ring.
    kx_obj_t *slot = item_at(d, i);
    // The sentinel asks for a load; any other value that gets this far is stored.
    if (value == KX_OBJ_SENTINEL) {
        return *slot;
    }
    *slot = value;
    return KX_OBJ_NONE;
}

// cur is a slot in the ring, not a logical position, and it is not adjusted when the deque changes
// during iteration. It stays a valid slot because a ring never gets smaller.
struct kx_obj_deque_it_t {
    kx_obj_polymorph_iter_t base;
    kx_obj_deque_t *deque;
    size_t cur;
};
// The iterator is built inside the caller's buffer, so it must fit there.
static_assert(sizeof(kx_obj_deque_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t deque_it_iternext(kx_obj_t self_in) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_deque_it_t>(self_in);
    const kx_obj_deque_t *d = it->deque;
    // The end is the deque's current i_put, so items appended during the iteration are visited as
    // well.
    if (it->cur == d->i_put) {
        return KX_OBJ_STOP_ITERATION;
    }
    const kx_obj_t item = d->items[it->cur];
    it->cur = next_index(d, it->cur);
    // A slot emptied while the deque was iterated ends the iteration.
    return item == KX_OBJ_NULL ? KX_OBJ_STOP_ITERATION : item;
}

kx_obj_t deque_getiter(kx_obj_t self_in, kx_obj_iter_buf_t *iter_buf) {
    // Without a buffer from the caller, the iterator gets its own heap block of the same size.
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_deque_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    // The iterator type is a shared one, so the function that steps this iterator is kept in the
    // record itself.
    it->base.iternext = deque_it_iternext;
    it->deque = deque_of(self_in);
    it->cur = it->deque->i_get;
    return KX_OBJ_FROM_PTR(it);
}

// The methods a lookup finds after deque_attr passes a name on with the sentinel.
const kx_rom_map_elem_t deque_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_append), KX_ROM_PTR(&deque_append_obj)},
    {KX_ROM_QSTR(KX_QSTR_appendleft), KX_ROM_PTR(&deque_appendleft_obj)},
    {KX_ROM_QSTR(KX_QSTR_extend), KX_ROM_PTR(&deque_extend_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&deque_pop_obj)},
    {KX_ROM_QSTR(KX_QSTR_popleft), KX_ROM_PTR(&deque_popleft_obj)},
    {KX_ROM_QSTR(KX_QSTR_extendleft), KX_ROM_PTR(&deque_extendleft_obj)},
    {KX_ROM_QSTR(KX_QSTR_rotate), KX_ROM_PTR(&deque_rotate_obj)},
    {KX_ROM_QSTR(KX_QSTR_clear), KX_ROM_PTR(&deque_clear_obj)},
    {KX_ROM_QSTR(KX_QSTR_copy), KX_ROM_PTR(&deque_copy_obj)},
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_PTR(&deque_count_obj)},
    {KX_ROM_QSTR(KX_QSTR_remove), KX_ROM_PTR(&deque_remove_obj)},
    {KX_ROM_QSTR(KX_QSTR_reverse), KX_ROM_PTR(&deque_reverse_obj)},
};
KX_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_deque, KX_QSTR_deque, KX_TYPE_FLAG_NONE, make_new, deque_make_new, print,
                         deque_print, unary_op, deque_unary_op, binary_op, deque_binary_op, attr, deque_attr,
                         subscr, deque_subscr, getiter, deque_getiter, locals_dict, &deque_locals_dict);
