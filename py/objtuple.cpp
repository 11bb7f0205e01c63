// The `tuple` type: creation, printing, hashing, comparison, concatenation, repetition, item and
// slice access, iteration and the count/index methods.
//
// A tuple's items live in its own heap block after the length; the empty tuple is one constant
// record that every request for a tuple of length 0 gets. Types derived natively from tuple (the
// attribute tuple) share the tuple getiter function, which is how a tuple record is recognised;
// instances of Python subclasses reach their native tuple through the class machinery.
#include "py/objtuple.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/print.h"
#include "py/objtype.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// Builds tuples as single heap blocks and implements their operators on the raw item array.
// Operations taking a tuple object first turn it into its native record through native_tuple,
// which raises, or native_tuple_maybe, which gives null so that an operator can decline its right
// operand. Results are allocated at their exact length, often with the items left unset and filled
// straight afterwards. As length 0 yields the shared constant, code that fills a result must first
// rule out the empty case.
const kx_obj_empty_tuple_t kx_const_empty_tuple_obj = {{&kx_type_tuple}, 0};

namespace {

size_t tuple_bytes(size_t n) {
    // Dividing the limit instead of multiplying n keeps the test itself from overflowing; a
    // wrapped size would give a block too small for its items.
    if (n > (SIZE_MAX - sizeof(kx_obj_tuple_t)) / sizeof(kx_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    return sizeof(kx_obj_tuple_t) + n * sizeof(kx_obj_t);
}

// With null items the slots stay uninitialised, and the caller must fill all n before anything
// reads them.
void tuple_fill(kx_obj_tuple_t *t, size_t n, const kx_obj_t *items) {
    t->base.type = &kx_type_tuple;
    t->len = n;
    if (items != nullptr) {
        std::memcpy(t->items, items, n * sizeof(kx_obj_t));
    }
}

// A tuple record: a tuple, a natively derived tuple, or the native tuple of a Python subclass
// instance; null for anything else.
const kx_obj_tuple_t *native_tuple_maybe(kx_obj_t o) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    // The iter slot is compared only when the type flags say that it holds a getiter function.
    if (KX_OBJ_TYPE_HAS_SLOT(type, iter) &&
        (type->flags & KX_TYPE_FLAG_ITER_MASK) == KX_TYPE_FLAG_ITER_IS_GETITER &&
        KX_OBJ_TYPE_GET_ITER_SLOT(type, getiter) == kx_obj_tuple_getiter) {
        return KX_OBJ_TO_PTR<kx_obj_tuple_t>(o);
    }
    kx_obj_t native = kx_obj_cast_to_native_base(o, &kx_type_tuple);
    if (native != KX_OBJ_NULL) {
        // A Python subclass instance gets its native tuple from the base constructor, so it has to
        // be checked before its items are read.
        kx_obj_assert_native_inited(native);
        return KX_OBJ_TO_PTR<kx_obj_tuple_t>(native);
    }
    return nullptr;
}

// Guards the methods against a foreign self: tuple.count([1], 1) raises TypeError instead of
// reading a list as a tuple record.
const kx_obj_tuple_t *native_tuple(kx_obj_t self) {
    const kx_obj_tuple_t *t = native_tuple_maybe(self);
    if (t == nullptr) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_self, KX_QSTR_tuple,
                                kx_obj_get_type_qstr(self));
    }
    return t;
}

// tuple(iterable) for anything but a tuple: the items are gathered in a temporary array that
// starts with 4 slots and doubles, then copied into a tuple of the exact length.
kx_obj_t tuple_from_iterable(kx_obj_t iterable) {
    size_t alloc = 4;
    size_t len = 0;
    auto *items = static_cast<kx_obj_t *>(m_malloc(alloc * sizeof(kx_obj_t)));
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        // Grows only when an item is waiting for a slot: the fifth item takes the array from 4 to
        // 8 slots, the ninth to 16.
        if (len == alloc) {
            items = static_cast<kx_obj_t *>(m_realloc(items, 2 * alloc * sizeof(kx_obj_t)));
            alloc *= 2;
        }
        items[len++] = item;
    }
    // The tuple copies the items, so the temporary array can be freed afterwards. An iterable
    // without items ends as the shared empty tuple.
    kx_obj_t tuple = kx_obj_new_tuple(len, items);
    m_free(items);
    return tuple;
}

kx_obj_t tuple_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, false));
    if (n_args == 0) {
        return KX_OBJ_EMPTY_TUPLE;
    }
    // Only an exact tuple is returned as it is; natively derived tuples and subclass instances are
    // iterated into a plain tuple.
    if (kx_obj_is_exact_type(args[0], &kx_type_tuple)) {
        return args[0]; // immutable: the same object will do
    }
    return tuple_from_iterable(args[0]);
}

