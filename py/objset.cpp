// The `set` and `frozenset` types: construction, printing, hashing, the set algebra as methods
// and operators, and iteration in table order.
//
// Every walk over a table re-reads `alloc` and `table` at each step: the hashing and equality
// that element lookups run may be Python code (`__hash__`, `__eq__`) that changes a set, and a
// walk must then never read past the end of a table the set has given up. Copies take the table
// verbatim (deleted markers included) rather than inserting every element again.
#include "py/objset.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// Compares the type pointer exactly, so a Python subclass is not matched here; set_maybe handles
// such instances by a separate route.
bool is_set_type(const kx_obj_type_t *type) {
    return type == &kx_type_set || type == &kx_type_frozenset;
}

// The set record behind o: a set or frozenset, or the native set of an instance of a Python
// subclass of either; null for anything else.
kx_obj_set_t *set_maybe(kx_obj_t o) {
    // The handle must be an object pointer and not null before its type field may be read. An
    // immediate such as a small int has no record behind it.
    if (kx_obj_is_obj(o) && o != KX_OBJ_NULL && is_set_type(KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type)) {
        return KX_OBJ_TO_PTR<kx_obj_set_t>(o);
    }
    if (!kx_obj_is_instance(o)) {
        return nullptr;
    }
    // The set base is tried first and the frozenset base only if that gives null. An instance with
    // neither as native base ends as null, which callers read as "not a set".
    kx_obj_t native = kx_obj_cast_to_native_base(o, &kx_type_set);
    if (native == KX_OBJ_NULL) {
        native = kx_obj_cast_to_native_base(o, &kx_type_frozenset);
    }
    if (native == KX_OBJ_NULL) {
        return nullptr;
    }
    kx_obj_assert_native_inited(native);
    return KX_OBJ_TO_PTR<kx_obj_set_t>(native);
}

// Methods are bound to the native set, so self is always a set record.
kx_obj_set_t *self_set(kx_obj_t self) {
    // An unchecked cast: a handle of another kind would be read as if it were a set record. Code
    // that may receive any object goes through set_maybe instead.
    return KX_OBJ_TO_PTR<kx_obj_set_t>(self);
}

// n counts table slots, not elements. A caller that knows only the number of elements converts it
// first, as kx_obj_new_set does with kx_map_slots_for. Where the size is not known, 0 is passed
// and the table grows as elements are added.
kx_obj_set_t *new_set_record(const kx_obj_type_t *type, size_t n) {
    auto *s = kx_obj_malloc(kx_obj_set_t, type);
    kx_set_init(&s->set, n);
    return s;
}

bool contains(kx_obj_set_t *self, kx_obj_t item) {
    return kx_set_lookup(&self->set, item, KX_MAP_LOOKUP) != KX_OBJ_NULL;
}

// The element in the first filled slot at or after *cur (which moves past it), or null.
kx_obj_t next_filled(const kx_set_t *set, size_t *cur) {
    // With four slots holding empty, 7, deleted, 9 and *cur at 0, the first call returns 7 and
    // leaves *cur at 2, the second returns 9 and leaves it at 4, and the third returns null. The
    // cursor moves before the element is tested, so skipped slots are not visited again.
    while (*cur < set->alloc) {
        const kx_obj_t elem = set->table[(*cur)++];
        if (kx_map_key_is_filled(elem)) {
            return elem;
        }
    }
    return KX_OBJ_NULL;
}

// Calls f(item) for every item of any iterable.
template <typename F> void for_each_item(kx_obj_t iterable, F f) {
    // The buffer lives in this stack frame, so the iterator must not be kept by f or outlive the
    // call. An exception from the iterable or from f leaves the loop at once, and whatever f
    // changed for earlier items stays changed.
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        f(item);
    }
}

// A new object of the receiver's own type with a verbatim copy of its table.
kx_obj_set_t *set_copy(const kx_obj_set_t *self) {
    // The copy gets the same number of slots because an element's place in the table depends on
    // the table's size. With another size the copied elements would sit where a lookup does not
    // search for them.
    kx_obj_set_t *copy = new_set_record(self->base.type, self->set.alloc);
    // A set without slots may have a null table, which memcpy must not be given even for zero
    // bytes.
    if (self->set.alloc != 0) {
        std::memcpy(copy->set.table, self->set.table, self->set.alloc * sizeof(kx_obj_t));
    }
    // The count is copied by hand because the elements arrived by memcpy and not through
    // kx_set_lookup, which otherwise keeps it.
    copy->set.used = self->set.used;
    return copy;
}

