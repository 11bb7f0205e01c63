// The `dict` and `OrderedDict` types, their key/value/item views and the views' iterator.
//
// Both types share every slot and method; what differs is the map mode (`OrderedDict` keeps an
// insertion-ordered map) and equality (order matters only between OrderedDicts). Constant
// dictionaries are `dict`s over fixed maps; every operation that changes a dictionary first
// calls kx_ensure_not_fixed, so the map layer never sees a store into read-only memory.
//
// Iteration walks the map's slots by position and re-reads the map at every step, so a
// dictionary changed while it is iterated never makes an iterator read outside its table;
// reversed() walks them from the last slot down. The key and item views are set-like: their set
// operations and comparisons work on sets made from them. The dictionary kinds of collections
// (Counter, defaultdict) are dictionaries of types of their own built on the slots exported
// here.
#include "py/objdict.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objset.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// The native dictionary behind o: o itself for a dict or OrderedDict, else null. Instances of
// run-time subclasses of dict reach their native dictionary sub-object here, so that this is the
// one place every slot and method gets its dictionary from.
kx_obj_dict_t *native_dict_maybe(kx_obj_t o) {
    if (kx_obj_is_dict_or_ordereddict(o)) {
        return KX_OBJ_TO_PTR<kx_obj_dict_t>(o);
    }
    return nullptr;
}

// The same for the self argument of a method: anything else is a TypeError.
kx_obj_dict_t *native_dict(kx_obj_t self) {
    // Each method and slot that takes a dictionary as self starts with this check, so what follows
    // can use the result without testing it for null.
    kx_obj_dict_t *dict = native_dict_maybe(self);
    if (dict == nullptr) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_self, KX_QSTR_dict,
                                kx_obj_get_type_qstr(self));
    }
    return dict;
}

[[noreturn]] void raise_key_error(kx_obj_t key) {
    // The key itself is the exception's argument, not a formatted message, so Python code that
    // catches the KeyError finds the missing key in its args.
    kx_raise_type_arg(&kx_type_KeyError, key);
}

// A new, empty native dictionary of the kind `type` asks for, with room for n entries.
kx_obj_dict_t *new_dict_of_type(const kx_obj_type_t *type, size_t n) {
    // Only the exact OrderedDict type gives an ordered dictionary. Every other type passed in,
    // Counter and defaultdict included, gives a plain dict, because the object's type is set here
    // and not taken from the argument.
    const bool ordered = type == &kx_type_ordereddict;
    auto *dict = kx_obj_malloc(kx_obj_dict_t, ordered ? &kx_type_ordereddict : &kx_type_dict);
    kx_map_init(&dict->map, n);
    // The mode has to be settled before the first entry goes in, since it decides how entries are
    // placed: an ordered map keeps them in slots 0 to used - 1, an unordered one may have gaps.
    dict->map.is_ordered = ordered;
    return dict;
}

