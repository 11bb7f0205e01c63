// `collections.Counter`: a dictionary from element to count.
//
// A Counter is a native dictionary (its record is a kx_obj_dict_t, its parent dict), so every
// dict method, iteration and `in` work on it unchanged; what differs is that a missing element
// counts 0 (reading it adds nothing), that construction and update() count the elements of an
// iterable or add the counts of a mapping, the methods of its own (most_common, elements,
// subtract, total), the multiset operators + - & | (their results keep positive counts only) and
// the repr, which lists the elements from the most common down. Counts are added with the
// runtime's operations, so they may be any numbers.
#include <initializer_list>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

kx_obj_dict_t *counter_of(kx_obj_t self) {
    kx_obj_t native = kx_obj_cast_to_native_base(self, &kx_type_counter);
    if (native == KX_OBJ_NULL) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_self, KX_QSTR_Counter,
                                kx_obj_get_type_qstr(self));
    }
    return KX_OBJ_TO_PTR<kx_obj_dict_t>(native);
}

kx_obj_dict_t *new_counter() {
    auto *c = kx_obj_malloc(kx_obj_dict_t, &kx_type_counter);
    kx_map_init(&c->map, 0);
    return c;
}

kx_obj_t count_of(const kx_obj_dict_t *c, kx_obj_t element) {
    const kx_map_elem_t *slot = kx_map_lookup(&c->map, element);
    return slot == nullptr ? KX_OBJ_NEW_SMALL_INT(0) : slot->value;
}

// count[element] += delta (or -= delta).
void add_count(kx_obj_dict_t *c, kx_obj_t element, kx_obj_t delta, bool subtract) {
    const kx_obj_t count = count_of(c, element);
    const kx_obj_t sum = kx_binary_op(subtract ? KX_BINARY_OP_SUBTRACT : KX_BINARY_OP_ADD, count, delta);
    kx_map_lookup(&c->map, element, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = sum;
}

// Counts the elements of source, or adds the counts of source when it is a dictionary.
void count_from(kx_obj_dict_t *c, kx_obj_t source, bool subtract) {
    if (kx_obj_is_dict_or_ordereddict(source)) {
        const kx_map_t *map = kx_obj_dict_get_map(source);
        size_t cur = 0;
        for (const kx_map_elem_t *e; (e = kx_map_iter_next(map, &cur)) != nullptr;) {
            const kx_map_elem_t entry = *e;
            add_count(c, entry.key, entry.value, subtract);
        }
        return;
    }
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(source, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        add_count(c, item, KX_OBJ_NEW_SMALL_INT(1), subtract);
    }
}

void count_keywords(kx_obj_dict_t *c, const kx_map_t *kw_args, bool subtract) {
    size_t cur = 0;
    for (const kx_map_elem_t *e; kw_args != nullptr && (e = kx_map_iter_next(kw_args, &cur)) != nullptr;) {
        add_count(c, e->key, e->value, subtract);
    }
}

} // namespace

kx_obj_t kx_obj_counter_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                 const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, true));
    kx_obj_dict_t *c = new_counter();
    if (n_args == 1) {
        count_from(c, args[0], false);
    }
    kx_map_t kw_args;
    kx_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    count_keywords(c, &kw_args, false);
    return KX_OBJ_FROM_PTR(c);
}

