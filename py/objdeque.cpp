// The `deque` type (see py/objdeque.h): construction, the four ends, indexing, length, truth and
// iteration from the oldest item.
#include "py/objdeque.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

kx_obj_deque_t *deque_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<kx_obj_deque_t>(self);
}

// Indices wrap at alloc, so with alloc 4 the slot after 3 is 0. A comparison does this without a
// division.
size_t next_index(const kx_obj_deque_t *d, size_t i) {
    return i + 1 == d->alloc ? 0 : i + 1;
}

size_t previous_index(const kx_obj_deque_t *d, size_t i) {
    return i == 0 ? d->alloc - 1 : i - 1;
}

// i_get is the oldest item and i_put the free slot after the newest. When i_put has wrapped below
// i_get, alloc is added: with alloc 4, i_get 3 and i_put 1, slots 3 and 0 are in use and the
// length is 1 + 4 - 3 = 2.
size_t deque_len(const kx_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

bool check_overflow(const kx_obj_deque_t *d) {
    return (d->flags & KX_DEQUE_FLAG_CHECK_OVERFLOW) != 0;
}

[[noreturn]] void raise_full() {
    kx_raise_IndexError(KX_ERROR_TEXT("full"));
}

[[noreturn]] void raise_empty() {
    kx_raise_IndexError(KX_ERROR_TEXT("empty"));
}

// Stores into the free slot, then moves i_put on. With alloc 4, i_get 0 and i_put 3 the ring is
// full: the item goes to slot 3, i_put wraps to 0 and meets i_get, so slot 0 is cleared and i_get
// becomes 1, keeping three items.
kx_obj_t deque_append(kx_obj_t self_in, kx_obj_t item) {
    kx_obj_deque_t *d = deque_of(self_in);
    const size_t next = next_index(d, d->i_put);
    // The test comes before any write, so a refused append leaves the deque unchanged.
    if (check_overflow(d) && next == d->i_get) {
        raise_full();
    }
    d->items[d->i_put] = item;
    d->i_put = next;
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
    // The slot before the oldest item is the free slot exactly when the ring is full, which is
    // what both tests below rely on.
    const size_t get = previous_index(d, d->i_get);
    if (check_overflow(d) && get == d->i_put) {
        raise_full();
    }
    d->items[get] = item;
    d->i_get = get;
    // Here i_put steps back onto the newest item and clears it, making that the free slot. With
    // alloc 4, i_get 1 and i_put 0, the new item takes slot 0 and slot 3 is emptied.
    if (d->i_get == d->i_put) {
        // The ring was full: the newest item goes.
        d->i_put = previous_index(d, d->i_put);
        d->items[d->i_put] = KX_OBJ_NULL;
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

// Items go in one by one through deque_append, so a long iterable pushes out the oldest items.
// With overflow checking it raises part way, and the items already added stay.
kx_obj_t deque_extend(kx_obj_t self_in, kx_obj_t iterable) {
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        deque_append(self_in, item);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

kx_obj_t deque_pop(kx_obj_t self_in) {
    kx_obj_deque_t *d = deque_of(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    // i_put names a free slot, so it must step back before the newest item can be read.
    d->i_put = previous_index(d, d->i_put);
    const kx_obj_t item = d->items[d->i_put];
    // Clearing the slot drops the ring's reference to the item and lets a running iterator see
    // that the slot is empty.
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

// deque(iterable, maxlen[, flags])
kx_obj_t deque_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(2, 3, false));
    kx_int_t maxlen;
    // A maxlen that isn't an integer, such as None, raises the same message-less ValueError as a
    // negative one: an unbounded deque isn't supported.
    if (!kx_obj_get_int_maybe(args[1], &maxlen) || maxlen < 0) {
        kx_raise_msg_str(&kx_type_ValueError, nullptr);
    }
    // One slot more than maxlen is allocated and kept free, so that equal indices can only mean
    // empty. With maxlen 0 the single slot is always free, and an unchecked append drops its item
    // at once.
    const size_t alloc = static_cast<size_t>(maxlen) + 1;
    // Without this check the byte count could wrap around and give a block much smaller than alloc
    // slots.
    if (alloc > SIZE_MAX / sizeof(kx_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    const uint32_t flags = n_args > 2 ? static_cast<uint32_t>(kx_obj_get_int(args[2])) : 0;
    auto *d = kx_obj_malloc(kx_obj_deque_t, type);
    d->alloc = alloc;
    d->i_get = 0;
    d->i_put = 0;
    d->flags = flags;
    d->items = static_cast<kx_obj_t *>(m_malloc(alloc * sizeof(kx_obj_t)));
    // The indices, flags and storage must all be set by now, as this uses the normal append path.
    // An iterable longer than maxlen leaves its last maxlen items, or raises if overflow is
    // checked.
    deque_extend(KX_OBJ_FROM_PTR(d), args[0]);
    return KX_OBJ_FROM_PTR(d);
}

kx_obj_t deque_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    const kx_obj_deque_t *d = deque_of(self_in);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(d->i_get != d->i_put);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(deque_len(d)));
    default:
        return KX_OBJ_NULL;
    }
}

// The value selects the operation: null deletes, the sentinel loads, and anything else is stored.
kx_obj_t deque_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value) {
    if (value == KX_OBJ_NULL) {
        return KX_OBJ_NULL; // items can't be deleted
    }
    kx_obj_deque_t *d = deque_of(self_in);
    const size_t i = kx_get_index(d->base.type, deque_len(d), index, false);
    if (i >= deque_len(d)) {
        // The index's conversion ran Python code that shortened the deque.
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_index);
    }
    // The position is worked out only after the index conversion, which may have moved i_get. Both
    // i_get and i are below alloc, so one subtraction is enough: with alloc 4, i_get 3 and i 2, 5
    // becomes 1.
    size_t pos = d->i_get + i;
    if (pos >= d->alloc) {
        pos -= d->alloc;
    }
    if (value == KX_OBJ_SENTINEL) {
        return d->items[pos];
    }
    d->items[pos] = value;
    return KX_OBJ_NONE;
}

// Iterator state laid over a kx_obj_iter_buf_t, hence the size check below. The polymorph header
// must come first, because the iterator is used through it.
struct kx_obj_deque_it_t {
    kx_obj_polymorph_iter_t base;
    kx_obj_deque_t *deque;
    size_t cur;
};
static_assert(sizeof(kx_obj_deque_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t deque_it_iternext(kx_obj_t self_in) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_deque_it_t>(self_in);
    const kx_obj_deque_t *d = it->deque;
    // i_put is read afresh on each step, so items appended during the iteration are visited too.
    if (it->cur == d->i_put) {
        return KX_OBJ_STOP_ITERATION;
    }
    const kx_obj_t item = d->items[it->cur];
    it->cur = next_index(d, it->cur);
    // A slot emptied while the deque was iterated ends the iteration.
    return item == KX_OBJ_NULL ? KX_OBJ_STOP_ITERATION : item;
}

kx_obj_t deque_getiter(kx_obj_t self_in, kx_obj_iter_buf_t *iter_buf) {
    // Without a caller's buffer the iterator gets its own heap block.
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_deque_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    it->base.iternext = deque_it_iternext;
    it->deque = deque_of(self_in);
    it->cur = it->deque->i_get;
    return KX_OBJ_FROM_PTR(it);
}

// Only named methods are listed here; indexing, length, truth and iteration are reached through
// the type's slots.
const kx_rom_map_elem_t deque_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_append), KX_ROM_PTR(&deque_append_obj)},
    {KX_ROM_QSTR(KX_QSTR_appendleft), KX_ROM_PTR(&deque_appendleft_obj)},
    {KX_ROM_QSTR(KX_QSTR_extend), KX_ROM_PTR(&deque_extend_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&deque_pop_obj)},
    {KX_ROM_QSTR(KX_QSTR_popleft), KX_ROM_PTR(&deque_popleft_obj)},
};
KX_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_deque, KX_QSTR_deque, KX_TYPE_FLAG_NONE, make_new, deque_make_new, unary_op,
                         deque_unary_op, subscr, deque_subscr, getiter, deque_getiter, locals_dict,
                         &deque_locals_dict);
