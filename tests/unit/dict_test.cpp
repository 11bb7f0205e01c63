// Dictionaries at the native level: the constructor forms, every method (called through the
// function objects of the type's constant method table), subscription and its errors, views and
// their iteration, equality, printing, constant dictionaries and the interpreter's own records.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/map.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/runtime_init.h"
#include "py/state.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

// Drives the dictionary type from C++ through its type slots and checks most results by comparing
// printed text. Keys and values come from small(), heap_str() and the tuple builders; construct()
// enters through make_new, while call_method() finds a function with method() and passes it to
// call(). Errors are caught by raised_by and turned into text by describe or key_error_of, so a
// test compares one string for both type and message. The helpers create interpreter objects, so
// they belong inside a test body, where the fixture's interpreter is available, and not in static
// initialisers.
class DictTest : public obj_test::InterpreterOf<128 * 1024> {};

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// Makes a string from raw bytes without going through qstr_obj. Tests store under one kind of
// string and look up with the other, to prove that keys match by contents and not by handle.
kx_obj_t heap_str(const char *s) {
    return kx_obj_new_str_copy(&kx_type_str, reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

// Gives the two-item shape that the constructor and update() expect for one entry: key first,
// value second.
kx_obj_t pair(kx_obj_t a, kx_obj_t b) {
    const kx_obj_t items[2] = {a, b};
    return kx_obj_new_tuple(2, items);
}

kx_obj_t tuple(std::initializer_list<kx_obj_t> items) {
    return kx_obj_new_tuple(items.size(), items.begin());
}

std::string text(kx_obj_t o) {
    return printed(o, PRINT_REPR);
}

// Calls a callable with positional values followed by n_kw key/value pairs.
kx_obj_t call(kx_obj_t fun, std::initializer_list<kx_obj_t> args, size_t n_kw = 0) {
    const kx_obj_type_t *type = kx_obj_get_type(fun);
    // A keyword takes two places in args, its name and its value, so the positional count is the
    // size less twice n_kw. For {od, 3, 'last', False} with n_kw = 1 that is 4 - 2 = 2. The
    // subtraction is unsigned, so n_kw must never claim more pairs than args holds, and the pairs
    // must come last.
    return KX_OBJ_TYPE_GET_SLOT(type, call)(fun, args.size() - 2 * n_kw, n_kw, args.begin());
}

// A method from the dictionary types' constant method table.
kx_obj_t method(const char *name) {
    // The table is taken from kx_type_dict even when the caller goes on to pass an OrderedDict or
    // a wrong type as self. No binding or type check happens here; that is left to the function
    // found.
    const kx_obj_dict_t *locals = KX_OBJ_TYPE_GET_SLOT(&kx_type_dict, locals_dict);
    const kx_map_elem_t *e = kx_map_lookup(&locals->map, qstr_obj(name));
    // A fatal ASSERT cannot be used in a function that returns a value, so a missing name is
    // recorded as a failure and the null handle is returned.
    EXPECT_NE(e, nullptr) << name;
    return e == nullptr ? KX_OBJ_NULL : e->value;
}

// Nothing binds self, so the dictionary has to be the first item of args. It therefore counts as a
// positional argument in the error messages.
kx_obj_t call_method(const char *name, std::initializer_list<kx_obj_t> args, size_t n_kw = 0) {
    return call(method(name), args, n_kw);
}

// dict(...) / OrderedDict(...) through the constructor slot.
kx_obj_t construct(const kx_obj_type_t *type, std::initializer_list<kx_obj_t> args, size_t n_kw = 0) {
    // Unlike call(), the type travels as its own parameter, so args holds just the constructor's
    // own arguments. The keyword arithmetic is the same: {'a', 1} with n_kw = 1 leaves 0
    // positional.
    return KX_OBJ_TYPE_GET_SLOT(type, make_new)(type, args.size() - 2 * n_kw, n_kw, args.begin());
}

// Key k gets the value k * 10, inserted in the order listed, so ordered({3, 1}) prints as
// OrderedDict({3: 30, 1: 10}). The expected strings in the tests rely on this rule.
kx_obj_t ordered(std::initializer_list<kx_int_t> keys) {
    kx_obj_t d = construct(&kx_type_ordereddict, {});
    for (kx_int_t k : keys) {
        kx_obj_dict_store(d, small(k), small(k * 10));
    }
    return d;
}

// Wraps a type as an object, needed where a class is itself an argument, as with the function
// behind fromkeys.
kx_obj_t type_handle(const kx_obj_type_t *type) {
    return KX_OBJ_FROM_PTR(type);
}

// The exception's type name and its single argument in repr form, e.g. "KeyError 5".
std::string key_error_of(kx_obj_t exc) {
    // A null handle means that nothing was raised. Returning words for it makes the comparison
    // fail with a readable message, where reading the type or value of a null exception could not
    // work.
    if (exc == KX_OBJ_NULL) {
        return "no exception";
    }
    // The repr form keeps the key's type visible: a missing string gives KeyError 'missing' with
    // quotes, a missing integer gives KeyError 1 without them.
    return std::string(kx_obj_get_type_str(exc)) + " " + text(kx_obj_exception_get_value(exc));
}

// ---------------------------------------------------------------------------------------------
// Construction.

TEST_F(DictTest, constructor_accepts_mappings_pair_sequences_and_keywords) {
    EXPECT_EQ(text(construct(&kx_type_dict, {})), "{}");
    kx_obj_t kw = construct(&kx_type_dict, {qstr_obj("a"), small(1)}, 1);
    EXPECT_EQ(text(kw), "{'a': 1}");
    // This is one positional argument, an outer tuple holding two pairs. Passing the pairs side by
    // side would be two positional arguments, which the constructor rejects.
    kx_obj_t from_pairs =
        construct(&kx_type_dict, {tuple({pair(small(1), small(2)), pair(small(3), small(4))})});
    EXPECT_EQ(kx_obj_dict_len(from_pairs), 2u);
    EXPECT_EQ(kx_obj_dict_get(from_pairs, small(3)), small(4));
    // A positional source and keywords combine: two entries come from the source and one from x=5,
    // which gives the length of 3 below.
    kx_obj_t from_dict = construct(&kx_type_dict, {from_pairs, qstr_obj("x"), small(5)}, 1);
    EXPECT_EQ(kx_obj_dict_len(from_dict), 3u);
    EXPECT_EQ(kx_obj_dict_get(from_dict, qstr_obj("x")), small(5));

    kx_obj_t od = construct(&kx_type_ordereddict, {qstr_obj("a"), small(1)}, 1);
    EXPECT_EQ(text(od), "OrderedDict({'a': 1})");
    // The mode of the map follows the type that was constructed, although both objects were built
    // from the same arguments.
    EXPECT_TRUE(kx_obj_dict_get_map(od)->is_ordered);
    EXPECT_FALSE(kx_obj_dict_get_map(kw)->is_ordered);
}

TEST_F(DictTest, constructor_rejects_bad_arguments) {
    // The lists can be kept in a struct because aggregate initialisation extends their backing
    // arrays to the lifetime of cases. Assigning a braced list to such a member later would leave
    // it dangling.
    const struct {
        const char *what;
        std::initializer_list<kx_obj_t> args;
        const char *error;
    } cases[] = {
        {"three-item pair",
         {tuple({tuple({small(1), small(2), small(3)})})},
         "ValueError: dict update sequence has wrong length"},
        {"one-item pair", {tuple({tuple({small(1)})})}, "ValueError: dict update sequence has wrong length"},
        {"item not iterable", {tuple({small(1)})}, "TypeError: 'int' object isn't iterable"},
        {"argument not iterable", {small(1)}, "TypeError: 'int' object isn't iterable"},
        {"two positional",
         {KX_OBJ_EMPTY_TUPLE, KX_OBJ_EMPTY_TUPLE},
         "TypeError: function expected at most 1 arguments, got 2"},
    };
    for (const auto &c : cases) {
        // The case name is streamed into the message, since a failure inside the loop would
        // otherwise not say which row it came from.
        EXPECT_EQ(describe(raised_by([&] { construct(&kx_type_dict, c.args); })), c.error) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Subscription and the native accessors.

TEST_F(DictTest, subscription_loads_stores_and_deletes_with_key_error_for_missing_keys) {
    kx_obj_t d = kx_obj_new_dict(0);
    // The third argument selects the operation: an ordinary value stores, KX_OBJ_SENTINEL loads
    // and KX_OBJ_NULL deletes. Stores and deletes answer None, so a load is the one form whose
    // result carries data.
    EXPECT_EQ(kx_obj_subscr(d, small(1), small(2)), KX_OBJ_NONE);
    EXPECT_EQ(kx_obj_subscr(d, small(1), KX_OBJ_SENTINEL), small(2));
    // Stored under a copied string and loaded with a qstr on the next line, so the lookup has to
    // fall back on comparing contents.
    EXPECT_EQ(kx_obj_subscr(d, heap_str("k"), small(3)), KX_OBJ_NONE);
    EXPECT_EQ(kx_obj_subscr(d, qstr_obj("k"), KX_OBJ_SENTINEL), small(3));
    EXPECT_EQ(kx_obj_subscr(d, small(1), KX_OBJ_NULL), KX_OBJ_NONE);
    // Two keys went in and key 1 was deleted, which leaves just "k".
    EXPECT_EQ(kx_obj_dict_len(d), 1u);

    // Key 1 was deleted above, so loading it and deleting it again both raise, and the exception
    // carries the key itself as its value.
    EXPECT_EQ(key_error_of(raised_by([&] { kx_obj_subscr(d, small(1), KX_OBJ_SENTINEL); })), "KeyError 1");
    EXPECT_EQ(key_error_of(raised_by([&] { kx_obj_subscr(d, small(1), KX_OBJ_NULL); })), "KeyError 1");
    EXPECT_EQ(key_error_of(raised_by([&] { kx_obj_dict_get(d, qstr_obj("missing")); })),
              "KeyError 'missing'");
    // A dictionary cannot be hashed, so using one as a key fails with a TypeError and not with a
    // KeyError.
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(d, kx_obj_new_dict(0), small(1)); })),
              "TypeError: unsupported type for __hash__: 'dict'");

    // The same operations as methods.
    EXPECT_EQ(call_method("__setitem__", {d, small(7), small(8)}), KX_OBJ_NONE);
    EXPECT_EQ(call_method("__getitem__", {d, small(7)}), small(8));
    EXPECT_EQ(call_method("__delitem__", {d, small(7)}), KX_OBJ_NONE);
    // The deletion through __delitem__ must be visible to a later __getitem__, which then reports
    // the key just like the subscription form.
    EXPECT_EQ(key_error_of(raised_by([&] { call_method("__getitem__", {d, small(7)}); })), "KeyError 7");
}

