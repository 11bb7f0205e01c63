// Attribute and method lookup through the runtime: the attr slot and its fall-through to the
// locals dictionary, member conversion (binding, static and class methods, checked functions,
// properties), the lookup errors, attribute stores and deletes, and protocol records.
#include <gtest/gtest.h>

#include <string>

#include "py/builtin.h"
#include "py/objtype.h"
#include "runtime_test_support.h"

namespace {

using namespace runtime_test;

// Drives attribute loads, method lookups, member conversion and stores against small probe types
// whose answers are known in advance. Three of these types share one locals dictionary and differ
// in their attr slot and flags, so a different result comes from the type and not from the member.
// A method lookup fills a pair: dest[0] takes the member, dest[1] the self to pass with it, and
// null in dest[1] means that nothing is bound. The accessors and the attr slot note what they
// received in namespace globals, which a test reads right after its store. Errors are caught by
// raised_by and compared as text.
class RuntimeAttr : public Runtime {};

// ---------------------------------------------------------------------------------------------
// Probe types.

kx_obj_t return_self(kx_obj_t self) {
    return self;
}
KX_DEFINE_CONST_FUN_OBJ_1(return_self_obj, return_self);
KX_DEFINE_CONST_STATICMETHOD_OBJ(static_obj, &return_self_obj);
// Both wrappers hold the same function object as the plain method, so the tests can tell the kinds
// apart by what ends up in dest[1] alone.
KX_DEFINE_CONST_CLASSMETHOD_OBJ(class_obj, &return_self_obj);

// What the accessor functions of the properties below last received.
kx_obj_t last_set_self = KX_OBJ_NULL;
kx_obj_t last_set_value = KX_OBJ_NULL;
kx_obj_t last_deleted = KX_OBJ_NULL;

// Ignores self and gives a fixed 42, so a 42 from loading `key` shows that the getter ran and the
// property object was not handed back.
kx_obj_t getter(kx_obj_t self) {
    return small(42);
}
kx_obj_t setter(kx_obj_t self, kx_obj_t value) {
    last_set_self = self;
    last_set_value = value;
    return KX_OBJ_NONE;
}
kx_obj_t deleter(kx_obj_t self) {
    last_deleted = self;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(getter_obj, getter);
KX_DEFINE_CONST_FUN_OBJ_2(setter_obj, setter);
KX_DEFINE_CONST_FUN_OBJ_1(deleter_obj, deleter);

// The three accessors stand in the order get, set, delete. The two properties after this one put
// None in a position to leave that accessor out.
const kx_obj_property_t full_property = {
    {&kx_type_property},
    {KX_OBJ_FROM_PTR(&getter_obj), KX_OBJ_FROM_PTR(&setter_obj), KX_OBJ_FROM_PTR(&deleter_obj)}};
// With None for both setter and deleter, a store and a delete of `start` end in the same "can't
// set attribute" error.
const kx_obj_property_t read_only_property = {{&kx_type_property},
                                              {KX_OBJ_FROM_PTR(&getter_obj), KX_OBJ_NONE, KX_OBJ_NONE}};
const kx_obj_property_t write_only_property = {
    {&kx_type_property}, {KX_OBJ_NONE, KX_OBJ_FROM_PTR(&setter_obj), KX_OBJ_FROM_PTR(&deleter_obj)}};

// One locals dictionary for every probe: a method, a static and a class method, a constant and
// three properties.
const kx_rom_map_elem_t probe_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_append), KX_ROM_PTR(&return_self_obj)},
    {KX_ROM_QSTR(KX_QSTR_copy), KX_ROM_PTR(&static_obj)},
    {KX_ROM_QSTR(KX_QSTR_clear), KX_ROM_PTR(&class_obj)},
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_INT(7)},
    {KX_ROM_QSTR(KX_QSTR_key), KX_ROM_PTR(&full_property)},
    {KX_ROM_QSTR(KX_QSTR_start), KX_ROM_PTR(&read_only_property)},
    {KX_ROM_QSTR(KX_QSTR_stop), KX_ROM_PTR(&write_only_property)},
};
KX_DEFINE_CONST_DICT(probe_locals, probe_locals_table);