// Every item's hash added to a fixed seed (the address of the shared empty tuple).
kx_obj_t tuple_hash(const kx_obj_tuple_t *t) {
    kx_cstack_check(); // items may be tuples again
    kx_uint_t hash = reinterpret_cast<kx_uint_t>(&kx_const_empty_tuple_obj);
    for (size_t i = 0; i < t->len; ++i) {
        // The sum wraps as unsigned arithmetic and ignores order, so (1, 2) and (2, 1) hash alike
        // and equality has to tell them apart. Equal items in equal order give equal hashes, as
        // dictionary keys need.
        hash += static_cast<kx_uint_t>(KX_OBJ_SMALL_INT_VALUE(kx_unary_op(KX_UNARY_OP_HASH, t->items[i])));
    }
    return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(hash));
}

kx_obj_t tuple_unary_op(kx_unary_op_t op, kx_obj_t self) {
    const kx_obj_tuple_t *t = native_tuple(self);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(t->len != 0);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(t->len));
    case KX_UNARY_OP_HASH:
        return tuple_hash(t);
    default:
        // Null reports that the tuple does not implement this operator.
        return KX_OBJ_NULL;
    }
}

kx_obj_t tuple_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const kx_obj_tuple_t *t = native_tuple(lhs);
    switch (op) {
    case KX_BINARY_OP_LESS:
    case KX_BINARY_OP_MORE:
    case KX_BINARY_OP_EQUAL:
    case KX_BINARY_OP_LESS_EQUAL:
    case KX_BINARY_OP_MORE_EQUAL: {
        // The right operand may be of another type, so it is looked up without raising; null then
        // declines the operation.
        const kx_obj_tuple_t *other = native_tuple_maybe(rhs);
        if (other == nullptr) {
            return KX_OBJ_NULL;
        }
        return kx_obj_new_bool(kx_seq_cmp_objs(op, t->items, t->len, other->items, other->len));
    }
    case KX_BINARY_OP_ADD: { // += falls back to this
        const kx_obj_tuple_t *other = native_tuple_maybe(rhs);
        if (other == nullptr) {
            return KX_OBJ_NULL;
        }
        kx_obj_t result = kx_obj_new_tuple(t->len + other->len, nullptr);
        // Two empty operands give the shared constant, which has no slots to fill.
        if (result != KX_OBJ_EMPTY_TUPLE) {
            auto *r = KX_OBJ_TO_PTR<kx_obj_tuple_t>(result);
            std::memcpy(r->items, t->items, t->len * sizeof(kx_obj_t));
            std::memcpy(r->items + t->len, other->items, other->len * sizeof(kx_obj_t));
        }
        return result;
    }
    case KX_BINARY_OP_MULTIPLY: { // and *=
        kx_int_t times;
        if (!kx_obj_get_int_maybe(rhs, &times)) {
            return KX_OBJ_NULL;
        }
        // Zero and negative counts give the empty tuple. Returning early also keeps the fill below
        // away from the shared constant and a negative count from being cast to a huge size.
        if (times <= 0 || t->len == 0) {
            return KX_OBJ_EMPTY_TUPLE;
        }
        // The length is worked out in bytes and turned back into items: with 8-byte items, 3 items
        // taken 2 times are 48 bytes, so n is 6.
        const size_t n =
            kx_seq_multiply_len(t->len * sizeof(kx_obj_t), static_cast<size_t>(times)) / sizeof(kx_obj_t);
        kx_obj_t result = kx_obj_new_tuple(n, nullptr);
        kx_seq_multiply(t->items, sizeof(kx_obj_t), t->len, static_cast<size_t>(times),
                        KX_OBJ_TO_PTR<kx_obj_tuple_t>(result)->items);
        return result;
    }
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t tuple_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    // The sentinel marks a load; other values mean a store or a delete.
    if (value != KX_OBJ_SENTINEL) {
        return KX_OBJ_NULL; // immutable
    }
    const kx_obj_tuple_t *t = native_tuple(self);
    if (kx_obj_is_slice(index)) {
        kx_bound_slice_t b;
        // A contiguous range is copied directly: for (10, 20, 30, 40)[1:3] the bounds are 1 and 3,
        // giving 2 items from slot 1. Other slices are gathered item by item below, using the
        // bounds this call left behind.
        if (kx_seq_get_fast_slice_indexes(t->len, index, &b)) {
            return kx_obj_new_tuple(static_cast<size_t>(b.stop - b.start), t->items + b.start);
        }
        const size_t n = kx_seq_slice_len(&b);
        kx_obj_t result = kx_obj_new_tuple(n, nullptr);
        // An empty slice has produced the shared constant, which must not be written to.
        if (n != 0) {
            kx_seq_gather_slice(t->items, sizeof(kx_obj_t), &b, n,
                                KX_OBJ_TO_PTR<kx_obj_tuple_t>(result)->items);
        }
        return result;
    }
    return t->items[kx_get_index(&kx_type_tuple, t->len, index, false)];
}