TEST_F(DictTest, truth_length_and_membership) {
    kx_obj_t d = kx_obj_new_dict(0);
    EXPECT_FALSE(kx_obj_is_true(d));
    EXPECT_EQ(kx_obj_len(d), small(0));
    kx_obj_dict_store(d, qstr_obj("a"), small(1));
    EXPECT_TRUE(kx_obj_is_true(d));
    EXPECT_EQ(kx_obj_len(d), small(1));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, qstr_obj("a"), d), KX_OBJ_TRUE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, heap_str("a"), d), KX_OBJ_TRUE);
    // Membership looks at keys: 1 is present here as the value of "a" and still gives False.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, small(1), d), KX_OBJ_FALSE);
    // Being mutable, a dictionary refuses to be hashed; the same message appears when one is used
    // as a key.
    EXPECT_EQ(describe(raised_by([&] { kx_unary_op(KX_UNARY_OP_HASH, d); })),
              "TypeError: unsupported type for __hash__: 'dict'");
    EXPECT_EQ(describe(raised_by([&] { kx_binary_op(KX_BINARY_OP_ADD, d, d); })),
              "TypeError: unsupported types for __add__: 'dict', 'dict'");
}

// ---------------------------------------------------------------------------------------------
// Methods.

TEST_F(DictTest, get_pop_and_setdefault_with_and_without_default) {
    kx_obj_t d = kx_obj_new_dict(0);
    kx_obj_dict_store(d, small(1), small(10));

    EXPECT_EQ(call_method("get", {d, small(1)}), small(10));
    EXPECT_EQ(call_method("get", {d, small(2)}), KX_OBJ_NONE);
    EXPECT_EQ(call_method("get", {d, small(2), small(5)}), small(5));
    // get() hands back its default without storing it. The length stays 1 after two misses, which
    // separates it from setdefault() below.
    EXPECT_EQ(kx_obj_dict_len(d), 1u);

    // Key 1 exists, so its value 10 is returned and the offered 99 is dropped. For an absent key
    // the default is both stored and returned, and None is stored when no default is given.
    EXPECT_EQ(call_method("setdefault", {d, small(1), small(99)}), small(10));
    EXPECT_EQ(call_method("setdefault", {d, small(2), small(20)}), small(20));
    EXPECT_EQ(call_method("setdefault", {d, small(3)}), KX_OBJ_NONE);
    EXPECT_EQ(kx_obj_dict_get(d, small(2)), small(20));
    EXPECT_EQ(kx_obj_dict_get(d, small(3)), KX_OBJ_NONE);

    EXPECT_EQ(call_method("pop", {d, small(2)}), small(20));
    // Key 2 has just been removed, so the default is returned. The same call without a default
    // raises KeyError.
    EXPECT_EQ(call_method("pop", {d, small(2), small(7)}), small(7));
    EXPECT_EQ(key_error_of(raised_by([&] { call_method("pop", {d, small(2)}); })), "KeyError 2");
    // Keys 1, 2 and 3 were present and only 2 was popped; the two failed pops must not have
    // changed the rest.
    EXPECT_EQ(kx_obj_dict_len(d), 2u);

    // The dictionary itself was supplied, so the one argument reported missing is the key.
    EXPECT_EQ(describe(raised_by([&] { call_method("get", {d}); })),
              "TypeError: function missing 1 required positional arguments");
    EXPECT_EQ(describe(raised_by([&] {
                  // The limit of 3 includes self: dictionary, key and default. The third small
                  // integer makes it 4.
                  call_method("pop", {d, small(1), small(2), small(3)});
              })),
              "TypeError: function expected at most 3 arguments, got 4");
}