// With an attr slot: `value` is its own attribute (load 42, store and delete accepted), `end`
// is refused outright, `send` raises ValueError, `throw` raises AttributeError; every other name
// falls through to the locals dictionary.
kx_obj_t stored_value = KX_OBJ_NULL;
// dest[0] tells the operation: null asks for a load, anything else announces a store or delete
// with the new value in dest[1]. A load answers by writing dest[0]. A store answers by clearing
// it, so the same variable carries the request in and the verdict out.
void slot_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (attr == KX_QSTR_value) {
        if (dest[0] == KX_OBJ_NULL) {
            dest[0] = small(42);
        } else {
            // A delete arrives with null in dest[1], so stored_value goes from small(3) to null
            // when the test stores and then deletes.
            stored_value = dest[1];
            // Null here reports that the store was accepted. For `end` dest[0] is left as it came,
            // and kx_store_attr turns that into "can't set attribute 'end'".
            dest[0] = KX_OBJ_NULL;
        }
    } else if (attr == KX_QSTR_send) {
        kx_raise_ValueError(KX_ERROR_TEXT("negative shift count"));
    } else if (attr == KX_QSTR_throw) {
        kx_raise_AttributeError(KX_ERROR_TEXT("unreadable attribute"));
    } else if (attr != KX_QSTR_end && dest[0] == KX_OBJ_NULL) {
        // The sentinel in dest[1] asks the runtime to go on to the locals dictionary. It is set
        // for loads alone; without it an untouched pair means that the attribute does not exist,
        // which is how `end` is refused.
        dest[1] = KX_OBJ_SENTINEL;
    }
}
KX_DEFINE_CONST_OBJ_TYPE(slot_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, attr, slot_attr, locals_dict,
                         &probe_locals);
// Without an attr slot, honouring properties on load or not.
KX_DEFINE_CONST_OBJ_TYPE(accessor_type, KX_QSTR_kestrix, KX_TYPE_FLAG_SPECIAL_ACCESSORS, locals_dict,
                         &probe_locals);
// Same dictionary as accessor_type but without the flag: loading `key` reports a missing attribute
// here, while storing to `key` still reaches the setter.
KX_DEFINE_CONST_OBJ_TYPE(plain_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, locals_dict, &probe_locals);
// Stands for a class made at run time, as the `type` argument of member conversion.
KX_DEFINE_CONST_OBJ_TYPE(user_class_type, KX_QSTR_kestrix, KX_TYPE_FLAG_USER_CLASS);

// Allocates a bare object header. That is enough because the types used with it here keep no state
// per instance.
kx_obj_t new_of(const kx_obj_type_t *type) {
    return KX_OBJ_FROM_PTR(kx_obj_malloc(kx_obj_base_t, type));
}

kx_obj_t counter_iternext(kx_obj_t self) {
    return small(5);
}
// Has no locals dictionary, so a `__next__` found on it can't be an ordinary member and has to
// come from the runtime itself.
KX_DEFINE_CONST_OBJ_TYPE(iterator_type, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         counter_iternext);

struct lookup_t {
    // If the pair started as null, a lookup that wrote nothing would look the same as one that
    // found nothing. The sentinel makes the two differ.
    kx_obj_t dest[2] = {KX_OBJ_SENTINEL, KX_OBJ_SENTINEL}; // lookups must clear both
};

// ---------------------------------------------------------------------------------------------
// Lookup.

TEST_F(RuntimeAttr, class_is_the_type_of_anything) {
    EXPECT_EQ(kx_load_attr(small(1), KX_QSTR___class__), KX_OBJ_FROM_PTR(&kx_type_int));
    EXPECT_EQ(kx_load_attr(new_of(&slot_type), KX_QSTR___class__), KX_OBJ_FROM_PTR(&slot_type));
    // A class is an object too, and its own class is `type`.
    EXPECT_EQ(kx_load_attr(KX_OBJ_FROM_PTR(&kx_type_int), KX_QSTR___class__), KX_OBJ_FROM_PTR(&kx_type_type));
}

TEST_F(RuntimeAttr, next_of_a_native_iterator_is_the_builtin_next_bound_to_it) {
    kx_obj_t it = new_of(&iterator_type);
    lookup_t l;
    kx_load_method(it, KX_QSTR___next__, l.dest);
    EXPECT_EQ(l.dest[0], KX_OBJ_FROM_PTR(&kx_builtin_next_obj));
    EXPECT_EQ(l.dest[1], it);
    // kx_load_attr has to return one object, so the function and the iterator come back joined.
    // Calling that with no arguments runs counter_iternext on `it` and gives 5.
    EXPECT_EQ(kx_call_function_0(kx_load_attr(it, KX_QSTR___next__)), small(5));
    // A tuple can be iterated but is not an iterator, so it gets no `__next__` from the runtime.
    EXPECT_EQ(describe(raised_by([] { kx_load_attr(tuple_of({}), KX_QSTR___next__); })),
              "AttributeError: 'tuple' object has no attribute '__next__'");
}