// Adds the key or overwrites its value. The fixed check comes before the lookup because an adding
// lookup already changes the map when the key is new.
void store(kx_obj_dict_t *dict, kx_obj_t key, kx_obj_t value) {
    kx_ensure_not_fixed(dict);
    kx_map_lookup(&dict->map, key, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// get, pop and setdefault: args are (self, key[, default]) and kind says which.
kx_obj_t dict_get_helper(size_t n_args, const kx_obj_t *args, kx_map_lookup_kind_t kind) {
    kx_obj_dict_t *dict = native_dict(args[0]);
    // The check depends on the kind of call and not on its outcome: pop and setdefault raise on a
    // constant dictionary even if the key is absent or already has a value, while get works on
    // one.
    if (kind != KX_MAP_LOOKUP) {
        kx_ensure_not_fixed(dict);
    }
    kx_map_elem_t *slot = kx_map_lookup(&dict->map, args[1], kind);
    // A non-null slot isn't enough to mean "found": with ADD_IF_NOT_FOUND the lookup returns a
    // slot for a new key too, and its null value is what tells a fresh entry from an existing one.
    // A stored value must therefore never be null.
    if (slot != nullptr && slot->value != KX_OBJ_NULL) {
        // For a removal the entry has already left the map, but the returned slot still holds its
        // value, so it is read here before being cleared.
        kx_obj_t value = slot->value;
        if (kind == KX_MAP_LOOKUP_REMOVE_IF_FOUND) {
            slot->value = KX_OBJ_NULL; // don't keep the removed value alive
        }
        return value;
    }
    // Reached when the key had no value. For d = {}: d.get(1) gives None, d.get(1, 5) gives 5,
    // d.pop(1, 5) gives 5, d.pop(1) raises KeyError, and d.setdefault(1) stores and returns None.
    kx_obj_t value = KX_OBJ_NONE;
    if (n_args > 2) {
        value = args[2];
    } else if (kind == KX_MAP_LOOKUP_REMOVE_IF_FOUND) {
        raise_key_error(args[1]);
    }
    if (kind == KX_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        // The lookup has already added the key with a null value. Nothing that can raise stands
        // between the two, so no half-made entry is left behind.
        slot->value = value;
    }
    return value;
}

// Stores every entry of other (a dictionary, or an iterable of key/value pairs) into dict.
void update_from(kx_obj_dict_t *dict, kx_obj_t other) {
    // Checked up front as well as in each store, so updating a constant dictionary raises even
    // when the other operand is empty.
    kx_ensure_not_fixed(dict);
    if (kx_obj_is_dict_or_ordereddict(other)) {
        const kx_obj_dict_t *source = KX_OBJ_TO_PTR<kx_obj_dict_t>(other);
        // Updating a dictionary from itself changes nothing, and returning here avoids storing
        // into the table that is being walked.
        if (source == dict) {
            return;
        }
        size_t cur = 0;
        for (kx_map_elem_t *e; (e = kx_map_iter_next(&source->map, &cur)) != nullptr;) {
            // The entry is copied out because store compares keys, which can run Python code; if
            // that code changes the source, the pointer e may no longer be good.
            const kx_map_elem_t entry = *e;
            store(dict, entry.key, entry.value);
        }
        return;
    }
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(other, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        kx_obj_iter_buf_t item_buf;
        kx_obj_t item_iter = kx_getiter(item, &item_buf);
        kx_obj_t key = kx_iternext(item_iter);
        // The item must yield exactly two objects. ("a", 1) passes; ("a",) stops at the value;
        // ("a", 1, 2) fails because a third object comes. An iterator that ended at the key is not
        // asked again. Pairs stored before a bad one stay in the dictionary.
        kx_obj_t value = key == KX_OBJ_STOP_ITERATION ? KX_OBJ_STOP_ITERATION : kx_iternext(item_iter);
        if (value == KX_OBJ_STOP_ITERATION || kx_iternext(item_iter) != KX_OBJ_STOP_ITERATION) {
            kx_raise_ValueError(KX_ERROR_TEXT("dict update sequence has wrong length"));
        }
        store(dict, key, value);
    }
}

// Takes the keyword arguments of a call as a map and only reads it, so a map over the caller's
// argument array will do.
void store_keywords(kx_obj_dict_t *dict, const kx_map_t *kw_args) {
    size_t cur = 0;
    for (kx_map_elem_t *e; (e = kx_map_iter_next(kw_args, &cur)) != nullptr;) {
        store(dict, e->key, e->value);
    }
}

// ---------------------------------------------------------------------------------------------
// Printing and comparison.

// A key that JSON can hold as a name: a number, a bool or None (strings are names already).
bool json_scalar_key(kx_obj_t key) {
    // None, True and False are single objects and can be compared by handle; numbers need a type
    // test.
    return key == KX_OBJ_NONE || key == KX_OBJ_TRUE || key == KX_OBJ_FALSE || kx_obj_is_int(key) ||
           kx_obj_is_float(key);
}

void dict_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_obj_dict_t *dict = native_dict(self);
    const char *item_separator = ", ";
    const char *key_separator = ": ";
    if (kind == PRINT_JSON) {
        // With PRINT_JSON the printer must be the first part of a kx_print_ext_t, which carries
        // the separators. A caller that passes a bare kx_print_t with that kind would have memory
        // past it read as pointers.
        const auto *ext = reinterpret_cast<const kx_print_ext_t *>(print);
        item_separator = ext->item_separator;
        key_separator = ext->key_separator;
    } else {
        // str() of a dictionary shows the repr of its contents, so a string key prints with its
        // quotes: {'a': 1}.
        kind = PRINT_REPR;
    }
    // Types other than dict wrap the braces in their name, as in OrderedDict({'a': 1}). JSON has
    // no place for a name, so there each kind prints as a bare object.
    const bool named = kind != PRINT_JSON && dict->base.type != &kx_type_dict;
    if (named) {
        kx_printf(print, "%q(", static_cast<qstr>(dict->base.type->name));
    }
    kx_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    for (kx_map_elem_t *e; (e = kx_map_iter_next(&dict->map, &cur)) != nullptr;) {
        // Printing a key or value can run Python code that changes this dictionary, so both
        // handles are taken before either is printed.
        const kx_map_elem_t entry = *e;
        if (!first) {
            kx_print_str(print, item_separator);
        }
        first = false;
        // JSON names are strings: other keys are printed inside quotes, and only scalars can be
        // (a container's JSON has quotes and separators of its own).
        const bool quote_key = kind == PRINT_JSON && !kx_obj_is_str_or_bytes(entry.key);
        // The test comes when the key is reached, so the opening brace and any earlier entries
        // have already been sent to the printer when this raises. With a scalar key, {1: 2} comes
        // out as {"1": 2}.
        if (quote_key && !json_scalar_key(entry.key)) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert %q to %q"),
                                    static_cast<qstr>(kx_obj_get_type(entry.key)->name), KX_QSTR_json);
        }
        if (quote_key) {
            kx_print_str(print, "\"");
        }
        kx_obj_print_helper(print, entry.key, kind);
        if (quote_key) {
            kx_print_str(print, "\"");
        }
        kx_print_str(print, key_separator);
        kx_obj_print_helper(print, entry.value, kind);
    }
    kx_print_str(print, "}");
    if (named) {
        kx_print_str(print, ")");
    }
}

// Order matters: the entries, walked side by side, are pairwise equal and end together.
bool ordered_equal(const kx_obj_dict_t *lhs, const kx_obj_dict_t *rhs) {
    // Each side has its own position because equal contents can sit in different slots: one table
    // may be larger than the other or have gaps where entries were removed.
    size_t cur_l = 0;
    size_t cur_r = 0;
    for (;;) {
        const kx_map_elem_t *l = kx_map_iter_next(&lhs->map, &cur_l);
        const kx_map_elem_t *r = kx_map_iter_next(&rhs->map, &cur_r);
        if (l == nullptr || r == nullptr) {
            // At least one side has ended. The pointers are equal only if both are null, so
            // lengths 2 and 2 give true, while 2 and 3 give false on the third step.
            return l == r;
        }
        const kx_map_elem_t a = *l;
        const kx_map_elem_t b = *r;
        if (!kx_obj_equal(a.key, b.key) || !kx_obj_equal(a.value, b.value)) {
            return false;
        }
    }
}