TEST_F(DictTest, popitem_takes_the_last_entry_of_an_ordered_map_and_the_first_slot_of_a_hash_map) {
    kx_obj_t od = ordered({3, 1, 2});
    // Insertion order was 3, 1, 2, so entries leave from the back: 2 first, then 1.
    EXPECT_EQ(text(call_method("popitem", {od})), "(2, 20)");
    EXPECT_EQ(text(call_method("popitem", {od})), "(1, 10)");
    // After two removals only key 3 is left. A new key must land directly behind it and be the
    // next one taken, which would fail if removed places at the end were not given back.
    kx_obj_dict_store(od, small(9), small(90));
    EXPECT_EQ(text(call_method("popitem", {od})), "(9, 90)");
    EXPECT_EQ(text(od), "OrderedDict({3: 30})");

    // 3, 1 and 2 in a hash table of 4 slots sit in slots 3, 1 and 2.
    kx_obj_t d = kx_obj_new_dict(0);
    for (kx_int_t k : {3, 1, 2}) {
        kx_obj_dict_store(d, small(k), small(k * 10));
    }
    // The search runs from slot 0 upwards and slot 0 is empty, so the entry in slot 1 is found
    // first. The result follows slots 1, 2, 3 and not the insertion order 3, 1, 2.
    EXPECT_EQ(text(call_method("popitem", {d})), "(1, 10)");
    EXPECT_EQ(text(call_method("popitem", {d})), "(2, 20)");
    EXPECT_EQ(text(call_method("popitem", {d})), "(3, 30)");
    EXPECT_EQ(describe(raised_by([&] { call_method("popitem", {d}); })), "KeyError: pop from empty dict");
    // Takes the remaining key 3, so that the next call finds an ordered map that is empty.
    call_method("popitem", {od});
    EXPECT_EQ(describe(raised_by([&] { call_method("popitem", {od}); })), "KeyError: pop from empty dict");
}