// Tuples can't change, so the iterator's bound is the length it was made with.
struct kx_obj_tuple_it_t {
    kx_obj_polymorph_iter_t base;
    kx_obj_t tuple;
    size_t cur;
};
// The iterator is built inside a caller's kx_obj_iter_buf_t, so a field that made it larger would
// overrun that buffer.
static_assert(sizeof(kx_obj_tuple_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t tuple_it_iternext(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_tuple_it_t>(self);
    // The direct cast holds because kx_obj_tuple_getiter stores the native record, not the
    // subclass instance it was given.
    const auto *t = KX_OBJ_TO_PTR<kx_obj_tuple_t>(it->tuple);
    // cur stays at the length once the items run out, so further calls keep reporting the end.
    if (it->cur >= t->len) {
        return KX_OBJ_STOP_ITERATION;
    }
    return t->items[it->cur++];
}

kx_obj_t tuple_count(kx_obj_t self, kx_obj_t value) {
    const kx_obj_tuple_t *t = native_tuple(self);
    return kx_seq_count_obj(t->items, t->len, value);
}
KX_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

kx_obj_t tuple_index(size_t n_args, const kx_obj_t *args) {
    const kx_obj_tuple_t *t = native_tuple(args[0]);
    return kx_seq_index_obj(t->items, t->len, n_args, args);
}
// Two to four arguments: self and the value, then an optional start and stop.
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

const kx_rom_map_elem_t tuple_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_PTR(&tuple_count_obj)},
    {KX_ROM_QSTR(KX_QSTR_index), KX_ROM_PTR(&tuple_index_obj)},
};
KX_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

} // namespace

// The getiter entry is also the mark by which native_tuple_maybe knows a tuple record, so
// replacing it here would break that recognition.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_tuple, KX_QSTR_tuple, KX_TYPE_FLAG_JSON, make_new, tuple_make_new, print,
                         kx_obj_tuple_print, unary_op, tuple_unary_op, binary_op, tuple_binary_op, subscr,
                         tuple_subscr, getiter, kx_obj_tuple_getiter, locals_dict, &tuple_locals_dict);

// ---------------------------------------------------------------------------------------------
// Native interface.

kx_obj_t kx_obj_new_tuple(size_t n, const kx_obj_t *items) {
    if (n == 0) {
        return KX_OBJ_EMPTY_TUPLE;
    }
    auto *t = static_cast<kx_obj_tuple_t *>(m_malloc(tuple_bytes(n)));
    tuple_fill(t, n, items);
    return KX_OBJ_FROM_PTR(t);
}

kx_obj_t kx_obj_new_tuple_maybe(size_t n, const kx_obj_t *items) {
    if (n == 0) {
        return KX_OBJ_EMPTY_TUPLE;
    }
    // Unlike kx_obj_new_tuple, this hands a null from the allocator back to the caller, who must
    // test for it.
    auto *t = static_cast<kx_obj_tuple_t *>(m_malloc_maybe(tuple_bytes(n)));
    if (t == nullptr) {
        return KX_OBJ_NULL;
    }
    tuple_fill(t, n, items);
    return KX_OBJ_FROM_PTR(t);
}

// Lends the tuple's own item array: the pointer is good only while the tuple lives, and writing
// through it changes the tuple for all its holders.
void kx_obj_tuple_get(kx_obj_t self, size_t *len, kx_obj_t **items) {
    auto *t = const_cast<kx_obj_tuple_t *>(native_tuple(self));
    *len = t->len;
    *items = t->items;
}

// Frees the block at once, so no other reference to the tuple may remain. The empty tuple is
// constant data, not a heap block, and is left alone.
void kx_obj_tuple_del(kx_obj_t self) {
    if (self != KX_OBJ_EMPTY_TUPLE) {
        m_free(KX_OBJ_TO_PTR(self));
    }
}

void kx_obj_tuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_obj_tuple_t *t = native_tuple(self);
    const char *separator = ", ";
    if (kind == PRINT_JSON) {
        // For JSON the printer must be a kx_print_ext_t, as the separator is read from that larger
        // record.
        separator = reinterpret_cast<const kx_print_ext_t *>(print)->item_separator;
        kx_print_str(print, "[");
    } else {
        kx_print_str(print, "(");
        // Items print as repr even under str(), so str(('a',)) gives ('a',) with the quotes.
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < t->len; ++i) {
        if (i > 0) {
            kx_print_str(print, separator);
        }
        kx_obj_print_helper(print, t->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        kx_print_str(print, "]");
    } else {
        // A single item needs the trailing comma: (1,) is a tuple, while (1) is just a number in
        // parentheses.
        kx_print_str(print, t->len == 1 ? ",)" : ")");
    }
}

// Given a buffer, the iterator lives in it and must not outlast it; given null, it gets a heap
// block of its own.
kx_obj_t kx_obj_tuple_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_tuple_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    it->base.iternext = tuple_it_iternext;
    it->tuple = KX_OBJ_FROM_PTR(native_tuple(self));
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}