TEST_F(RuntimeAttr, attr_slot_answers_first_and_can_pass_to_the_locals) {
    kx_obj_t obj = new_of(&slot_type);
    EXPECT_EQ(kx_load_attr(obj, KX_QSTR_value), small(42));
    lookup_t l;
    // slot_attr doesn't know `append`, sets the sentinel, and the lookup goes on to probe_locals.
    kx_load_method_maybe(obj, KX_QSTR_append, l.dest);
    EXPECT_EQ(l.dest[0], KX_OBJ_FROM_PTR(&return_self_obj));
    EXPECT_EQ(l.dest[1], obj) << "a native method binds to the instance";
    // The pair still holds the function and obj from the lookup before, so the nulls expected
    // below also prove that old results are cleared.
    kx_load_method_maybe(obj, KX_QSTR_end, l.dest);
    EXPECT_EQ(l.dest[0], KX_OBJ_NULL) << "refused by the slot, never looked up in the locals";
    EXPECT_EQ(l.dest[1], KX_OBJ_NULL);
}

TEST_F(RuntimeAttr, loaded_method_is_a_bound_method_that_passes_self) {
    kx_obj_t obj = new_of(&plain_type);
    kx_obj_t meth = kx_load_attr(obj, KX_QSTR_append);
    EXPECT_TRUE(kx_obj_is_exact_type(meth, &kx_type_bound_meth));
    // No argument is given, yet return_self gets one: the bound method supplies obj, and the
    // function hands it back.
    EXPECT_EQ(kx_call_function_0(meth), obj);
    EXPECT_TRUE(kx_obj_equal(meth, kx_load_attr(obj, KX_QSTR_append)))
        << "two fetches of one method are equal";
    EXPECT_EQ(kx_load_attr(obj, KX_QSTR_count), small(7)) << "a plain value is returned as it is";
}

TEST_F(RuntimeAttr, static_and_class_methods_bind_as_their_kind_says) {
    kx_obj_t obj = new_of(&plain_type);
    lookup_t l;
    kx_load_method(obj, KX_QSTR_copy, l.dest);
    // The static wrapper is taken off during lookup, and what remains is the inner function with
    // no self.
    EXPECT_EQ(l.dest[0], KX_OBJ_FROM_PTR(&return_self_obj));
    EXPECT_EQ(l.dest[1], KX_OBJ_NULL);
    kx_load_method(obj, KX_QSTR_clear, l.dest);
    EXPECT_EQ(l.dest[1], KX_OBJ_FROM_PTR(&plain_type)) << "through an instance: its type";

    // From here the conversion is called directly, so the test does the caller's part and clears
    // the pair before each call.
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_convert_member_lookup(KX_OBJ_NULL, &plain_type, KX_OBJ_FROM_PTR(&class_obj), dest);
    EXPECT_EQ(dest[1], KX_OBJ_FROM_PTR(&plain_type)) << "on the class: that class";
    dest[0] = dest[1] = KX_OBJ_NULL;
    // self and type are two different classes on purpose. Were they the same, the result couldn't
    // show which of them was bound.
    kx_convert_member_lookup(KX_OBJ_FROM_PTR(&accessor_type), &plain_type, KX_OBJ_FROM_PTR(&class_obj), dest);
    EXPECT_EQ(dest[1], KX_OBJ_FROM_PTR(&accessor_type)) << "self that is a class binds itself";
}