TEST_F(DictTest, update_merges_dictionaries_pairs_and_keywords) {
    kx_obj_t d = ordered({1});
    kx_obj_t other = ordered({2, 3});
    EXPECT_EQ(call_method("update", {d, other}), KX_OBJ_NONE);
    EXPECT_EQ(call_method("update", {d, d}), KX_OBJ_NONE) << "updating from itself changes nothing";
    // Key 4 is new and goes to the end. Key 1 already exists, so its value changes from 10 to 11
    // but it keeps its place at the front.
    EXPECT_EQ(call_method("update", {d, tuple({pair(small(4), small(40)), pair(small(1), small(11))})}),
              KX_OBJ_NONE);
    EXPECT_EQ(call_method("update", {d, qstr_obj("k"), small(5)}, 1), KX_OBJ_NONE);
    // With no source and no keywords the call is accepted and changes nothing.
    EXPECT_EQ(call_method("update", {d}), KX_OBJ_NONE);
    EXPECT_EQ(text(d), "OrderedDict({1: 11, 2: 20, 3: 30, 4: 40, 'k': 5})");

    EXPECT_EQ(describe(raised_by([&] {
                  call_method("update", {d, other, other});
              })),
              "TypeError: function expected at most 2 arguments, got 3");
    // The outer tuple can be iterated, but its item 1 cannot be unpacked as a pair, so the error
    // names int.
    EXPECT_EQ(describe(raised_by([&] {
                  call_method("update", {d, tuple({small(1)})});
              })),
              "TypeError: 'int' object isn't iterable");
}

TEST_F(DictTest, fromkeys_makes_a_dictionary_of_the_calling_class) {
    kx_obj_t classmethod = method("fromkeys");
    // The table holds a classmethod wrapper and not a plain function. This check has to be fatal,
    // because the next line casts the object to the wrapper's structure to reach the function
    // inside.
    ASSERT_TRUE(kx_obj_is_exact_type(classmethod, &kx_type_classmethod));
    kx_obj_t fun = KX_OBJ_TO_PTR<kx_obj_static_class_method_t>(classmethod)->fun;

    kx_obj_t keys = tuple({small(3), small(1), small(2)});
    // With the wrapper removed, no class is supplied automatically, so the test passes it as the
    // first argument. The value is left out and the keys get None.
    kx_obj_t d = call(fun, {type_handle(&kx_type_dict), keys});
    EXPECT_TRUE(kx_obj_is_exact_type(d, &kx_type_dict));
    EXPECT_EQ(kx_obj_dict_get_map(d)->alloc, 3u) << "pre-sized to the iterable's length";
    EXPECT_EQ(kx_obj_dict_get(d, small(2)), KX_OBJ_NONE);

    // The third argument becomes the value of each key, and the ordered class keeps the order of
    // the iterable.
    kx_obj_t od = call(fun, {type_handle(&kx_type_ordereddict), keys, small(0)});
    EXPECT_EQ(text(od), "OrderedDict({3: 0, 1: 0, 2: 0})");

    EXPECT_EQ(text(call(fun, {type_handle(&kx_type_dict), KX_OBJ_EMPTY_TUPLE})), "{}");
    EXPECT_EQ(describe(raised_by([&] {
                  call(fun, {type_handle(&kx_type_dict), small(1)});
              })),
              "TypeError: 'int' object isn't iterable");
}