// Order doesn't matter: the same number of entries, and every key of lhs is in rhs with an equal
// value.
bool unordered_equal(const kx_obj_dict_t *lhs, const kx_obj_dict_t *rhs) {
    // With equal counts, finding every key of lhs in rhs is enough and rhs needs no walk of its
    // own. Without this test, {1: 2} would equal {1: 2, 3: 4}.
    if (lhs->map.used != rhs->map.used) {
        return false;
    }
    size_t cur = 0;
    for (const kx_map_elem_t *e; (e = kx_map_iter_next(&lhs->map, &cur)) != nullptr;) {
        const kx_map_elem_t entry = *e;
        const kx_map_elem_t *found = kx_map_lookup(&rhs->map, entry.key);
        if (found == nullptr || !kx_obj_equal(entry.value, found->value)) {
            return false;
        }
    }
    return true;
}

bool dict_equal(const kx_obj_dict_t *lhs, kx_obj_t rhs) {
    if (!kx_obj_is_obj(rhs) || rhs == KX_OBJ_NULL) {
        return false;
    }
    if (lhs->base.type == &kx_type_ordereddict) {
        const kx_obj_dict_t *other = native_dict_maybe(rhs);
        return other != nullptr && ordered_equal(lhs, other);
    }
    const kx_obj_dict_t *other = native_dict_maybe(rhs);
    return other != nullptr && other->base.type != &kx_type_ordereddict && unordered_equal(lhs, other);
}

// ---------------------------------------------------------------------------------------------
// Slots.

kx_obj_t dict_unary_op(kx_unary_op_t op, kx_obj_t self) {
    // Truth and length come from the map's entry count, so neither walks the table.
    const kx_obj_dict_t *dict = native_dict(self);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(dict->map.used != 0);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(dict->map.used));
    default:
        return KX_OBJ_NULL; // in particular HASH: dictionaries are unhashable
    }
}

kx_obj_t dict_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_obj_dict_t *dict = native_dict(lhs);
    switch (op) {
    case KX_BINARY_OP_CONTAINS:
        // For a containment test the left operand is the container and the right one is the key
        // looked for.
        return kx_obj_new_bool(kx_map_lookup(&dict->map, rhs) != nullptr);
    case KX_BINARY_OP_EQUAL:
        return kx_obj_new_bool(dict_equal(dict, rhs));
    case KX_BINARY_OP_OR: {
        // The copy has a writable map even if lhs is a constant dictionary, so | works on one
        // where |= raises. Values from rhs win: {1: 2} | {1: 3} is {1: 3}.
        kx_obj_t result = kx_obj_dict_copy(lhs);
        update_from(KX_OBJ_TO_PTR<kx_obj_dict_t>(result), rhs);
        return result;
    }
    case KX_BINARY_OP_INPLACE_OR:
        update_from(dict, rhs);
        // An in-place operator must return the object to bind to the name again, here the same
        // dictionary.
        return lhs;
    default:
        return KX_OBJ_NULL;
    }
}

// One slot serves three operations, told apart by the value: the sentinel reads d[index], null
// deletes it, and any other handle is stored. A read of an absent key and a delete of one both
// raise KeyError.
kx_obj_t dict_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    if (value == KX_OBJ_SENTINEL) {
        return kx_obj_dict_get(self, index);
    }
    if (value == KX_OBJ_NULL) {
        kx_obj_dict_delete(self, index);
    } else {
        kx_obj_dict_store(self, index, value);
    }
    return KX_OBJ_NONE;
}

// ---------------------------------------------------------------------------------------------
// Views and their iterator.

enum dict_view_kind_t : size_t {
    // The numbers are used as indexes into the name table in dict_view_print, so the order there
    // must match the order here.
    DICT_VIEW_ITEMS = 0,
    DICT_VIEW_KEYS = 1,
    DICT_VIEW_VALUES = 2,
};

// A view holds the dictionary and copies none of its entries, so it shows later changes and keeps
// the dictionary alive.
struct dict_view_t {
    kx_obj_base_t base; // kx_type_dict_view
    kx_obj_t dict;      // a native dictionary
    dict_view_kind_t kind;
};