// A native function should not run on a self of a foreign type. Found through an instance it is
// bound to that instance; fetched from the native type it is wrapped in a checked function,
// because the caller will supply self. Members of `object` and of run-time classes come back as
// they are, neither wrapped nor bound.
TEST_F(RuntimeAttr, native_function_conversion_depends_on_where_it_was_found) {
    const kx_obj_t native = KX_OBJ_FROM_PTR(&return_self_obj);
    const struct {
        const char *what;
        kx_obj_t self;
        const kx_obj_type_t *type;
        bool checked;
        bool bound;
    } cases[] = {
        {"instance of a native type", small(1), &plain_type, false, true},
        {"on the native type itself", KX_OBJ_NULL, &plain_type, true, false},
        {"on object", KX_OBJ_NULL, &kx_type_object, false, false},
        {"in a run-time class, through an instance", small(1), &user_class_type, false, false},
        {"in a run-time class, on the class", KX_OBJ_NULL, &user_class_type, false, false},
    };
    for (const auto &c : cases) {
        kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
        kx_convert_member_lookup(c.self, c.type, native, dest);
        EXPECT_EQ(kx_obj_is_exact_type(dest[0], &kx_type_checked_fun), c.checked) << c.what;
        if (!c.checked) {
            EXPECT_EQ(dest[0], native) << c.what;
        }
        // The fourth case passes small(1) as self and still expects null: a native function stored
        // in a run-time class acts as a plain value.
        EXPECT_EQ(dest[1], c.bound ? c.self : KX_OBJ_NULL) << c.what;
    }
    // A binding member that is not a native function binds even in a run-time class.
    kx_obj_t checked = kx_obj_new_checked_fun(&plain_type, native);
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_convert_member_lookup(small(1), &user_class_type, checked, dest);
    // The checked function comes back as the same object, not wrapped a second time.
    EXPECT_EQ(dest[0], checked);
    EXPECT_EQ(dest[1], small(1));
}

TEST_F(RuntimeAttr, method_fetched_from_its_type_checks_self) {
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_convert_member_lookup(KX_OBJ_NULL, &plain_type, KX_OBJ_FROM_PTR(&return_self_obj), dest);
    kx_obj_t obj = new_of(&plain_type);
    // Nothing was bound, so self is the first ordinary argument of the call.
    EXPECT_EQ(kx_call_function_1(dest[0], obj), obj);
    // return_self would accept an int without complaint, so this error can only come from the
    // checking wrapper around it.
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_1(dest[0], small(1)); })),
              "TypeError: self must be of type kestrix, not int");
}

TEST_F(RuntimeAttr, properties_run_only_where_the_type_asks_for_them) {
    EXPECT_EQ(kx_load_attr(new_of(&accessor_type), KX_QSTR_key), small(42));
    // The property is in the dictionary of plain_type as well, but it is reported as missing
    // instead of being returned raw.
    EXPECT_EQ(describe(raised_by([] { kx_load_attr(new_of(&plain_type), KX_QSTR_key); })),
              "AttributeError: 'kestrix' object has no attribute 'key'");
    // The property is found, but its getter is None, which gives a message of its own instead of
    // "has no attribute".
    EXPECT_EQ(describe(raised_by([] { kx_load_attr(new_of(&accessor_type), KX_QSTR_stop); })),
              "AttributeError: unreadable attribute");

    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_convert_member_lookup(KX_OBJ_NULL, &accessor_type, KX_OBJ_FROM_PTR(&full_property), dest);
    EXPECT_EQ(dest[0], KX_OBJ_FROM_PTR(&full_property)) << "on the class the property itself";
    // Both conversions expect the same object, so without this reset the second check could pass
    // on the result of the first.
    dest[0] = KX_OBJ_NULL;
    kx_convert_member_lookup(small(1), &user_class_type, KX_OBJ_FROM_PTR(&full_property), dest);
    EXPECT_EQ(dest[0], KX_OBJ_FROM_PTR(&full_property)) << "run-time classes run their own properties";
}

TEST_F(RuntimeAttr, missing_attribute_names_the_object_or_the_type) {
    EXPECT_EQ(describe(raised_by([] { kx_load_attr(small(1), KX_QSTR_key); })),
              "AttributeError: 'int' object has no attribute 'key'");
    EXPECT_EQ(describe(raised_by([] { kx_load_attr(KX_OBJ_FROM_PTR(&kx_type_int), KX_QSTR_key); })),
              "AttributeError: type object 'int' has no attribute 'key'");
    lookup_t l;
    // The maybe variant reports a missing name through two nulls and leaves it to the caller to
    // raise.
    kx_load_method_maybe(small(1), KX_QSTR_key, l.dest);
    EXPECT_EQ(l.dest[0], KX_OBJ_NULL);
    EXPECT_EQ(l.dest[1], KX_OBJ_NULL);
}