TEST_F(DictTest, copy_keeps_type_size_and_contents_and_is_independent) {
    kx_obj_t od = ordered({5, 4});
    kx_obj_t copy = call_method("copy", {od});
    EXPECT_TRUE(kx_obj_is_exact_type(copy, &kx_type_ordereddict));
    // The copy has as many slots as the source, not just as many as its entries need.
    EXPECT_EQ(kx_obj_dict_get_map(copy)->alloc, kx_obj_dict_get_map(od)->alloc);
    // Storing in the copy must leave the source at two entries, so the two maps cannot share a
    // table.
    kx_obj_dict_store(copy, small(6), small(60));
    EXPECT_EQ(text(od), "OrderedDict({5: 50, 4: 40})");
    EXPECT_EQ(text(copy), "OrderedDict({5: 50, 4: 40, 6: 60})");

    kx_obj_t d = kx_obj_new_dict(0);
    kx_obj_dict_store(d, qstr_obj("q"), small(1));
    kx_obj_t d_copy = kx_obj_dict_copy(d);
    // The flag says that the keys present are all qstrs, and the copy must carry it over. The
    // lookup on the next line uses a string that is not a qstr, to show that the flag does not
    // turn such a key into a miss.
    EXPECT_TRUE(kx_obj_dict_get_map(d_copy)->all_keys_are_qstrs);
    EXPECT_EQ(kx_obj_dict_get(d_copy, heap_str("q")), small(1));
    // A source without entries is a separate edge case: the copy must come out empty and
    // printable.
    EXPECT_EQ(text(kx_obj_dict_copy(kx_obj_new_dict(0))), "{}");
}

TEST_F(DictTest, clear_empties_the_dictionary_and_keeps_its_mode) {
    kx_obj_t od = ordered({1, 2});
    EXPECT_EQ(call_method("clear", {od}), KX_OBJ_NONE);
    EXPECT_EQ(kx_obj_dict_len(od), 0u);
    EXPECT_TRUE(kx_obj_dict_get_map(od)->is_ordered);
    // Key 2 goes in before key 1, so the text below shows that insertion order still rules after
    // clear(), in addition to the flag.
    kx_obj_dict_store(od, small(2), small(0));
    kx_obj_dict_store(od, small(1), small(0));
    EXPECT_EQ(text(od), "OrderedDict({2: 0, 1: 0})");
}

TEST_F(DictTest, move_to_end_moves_an_entry_to_either_end) {
    kx_obj_t od = ordered({1, 2, 3, 4});
    kx_obj_t move = method("move_to_end");
    // Without a third argument the entry goes to the end. Passing False sends it to the front, as
    // the next call does.
    EXPECT_EQ(call(move, {od, small(2)}), KX_OBJ_NONE);
    EXPECT_EQ(text(od), "OrderedDict({1: 10, 3: 30, 4: 40, 2: 20})");
    EXPECT_EQ(call(move, {od, small(4), KX_OBJ_FALSE}), KX_OBJ_NONE);
    EXPECT_EQ(text(od), "OrderedDict({4: 40, 1: 10, 3: 30, 2: 20})");
    // Starting from 4, 1, 3, 2, moving 3 to the front gives 3, 4, 1, 2, and moving 4 to the end
    // gives 3, 1, 2, 4. Both parameters can be given by name, and the key may be given by name
    // alone.
    EXPECT_EQ(call(move, {od, small(3), qstr_obj("last"), KX_OBJ_FALSE}, 1), KX_OBJ_NONE);
    EXPECT_EQ(call(move, {od, qstr_obj("key"), small(4)}, 1), KX_OBJ_NONE);
    EXPECT_EQ(text(od), "OrderedDict({3: 30, 1: 10, 2: 20, 4: 40})");
    EXPECT_EQ(call(move, {od, small(4)}), KX_OBJ_NONE) << "already last";
    EXPECT_EQ(text(od), "OrderedDict({3: 30, 1: 10, 2: 20, 4: 40})");
    EXPECT_EQ(call(move, {od, small(3), KX_OBJ_FALSE}), KX_OBJ_NONE) << "already first";
    EXPECT_EQ(text(od), "OrderedDict({3: 30, 1: 10, 2: 20, 4: 40})");
}