// Adds straight into self, so if other raises halfway the items taken so far remain. Duplicates,
// and items already present, change nothing.
void set_update_int(kx_obj_set_t *self, kx_obj_t other) {
    for_each_item(other,
                  [self](kx_obj_t item) { kx_set_lookup(&self->set, item, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND); });
}

// difference / difference_update over n others: the target is the receiver itself for the
// update form, else a copy of it.
kx_obj_set_t *set_diff_int(kx_obj_set_t *self, size_t n, const kx_obj_t *others, bool update) {
    // The copy is taken before any of the others is walked, so the plain form leaves the receiver
    // as it was. With n equal to 0 the result is simply that copy.
    kx_obj_set_t *target = update ? self : set_copy(self);
    for (size_t i = 0; i < n; ++i) {
        // Subtracting a set from itself leaves nothing, and clearing it avoids removing elements
        // from the table being walked. Only the update form gets here, as a fresh copy cannot be
        // among the arguments. The loop then goes on, so a later argument that cannot be iterated
        // still raises.
        if (others[i] == KX_OBJ_FROM_PTR(target)) {
            kx_set_clear(&target->set);
            continue;
        }
        for_each_item(others[i], [target](kx_obj_t item) {
            kx_set_lookup(&target->set, item, KX_MAP_LOOKUP_REMOVE_IF_FOUND);
        });
    }
    return target;
}