namespace {

// update([iterable-or-mapping], **counts) and subtract(...).
kx_obj_t counter_change(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args, bool subtract) {
    kx_arg_check_num_sig(n_args, 0, kx_fun_sig(1, 2, false));
    kx_obj_dict_t *c = counter_of(args[0]);
    if (n_args == 2) {
        count_from(c, args[1], subtract);
    }
    count_keywords(c, kw_args, subtract);
    return KX_OBJ_NONE;
}

kx_obj_t counter_update(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    return counter_change(n_args, args, kw_args, false);
}
KX_DEFINE_CONST_FUN_OBJ_KW(counter_update_obj, 1, counter_update);

kx_obj_t counter_subtract(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    return counter_change(n_args, args, kw_args, true);
}
KX_DEFINE_CONST_FUN_OBJ_KW(counter_subtract_obj, 1, counter_subtract);

kx_obj_t counter_total(kx_obj_t self) {
    const kx_obj_dict_t *c = counter_of(self);
    kx_obj_t total = KX_OBJ_NEW_SMALL_INT(0);
    size_t cur = 0;
    for (const kx_map_elem_t *e; (e = kx_map_iter_next(&c->map, &cur)) != nullptr;) {
        total = kx_binary_op(KX_BINARY_OP_ADD, total, e->value);
    }
    return total;
}
KX_DEFINE_CONST_FUN_OBJ_1(counter_total_obj, counter_total);

// The (element, count) pairs from the largest count down; equal counts keep the order of the
// table (a stable merge sort, as most_common promises).
kx_obj_t pairs_by_count(const kx_obj_dict_t *c) {
    const size_t n = c->map.used;
    kx_obj_t list = kx_obj_new_list(n, nullptr);
    size_t len;
    kx_obj_t *items;
    kx_obj_list_get(list, &len, &items);
    size_t cur = 0;
    size_t i = 0;
    for (const kx_map_elem_t *e; i < n && (e = kx_map_iter_next(&c->map, &cur)) != nullptr; ++i) {
        const kx_obj_t pair[2] = {e->key, e->value};
        items[i] = kx_obj_new_tuple(2, pair);
    }
    kx_obj_list_set_len(list, i);
    auto count = [](kx_obj_t pair) {
        size_t two;
        kx_obj_t *kv;
        kx_obj_tuple_get(pair, &two, &kv);
        return kv[1];
    };
    kx_obj_t *scratch = static_cast<kx_obj_t *>(m_malloc((i + 1) * sizeof(kx_obj_t)));
    for (size_t width = 1; width < i; width *= 2) {
        for (size_t lo = 0; lo < i; lo += 2 * width) {
            const size_t mid = lo + width < i ? lo + width : i;
            const size_t hi = lo + 2 * width < i ? lo + 2 * width : i;
            size_t a = lo;
            size_t b = mid;
            size_t out = lo;
            while (a < mid && b < hi) {
                // Take from the right run only when its count is strictly larger.
                const bool right_first =
                    kx_obj_is_true(kx_binary_op(KX_BINARY_OP_MORE, count(items[b]), count(items[a])));
                scratch[out++] = right_first ? items[b++] : items[a++];
            }
            while (a < mid) {
                scratch[out++] = items[a++];
            }
            while (b < hi) {
                scratch[out++] = items[b++];
            }
            for (size_t k = lo; k < hi; ++k) {
                items[k] = scratch[k];
            }
        }
    }
    m_free(scratch);
    return list;
}

// most_common(n=None): the n most common (element, count) pairs, or all of them.
kx_obj_t counter_most_common(size_t n_args, const kx_obj_t *args) {
    kx_obj_t pairs = pairs_by_count(counter_of(args[0]));
    if (n_args > 1 && args[1] != KX_OBJ_NONE) {
        size_t len;
        kx_obj_t *items;
        kx_obj_list_get(pairs, &len, &items);
        const kx_int_t n = kx_obj_get_int(args[1]);
        const size_t keep = n < 0 ? 0 : (static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len);
        for (size_t i = keep; i < len; ++i) {
            items[i] = KX_OBJ_NULL;
        }
        kx_obj_list_set_len(pairs, keep);
    }
    return pairs;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(counter_most_common_obj, 1, 2, counter_most_common);

// elements(): each element repeated as often as its count says (counts below 1: not at all).
kx_obj_t counter_elements(kx_obj_t self) {
    const kx_obj_dict_t *c = counter_of(self);
    kx_obj_t list = kx_obj_new_list(0, nullptr);
    size_t cur = 0;
    for (const kx_map_elem_t *e; (e = kx_map_iter_next(&c->map, &cur)) != nullptr;) {
        const kx_map_elem_t entry = *e;
        const kx_int_t times = kx_obj_get_int(entry.value);
        for (kx_int_t i = 0; i < times; ++i) {
            kx_obj_list_append(list, entry.key);
        }
    }
    return kx_getiter(list, nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_1(counter_elements_obj, counter_elements);

kx_obj_t counter_copy(kx_obj_t self) {
    kx_obj_dict_t *copy = new_counter();
    count_from(copy, KX_OBJ_FROM_PTR(counter_of(self)), false);
    return KX_OBJ_FROM_PTR(copy);
}
KX_DEFINE_CONST_FUN_OBJ_1(counter_copy_obj, counter_copy);

const kx_rom_map_elem_t counter_methods_table[] = {
    {KX_ROM_QSTR(KX_QSTR_most_common), KX_ROM_PTR(&counter_most_common_obj)},
    {KX_ROM_QSTR(KX_QSTR_elements), KX_ROM_PTR(&counter_elements_obj)},
    {KX_ROM_QSTR(KX_QSTR_update), KX_ROM_PTR(&counter_update_obj)},
    {KX_ROM_QSTR(KX_QSTR_subtract), KX_ROM_PTR(&counter_subtract_obj)},
    {KX_ROM_QSTR(KX_QSTR_total), KX_ROM_PTR(&counter_total_obj)},
    {KX_ROM_QSTR(KX_QSTR_copy), KX_ROM_PTR(&counter_copy_obj)},
};
KX_DEFINE_CONST_DICT(counter_methods, counter_methods_table);

// Counter's own methods first (bound to the counter); everything else is dict's.
void counter_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return; // no attributes to store
    }
    const kx_map_elem_t *method = kx_map_lookup(&counter_methods.map, KX_OBJ_NEW_QSTR(attr));
    if (method != nullptr) {
        dest[0] = method->value;
        dest[1] = self;
        return;
    }
    dest[1] = KX_OBJ_SENTINEL;
}

kx_obj_t counter_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    kx_obj_dict_t *c = counter_of(self);
    if (value == KX_OBJ_SENTINEL) {
        return count_of(c, index);
    }
    if (value == KX_OBJ_NULL) {
        kx_map_lookup(&c->map, index, KX_MAP_LOOKUP_REMOVE_IF_FOUND); // a missing element is no error
    } else {
        kx_map_lookup(&c->map, index, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    }
    return KX_OBJ_NONE;
}

bool is_positive(kx_obj_t count) {
    return kx_obj_is_true(kx_binary_op(KX_BINARY_OP_MORE, count, KX_OBJ_NEW_SMALL_INT(0)));
}

// The counts that combine() gives for one element present in a, b or both.
kx_obj_t combined_count(kx_binary_op_t op, kx_obj_t a, kx_obj_t b) {
    switch (op) {
    case KX_BINARY_OP_ADD:
    case KX_BINARY_OP_SUBTRACT:
        return kx_binary_op(op, a, b);
    case KX_BINARY_OP_OR: // the larger
        return kx_obj_is_true(kx_binary_op(KX_BINARY_OP_LESS, a, b)) ? b : a;
    default: // AND: the smaller
        return kx_obj_is_true(kx_binary_op(KX_BINARY_OP_LESS, b, a)) ? b : a;
    }
}

// a + b, a - b, a | b, a & b: a new Counter of the positive combined counts.
kx_obj_dict_t *combine(kx_binary_op_t op, const kx_obj_dict_t *a, const kx_obj_dict_t *b) {
    kx_obj_dict_t *result = new_counter();
    for (const kx_obj_dict_t *side : {a, b}) {
        size_t cur = 0;
        for (const kx_map_elem_t *e; (e = kx_map_iter_next(&side->map, &cur)) != nullptr;) {
            const kx_obj_t element = e->key;
            if (side == b && kx_map_lookup(&a->map, element) != nullptr) {
                continue; // done with a's elements
            }
            const kx_obj_t count = combined_count(op, count_of(a, element), count_of(b, element));
            if (is_positive(count)) {
                kx_map_lookup(&result->map, element, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = count;
            }
        }
    }
    return result;
}

// Every element of x counts in y as in x, a missing one counting 0.
bool counts_match(const kx_obj_dict_t *x, const kx_obj_dict_t *y) {
    size_t cur = 0;
    for (const kx_map_elem_t *e; (e = kx_map_iter_next(&x->map, &cur)) != nullptr;) {
        const kx_map_elem_t entry = *e;
        if (!kx_obj_equal(entry.value, count_of(y, entry.key))) {
            return false;
        }
    }
    return true;
}

// Counters are equal when every element counts the same.
bool counters_equal(const kx_obj_dict_t *a, const kx_obj_dict_t *b) {
    return counts_match(a, b) && counts_match(b, a);
}

kx_obj_t counter_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const bool both = kx_obj_cast_to_native_base(rhs, &kx_type_counter) != KX_OBJ_NULL;
    kx_binary_op_t plain = op;
    if (op >= KX_BINARY_OP_INPLACE_OR && op <= KX_BINARY_OP_INPLACE_POWER) {
        plain = static_cast<kx_binary_op_t>(op + KX_BINARY_OP_INPLACE_DISTANCE);
    }
    switch (plain) {
    case KX_BINARY_OP_ADD:
    case KX_BINARY_OP_SUBTRACT:
    case KX_BINARY_OP_OR:
    case KX_BINARY_OP_AND: {
        if (!both) {
            return plain == KX_BINARY_OP_OR ? kx_obj_dict_binary_op(op, lhs, rhs) : KX_OBJ_NULL;
        }
        kx_obj_dict_t *self = counter_of(lhs);
        kx_obj_dict_t *result = combine(plain, self, counter_of(rhs));
        if (plain == op) {
            return KX_OBJ_FROM_PTR(result);
        }
        self->map = result->map; // in place: the counter takes over the new table
        return lhs;
    }
    case KX_BINARY_OP_EQUAL:
        if (both) {
            return kx_obj_new_bool(counters_equal(counter_of(lhs), counter_of(rhs)));
        }
        return kx_obj_dict_binary_op(op, lhs, rhs);
    default:
        return kx_obj_dict_binary_op(op, lhs, rhs);
    }
}

// +c: the positive counts; -c: the negative counts, negated.
kx_obj_t counter_unary_op(kx_unary_op_t op, kx_obj_t self) {
    if (op != KX_UNARY_OP_POSITIVE && op != KX_UNARY_OP_NEGATIVE) {
        return kx_obj_dict_unary_op(op, self);
    }
    const kx_obj_dict_t *empty = new_counter();
    return KX_OBJ_FROM_PTR(op == KX_UNARY_OP_POSITIVE
                               ? combine(KX_BINARY_OP_ADD, counter_of(self), empty)
                               : combine(KX_BINARY_OP_SUBTRACT, empty, counter_of(self)));
}

// Counter({'a': 3, 'b': 1}) from the most common element down; Counter() when empty.
void counter_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_obj_dict_t *c = counter_of(self);
    if (kind == PRINT_JSON) {
        kx_obj_dict_print(print, self, kind);
        return;
    }
    kx_print_str(print, "Counter(");
    if (c->map.used != 0) {
        kx_obj_t pairs = pairs_by_count(c);
        size_t n;
        kx_obj_t *items;
        kx_obj_list_get(pairs, &n, &items);
        kx_print_str(print, "{");
        for (size_t i = 0; i < n; ++i) {
            size_t two;
            kx_obj_t *kv;
            kx_obj_tuple_get(items[i], &two, &kv);
            if (i > 0) {
                kx_print_str(print, ", ");
            }
            kx_obj_print_helper(print, kv[0], PRINT_REPR);
            kx_print_str(print, ": ");
            kx_obj_print_helper(print, kv[1], PRINT_REPR);
        }
        kx_print_str(print, "}");
    }
    kx_print_str(print, ")");
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_counter, KX_QSTR_Counter, KX_TYPE_FLAG_EQ_ANY_TYPE | KX_TYPE_FLAG_JSON,
                         make_new, kx_obj_dict_make_new, print, counter_print, unary_op, counter_unary_op,
                         binary_op, counter_binary_op, attr, counter_attr, subscr, counter_subscr, getiter,
                         kx_obj_dict_getiter, parent, &kx_type_dict, locals_dict, &kx_obj_dict_locals_dict);