TEST_F(DictTest, move_to_end_rejects_bad_arguments) {
    kx_obj_t od = ordered({1});
    kx_obj_t move = method("move_to_end");
    // This dictionary is empty, so key 1 is missing from it as well. The expected message shows
    // that the type of self is checked before the key is looked up.
    kx_obj_t plain = kx_obj_new_dict(0);
    const struct {
        const char *what;
        std::initializer_list<kx_obj_t> args;
        // Kept beside args because the list alone cannot tell a keyword pair from two positional
        // values. In the "key twice" row the positional 1 already fills key, so the keyword is
        // reported as unexpected.
        size_t n_kw;
        const char *error;
    } cases[] = {
        {"plain dict", {plain, small(1)}, 0, "TypeError: self must be of type OrderedDict, not dict"},
        {"missing key", {od, small(5)}, 0, "KeyError: 5"},
        {"no key", {od}, 0, "TypeError: 'key' argument required"},
        {"three positional",
         {od, small(1), KX_OBJ_TRUE, KX_OBJ_TRUE},
         0,
         "TypeError: extra positional arguments given"},
        {"unknown keyword",
         {od, small(1), qstr_obj("first"), KX_OBJ_TRUE},
         1,
         "TypeError: unexpected keyword argument 'first'"},
        {"key twice",
         {od, small(1), qstr_obj("key"), small(1)},
         1,
         "TypeError: unexpected keyword argument 'key'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(raised_by([&] { call(move, c.args, c.n_kw); })), c.error) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Views and iteration.

std::vector<std::string> iterate(kx_obj_t o) {
    std::vector<std::string> out;
    // The buffer belongs to this frame, so the iterator must not be used after the function
    // returns. That is why items are turned into text here and only strings are handed back.
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(o, &iter_buf);
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        out.push_back(text(item));
    }
    return out;
}

TEST_F(DictTest, views_iterate_print_and_answer_through_their_dictionary) {
    // Four places in args and n_kw = 2 leave no positional argument; the keywords are stored in
    // the order given.
    kx_obj_t od = construct(&kx_type_ordereddict, {qstr_obj("a"), small(1), qstr_obj("b"), small(2)}, 2);
    kx_obj_t keys = call_method("keys", {od});
    kx_obj_t values = call_method("values", {od});
    kx_obj_t items = call_method("items", {od});

    EXPECT_EQ(iterate(od), (std::vector<std::string>{"'a'", "'b'"}));
    EXPECT_EQ(iterate(keys), (std::vector<std::string>{"'a'", "'b'"}));
    EXPECT_EQ(iterate(values), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(iterate(items), (std::vector<std::string>{"('a', 1)", "('b', 2)"}));

    EXPECT_EQ(text(keys), "dict_keys(['a', 'b'])");
    EXPECT_EQ(text(values), "dict_values([1, 2])");
    EXPECT_EQ(text(items), "dict_items([('a', 1), ('b', 2)])");
    EXPECT_EQ(printed(keys, PRINT_STR), "dict_keys(['a', 'b'])");

    EXPECT_EQ(kx_obj_len(keys), small(2));
    EXPECT_EQ(kx_obj_len(items), small(2));
    EXPECT_TRUE(kx_obj_is_true(values));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, qstr_obj("b"), keys), KX_OBJ_TRUE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, small(2), values), KX_OBJ_TRUE) << "found by iterating";
    // Only stability is checked: the same view must hash to the same value twice. A keys view
    // refuses to be hashed, as the next check shows.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, values), kx_unary_op(KX_UNARY_OP_HASH, values));
    EXPECT_EQ(describe(raised_by([&] { kx_unary_op(KX_UNARY_OP_HASH, keys); })),
              "TypeError: unsupported type for __hash__: 'dict_view'");

    // A view follows its dictionary.
    kx_obj_dict_store(od, qstr_obj("c"), small(3));
    // The view was made before "c" was stored, so it must read the dictionary each time it is
    // printed and not keep a copy of the keys.
    EXPECT_EQ(text(keys), "dict_keys(['a', 'b', 'c'])");
    EXPECT_EQ(text(call_method("keys", {kx_obj_new_dict(0)})), "dict_keys([])");
}