// intersection / intersection_update. The result of the plain form is always a `set`, except
// for the intersection of an object with itself, which is a copy of the receiver's type.
kx_obj_t set_intersect_int(kx_obj_set_t *self, kx_obj_t other, bool update) {
    // An object intersected with itself needs no lookups: the update form has nothing to change,
    // and the plain form only needs a copy.
    if (other == KX_OBJ_FROM_PTR(self)) {
        return update ? KX_OBJ_NONE : KX_OBJ_FROM_PTR(set_copy(self));
    }
    // The result is gathered in a separate record even for the update form, because self must stay
    // complete while contains() tests items against it. For {1, 2, 3} and [3, 3, 4], the first 3
    // is added, the second changes nothing and 4 fails the test, which gives {3}.
    kx_obj_set_t *result = new_set_record(&kx_type_set, 0);
    for_each_item(other, [self, result](kx_obj_t item) {
        if (contains(self, item)) {
            // The object stored is the one from other, not the equal one already in self.
            kx_set_lookup(&result->set, item, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    });
    if (!update) {
        return KX_OBJ_FROM_PTR(result);
    }
    // The old table may go only now, after the last contains() call has read it. An exception
    // during the walk therefore leaves self unchanged. Iterators over self hold the record and not
    // the table, so they pick up the new table at their next step.
    m_free(self->set.table);
    self->set = result->set;
    result->set = kx_set_t{0, 0, nullptr}; // the table has one owner only
    return KX_OBJ_NONE;
}

void set_symmetric_difference_update_int(kx_obj_set_t *self, kx_obj_t other) {
    for_each_item(other, [self](kx_obj_t item) {
        kx_set_lookup(&self->set, item, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    });
}

// Whether every element of a is in b (a proper subset when proper). An operand that is no set
// is first made into a temporary set, whose table is freed before returning.
bool set_issubset_internal(kx_obj_t a_in, kx_obj_t b_in, bool proper) {
    // A null from set_maybe means the operand is some other iterable. It is consumed once into a
    // temporary set, so its length is known and it can be searched by hash.
    kx_obj_set_t *a = set_maybe(a_in);
    kx_obj_set_t *temp_a = nullptr;
    if (a == nullptr) {
        a = temp_a = new_set_record(&kx_type_set, 0);
        set_update_int(a, a_in);
    }
    kx_obj_set_t *b = set_maybe(b_in);
    kx_obj_set_t *temp_b = nullptr;
    if (b == nullptr) {
        b = temp_b = new_set_record(&kx_type_set, 0);
        set_update_int(b, b_in);
    }
    bool result = true;
    // Equal counts rule out a proper subset without a walk: {1, 2} < {1, 2} fails here. For {1, 2}
    // < {1, 2, 3} the counts are 2 and 3, and the walk finds both elements in b. As the counts
    // differ, that is enough to make the subset proper.
    if (proper && a->set.used == b->set.used) {
        result = false;
    } else {
        size_t cur = 0;
        for (kx_obj_t elem; (elem = next_filled(&a->set, &cur)) != KX_OBJ_NULL;) {
            if (!contains(b, elem)) {
                result = false;
                break;
            }
        }
    }
    // Only the temporaries are cleared. Clearing through a or b would empty the caller's own set
    // when the operand already was one.
    if (temp_a != nullptr) {
        kx_set_clear(&temp_a->set);
    }
    if (temp_b != nullptr) {
        kx_set_clear(&temp_b->set);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Slots.

kx_obj_t set_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    // At most one positional argument, the iterable of initial items, and no keywords. Without an
    // argument the result is empty.
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, false));
    kx_obj_set_t *s = new_set_record(&kx_type_set, 0);
    if (n_args == 1) {
        set_update_int(s, args[0]);
    }
    // The requested type is written only once the elements are in. Until then the record is a
    // plain set, and filling it does not depend on the type field. This is how one constructor
    // serves both set and frozenset.
    s->base.type = type;
    return KX_OBJ_FROM_PTR(s);
}

void set_print(const kx_print_t *print, kx_obj_t self_in, kx_print_kind_t kind) {
    const kx_obj_set_t *self = set_maybe(self_in);
    const bool frozen = kx_obj_is_exact_type(self_in, &kx_type_frozenset);
    // An empty set needs its own form, since "{}" is how Python writes an empty dict.
    if (self->set.used == 0) {
        kx_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    if (frozen) {
        kx_print_str(print, "frozenset(");
    }
    kx_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    // The flag is cleared in the loop's own step, after the first element has been printed, so
    // separators come only between elements. A frozenset holding just 1 prints as frozenset({1}).
    for (kx_obj_t elem; (elem = next_filled(&self->set, &cur)) != KX_OBJ_NULL; first = false) {
        if (!first) {
            kx_print_str(print, ", ");
        }
        kx_obj_print_helper(print, elem, PRINT_REPR);
    }
    kx_print_str(print, "}");
    if (frozen) {
        kx_print_str(print, ")");
    }
}

// The hash of a frozenset: the identity of the frozenset type record as the seed, plus the
// hash of every element, modulo 2^32.
kx_obj_t frozenset_hash(const kx_obj_set_t *self) {
    kx_cstack_check(); // elements may be frozensets again
    kx_uint_t hash = reinterpret_cast<kx_uint_t>(&kx_type_frozenset);
    size_t cur = 0;
    for (kx_obj_t elem; (elem = next_filled(&self->set, &cur)) != KX_OBJ_NULL;) {
        // Addition gives the same sum in any order. That matters because equal frozensets may hold
        // their elements in different slots, depending on table size and insertion history. An
        // order-dependent mix would give equal objects different hashes.
        hash += static_cast<kx_uint_t>(KX_OBJ_SMALL_INT_VALUE(kx_unary_op(KX_UNARY_OP_HASH, elem)));
    }
    return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(hash));
}

kx_obj_t set_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    const kx_obj_set_t *self = set_maybe(self_in);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(self->set.used != 0);
    // The length is the count of live elements, not the number of slots, so deleted markers are
    // not included.
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(self->set.used));
    case KX_UNARY_OP_HASH:
        // Only an exact frozenset is hashable.
        return kx_obj_is_exact_type(self_in, &kx_type_frozenset) ? frozenset_hash(self) : KX_OBJ_NULL;
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t set_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_obj_set_t *self = set_maybe(lhs);
    // Membership is settled before the operand check below because its right-hand side is an item
    // of any type, not another set.
    if (op == KX_BINARY_OP_CONTAINS) {
        return kx_obj_new_bool(contains(self, rhs));
    }
    // The operators demand a set on both sides and report anything else as unsupported, so {1} |
    // [2] is refused here. The corresponding methods call the helpers directly and accept any
    // iterable.
    if (set_maybe(rhs) == nullptr) {
        return KX_OBJ_NULL;
    }
    // A frozenset has no in-place form: the operator then makes a new object.
    const bool in_place = kx_obj_is_exact_type(lhs, &kx_type_set);
    switch (op) {
    case KX_BINARY_OP_LESS:
        return kx_obj_new_bool(set_issubset_internal(lhs, rhs, true));
    case KX_BINARY_OP_MORE:
        return kx_obj_new_bool(set_issubset_internal(rhs, lhs, true));
    case KX_BINARY_OP_EQUAL:
        // With equal counts, a subset test in one direction proves equality. {1, 2} and {1, 3}
        // both count 2, and the walk then fails on 2.
        if (self->set.used != set_maybe(rhs)->set.used) {
            return KX_OBJ_FALSE;
        }
        return kx_obj_new_bool(set_issubset_internal(lhs, rhs, false));
    case KX_BINARY_OP_LESS_EQUAL:
        return kx_obj_new_bool(set_issubset_internal(lhs, rhs, false));
    case KX_BINARY_OP_MORE_EQUAL:
        return kx_obj_new_bool(set_issubset_internal(rhs, lhs, false));
    case KX_BINARY_OP_INPLACE_OR:
        if (in_place) {
            set_update_int(self, rhs);
            // The receiver itself is the operator's result, so the name on the left stays bound to
            // the same, now changed, object.
            return lhs;
        }
        [[fallthrough]];
    case KX_BINARY_OP_OR: {
        kx_obj_set_t *result = set_copy(self);
        set_update_int(result, rhs);
        return KX_OBJ_FROM_PTR(result);
    }
    case KX_BINARY_OP_INPLACE_XOR:
        if (in_place) {
            set_symmetric_difference_update_int(self, rhs);
            return lhs;
        }
        [[fallthrough]];
    case KX_BINARY_OP_XOR: {
        kx_obj_set_t *result = set_copy(self);
        set_symmetric_difference_update_int(result, rhs);
        return KX_OBJ_FROM_PTR(result);
    }
    case KX_BINARY_OP_INPLACE_AND:
        if (in_place) {
            // The helper returns None here, which suits the method form. The operator drops it and
            // returns lhs, as otherwise the name would be bound to None.
            set_intersect_int(self, rhs, true);
            return lhs;
        }
        [[fallthrough]];
    case KX_BINARY_OP_AND:
        return set_intersect_int(self, rhs, false);
    case KX_BINARY_OP_INPLACE_SUBTRACT:
        if (in_place) {
            // The helper takes an array of operands, so the address of rhs stands for an array of
            // one. If rhs is lhs itself, the helper clears the set.
            set_diff_int(self, 1, &rhs, true);
            return lhs;
        }
        [[fallthrough]];
    case KX_BINARY_OP_SUBTRACT:
        return KX_OBJ_FROM_PTR(set_diff_int(self, 1, &rhs, false));
    default:
        return KX_OBJ_NULL;
    }
}