// Built in the caller's iteration buffer: the position is a slot number of the map.
struct dict_view_it_t {
    kx_obj_base_t base; // kx_type_dict_view_it
    dict_view_kind_t kind;
    kx_obj_t dict;
    size_t cur;
};
// new_view_iter builds the iterator in place in a buffer of this size; a field too many would
// write past its end.
static_assert(sizeof(dict_view_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t new_view_iter(kx_obj_t dict, dict_view_kind_t kind, kx_obj_iter_buf_t *iter_buf) {
    // Without a buffer from the caller the iterator gets heap memory and may outlive the call.
    // With one, it lives in the caller's storage and must not be used after that is gone.
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<dict_view_it_t *>(iter_buf);
    it->base.type = &kx_type_dict_view_it;
    it->kind = kind;
    it->dict = dict;
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}

kx_obj_t dict_view_it_iternext(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<dict_view_it_t>(self);
    // The map is fetched from the dictionary on each step, not kept in the iterator, because an
    // insertion between steps can move its table. kx_map_iter_next advances cur past the slot it
    // returns.
    const kx_map_elem_t *e = kx_map_iter_next(&KX_OBJ_TO_PTR<kx_obj_dict_t>(it->dict)->map, &it->cur);
    if (e == nullptr) {
        return KX_OBJ_STOP_ITERATION;
    }
    switch (it->kind) {
    case DICT_VIEW_KEYS:
        return e->key;
    case DICT_VIEW_VALUES:
        return e->value;
    default: {
        // The handles are copied into a local array before the tuple is allocated, so building the
        // pair no longer depends on the table slot.
        const kx_obj_t pair[2] = {e->key, e->value};
        return kx_obj_new_tuple(2, pair);
    }
    }
}

kx_obj_t dict_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    // Iterating a dictionary is iterating its keys, without making a view first.
    return new_view_iter(KX_OBJ_FROM_PTR(native_dict(self)), DICT_VIEW_KEYS, iter_buf);
}

kx_obj_t new_view(kx_obj_t self, dict_view_kind_t kind) {
    kx_obj_dict_t *dict = native_dict(self);
    auto *view = kx_obj_malloc(dict_view_t, &kx_type_dict_view);
    view->dict = KX_OBJ_FROM_PTR(dict);
    view->kind = kind;
    return KX_OBJ_FROM_PTR(view);
}

void dict_view_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    // Indexed by dict_view_kind_t: items is 0, keys 1 and values 2.
    static const uint16_t view_names[] = {KX_QSTR_dict_items, KX_QSTR_dict_keys, KX_QSTR_dict_values};
    const auto *view = KX_OBJ_TO_PTR<dict_view_t>(self);
    kx_printf(print, "%q([", static_cast<qstr>(view_names[view->kind]));
    const kx_map_t *map = &KX_OBJ_TO_PTR<kx_obj_dict_t>(view->dict)->map;
    size_t cur = 0;
    bool first = true;
    for (const kx_map_elem_t *e; (e = kx_map_iter_next(map, &cur)) != nullptr;) {
        // As in dict_print, the entry is copied because printing its key may change the table
        // before its value is printed.
        const kx_map_elem_t entry = *e;
        if (!first) {
            kx_print_str(print, ", ");
        }
        first = false;
        if (view->kind == DICT_VIEW_ITEMS) {
            // The text of the (key, value) tuple, without making one.
            kx_print_str(print, "(");
            kx_obj_print_helper(print, entry.key, PRINT_REPR);
            kx_print_str(print, ", ");
            kx_obj_print_helper(print, entry.value, PRINT_REPR);
            kx_print_str(print, ")");
        } else {
            kx_obj_print_helper(print, view->kind == DICT_VIEW_KEYS ? entry.key : entry.value, PRINT_REPR);
        }
    }
    kx_print_str(print, "])");
}

kx_obj_t dict_view_unary_op(kx_unary_op_t op, kx_obj_t self) {
    const auto *view = KX_OBJ_TO_PTR<dict_view_t>(self);
    // A values view can be hashed, by its handle. The key and item views fall through to the
    // dictionary's own operator, which refuses to hash; length and truth are the dictionary's for
    // all three kinds.
    if (view->kind == DICT_VIEW_VALUES && op == KX_UNARY_OP_HASH) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(self)); // hashed by identity
    }
    return dict_unary_op(op, view->dict);
}

// Values may repeat and need not be hashable, so a values view doesn't behave like a set; keys and
// items do. Used to decide whether the right operand of a comparison can be compared at all.
bool is_set_like(kx_obj_t o) {
    if (kx_obj_is_exact_type(o, &kx_type_dict_view)) {
        return KX_OBJ_TO_PTR<dict_view_t>(o)->kind != DICT_VIEW_VALUES;
    }
    return kx_obj_is_exact_type(o, &kx_type_set) || kx_obj_is_exact_type(o, &kx_type_frozenset);
}

// A new set of the items of any iterable (a set-like view, or the other operand).
kx_obj_t set_of(kx_obj_t iterable) {
    // A fresh set is built for each call, costing time and memory for the whole iterable. Items
    // must be hashable: the items view of {1: []} raises TypeError here because its tuple holds a
    // list.
    return kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_set), iterable);
}

kx_obj_t dict_view_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const auto *view = KX_OBJ_TO_PTR<dict_view_t>(lhs);
    // Key membership is one lookup in the map and needs no set. It is taken before the switch,
    // where containment has no case: for an items view it ends at the default.
    if (view->kind == DICT_VIEW_KEYS && op == KX_BINARY_OP_CONTAINS) {
        return dict_binary_op(op, view->dict, rhs);
    }
    if (view->kind == DICT_VIEW_VALUES) {
        return KX_OBJ_NULL; // membership in the values is found by iterating them
    }
    switch (op) {
    case KX_BINARY_OP_AND:
    case KX_BINARY_OP_OR:
    case KX_BINARY_OP_XOR:
    case KX_BINARY_OP_SUBTRACT:
        // With any iterable on the right, as CPython's views take.
        return kx_binary_op(op, set_of(lhs), set_of(rhs));
    case KX_BINARY_OP_REVERSE_AND:
    case KX_BINARY_OP_REVERSE_OR:
    case KX_BINARY_OP_REVERSE_XOR:
    case KX_BINARY_OP_REVERSE_SUBTRACT:
        // For a reflected operator the view arrives as lhs although it stood on the right, so the
        // operands are swapped back and the operator is turned into its forward form. With s = {1,
        // 2}, s - {2: 0}.keys() must be {1}; in the unswapped order it would be empty.
        return kx_binary_op(static_cast<kx_binary_op_t>(op - KX_BINARY_OP_REVERSE_DISTANCE), set_of(rhs),
                            set_of(lhs));
    case KX_BINARY_OP_EQUAL:
    case KX_BINARY_OP_LESS:
    case KX_BINARY_OP_MORE:
    case KX_BINARY_OP_LESS_EQUAL:
    case KX_BINARY_OP_MORE_EQUAL:
        if (!is_set_like(rhs)) {
            // Equality with something that isn't set-like has an answer, false. An ordering has
            // none, so null reports the operation as unsupported.
            return op == KX_BINARY_OP_EQUAL ? KX_OBJ_FALSE : KX_OBJ_NULL;
        }
        return kx_binary_op(op, set_of(lhs), set_of(rhs));
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t dict_view_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    const auto *view = KX_OBJ_TO_PTR<dict_view_t>(self);
    // The iterator refers to the dictionary and not to the view, so the view may be dropped while
    // iteration goes on.
    return new_view_iter(view->dict, view->kind, iter_buf);
}