TEST_F(DictTest, iteration_survives_the_dictionary_growing_and_shrinking_under_it) {
    kx_obj_t d = kx_obj_new_dict(0);
    for (kx_int_t k = 0; k < 4; ++k) {
        kx_obj_dict_store(d, small(k), small(k));
    }
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(d, &iter_buf);
    size_t steps = 0;
    // The limit of 1000 turns an iteration that never ends into a failed check and not a hung test
    // run. Which keys are visited is not checked, because the table is rebuilt during the loop.
    for (kx_obj_t key; (key = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION && steps < 1000; ++steps) {
        // Steps 0 to 9 add the keys 100 to 109, and step 10 empties the dictionary under the live
        // iterator, which must then stop without touching entries that are gone.
        if (steps < 10) {
            kx_obj_dict_store(d, small(100 + static_cast<kx_int_t>(steps)), key); // forces rehashes
        } else if (steps == 10) {
            call_method("clear", {d});
        }
    }
    EXPECT_LT(steps, 1000u);
    // This also proves that the loop reached step 10. Had it ended earlier, clear() would not have
    // run and at least the four starting keys would remain.
    EXPECT_EQ(kx_obj_dict_len(d), 0u);
}

// ---------------------------------------------------------------------------------------------
// Equality and the | operators.

TEST_F(DictTest, equality_ignores_order_for_dicts_and_respects_it_for_ordered_dicts) {
    auto plain = [](std::initializer_list<kx_int_t> keys) {
        kx_obj_t d = kx_obj_new_dict(0);
        for (kx_int_t k : keys) {
            kx_obj_dict_store(d, small(k), small(k * 10));
        }
        return d;
    };
    // Same key as plain({1}) but with 11 in place of 10, so only the comparison of values can tell
    // the two apart.
    kx_obj_t different_value = plain({1});
    kx_obj_dict_store(different_value, small(1), small(11));
    // Rows that mix a dict with an OrderedDict hold the same entry, {1: 10}, so the type alone
    // makes them unequal, and both operand orders are listed. The "prefix" row guards against
    // stopping at the end of the shorter operand.
    const struct {
        const char *what;
        kx_obj_t a;
        kx_obj_t b;
        bool equal;
    } cases[] = {
        {"same entries", plain({1, 2}), plain({2, 1}), true},
        {"empty", plain({}), plain({}), true},
        {"different value", plain({1}), different_value, false},
        {"extra key", plain({1}), plain({1, 2}), false},
        {"different key", plain({1}), plain({2}), false},
        {"ordered, same order", ordered({1, 3}), ordered({1, 3}), true},
        {"ordered, other order", ordered({1, 3}), ordered({3, 1}), false},
        {"ordered, prefix", ordered({1}), ordered({1, 3}), false},
        {"dict and OrderedDict", plain({1}), ordered({1}), false},
        {"OrderedDict and dict", ordered({1}), plain({1}), false},
        {"dict and int", plain({}), small(0), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kx_obj_equal(c.a, c.b), c.equal) << c.what;
        // The operator must give exactly the opposite answer, and as a real bool object, since the
        // result is compared by handle.
        EXPECT_EQ(kx_binary_op(KX_BINARY_OP_NOT_EQUAL, c.a, c.b), kx_obj_new_bool(!c.equal)) << c.what;
    }
    // A constant dictionary is a dict: compared by contents, not by the order of its table.
    kx_obj_t locals = KX_OBJ_FROM_PTR(KX_OBJ_TYPE_GET_SLOT(&kx_type_dict, locals_dict));
    const kx_map_t *table = kx_obj_dict_get_map(locals);
    kx_obj_t reversed = kx_obj_new_dict(0);
    // Counts down from used - 1 to 0; the test comes before the decrement, so the unsigned index
    // never wraps inside the body. Reading by index relies on the constant table having no empty
    // slots below used.
    for (size_t i = table->used; i-- > 0;) {
        kx_obj_dict_store(reversed, table->table[i].key, table->table[i].value);
    }
    EXPECT_TRUE(kx_obj_equal(locals, reversed));
    // The keys stay the same and only the value of "get" is replaced, so equality has to look past
    // keys and length.
    kx_obj_dict_store(reversed, qstr_obj("get"), small(0));
    EXPECT_FALSE(kx_obj_equal(locals, reversed));
}

TEST_F(DictTest, or_merges_into_a_copy_and_in_place_or_into_the_left_operand) {
    kx_obj_t a = ordered({1, 2});
    kx_obj_t b = ordered({2, 3});
    // Gives the shared key 2 different values, 20 in a and 0 in b, so the result shows that the
    // right operand wins while the key keeps its place from the left one.
    kx_obj_dict_store(b, small(2), small(0));
    kx_obj_t merged = kx_binary_op(KX_BINARY_OP_OR, a, b);
    EXPECT_EQ(text(merged), "OrderedDict({1: 10, 2: 0, 3: 30})");
    EXPECT_EQ(text(a), "OrderedDict({1: 10, 2: 20})");
    // The in-place form must return the left operand's own handle, whereas the plain form above
    // leaves a unchanged.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_INPLACE_OR, a, b), a);
    EXPECT_EQ(text(a), "OrderedDict({1: 10, 2: 0, 3: 30})");
}

// ---------------------------------------------------------------------------------------------
// Printing.

TEST_F(DictTest, prints_entries_in_iteration_order_and_names_non_dict_types) {
    kx_obj_t d = kx_obj_new_dict(0);
    kx_obj_dict_store(d, small(2), heap_str("two"));
    kx_obj_dict_store(d, small(1), qstr_obj("one"));
    // Slot order of a 2-slot table: 2 % 2 = 0 comes before 1.
    EXPECT_EQ(text(d), "{2: 'two', 1: 'one'}");
    EXPECT_EQ(printed(d, PRINT_STR), "{2: 'two', 1: 'one'}") << "entries are always in repr form";
    kx_obj_t nested = kx_obj_new_dict(0);
    // Nesting shows that a dictionary used as a value is printed by the same rules, slot order
    // included.
    kx_obj_dict_store(nested, qstr_obj("d"), d);
    EXPECT_EQ(text(nested), "{'d': {2: 'two', 1: 'one'}}");
}

TEST_F(DictTest, json_printing_uses_the_sink_separators_and_quotes_non_string_keys) {
    kx_obj_t od = construct(&kx_type_ordereddict, {});
    kx_obj_dict_store(od, qstr_obj("a"), small(1));
    kx_obj_dict_store(od, small(2), heap_str("x"));
    kx_obj_dict_store(od, heap_str("s"), KX_OBJ_NONE);
    obj_test::string_print out;
    // The separators sit next to a copy of the sink. The printer receives only &ext.base and
    // reaches the separators through it, so JSON printing here needs this extended structure.
    kx_print_ext_t ext{*out.sink(), ",", ":"};
    kx_obj_print_helper(&ext.base, od, PRINT_JSON);
    // Key 2 is an integer, but JSON allows only strings as names, so it appears as "2". None
    // becomes null, and no blanks follow the separators.
    EXPECT_EQ(out.text, "{\"a\":1,\"2\":\"x\",\"s\":null}") << "no OrderedDict( prefix in JSON";
}

// ---------------------------------------------------------------------------------------------
// Constant dictionaries and the interpreter state.

TEST_F(DictTest, constant_dictionary_is_readable_and_refuses_every_change) {
    kx_obj_t locals = KX_OBJ_FROM_PTR(KX_OBJ_TYPE_GET_SLOT(&kx_type_dict, locals_dict));
    EXPECT_TRUE(kx_obj_is_exact_type(locals, &kx_type_dict));
    // The number of names in the method table. Adding or removing a method changes it here, in the
    // check after the loop, and in the 17 expected for the extended copy.
    EXPECT_EQ(kx_obj_dict_len(locals), 16u);
    EXPECT_EQ(kx_obj_dict_get(locals, qstr_obj("get")), method("get"));
    EXPECT_EQ(call_method("get", {locals, qstr_obj("nothing"), small(1)}), small(1));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, heap_str("keys"), locals), KX_OBJ_TRUE);
    // Fixes "clear" as the first entry of the table, because keys are produced in table order.
    EXPECT_EQ(iterate(call_method("keys", {locals})).front(), "'clear'");

    // The lambdas capture nothing, so they convert to plain function pointers; the dictionary to
    // change is passed in as the argument.
    const struct {
        const char *what;
        void (*change)(kx_obj_t);
    } changes[] = {
        {"store", [](kx_obj_t d) { kx_obj_subscr(d, qstr_obj("get"), small(1)); }},
        {"delete", [](kx_obj_t d) { kx_obj_subscr(d, qstr_obj("get"), KX_OBJ_NULL); }},
        {"pop",
         [](kx_obj_t d) {
             call_method("pop", {d, qstr_obj("get"), small(0)});
         }},
        {"popitem", [](kx_obj_t d) { call_method("popitem", {d}); }},
        {"setdefault",
         [](kx_obj_t d) {
             call_method("setdefault", {d, qstr_obj("new")});
         }},
        {"update", [](kx_obj_t d) { call_method("update", {d}); }},
        {"clear", [](kx_obj_t d) { call_method("clear", {d}); }},
        {"in-place or", [](kx_obj_t d) { kx_binary_op(KX_BINARY_OP_INPLACE_OR, d, kx_obj_new_dict(0)); }},
    };
    for (const auto &c : changes) {
        // The refusal carries no message, hence the empty parentheses. Even update() without a
        // source and an in-place or with an empty dictionary are refused, although neither would
        // alter an entry.
        EXPECT_EQ(printed(raised_by([&] { c.change(locals); }), PRINT_REPR), "TypeError()") << c.what;
    }
    EXPECT_EQ(kx_obj_dict_len(locals), 16u);

    // A copy is an ordinary dictionary.
    kx_obj_t copy = kx_obj_dict_copy(locals);
    // The copy must drop the fixed flag, or the store on the next line would be refused like the
    // changes above.
    EXPECT_FALSE(kx_obj_dict_get_map(copy)->is_fixed);
    kx_obj_dict_store(copy, qstr_obj("extra"), small(1));
    EXPECT_EQ(kx_obj_dict_len(copy), 17u);
}