// The polymorphic record must come first: polymorph_iternext reads the next function through the
// same pointer that set_it_iternext then casts to this type.
struct kx_obj_set_it_t {
    kx_obj_polymorph_iter_t base;
    // Points to the set record and not to its table, so a table replaced during iteration is
    // noticed at the next step.
    kx_obj_set_t *set;
    size_t cur;
};
// set_getiter builds the iterator inside a buffer of that size, and a larger record would write
// past its end.
static_assert(sizeof(kx_obj_set_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t set_it_iternext(kx_obj_t self_in) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_set_it_t>(self_in);
    const kx_obj_t elem = next_filled(&it->set->set, &it->cur);
    return elem == KX_OBJ_NULL ? KX_OBJ_STOP_ITERATION : elem;
}

kx_obj_t set_getiter(kx_obj_t self_in, kx_obj_iter_buf_t *iter_buf) {
    kx_obj_set_t *self = set_maybe(self_in);
    // Without a caller's buffer the iterator gets its own heap block. With one, it is valid only
    // as long as that buffer is.
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_set_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    it->base.iternext = set_it_iternext;
    it->set = self;
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------------------------
// Methods.

kx_obj_t set_add(kx_obj_t self, kx_obj_t item) {
    kx_set_lookup(&self_set(self)->set, item, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

kx_obj_t set_clear(kx_obj_t self) {
    kx_set_clear(&self_set(self)->set);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

kx_obj_t set_copy_method(kx_obj_t self) {
    return KX_OBJ_FROM_PTR(set_copy(self_set(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy_method);

kx_obj_t set_discard(kx_obj_t self, kx_obj_t item) {
    kx_set_lookup(&self_set(self)->set, item, KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

kx_obj_t set_difference(size_t n_args, const kx_obj_t *args) {
    // args[0] is the receiver and the operands start at args + 1. A call with no operands passes a
    // count of 0 and yields a copy.
    return KX_OBJ_FROM_PTR(set_diff_int(self_set(args[0]), n_args - 1, args + 1, false));
}
KX_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

kx_obj_t set_difference_update(size_t n_args, const kx_obj_t *args) {
    set_diff_int(self_set(args[0]), n_args - 1, args + 1, true);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

kx_obj_t set_intersection(kx_obj_t self, kx_obj_t other) {
    return set_intersect_int(self_set(self), other, false);
}
KX_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);

kx_obj_t set_intersection_update(kx_obj_t self, kx_obj_t other) {
    return set_intersect_int(self_set(self), other, true);
}
KX_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

kx_obj_t set_isdisjoint(kx_obj_t self_in, kx_obj_t other) {
    kx_obj_set_t *self = self_set(self_in);
    kx_obj_iter_buf_t iter_buf;
    // The loop is written out instead of using for_each_item, which has no way to stop early. Here
    // the first shared item decides the answer and the rest of other is not consumed.
    kx_obj_t iter = kx_getiter(other, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        if (contains(self, item)) {
            return KX_OBJ_FALSE;
        }
    }
    return KX_OBJ_TRUE;
}
KX_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

kx_obj_t set_issubset(kx_obj_t self, kx_obj_t other) {
    return kx_obj_new_bool(set_issubset_internal(self, other, false));
}
KX_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

kx_obj_t set_issuperset(kx_obj_t self, kx_obj_t other) {
    // The operands are swapped: self is a superset of other exactly when other is a subset of
    // self. If other is not a set, it becomes the temporary one.
    return kx_obj_new_bool(set_issubset_internal(other, self, false));
}
KX_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

kx_obj_t set_pop(kx_obj_t self) {
    // Null can only mean an empty set here, because a null handle is not stored as an element.
    // Which element comes out depends on the table, not on insertion order.
    const kx_obj_t elem = kx_set_remove_first(&self_set(self)->set);
    if (elem == KX_OBJ_NULL) {
        kx_raise_msg_varg(&kx_type_KeyError, KX_ERROR_TEXT("pop from empty %q"), KX_QSTR_set);
    }
    return elem;
}
KX_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

kx_obj_t set_remove(kx_obj_t self, kx_obj_t item) {
    // The lookup returns null when nothing was removed. This check is the whole difference from
    // set_discard, which ignores a missing item; the KeyError carries the item itself.
    if (kx_set_lookup(&self_set(self)->set, item, KX_MAP_LOOKUP_REMOVE_IF_FOUND) == KX_OBJ_NULL) {
        kx_raise_type_arg(&kx_type_KeyError, item);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

kx_obj_t set_symmetric_difference(kx_obj_t self, kx_obj_t other) {
    kx_obj_set_t *result = set_copy(self_set(self));
    set_symmetric_difference_update_int(result, other);
    return KX_OBJ_FROM_PTR(result);
}
KX_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

kx_obj_t set_symmetric_difference_update(kx_obj_t self, kx_obj_t other) {
    set_symmetric_difference_update_int(self_set(self), other);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

kx_obj_t set_union(kx_obj_t self, kx_obj_t other) {
    // The elements of other go into a copy, so neither operand changes and the result has the
    // receiver's type.
    kx_obj_set_t *result = set_copy(self_set(self));
    set_update_int(result, other);
    return KX_OBJ_FROM_PTR(result);
}
KX_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

kx_obj_t set_update(size_t n_args, const kx_obj_t *args) {
    kx_obj_set_t *self = self_set(args[0]);
    // The operands are merged one after another, each walked to its end before the next. If one
    // raises, the items from the earlier ones stay in the set. With no operands nothing happens.
    for (size_t i = 1; i < n_args; ++i) {
        set_update_int(self, args[i]);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

// The `in` operation as a method.
kx_obj_t set_contains(kx_obj_t self, kx_obj_t item) {
    return kx_obj_new_bool(contains(self_set(self), item));
}
KX_DEFINE_CONST_FUN_OBJ_2(set_contains_obj, set_contains);

// clang-format off
const kx_rom_map_elem_t set_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_add), KX_ROM_PTR(&set_add_obj)},
    {KX_ROM_QSTR(KX_QSTR_clear), KX_ROM_PTR(&set_clear_obj)},
    {KX_ROM_QSTR(KX_QSTR_copy), KX_ROM_PTR(&set_copy_obj)},
    {KX_ROM_QSTR(KX_QSTR_discard), KX_ROM_PTR(&set_discard_obj)},
    {KX_ROM_QSTR(KX_QSTR_difference), KX_ROM_PTR(&set_difference_obj)},
    {KX_ROM_QSTR(KX_QSTR_difference_update), KX_ROM_PTR(&set_difference_update_obj)},
    {KX_ROM_QSTR(KX_QSTR_intersection), KX_ROM_PTR(&set_intersection_obj)},
    {KX_ROM_QSTR(KX_QSTR_intersection_update), KX_ROM_PTR(&set_intersection_update_obj)},
    {KX_ROM_QSTR(KX_QSTR_isdisjoint), KX_ROM_PTR(&set_isdisjoint_obj)},
    {KX_ROM_QSTR(KX_QSTR_issubset), KX_ROM_PTR(&set_issubset_obj)},
    {KX_ROM_QSTR(KX_QSTR_issuperset), KX_ROM_PTR(&set_issuperset_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&set_pop_obj)},
    {KX_ROM_QSTR(KX_QSTR_remove), KX_ROM_PTR(&set_remove_obj)},
    {KX_ROM_QSTR(KX_QSTR_symmetric_difference), KX_ROM_PTR(&set_symmetric_difference_obj)},
    {KX_ROM_QSTR(KX_QSTR_symmetric_difference_update), KX_ROM_PTR(&set_symmetric_difference_update_obj)},
    {KX_ROM_QSTR(KX_QSTR_union), KX_ROM_PTR(&set_union_obj)},
    {KX_ROM_QSTR(KX_QSTR_update), KX_ROM_PTR(&set_update_obj)},
    {KX_ROM_QSTR(KX_QSTR___contains__), KX_ROM_PTR(&set_contains_obj)},
};

// The methods that change the receiver are left out, because frozenset_hash is computed from the
// elements and a change would invalidate the hash of a frozenset in use as a key. A new mutating
// method belongs in the set table only.
const kx_rom_map_elem_t frozenset_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_copy), KX_ROM_PTR(&set_copy_obj)},
    {KX_ROM_QSTR(KX_QSTR_difference), KX_ROM_PTR(&set_difference_obj)},
    {KX_ROM_QSTR(KX_QSTR_intersection), KX_ROM_PTR(&set_intersection_obj)},
    {KX_ROM_QSTR(KX_QSTR_isdisjoint), KX_ROM_PTR(&set_isdisjoint_obj)},
    {KX_ROM_QSTR(KX_QSTR_issubset), KX_ROM_PTR(&set_issubset_obj)},
    {KX_ROM_QSTR(KX_QSTR_issuperset), KX_ROM_PTR(&set_issuperset_obj)},
    {KX_ROM_QSTR(KX_QSTR_symmetric_difference), KX_ROM_PTR(&set_symmetric_difference_obj)},
    {KX_ROM_QSTR(KX_QSTR_union), KX_ROM_PTR(&set_union_obj)},
    {KX_ROM_QSTR(KX_QSTR___contains__), KX_ROM_PTR(&set_contains_obj)},
};
// clang-format on
KX_DEFINE_CONST_DICT(set_locals_dict, set_locals_dict_table);
KX_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_set, KX_QSTR_set, KX_TYPE_FLAG_NONE, make_new, set_make_new, print,
                         set_print, unary_op, set_unary_op, binary_op, set_binary_op, getiter, set_getiter,
                         locals_dict, &set_locals_dict);

// Both types share the same slot functions. Printing, hashing and the in-place operators tell them
// apart at run time by exact type, so a change to one of those functions affects both.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_frozenset, KX_QSTR_frozenset, KX_TYPE_FLAG_EQ_ANY_TYPE, make_new,
                         set_make_new, print, set_print, unary_op, set_unary_op, binary_op, set_binary_op,
                         getiter, set_getiter, locals_dict, &frozenset_locals_dict);

// ---------------------------------------------------------------------------------------------
// Native interface.

kx_obj_t kx_obj_new_set(size_t n, const kx_obj_t *items) {
    // Room for n items is reserved up front, to spare regrowth while they are added. Duplicates
    // fold together, so the items 1, 1, 2 give a set of two elements.
    kx_obj_set_t *s = new_set_record(&kx_type_set, kx_map_slots_for(n));
    for (size_t i = 0; i < n; ++i) {
        kx_set_lookup(&s->set, items[i], KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return KX_OBJ_FROM_PTR(s);
}

void kx_obj_set_store(kx_obj_t self, kx_obj_t item) {
    // The result of set_maybe is used without a null check, so self must be a set, a frozenset or
    // an instance of a subclass of either. An item already present leaves the set as it is.
    kx_set_lookup(&set_maybe(self)->set, item, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