// reversed() of a dictionary or a view: the map's slots from the last one down.
struct dict_reversed_it_t {
    kx_obj_base_t base; // kx_type_dict_reversed_it
    dict_view_kind_t kind;
    kx_obj_t dict;
    size_t cur; // the slot after the next one to look at
};

kx_obj_t dict_reversed_it_iternext(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<dict_reversed_it_t>(self);
    const kx_map_t *map = &KX_OBJ_TO_PTR<kx_obj_dict_t>(it->dict)->map;
    // Without this clamp, a table that got smaller since the last step would be read past its end.
    // If it grew instead, the slots above cur are not visited.
    if (it->cur > map->alloc) {
        it->cur = map->alloc; // the table shrank meanwhile
    }
    while (it->cur > 0) {
        // The decrement comes before the read because cur is one past the slot to look at: with
        // alloc 4 the slots read are 3, 2, 1, 0, and cur = 0 means finished. Being unsigned, it
        // must not be decremented at 0, which the loop condition ensures.
        const size_t i = --it->cur;
        // Never-used slots, removed entries and the spare room at the end of an ordered table are
        // passed over here.
        if (!kx_map_slot_is_filled(map, i)) {
            continue;
        }
        const kx_map_elem_t &e = map->table[i];
        switch (it->kind) {
        case DICT_VIEW_KEYS:
            return e.key;
        case DICT_VIEW_VALUES:
            return e.value;
        default: {
            const kx_obj_t pair[2] = {e.key, e.value};
            return kx_obj_new_tuple(2, pair);
        }
        }
    }
    return KX_OBJ_STOP_ITERATION;
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_dict_reversed_it, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         dict_reversed_it_iternext);

namespace {

kx_obj_t new_reversed_iter(kx_obj_t dict, dict_view_kind_t kind) {
    // Always on the heap, unlike the forward iterator: a method called from Python has no
    // iteration buffer to build in.
    auto *it = kx_obj_malloc(dict_reversed_it_t, &kx_type_dict_reversed_it);
    it->kind = kind;
    it->dict = dict;
    // Starts one past the last slot, counted over the table's size rather than its number of
    // entries, because an unordered map may have entries in any slot.
    it->cur = KX_OBJ_TO_PTR<kx_obj_dict_t>(dict)->map.alloc;
    return KX_OBJ_FROM_PTR(it);
}

kx_obj_t dict_reversed(kx_obj_t self) {
    return new_reversed_iter(KX_OBJ_FROM_PTR(native_dict(self)), DICT_VIEW_KEYS);
}
KX_DEFINE_CONST_FUN_OBJ_1(dict_reversed_obj, dict_reversed);

kx_obj_t dict_view_reversed(kx_obj_t self) {
    const auto *view = KX_OBJ_TO_PTR<dict_view_t>(self);
    return new_reversed_iter(view->dict, view->kind);
}
KX_DEFINE_CONST_FUN_OBJ_1(dict_view_reversed_obj, dict_view_reversed);

kx_obj_t dict_view_isdisjoint(kx_obj_t self, kx_obj_t other) {
    // Both operands are turned into sets and intersected in full; there is no early exit at the
    // first shared item. A one-shot iterator given as other is used up.
    return kx_obj_new_bool(kx_obj_len(kx_binary_op(KX_BINARY_OP_AND, set_of(self), set_of(other))) ==
                           KX_OBJ_NEW_SMALL_INT(0));
}
KX_DEFINE_CONST_FUN_OBJ_2(dict_view_isdisjoint_obj, dict_view_isdisjoint);

const kx_rom_map_elem_t dict_view_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR___reversed__), KX_ROM_PTR(&dict_view_reversed_obj)},
    {KX_ROM_QSTR(KX_QSTR_isdisjoint), KX_ROM_PTR(&dict_view_isdisjoint_obj)},
};
KX_DEFINE_CONST_DICT(dict_view_locals_dict, dict_view_locals_dict_table);

// ---------------------------------------------------------------------------------------------
// Methods.

kx_obj_t dict_clear(kx_obj_t self) {
    kx_obj_dict_t *dict = native_dict(self);
    kx_ensure_not_fixed(dict);
    kx_map_clear(&dict->map);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

KX_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, kx_obj_dict_copy);