TEST_F(DictTest, dictionary_types_are_recognised) {
    EXPECT_TRUE(kx_obj_is_dict_or_ordereddict(kx_obj_new_dict(0)));
    EXPECT_TRUE(kx_obj_is_dict_or_ordereddict(ordered({})));
    // A view reads from a dictionary but is not one, and the null handle below must be answered
    // with false and not dereferenced.
    EXPECT_FALSE(kx_obj_is_dict_or_ordereddict(call_method("keys", {kx_obj_new_dict(0)})));
    EXPECT_FALSE(kx_obj_is_dict_or_ordereddict(small(1)));
    EXPECT_FALSE(kx_obj_is_dict_or_ordereddict(KX_OBJ_NULL));
    EXPECT_EQ(describe(raised_by([&] { call_method("keys", {small(1)}); })),
              "TypeError: self must be of type dict, not int");
}

TEST_F(DictTest, interpreter_set_up_makes_the_module_table_and_main_globals) {
    kx_init();
    kx_obj_dict_t *modules = &KX_STATE_VM(kx_loaded_modules_dict);
    kx_obj_dict_t *main_globals = &KX_STATE_VM(dict_main);
    EXPECT_EQ(modules->map.alloc, 3u);
    // Room for three modules is reserved, but none is loaded yet.
    EXPECT_EQ(modules->map.used, 0u);
    EXPECT_EQ(text(KX_OBJ_FROM_PTR(main_globals)), "{'__name__': '__main__'}");
    // Globals and locals are the same dictionary at the top level, so a name assigned there is
    // also a global name.
    EXPECT_EQ(KX_STATE_THREAD(dict_globals), main_globals);
    EXPECT_EQ(KX_STATE_THREAD(dict_locals), main_globals);
}

} // namespace