TEST_F(RuntimeAttr, protected_lookup_swallows_attribute_errors_or_everything) {
    kx_obj_t obj = new_of(&slot_type);
    lookup_t l;
    // raised_by gives null when nothing was raised. The last argument picks what is caught: false
    // stops AttributeError alone, true stops the ValueError from `send` as well.
    EXPECT_EQ(raised_by([&] { kx_load_method_protected(obj, KX_QSTR_throw, l.dest, false); }), KX_OBJ_NULL);
    EXPECT_EQ(l.dest[0], KX_OBJ_NULL);
    EXPECT_EQ(describe(raised_by([&] { kx_load_method_protected(obj, KX_QSTR_send, l.dest, false); })),
              "ValueError: negative shift count");
    EXPECT_EQ(raised_by([&] { kx_load_method_protected(obj, KX_QSTR_send, l.dest, true); }), KX_OBJ_NULL);
    kx_load_method_protected(obj, KX_QSTR_value, l.dest, false);
    EXPECT_EQ(l.dest[0], small(42));
}

// ---------------------------------------------------------------------------------------------
// Stores and deletes.

TEST_F(RuntimeAttr, store_and_delete_go_through_the_attr_slot) {
    kx_obj_t obj = new_of(&slot_type);
    kx_store_attr(obj, KX_QSTR_value, small(3));
    EXPECT_EQ(stored_value, small(3));
    // Deleting is a store of null; there is no separate entry point for it.
    kx_store_attr(obj, KX_QSTR_value, KX_OBJ_NULL);
    EXPECT_EQ(stored_value, KX_OBJ_NULL);
    EXPECT_EQ(describe(raised_by([&] { kx_store_attr(obj, KX_QSTR_end, small(1)); })),
              "AttributeError: can't set attribute 'end'");
}

TEST_F(RuntimeAttr, store_and_delete_reach_a_native_property) {
    kx_obj_t obj = new_of(&plain_type);
    // plain_type lacks the special accessors flag, and the setter runs all the same: the flag
    // governs loads, not stores.
    kx_store_attr(obj, KX_QSTR_key, small(8));
    EXPECT_EQ(last_set_self, obj);
    EXPECT_EQ(last_set_value, small(8));
    // A null value selects the deleter, which takes self alone, so last_set_value keeps the 8 from
    // the store above.
    kx_store_attr(obj, KX_QSTR_key, KX_OBJ_NULL);
    EXPECT_EQ(last_deleted, obj);

    const struct {
        qstr attr;
        kx_obj_t value;
        const char *message;
    } failures[] = {
        {KX_QSTR_start, small(1), "AttributeError: can't set attribute 'start'"},    // setter None
        {KX_QSTR_start, KX_OBJ_NULL, "AttributeError: can't set attribute 'start'"}, // deleter None
        {KX_QSTR_count, small(1), "AttributeError: can't set attribute 'count'"},    // not a property
        {KX_QSTR_value, small(1), "AttributeError: can't set attribute 'value'"},    // not there
    };
    for (const auto &f : failures) {
        EXPECT_EQ(describe(raised_by([&] { kx_store_attr(obj, f.attr, f.value); })), f.message);
    }
    // The receiver is an int, whose type has no property `key` to store through.
    EXPECT_EQ(describe(raised_by([] { kx_store_attr(small(1), KX_QSTR_key, small(2)); })),
              "AttributeError: can't set attribute 'key'");
}

// ---------------------------------------------------------------------------------------------
// Protocols.

struct probe_protocol_t {
    // The type keeps just a pointer to this record and the runtime doesn't know its layout, so the
    // name must stay first, where the lookup reads it.
    uint16_t name;
    int marker;
};
const probe_protocol_t probe_protocol = {KX_QSTR_iterator, 5};
KX_DEFINE_CONST_OBJ_TYPE(protocol_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, protocol, &probe_protocol);

TEST_F(RuntimeAttr, protocol_record_is_found_by_its_name) {
    kx_obj_t obj = new_of(&protocol_type);
    EXPECT_EQ(kx_proto_get(KX_QSTR_iterator, obj), &probe_protocol);
    // A type offers one record, and it counts only if its name matches the one asked for. A wrong
    // name and a type with no record both give null.
    EXPECT_EQ(kx_proto_get(KX_QSTR_key, obj), nullptr);
    EXPECT_EQ(kx_proto_get(KX_QSTR_iterator, small(1)), nullptr);
    EXPECT_EQ(kx_proto_get_or_throw(KX_QSTR_iterator, obj), &probe_protocol);
    EXPECT_EQ(describe(raised_by([] { kx_proto_get_or_throw(KX_QSTR_iterator, small(1)); })),
              "TypeError: 'int' object does not support 'iterator'");
}

} // namespace