// fromkeys(cls, iterable[, value]): a class method.
kx_obj_t dict_fromkeys(size_t n_args, const kx_obj_t *args) {
    if (kx_obj_get_type(args[0]) != &kx_type_type) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_cls, KX_QSTR_type,
                                kx_obj_get_type_qstr(args[0]));
    }
    const auto *type = KX_OBJ_TO_PTR<kx_obj_type_t>(args[0]);
    const kx_obj_t iterable = args[1];
    // The same object is stored under every key, so fromkeys([1, 2], []) gives two keys that share
    // one list.
    const kx_obj_t value = n_args > 2 ? args[2] : KX_OBJ_NONE;
    kx_obj_iter_buf_t iter_buf;
    // Must come before the constructor slot is read or called below, since a type may have none.
    if (!KX_OBJ_TYPE_HAS_SLOT(type, make_new)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("can't create '%q' instances"), static_cast<qstr>(type->name));
    }
    if (KX_OBJ_TYPE_GET_SLOT(type, make_new) != kx_obj_dict_make_new) {
        // A run-time subclass: make an instance and store through its own subscription.
        kx_obj_t result = KX_OBJ_TYPE_GET_SLOT(type, make_new)(type, 0, 0, nullptr);
        kx_obj_t iter = kx_getiter(iterable, &iter_buf);
        for (kx_obj_t key; (key = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
            kx_obj_subscr(result, key, value);
        }
        return result;
    }
    // The length is only a hint for the table's first size. An iterable without one, such as a
    // generator, starts at 0 and the map grows; one with repeated keys, such as [1, 1, 2],
    // reserves room for 3 and ends with 2 entries.
    kx_obj_t len = kx_obj_len_maybe(iterable);
    kx_obj_dict_t *dict = new_dict_of_type(type, len == KX_OBJ_NULL ? 0 : KX_OBJ_SMALL_INT_VALUE(len));
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    for (kx_obj_t key; (key = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        store(dict, key, value);
    }
    return KX_OBJ_FROM_PTR(dict);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);
KX_DEFINE_CONST_CLASSMETHOD_OBJ(dict_fromkeys_obj, &dict_fromkeys_fun_obj);

kx_obj_t dict_get(size_t n_args, const kx_obj_t *args) {
    return dict_get_helper(n_args, args, KX_MAP_LOOKUP);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get);

kx_obj_t dict_items(kx_obj_t self) {
    return new_view(self, DICT_VIEW_ITEMS);
}
KX_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

kx_obj_t dict_keys(kx_obj_t self) {
    return new_view(self, DICT_VIEW_KEYS);
}
KX_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

kx_obj_t dict_values(kx_obj_t self) {
    return new_view(self, DICT_VIEW_VALUES);
}
KX_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

kx_obj_t ordereddict_move_to_end(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_obj_dict_t *dict = native_dict_maybe(args[0]);
    // The method table is shared with dict, so a plain dict gets this far and is refused here. The
    // type test also protects the moves below, which are right only for a table without gaps.
    if (dict == nullptr || dict->base.type != &kx_type_ordereddict) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_self,
                                KX_QSTR_OrderedDict, kx_obj_get_type_qstr(args[0]));
    }
    // move_to_end(key, last=True), by position or by keyword.
    enum { ARG_key, ARG_last };
    static constexpr kx_arg_t allowed[] = {
        {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
        {KX_QSTR_last, KX_ARG_BOOL, {.u_bool = true}},
    };
    kx_arg_val_t vals[2];
    // self has been checked by hand, so parsing starts at the second argument and the count is one
    // less.
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    const kx_obj_t key = vals[ARG_key].u_obj;
    kx_ensure_not_fixed(dict);
    kx_map_t *map = &dict->map;
    kx_map_elem_t *slot = kx_map_lookup(map, key, KX_MAP_LOOKUP);
    if (slot == nullptr) {
        raise_key_error(key);
    }
    const size_t pos = static_cast<size_t>(slot - map->table);
    // Saved before the shift, which overwrites its slot. The number of entries stays the same in
    // both directions, so used isn't touched.
    const kx_map_elem_t entry = *slot;
    if (vals[ARG_last].u_bool) {
        // Closes the gap from above. With used = 5 and pos = 1, the 3 entries in slots 2 to 4 move
        // to 1 to 3 and the saved one goes to slot 4. If it is already last, 0 entries move. The
        // ranges overlap, so memcpy won't do.
        std::memmove(&map->table[pos], &map->table[pos + 1], (map->used - 1 - pos) * sizeof(kx_map_elem_t));
        map->table[map->used - 1] = entry;
    } else {
        // Opens slot 0 by moving the entries before pos up by one. With pos = 3, slots 0 to 2 move
        // to 1 to 3; entries after pos stay where they are. With pos = 0 nothing moves.
        std::memmove(&map->table[1], &map->table[0], pos * sizeof(kx_map_elem_t));
        map->table[0] = entry;
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(ordereddict_move_to_end_obj, 1, ordereddict_move_to_end);

kx_obj_t dict_pop(size_t n_args, const kx_obj_t *args) {
    return dict_get_helper(n_args, args, KX_MAP_LOOKUP_REMOVE_IF_FOUND);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

kx_obj_t dict_popitem(kx_obj_t self) {
    kx_obj_dict_t *dict = native_dict(self);
    kx_ensure_not_fixed(dict);
    kx_map_t *map = &dict->map;
    // Beyond giving the right error, this keeps used - 1 from wrapping round and guarantees that
    // the scan below finds a filled slot before the table ends.
    if (map->used == 0) {
        kx_raise_msg_varg(&kx_type_KeyError, KX_ERROR_TEXT("pop from empty %q"), KX_QSTR_dict);
    }
    size_t pos = 0;
    if (map->is_ordered) {
        // An ordered map gives up its newest entry, which leaves slots 0 to used - 1 without a
        // gap. An unordered one gives up the first entry in slot order, which need not be the
        // oldest.
        pos = map->used - 1;
    } else {
        while (!kx_map_slot_is_filled(map, pos)) {
            ++pos;
        }
    }
    // The pair is made before the entry goes, so a MemoryError leaves the dictionary as it was.
    const kx_obj_t pair[2] = {map->table[pos].key, map->table[pos].value};
    kx_obj_t result = kx_obj_new_tuple(2, pair);
    // The removal is done by hand instead of through kx_map_lookup, as the slot is already known
    // and no key comparison is needed. The count, key and value must all change together: the
    // sentinel key marks the slot as removed, and the null value lets go of the object.
    map->used -= 1;
    map->table[pos].key = KX_OBJ_SENTINEL;
    map->table[pos].value = KX_OBJ_NULL;
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

kx_obj_t dict_setdefault(size_t n_args, const kx_obj_t *args) {
    return dict_get_helper(n_args, args, KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

kx_obj_t dict_update(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    // The positional count includes self, so 1 to 2 means at most one source to update from, plus
    // any number of keywords.
    kx_arg_check_num_sig(n_args, kw_args->used, kx_fun_sig(1, 2, true));
    kx_obj_dict_t *dict = native_dict(args[0]);
    // Checked before looking at the arguments, so even update() with nothing to add raises on a
    // constant dictionary.
    kx_ensure_not_fixed(dict);
    if (n_args > 1) {
        update_from(dict, args[1]);
    }
    // Keywords go in last and win over the positional source: d.update({"a": 1}, a=2) leaves "a"
    // at 2.
    store_keywords(dict, kw_args);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

kx_obj_t dict_getitem(kx_obj_t self, kx_obj_t key) {
    // The three methods called by name go through the same slot as the subscript syntax, choosing
    // the operation by the value they pass: the sentinel here, the new value in dict_setitem and
    // null in dict_delitem.
    return dict_subscr(self, key, KX_OBJ_SENTINEL);
}
KX_DEFINE_CONST_FUN_OBJ_2(dict_getitem_obj, dict_getitem);

kx_obj_t dict_setitem(kx_obj_t self, kx_obj_t key, kx_obj_t value) {
    return dict_subscr(self, key, value);
}
KX_DEFINE_CONST_FUN_OBJ_3(dict_setitem_obj, dict_setitem);

kx_obj_t dict_delitem(kx_obj_t self, kx_obj_t key) {
    return dict_subscr(self, key, KX_OBJ_NULL);
}
KX_DEFINE_CONST_FUN_OBJ_2(dict_delitem_obj, dict_delitem);

} // namespace

// dict(...) and OrderedDict(...): an empty dictionary, then update() with whatever was given.
// The native dictionary kinds have this constructor too, so that one test of the constructor
// tells every native dictionary, and it hands them to their own.
kx_obj_t kx_obj_dict_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    // Must come before the argument check, as these kinds take arguments by their own rules. Their
    // constructors must not call back here with the same type, or the two would call each other
    // without end.
    if (type == &kx_type_counter) {
        return kx_obj_counter_make_new(type, n_args, n_kw, args);
    }
    if (type == &kx_type_defaultdict) {
        return kx_obj_defaultdict_make_new(type, n_args, n_kw, args);
    }
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 1, true));
    kx_obj_dict_t *dict = new_dict_of_type(type, 0);
    if (n_args > 0) {
        update_from(dict, args[0]);
    }
    kx_map_t kw_args;
    // The keywords follow the positional arguments as key, value, key, value, so the array can
    // serve as a map table without being copied. The map is valid only during this call.
    kx_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    store_keywords(dict, &kw_args);
    return KX_OBJ_FROM_PTR(dict);
}

namespace {

// clang-format off
const kx_rom_map_elem_t dict_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_clear), KX_ROM_PTR(&dict_clear_obj)},
    {KX_ROM_QSTR(KX_QSTR_copy), KX_ROM_PTR(&dict_copy_obj)},
    {KX_ROM_QSTR(KX_QSTR_fromkeys), KX_ROM_PTR(&dict_fromkeys_obj)},
    {KX_ROM_QSTR(KX_QSTR_get), KX_ROM_PTR(&dict_get_obj)},
    {KX_ROM_QSTR(KX_QSTR_items), KX_ROM_PTR(&dict_items_obj)},
    {KX_ROM_QSTR(KX_QSTR_keys), KX_ROM_PTR(&dict_keys_obj)},
    {KX_ROM_QSTR(KX_QSTR_values), KX_ROM_PTR(&dict_values_obj)},
    {KX_ROM_QSTR(KX_QSTR_move_to_end), KX_ROM_PTR(&ordereddict_move_to_end_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&dict_pop_obj)},
    {KX_ROM_QSTR(KX_QSTR_popitem), KX_ROM_PTR(&dict_popitem_obj)},
    {KX_ROM_QSTR(KX_QSTR_setdefault), KX_ROM_PTR(&dict_setdefault_obj)},
    {KX_ROM_QSTR(KX_QSTR_update), KX_ROM_PTR(&dict_update_obj)},
    {KX_ROM_QSTR(KX_QSTR___getitem__), KX_ROM_PTR(&dict_getitem_obj)},
    {KX_ROM_QSTR(KX_QSTR___setitem__), KX_ROM_PTR(&dict_setitem_obj)},
    {KX_ROM_QSTR(KX_QSTR___delitem__), KX_ROM_PTR(&dict_delitem_obj)},
    {KX_ROM_QSTR(KX_QSTR___reversed__), KX_ROM_PTR(&dict_reversed_obj)},
};
// clang-format on

} // namespace

// The one method table for dict and OrderedDict. A method meant for only one of them has to test
// the type itself, as move_to_end does.
KX_DEFINE_CONST_DICT(kx_obj_dict_locals_dict, dict_locals_dict_table);

KX_DEFINE_CONST_OBJ_TYPE(kx_type_dict, KX_QSTR_dict, KX_TYPE_FLAG_JSON, make_new, kx_obj_dict_make_new, print,
                         dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op, subscr, dict_subscr,
                         getiter, dict_getiter, locals_dict, &kx_obj_dict_locals_dict);

// The same slots as dict, so that the shared functions tell the two apart by base.type or the
// map's mode. The constructor slot in particular must stay the same: kx_obj_is_dict_or_ordereddict
// recognises a native dictionary by it.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_ordereddict, KX_QSTR_OrderedDict, KX_TYPE_FLAG_JSON, make_new,
                         kx_obj_dict_make_new, print, dict_print, unary_op, dict_unary_op, binary_op,
                         dict_binary_op, subscr, dict_subscr, getiter, dict_getiter, parent, &kx_type_dict,
                         locals_dict, &kx_obj_dict_locals_dict);

KX_DEFINE_CONST_OBJ_TYPE(kx_type_dict_view, KX_QSTR_dict_view, KX_TYPE_FLAG_EQ_ANY_TYPE, print,
                         dict_view_print, unary_op, dict_view_unary_op, binary_op, dict_view_binary_op,
                         getiter, dict_view_getiter, locals_dict, &dict_view_locals_dict);

KX_DEFINE_CONST_OBJ_TYPE(kx_type_dict_view_it, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         dict_view_it_iternext);

// ---------------------------------------------------------------------------------------------
// Native interface.

void kx_obj_dict_init(kx_obj_dict_t *dict, size_t n_args) {
    // Sets up a dictionary in storage the caller provides, where kx_obj_new_dict allocates the
    // object too. n_args is the number of entries to make room for.
    dict->base.type = &kx_type_dict;
    kx_map_init(&dict->map, n_args);
}

kx_obj_t kx_obj_new_dict(size_t n_args) {
    auto *dict = kx_obj_malloc(kx_obj_dict_t, &kx_type_dict);
    kx_map_init(&dict->map, n_args);
    return KX_OBJ_FROM_PTR(dict);
}

size_t kx_obj_dict_len(kx_obj_t self) {
    return native_dict(self)->map.used;
}

kx_obj_t kx_obj_dict_get(kx_obj_t self, kx_obj_t key) {
    // The lookup adds nothing, so reading works on constant dictionaries as well.
    const kx_map_elem_t *slot = kx_map_lookup(&native_dict(self)->map, key);
    if (slot == nullptr) {
        raise_key_error(key);
    }
    return slot->value;
}

kx_obj_t kx_obj_dict_store(kx_obj_t self, kx_obj_t key, kx_obj_t value) {
    store(native_dict(self), key, value);
    // Returns the dictionary and not the value stored, so calls can be chained.
    return self;
}

kx_obj_t kx_obj_dict_delete(kx_obj_t self, kx_obj_t key) {
    // Two arguments mean no default, so the shared helper raises KeyError for an absent key. The
    // removed value it returns is dropped.
    const kx_obj_t args[2] = {self, key};
    dict_get_helper(2, args, KX_MAP_LOOKUP_REMOVE_IF_FOUND);
    return self;
}

kx_obj_t kx_obj_dict_copy(kx_obj_t self) {
    const kx_obj_dict_t *source = native_dict(self);
    // The copy gets the same number of slots, not just room for the used ones, because the table
    // is copied slot by slot and where an entry sits can depend on the table's size.
    kx_obj_dict_t *copy = new_dict_of_type(source->base.type, source->map.alloc);
    // An empty map may have no table at all, and memcpy must not be given a null pointer even for
    // 0 bytes.
    if (source->map.alloc != 0) {
        std::memcpy(copy->map.table, source->map.table, source->map.alloc * sizeof(kx_map_elem_t));
    }
    copy->map.used = source->map.used;
    // The mode must follow the table it describes, overriding what new_dict_of_type chose from the
    // type. is_fixed is not carried over, so a constant dictionary's copy can be changed. Keys and
    // values are shared with the source; only the table is new.
    copy->map.is_ordered = source->map.is_ordered;
    copy->map.all_keys_are_qstrs = source->map.all_keys_are_qstrs;
    return KX_OBJ_FROM_PTR(copy);
}

kx_map_t *kx_obj_dict_get_map(kx_obj_t self) {
    // The map belongs to the dictionary and must not outlive it. Code that changes it directly
    // bypasses the checks made here, so it must call kx_ensure_not_fixed itself first.
    return &native_dict(self)->map;
}

bool kx_obj_is_dict_or_ordereddict(kx_obj_t o) {
    // Some handles, such as small integers, are values and not pointers, so the type may be read
    // only after this test; null is ruled out on its own.
    if (!kx_obj_is_obj(o) || o == KX_OBJ_NULL) {
        return false;
    }
    const kx_obj_type_t *type = KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type;
    // The slot is tested for before it is read, since a type need not have a constructor.
    return KX_OBJ_TYPE_HAS_SLOT(type, make_new) &&
           KX_OBJ_TYPE_GET_SLOT(type, make_new) == kx_obj_dict_make_new;
}

// The slots the native dictionary kinds share with dict.
void kx_obj_dict_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    dict_print(print, self, kind);
}

kx_obj_t kx_obj_dict_unary_op(kx_unary_op_t op, kx_obj_t self) {
    return dict_unary_op(op, self);
}

kx_obj_t kx_obj_dict_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    return dict_binary_op(op, lhs, rhs);
}

kx_obj_t kx_obj_dict_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    return dict_getiter(self, iter_buf);
}

void kx_obj_dict_update(kx_obj_t self, kx_obj_t other) {
    // Takes what dict.update takes as its positional argument: another dictionary or an iterable
    // of pairs.
    update_from(native_dict(self), other);
}

void kx_ensure_not_fixed(const kx_obj_dict_t *dict) {
    // The flag belongs to the map, not to the type, so only a run-time check can tell a constant
    // dictionary from a changeable one. The TypeError carries no message.
    if (dict->map.is_fixed) {
        kx_raise_msg(&kx_type_TypeError, nullptr);
    }
}
