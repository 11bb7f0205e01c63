// Classes made at run time, driven through the native API: class creation and its errors, the
// method-resolution walk, instance attributes with accessors, native bases and their
// sub-objects, super, isinstance/issubclass and __build_class__.
//
// Methods are native functions of a test type that binds like a Python function (py_fun below);
// the language-level behaviour is also covered by the programs in tests/py/classes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "py/builtin.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/state.h"
#include "runtime_test_support.h"

namespace {

using namespace runtime_test;

// Builds Python-level classes through the native API and checks what loads, stores, calls and
// operators on them give. Tests make a class by calling type with a name, a tuple of bases and a
// dictionary, usually through new_class, then call it for an instance and work on that with the
// kx_ functions. Methods are C++ functions wrapped in a small object type that binds like a def
// function. As these can't capture test variables, they report through namespace-level lists and
// counters, which a test resets before relying on them. Expected failures run inside raised_by,
// and describe turns the exception into text to compare.
class Class : public Runtime {};

// ---------------------------------------------------------------------------------------------
// Test helpers.

// A function that binds to the instance when found in a class, as a `def` method does.
struct py_fun_t {
    // Stays the first member, because the object functions reach the type through the start of the
    // struct.
    kx_obj_base_t base;
    kx_fun_var_t fun;
};
// Passes on just the positional count, so a test function has no way to see keyword arguments. For
// a bound method args[0] is the object it was bound to.
kx_obj_t py_fun_call(kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    return KX_OBJ_TO_PTR<py_fun_t>(self)->fun(n_args, args);
}
// KX_TYPE_FLAG_METHOD_BINDS is what makes a load through an instance return a bound method.
// Without it first_arg would be called with no arguments and have no args[0] to return.
KX_DEFINE_CONST_OBJ_TYPE(py_fun_type, KX_QSTR_function, KX_TYPE_FLAG_METHOD_BINDS, call, py_fun_call);

// Defines name_impl from the body and then a constant function object called name that points at
// it. The expansion ends without a semicolon, so the use supplies one. A comma in the body must
// stand inside parentheses, since braces don't protect it from the preprocessor and the body would
// split into further macro arguments.
#define PY_FUN(name, body)                                                                                   \
    kx_obj_t name##_impl(size_t n_args, const kx_obj_t *args)                                                \
        body const py_fun_t name = {{&py_fun_type}, name##_impl}
// The result points at f itself, so f must outlive each class that holds it. The PY_FUN objects
// have static storage and meet that.
kx_obj_t fun(const py_fun_t &f) {
    return KX_OBJ_FROM_PTR(&f);
}

kx_obj_t name_obj(const char *s) {
    return qstr_obj(s);
}
qstr name_q(const char *s) {
    return qstr_from_str(s);
}

using members_t = std::vector<std::pair<const char *, kx_obj_t>>;

// Goes through the same three-argument type call as a class statement would, so base checks,
// accessor handling and __set_name__ calls all happen here. With no bases given the class ends up
// deriving from object.
kx_obj_t new_class(const char *name, std::vector<kx_obj_t> bases, const members_t &members = {}) {
    kx_obj_t dict = kx_obj_new_dict(0);
    for (const auto &[key, value] : members) {
        kx_obj_dict_store(dict, name_obj(key), value);
    }
    const kx_obj_t args[3] = {name_obj(name), tuple_of(bases), dict};
    return kx_call_function_n_kw(KX_OBJ_FROM_PTR(&kx_type_type), 3, 0, args);
}

kx_obj_t call0(kx_obj_t f) {
    return kx_call_function_0(f);
}
// Uses the full attribute lookup: a function found through an instance comes back bound, accessors
// run, and a name that isn't found raises AttributeError.
kx_obj_t attr(kx_obj_t o, const char *name) {
    return kx_load_attr(o, name_q(name));
}
// Passing KX_OBJ_NULL as the value to kx_store_attr means delete, so the tests spell deletions as
// direct calls to it rather than through this helper.
void set_attr(kx_obj_t o, const char *name, kx_obj_t value) {
    kx_store_attr(o, name_q(name), value);
}
kx_obj_t type_obj(const kx_obj_type_t &t) {
    return KX_OBJ_FROM_PTR(&t);
}
const kx_obj_type_t *as_type(kx_obj_t o) {
    return KX_OBJ_TO_PTR<kx_obj_type_t>(o);
}

// Method bodies used by several tests.
PY_FUN(returns_none, { return KX_OBJ_NONE; });
// Called without arguments as a bound method, it returns whatever it was bound to, which lets a
// test see whether that was the instance or the class.
PY_FUN(first_arg, { return args[0]; });
// Reads no arguments, so it works equally as a plain method, a static method or a __len__.
PY_FUN(returns_seven, { return small(7); });
PY_FUN(returns_not_implemented, { return KX_OBJ_NOTIMPLEMENTED; });

// ---------------------------------------------------------------------------------------------
// A native type that classes derive from: it records its construction and answers len,
// addition, subscription, an attribute of its own and a method that reports what it received.
struct probe_t {
    // First for the same reason as in py_fun_t; probe_make_new sets its type to probe_type.
    kx_obj_base_t base;
    kx_int_t value;
};
// Declared ahead because the slot functions below take its address, while its definition in turn
// needs those functions. The extern is needed as a const object can't be declared without an
// initializer otherwise.
extern const kx_obj_type_t probe_type;
// Counts native objects made, so a test can tell an object made once from one made by __init__ and
// then again by instance creation. Tests set it to 0 before the creation they measure.
int probe_constructions = 0;

// The type argument is ignored and the object is always an exact probe_type, also when a derived
// class is being instantiated. That is why the native sub-object passes kx_obj_is_exact_type in
// the tests below. With no arguments the value is 0.
kx_obj_t probe_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    ++probe_constructions;
    auto *p = kx_obj_malloc(probe_t, &probe_type);
    p->value = n_args > 0 ? kx_obj_get_int(args[0]) : 0;
    return KX_OBJ_FROM_PTR(p);
}
// Does no type check: o must be the native probe object, not an instance of a class derived from
// it.
kx_int_t probe_value(kx_obj_t o) {
    return KX_OBJ_TO_PTR<probe_t>(o)->value;
}
// Answers len with the value itself; KX_OBJ_NULL says the operation isn't supported.
kx_obj_t probe_unary_op(kx_unary_op_t op, kx_obj_t self) {
    return op == KX_UNARY_OP_LEN ? small(probe_value(self)) : KX_OBJ_NULL;
}
// The probe is lhs in each case, also for the reflected operation. A right operand that isn't a
// small int is declined with KX_OBJ_NULL.
kx_obj_t probe_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    if (!kx_obj_is_small_int(rhs)) {
        return KX_OBJ_NULL;
    }
    // Handled apart from the others because it changes the object and returns that same native
    // object rather than a new number. A derived instance must then still get itself back as the
    // result, which operations_reach_the_native_object checks.
    if (op == KX_BINARY_OP_INPLACE_ADD) {
        KX_OBJ_TO_PTR<probe_t>(lhs)->value += KX_OBJ_SMALL_INT_VALUE(rhs);
        return lhs;
    }
    const kx_int_t r = KX_OBJ_SMALL_INT_VALUE(rhs);
    switch (op) {
    case KX_BINARY_OP_ADD:
        return small(probe_value(lhs) + r);
    case KX_BINARY_OP_SUBTRACT:
        return small(probe_value(lhs) - r);
    // Here rhs is the operand written on the left. For 1 - obj with a value of 5, r is 1 and the
    // result is 1 - 5 = -4; swapping the two would give 4.
    case KX_BINARY_OP_REVERSE_SUBTRACT:
        return small(r - probe_value(lhs));
    default:
        break;
    }
    return KX_OBJ_NULL;
}
// KX_OBJ_SENTINEL as the value marks a load; stores and deletes are declined. Multiplying by 100
// keeps both inputs visible in the answer: value 5 and index 7 give 507.
kx_obj_t probe_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    return value == KX_OBJ_SENTINEL ? small(probe_value(self) * 100 + KX_OBJ_SMALL_INT_VALUE(index))
                                    : KX_OBJ_NULL;
}
// A null dest[0] means a load. Only count is served, offset by 1000 so that the answer can't be
// mistaken for the plain value. For other names and for stores the sentinel in dest[1] reports
// that this slot didn't handle the request, which leaves the value method to be found in the
// locals dictionary.
void probe_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (attr == KX_QSTR_count && dest[0] == KX_OBJ_NULL) {
        dest[0] = small(probe_value(self) + 1000);
    } else {
        dest[1] = KX_OBJ_SENTINEL;
    }
}
// Exposes the value's own storage, not a copy, so a test can compare addresses to see which object
// supplied the buffer. Returning 0 reports success.
int probe_get_buffer(kx_obj_t self, kx_buffer_info_t *bufinfo, unsigned flags) {
    bufinfo->buf = &KX_OBJ_TO_PTR<probe_t>(self)->value;
    bufinfo->len = sizeof(kx_int_t);
    bufinfo->typecode = 'B';
    return 0;
}
// value(self): the native value, or -1 when self is not a probe object.
kx_obj_t probe_get(kx_obj_t self) {
    // The exact-type check makes a wrong receiver visible: if a lookup bound the derived instance
    // instead of its native sub-object, the result would be -1.
    return small(kx_obj_is_exact_type(self, &probe_type) ? probe_value(self) : -1);
}
KX_DEFINE_CONST_FUN_OBJ_1(probe_get_obj, probe_get);
const kx_rom_map_elem_t probe_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_value), KX_ROM_PTR(&probe_get_obj)},
};
KX_DEFINE_CONST_DICT(probe_locals, probe_locals_table);
// Each slot filled here gives a derived class one more route to its native object, and
// operations_reach_the_native_object goes through them in turn.
KX_DEFINE_CONST_OBJ_TYPE(probe_type, KX_QSTR_value, KX_TYPE_FLAG_NONE, make_new, probe_make_new, unary_op,
                         probe_unary_op, binary_op, probe_binary_op, subscr, probe_subscr, attr, probe_attr,
                         buffer, probe_get_buffer, locals_dict, &probe_locals);

// A type nothing can derive from.
KX_DEFINE_CONST_OBJ_TYPE(final_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE);

// ---------------------------------------------------------------------------------------------
// Class creation.

TEST_F(Class, type_with_one_argument_is_the_type_of_it) {
    const kx_obj_t type = type_obj(kx_type_type);
    // Comparing kx_obj_t values compares object words, so these expectations are about identity,
    // not equality in the Python sense.
    EXPECT_EQ(kx_call_function_1(type, small(3)), type_obj(kx_type_int));
    kx_obj_t cls = new_class("A", {});
    EXPECT_EQ(kx_call_function_1(type, call0(cls)), cls);
    EXPECT_EQ(kx_call_function_1(type, cls), type) << "a class is a type";
}

// The rows break one thing at a time: the argument count, the bases not being a tuple, the
// dictionary not being a dict, the name not being a string, a base that isn't a type, a base that
// forbids deriving, and two unrelated native layouts.
TEST_F(Class, bad_class_creation_arguments_raise) {
    const kx_obj_t type = type_obj(kx_type_type);
    const kx_obj_t empty = KX_OBJ_EMPTY_TUPLE;
    // An expected text of just "TypeError: " means the exception carries no message. The
    // comparison is on the whole string, so adding a message in the runtime would fail that row.
    const struct {
        std::vector<kx_obj_t> args;
        const char *error;
    } cases[] = {
        {{}, "TypeError: type takes 1 or 3 arguments"},
        {{small(1), small(2)}, "TypeError: type takes 1 or 3 arguments"},
        {{name_obj("X"), list_of({}), kx_obj_new_dict(0)}, "TypeError: "},
        {{name_obj("X"), empty, list_of({})}, "TypeError: "},
        {{small(5), empty, kx_obj_new_dict(0)}, "TypeError: "},
        {{name_obj("X"), tuple_of({small(1)}), kx_obj_new_dict(0)}, "TypeError: "},
        {{name_obj("X"), tuple_of({type_obj(final_type)}), kx_obj_new_dict(0)},
         "TypeError: type 'kestrix' isn't an acceptable base type"},
        {{name_obj("E"), tuple_of({type_obj(kx_type_int), type_obj(kx_type_str)}), kx_obj_new_dict(0)},
         "TypeError: multiple bases have instance lay-out conflict"},
    };
    for (const auto &c : cases) {
        // Calls type directly because new_class could only pass well-formed bases and a real
        // dictionary.
        EXPECT_EQ(describe(raised_by([&] { kx_call_function_n_kw(type, c.args.size(), 0, c.args.data()); })),
                  c.error)
            << c.args.size() << " arguments";
    }
}

// The counterpart of the lay-out conflict above: several bases are accepted as long as their
// native parts lead to one layout.
TEST_F(Class, native_bases_are_compatible_when_one_derives_from_the_other) {
    kx_obj_t a = new_class("A", {type_obj(probe_type)});
    kx_obj_t b = new_class("B", {a});
    kx_obj_t c = new_class("C", {a});
    // The same native base reached through both branches is one layout.
    kx_obj_t d = new_class("D", {b, c});
    // The argument 4 travels through D, B and A to the probe's constructor, and value reads it
    // back from that one native object.
    EXPECT_EQ(call0(attr(kx_call_function_1(d, small(4)), "value")), small(4));
    // ValueError derives from Exception natively, so the more derived of the two sets the layout,
    // and the cast finds a ValueError object inside the instance.
    kx_obj_t e = new_class("E", {type_obj(kx_type_ValueError), type_obj(kx_type_Exception)});
    EXPECT_TRUE(
        kx_obj_is_native_exception_instance(kx_obj_cast_to_native_base(call0(e), &kx_type_ValueError)));
}

TEST_F(Class, class_attributes_name_bases_and_dict) {
    kx_obj_t a = new_class("A", {}, {{"x", small(1)}});
    kx_obj_t b = new_class("B", {a});
    // CPython's linearization would refuse A listed before its own subclass B. Here the bases are
    // accepted and kept in the order given.
    kx_obj_t c = new_class("C", {a, b});
    EXPECT_EQ(repr(a), "<class 'A'>");
    EXPECT_EQ(attr(a, "__name__"), name_obj("A"));
    EXPECT_EQ(repr(attr(a, "__bases__")), "(<class 'object'>,)");
    EXPECT_EQ(repr(attr(b, "__bases__")), "(<class 'A'>,)");
    EXPECT_EQ(repr(attr(c, "__bases__")), "(<class 'A'>, <class 'B'>)");
    // object is the end of the chain, so its bases are the empty tuple itself.
    EXPECT_EQ(attr(type_obj(kx_type_object), "__bases__"), KX_OBJ_EMPTY_TUPLE);

    kx_obj_t dict = attr(a, "__dict__");
    EXPECT_EQ(kx_obj_dict_get(dict, name_obj("x")), small(1));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_dict_store(dict, name_obj("y"), small(2)); })), "TypeError: ")
        << "the class dictionary is shown read-only";
    // A store through kx_store_attr does reach the class, unlike one through the shown dictionary.
    // Reading y from B next proves that a subclass looks it up at load time and holds no copy from
    // its creation.
    set_attr(a, "y", small(2));
    EXPECT_EQ(attr(b, "y"), small(2)) << "stores go to the class itself";
    // Storing KX_OBJ_NULL deletes the attribute.
    kx_store_attr(a, name_q("y"), KX_OBJ_NULL);
    EXPECT_EQ(describe(raised_by([&] { attr(a, "y"); })),
              "AttributeError: type object 'A' has no attribute 'y'");
    EXPECT_EQ(describe(raised_by([&] { set_attr(type_obj(kx_type_int), "y", small(2)); })),
              "AttributeError: can't set attribute 'y'")
        << "native types can't be changed";
}

TEST_F(Class, deep_chains_of_bases_raise_instead_of_overflowing_the_stack) {
    // Every class has two bases, (previous, object): each level is one more recursion.
    kx_stack_set_limit(kx_stack_usage() + 8 * 1024);
    // With 8 KB beyond the present stack use, the recursion over the bases must hit the limit well
    // before 2000 levels. If the loop finished, there would be no RecursionError to describe and
    // the test would fail.
    kx_obj_t error = raised_by([] {
        kx_obj_t cls = type_obj(kx_type_object);
        for (int i = 0; i < 2000; ++i) {
            // Plain arrays need no destructor, which matters because the expected raise leaves the
            // loop from inside the type call.
            const kx_obj_t bases[2] = {cls, type_obj(kx_type_object)};
            const kx_obj_t args[3] = {name_obj("C"), kx_obj_new_tuple(2, bases), kx_obj_new_dict(0)};
            cls = kx_call_function_n_kw(type_obj(kx_type_type), 3, 0, args);
        }
    });
    // Restored before describe, so that printing the exception isn't itself held to the 8 KB
    // allowance.
    kx_stack_set_limit(1024 * 1024);
    EXPECT_EQ(describe(error), "RecursionError: maximum recursion depth exceeded");
}

// ---------------------------------------------------------------------------------------------
// The method-resolution walk.

TEST_F(Class, lookup_is_depth_first_left_to_right) {
    // A defines both names, C overrides one: D(B, C) finds A's through B before C's.
    kx_obj_t a = new_class("A", {}, {{"both", small(1)}, {"only_a", small(2)}});
    kx_obj_t b = new_class("B", {a});
    kx_obj_t c = new_class("C", {a}, {{"both", small(3)}, {"only_c", small(4)}});
    kx_obj_t d = new_class("D", {b, c});
    kx_obj_t obj = call0(d);
    // The walk goes D, B, A and stops at 1. CPython's order would be D, B, C, A and give C's 3, so
    // this pins down a deliberate difference in behaviour.
    EXPECT_EQ(attr(d, "both"), small(1));
    EXPECT_EQ(attr(obj, "both"), small(1));
    EXPECT_EQ(attr(obj, "only_c"), small(4)) << "the last base is searched after the first";
    EXPECT_EQ(attr(obj, "only_a"), small(2));
    EXPECT_EQ(describe(raised_by([&] { attr(obj, "none"); })),
              "AttributeError: 'D' object has no attribute 'none'");
}

// The methods are defined in A but loaded through B or an instance of B, so binding to the
// defining class would show up as a wrong result.
TEST_F(Class, methods_bind_by_kind_when_loaded) {
    kx_obj_t cls_method = kx_call_function_1(type_obj(kx_type_classmethod), fun(first_arg));
    kx_obj_t static_method = kx_call_function_1(type_obj(kx_type_staticmethod), fun(returns_seven));
    kx_obj_t a = new_class("A", {}, {{"m", fun(first_arg)}, {"c", cls_method}, {"s", static_method}});
    kx_obj_t b = new_class("B", {a});
    kx_obj_t obj = call0(b);
    EXPECT_EQ(call0(attr(obj, "m")), obj);
    EXPECT_EQ(call0(attr(obj, "c")), b) << "a class method binds to the instance's class";
    EXPECT_EQ(call0(attr(b, "c")), b) << "and to the class it is loaded from, not where it is defined";
    EXPECT_EQ(call0(attr(obj, "s")), small(7));
    EXPECT_EQ(attr(b, "m"), fun(first_arg)) << "a function loaded from the class stays unbound";
    // Loaded from the class, __init__ is unbound, so the instance is passed by hand.
    EXPECT_EQ(kx_call_function_1(attr(b, "__init__"), obj), KX_OBJ_NONE)
        << "object's methods are reachable from every class";
}

// ---------------------------------------------------------------------------------------------
// Instance attributes.

TEST_F(Class, members_come_before_class_attributes_and_dict_is_a_copy) {
    // The class holds 1 and the instance later 2, so each load shows which of the two maps
    // answered.
    kx_obj_t a = new_class("A", {}, {{"x", small(1)}});
    kx_obj_t obj = call0(a);
    EXPECT_EQ(attr(obj, "x"), small(1));
    set_attr(obj, "x", small(2));
    EXPECT_EQ(attr(obj, "x"), small(2));
    EXPECT_EQ(attr(a, "x"), small(1));
    kx_obj_t dict = attr(obj, "__dict__");
    EXPECT_EQ(repr(dict), "{'x': 2}");
    EXPECT_EQ(describe(raised_by([&] { kx_obj_dict_store(dict, name_obj("y"), small(2)); })), "TypeError: ");
    kx_store_attr(obj, name_q("x"), KX_OBJ_NULL);
    EXPECT_EQ(attr(obj, "x"), small(1)) << "deleting the member uncovers the class attribute";
    // The member is already gone. A delete through the instance never falls through to the class
    // attribute, so it raises although x can still be read.
    EXPECT_EQ(describe(raised_by([&] { kx_store_attr(obj, name_q("x"), KX_OBJ_NULL); })),
              "AttributeError: can't set attribute 'x'");
}

kx_obj_t getattr_names = KX_OBJ_NULL; // a list of the names __getattr__ received
// Receives (self, name). The answer of 99 appears nowhere else in the test, so it marks a load
// that came through here.
PY_FUN(record_getattr, {
    kx_obj_list_append(getattr_names, args[1]);
    return small(99);
});

TEST_F(Class, getattr_receives_only_names_not_found_otherwise) {
    getattr_names = list_of({});
    kx_obj_t a = new_class("A", {}, {{"__getattr__", fun(record_getattr)}, {"x", small(1)}});
    kx_obj_t obj = call0(a);
    EXPECT_EQ(attr(obj, "x"), small(1));
    EXPECT_EQ(attr(obj, "missing"), small(99));
    // The runtime looks these names up for its own purposes. Were they passed on, the load would
    // return 99 instead of raising, and an object with a catch-all __getattr__ could pass for a
    // descriptor.
    for (const char *never :
         {"__setattr__", "__delattr__", "__get__", "__set__", "__delete__", "__set_name__"}) {
        EXPECT_EQ(describe(raised_by([&] { attr(obj, never); })),
                  std::string("AttributeError: 'A' object has no attribute '") + never + "'");
    }
    // One entry only: neither x, which was found normally, nor the special names got as far as
    // __getattr__.
    EXPECT_EQ(repr(getattr_names), "['missing']");
}

kx_obj_t setattr_calls = KX_OBJ_NULL;
// Serves both hooks. __setattr__ calls it with three arguments (self, name, value) and __delattr__
// with two, so a delete is logged with None in place of the value.
PY_FUN(record_setattr, {
    kx_obj_list_append(setattr_calls, tuple_of({args[1], n_args > 2 ? args[2] : KX_OBJ_NONE}));
    return KX_OBJ_NONE;
});

TEST_F(Class, setattr_and_delattr_intercept_every_store_and_delete) {
    setattr_calls = list_of({});
    kx_obj_t a =
        new_class("A", {}, {{"__setattr__", fun(record_setattr)}, {"__delattr__", fun(record_setattr)}});
    kx_obj_t obj = call0(a);
    set_attr(obj, "x", small(1));
    kx_store_attr(obj, name_q("y"), KX_OBJ_NULL);
    EXPECT_EQ(repr(setattr_calls), "[('x', 1), ('y', None)]");
    // The hook only logged the store and put nothing into the instance, so x doesn't exist.
    EXPECT_EQ(describe(raised_by([&] { attr(obj, "x"); })),
              "AttributeError: 'A' object has no attribute 'x'");

    // object.__setattr__ stores directly; object.__delattr__ removes directly.
    kx_obj_t object_setattr = attr(type_obj(kx_type_object), "__setattr__");
    // Called through object, these functions take the instance explicitly and skip the class's own
    // hooks. A user-written __setattr__ depends on this to store without calling itself again.
    const kx_obj_t set_args[3] = {obj, name_obj("x"), small(5)};
    kx_call_function_n_kw(object_setattr, 3, 0, set_args);
    EXPECT_EQ(attr(obj, "x"), small(5));
    kx_obj_t object_delattr = attr(type_obj(kx_type_object), "__delattr__");
    kx_call_function_2(object_delattr, obj, name_obj("x"));
    // The first delete removed x, so the second finds nothing and raises.
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_2(object_delattr, obj, name_obj("x")); })),
              "AttributeError: no such attribute");
    // A native value such as an int has no member map to store into.
    const kx_obj_t not_instance[3] = {small(1), name_obj("x"), small(5)};
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_n_kw(object_setattr, 3, 0, not_instance); })),
              "TypeError: arg must be user-type");
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_2(object_delattr, obj, small(3)); })), "TypeError: ");
    // Still the two entries from before, so none of the direct calls went through the hooks.
    EXPECT_EQ(repr(setattr_calls), "[('x', 1), ('y', None)]");
}

// Collects the value a setter receives and a marker for a delete, in the order they happen.
kx_obj_t property_log = KX_OBJ_NULL;
PY_FUN(prop_get, { return small(10); });
// Receives (self, value), so args[1] is what was assigned.
PY_FUN(prop_set, {
    kx_obj_list_append(property_log, args[1]);
    return KX_OBJ_NONE;
});
PY_FUN(prop_del, {
    kx_obj_list_append(property_log, name_obj("deleted"));
    return KX_OBJ_NONE;
});

// Stores, loads and deletes on the instance must go to the property's functions and leave the
// member map empty. A property without a setter refuses the store instead of letting a member hide
// it.
TEST_F(Class, property_runs_its_getter_setter_and_deleter) {
    property_log = list_of({});
    const kx_obj_t prop_args[3] = {fun(prop_get), fun(prop_set), fun(prop_del)};
    kx_obj_t full = kx_call_function_n_kw(type_obj(kx_type_property), 3, 0, prop_args);
    kx_obj_t read_only = kx_call_function_1(type_obj(kx_type_property), fun(prop_get));
    kx_obj_t a = new_class("A", {}, {{"p", full}, {"r", read_only}});
    kx_obj_t obj = call0(a);
    EXPECT_EQ(attr(obj, "p"), small(10));
    set_attr(obj, "p", small(3));
    kx_store_attr(obj, name_q("p"), KX_OBJ_NULL);
    EXPECT_EQ(repr(property_log), "[3, 'deleted']");
    EXPECT_EQ(repr(attr(obj, "__dict__")), "{}") << "the property kept the member map untouched";
    EXPECT_EQ(describe(raised_by([&] { set_attr(obj, "r", small(3)); })),
              "AttributeError: can't set attribute 'r'");
    EXPECT_EQ(attr(a, "p"), full) << "on the class the property itself";

    // getter/setter/deleter make a new property with one function replaced.
    kx_obj_t write_only = kx_call_function_1(attr(read_only, "getter"), KX_OBJ_NONE);
    // This property has had its getter replaced by None and a setter added, so it can be assigned
    // but a load raises.
    kx_obj_t b = new_class("B", {}, {{"w", kx_call_function_1(attr(write_only, "setter"), fun(prop_set))}});
    EXPECT_EQ(describe(raised_by([&] { attr(call0(b), "w"); })), "AttributeError: unreadable attribute");
    // Had getter changed read_only in place, r would now be unreadable too.
    EXPECT_EQ(attr(obj, "r"), small(10)) << "the original is unchanged";
}

TEST_F(Class, property_takes_three_positional_functions_and_a_doc) {
    const kx_obj_t prop = type_obj(kx_type_property);
    // Keyword arguments follow the positional ones as name and value pairs, so n_kw is 1 for two
    // array entries.
    const kx_obj_t with_doc[2] = {name_obj("doc"), small(1)};
    EXPECT_TRUE(kx_obj_is_exact_type(kx_call_function_n_kw(prop, 0, 1, with_doc), &kx_type_property));
    const kx_obj_t four[4] = {KX_OBJ_NONE, KX_OBJ_NONE, KX_OBJ_NONE, KX_OBJ_NONE};
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_n_kw(prop, 4, 0, four); })),
              "TypeError: function expected at most 3 arguments, got 4");
    // The functions are accepted by position only, unlike in CPython, where fget is also a
    // keyword.
    const kx_obj_t by_name[2] = {name_obj("fget"), small(1)};
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_n_kw(prop, 0, 1, by_name); })),
              "TypeError: unexpected keyword argument 'fget'");
}

// Accessors and hooks such as __setattr__ may be added to a class as long as nothing derives from
// it. Once a subclass exists only ordinary attributes can be added.
TEST_F(Class, special_accessor_cant_be_added_to_a_class_with_subclasses) {
    kx_obj_t prop = kx_call_function_1(type_obj(kx_type_property), fun(prop_get));
    kx_obj_t a = new_class("A", {});
    kx_obj_t obj = call0(a);
    set_attr(a, "p", prop);
    EXPECT_EQ(attr(obj, "p"), small(10)) << "the added property works on existing instances";
    kx_obj_t b = new_class("B", {});
    // The result isn't needed: creating C is what makes B an already-subclassed class.
    new_class("C", {b});
    EXPECT_EQ(describe(raised_by([&] { set_attr(b, "p", prop); })),
              "AttributeError: can't add special method to already-subclassed class");
    EXPECT_EQ(describe(raised_by([&] { set_attr(b, "__setattr__", fun(returns_none)); })),
              "AttributeError: can't add special method to already-subclassed class");
    set_attr(b, "plain", small(1));
    EXPECT_EQ(attr(b, "plain"), small(1)) << "ordinary class attributes can still be added";
}

// A descriptor class whose instances serve an attribute of another class.
kx_obj_t descriptor_log = KX_OBJ_NULL;
PY_FUN(descriptor_get, {
    // (self, instance, owner)
    return tuple_of({name_obj("got"), kx_obj_new_bool(kx_obj_is_instance(args[1])), args[2]});
});
// Receives (self, instance, value), so args[2] is the assigned value.
PY_FUN(descriptor_set, {
    kx_obj_list_append(descriptor_log, args[2]);
    return KX_OBJ_NONE;
});
PY_FUN(descriptor_delete, {
    kx_obj_list_append(descriptor_log, name_obj("del"));
    return KX_OBJ_NONE;
});
PY_FUN(record_set_name, {
    // (self, owner, name)
    kx_obj_list_append(descriptor_log, tuple_of({attr(args[1], "__name__"), args[2]}));
    return KX_OBJ_NONE;
});

// __set_name__ runs while Owner is being created, once for each descriptor in its dictionary. The
// other methods run later, on access through an instance.
TEST_F(Class, descriptors_serve_loads_stores_and_deletes_and_learn_their_names) {
    descriptor_log = list_of({});
    kx_obj_t desc = new_class("Desc", {},
                              {{"__get__", fun(descriptor_get)},
                               {"__set__", fun(descriptor_set)},
                               {"__delete__", fun(descriptor_delete)},
                               {"__set_name__", fun(record_set_name)}});
    kx_obj_t owner = new_class("Owner", {}, {{"first", call0(desc)}, {"second", call0(desc)}});
    // In the order the class dictionary holds them.
    std::string expected = "[";
    // The expected text is built by walking the same dictionary, since its order need not be that
    // of the member list. A fixed string would tie the test to the hash layout.
    const kx_map_t *map = kx_obj_dict_get_map(attr(owner, "__dict__"));
    size_t cur = 0;
    for (const kx_map_elem_t *elem; (elem = kx_map_iter_next(map, &cur)) != nullptr;) {
        // The string starts as "[", so a length above 1 means an entry came before and a separator
        // is due. Two entries give "[('Owner', 'first'), ('Owner', 'second')]" or the same pairs
        // swapped.
        expected += (expected.size() > 1 ? ", ('Owner', " : "('Owner', ") + repr(elem->key) + ")";
    }
    EXPECT_EQ(repr(descriptor_log), expected + "]");
    // Starts a new list so that the names logged during class creation don't mix with the stores
    // and deletes checked below.
    descriptor_log = list_of({});
    kx_obj_t obj = call0(owner);
    EXPECT_EQ(repr(attr(obj, "first")), "('got', True, <class 'Owner'>)");
    set_attr(obj, "first", small(5));
    kx_store_attr(obj, name_q("second"), KX_OBJ_NULL);
    EXPECT_EQ(repr(descriptor_log), "[5, 'del']");
}

// ---------------------------------------------------------------------------------------------
// Operators and protocols.

PY_FUN(eq_always, { return KX_OBJ_TRUE; });
// Needs 33 bits, one more than the 32-bit word: the low 32 bits are 0x23456789, and the leading 1
// is dropped.
PY_FUN(hash_big, { return kx_obj_new_int_from_ll(0x123456789LL); });
PY_FUN(len_negative, { return small(-1); });
PY_FUN(len_str, { return name_obj("abc"); });
PY_FUN(bool_one, { return small(1); });
PY_FUN(int_str, { return name_obj("abc"); });

TEST_F(Class, hash_follows_eq_and_hash_methods) {
    kx_obj_t plain = call0(new_class("Plain", {}));
    EXPECT_EQ(kx_obj_hash(plain), KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(plain))) << "identity";
    // Defining __eq__ without __hash__ makes instances unhashable, as identity hashes could differ
    // for objects that compare equal.
    kx_obj_t eq_only = call0(new_class("EqOnly", {}, {{"__eq__", fun(eq_always)}}));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_hash(eq_only); })),
              "TypeError: unsupported type for __hash__: 'EqOnly'");
    kx_obj_t big = call0(new_class("Big", {}, {{"__hash__", fun(hash_big)}}));
    EXPECT_EQ(kx_obj_hash(big), KX_OBJ_NEW_SMALL_INT(0x23456789)) << "reduced to a machine word";
}

TEST_F(Class, results_of_conversion_methods_are_checked) {
    kx_obj_t neg = call0(new_class("Neg", {}, {{"__len__", fun(len_negative)}}));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_len(neg); })), "ValueError: __len__ must be >= 0");
    kx_obj_t text = call0(new_class("Text", {}, {{"__len__", fun(len_str)}, {"__int__", fun(int_str)}}));
    EXPECT_EQ(describe(raised_by([&] { kx_obj_len(text); })), "TypeError: can't convert str to int");
    kx_int_t v;
    // The "maybe" covers values that have no integer form. An __int__ that returns a string is an
    // error in the class and raises all the same.
    EXPECT_EQ(describe(raised_by([&] { kx_obj_get_int_maybe(text, &v); })), "TypeError: ");
    // An int result is accepted and tested for truth; CPython insists on a bool here.
    kx_obj_t one = call0(new_class("One", {}, {{"__bool__", fun(bool_one)}}));
    EXPECT_TRUE(kx_obj_is_true(one));
}

// Returns its second argument with a tag, showing both that the reflected method ran and which
// operand it was given.
PY_FUN(radd_tag, { return tuple_of({name_obj("radd"), args[1]}); });

TEST_F(Class, not_implemented_passes_the_operation_to_the_other_operand) {
    kx_obj_t left = call0(new_class("L", {}, {{"__add__", fun(returns_not_implemented)}}));
    kx_obj_t right = call0(new_class("R", {}, {{"__radd__", fun(radd_tag)}}));
    // Only the first 17 characters are compared, which ends in the middle of "object", because the
    // address that follows differs from run to run.
    EXPECT_EQ(repr(kx_binary_op(KX_BINARY_OP_ADD, left, right)).substr(0, 17), "('radd', <L objec");
    EXPECT_EQ(repr(kx_binary_op(KX_BINARY_OP_ADD, small(1), right)), "('radd', 1)");
    // int has no way to add an L, so after NotImplemented nobody is left to ask and the error
    // names both types in their written order.
    EXPECT_EQ(describe(raised_by([&] { kx_binary_op(KX_BINARY_OP_ADD, left, small(1)); })),
              "TypeError: unsupported types for __add__: 'L', 'int'");
}

TEST_F(Class, callable_when_the_class_defines_call) {
    kx_obj_t with = call0(new_class("With", {}, {{"__call__", fun(first_arg)}}));
    kx_obj_t without = call0(new_class("Without", {}));
    EXPECT_TRUE(kx_obj_is_callable(with));
    EXPECT_EQ(call0(with), with);
    EXPECT_FALSE(kx_obj_is_callable(without));
    EXPECT_EQ(describe(raised_by([&] { call0(without); })), "TypeError: 'Without' object isn't callable");
}

TEST_F(Class, instance_without_repr_prints_class_and_address) {
    kx_obj_t obj = call0(new_class("A", {}));
    char expected[64];
    // The address is the object word itself, printed as an unsigned hexadecimal number.
    std::snprintf(expected, sizeof expected, "<A object at 0x%x>", static_cast<unsigned>(obj));
    EXPECT_EQ(printed(obj, PRINT_STR), expected);
    EXPECT_EQ(printed(obj, PRINT_REPR), expected);
}

// ---------------------------------------------------------------------------------------------
// Instance creation.

PY_FUN(init_returns_seven, { return small(7); });
kx_obj_t other_object = KX_OBJ_NULL;
PY_FUN(new_returns_other, { return other_object; });
int init_calls = 0;
// Its return value is valid for an __init__, so in the test below only the counter can tell
// whether it ran.
PY_FUN(count_init, {
    ++init_calls;
    return KX_OBJ_NONE;
});

TEST_F(Class, init_must_return_none_and_new_may_return_anything) {
    kx_obj_t bad = new_class("Bad", {}, {{"__init__", fun(init_returns_seven)}});
    EXPECT_EQ(describe(raised_by([&] { call0(bad); })),
              "TypeError: __init__() should return None, not 'int'");
    init_calls = 0;
    // A list is not an instance of Odd, which is the condition for leaving out __init__.
    other_object = list_of({});
    kx_obj_t odd = new_class("Odd", {}, {{"__new__", fun(new_returns_other)}, {"__init__", fun(count_init)}});
    EXPECT_EQ(call0(odd), other_object);
    EXPECT_EQ(init_calls, 0) << "an object of another class skips __init__";
    // Read from the class dictionary, since loading the attribute would unwrap the static method
    // and hide its type.
    EXPECT_TRUE(kx_obj_is_exact_type(kx_obj_dict_get(attr(odd, "__dict__"), name_obj("__new__")),
                                     &kx_type_staticmethod))
        << "__new__ became a static method";
    EXPECT_EQ(
        describe(raised_by([&] { kx_call_function_1(attr(type_obj(kx_type_object), "__new__"), small(1)); })),
        "TypeError: __new__ arg must be a user-type");
}

// ---------------------------------------------------------------------------------------------
// Native bases.

kx_obj_t native_value_in_init = KX_OBJ_NULL;
// Never calls super().__init__, so creation has to supply the native object after it returns.
// Clearing native_value_in_init keeps a value left by another test from being mistaken for a fresh
// one.
PY_FUN(init_without_super, {
    native_value_in_init = KX_OBJ_NULL;
    return KX_OBJ_NONE;
});
PY_FUN(init_touching_native, {
    call0(attr(args[0], "value"));
    return KX_OBJ_NONE;
});
// Adds 40 to the argument, so the object made through super can be told from one made with the
// creation's own arguments: 2 becomes 42.
PY_FUN(init_with_super, {
    // super(Derived, self).__init__(40 + n) then use the native object
    kx_obj_t sup =
        kx_call_function_2(type_obj(kx_type_super), KX_OBJ_FROM_PTR(kx_obj_get_type(args[0])), args[0]);
    kx_call_function_1(attr(sup, "__init__"), small(40 + KX_OBJ_SMALL_INT_VALUE(args[1])));
    native_value_in_init = call0(attr(args[0], "value"));
    return KX_OBJ_NONE;
});

// __init__ makes no native object here, so creation makes exactly one afterwards and the value
// method and len can work.
TEST_F(Class, native_object_is_made_after_init_when_init_doesnt_make_it) {
    kx_obj_t derived = new_class("Derived", {type_obj(probe_type)}, {{"__init__", fun(init_without_super)}});
    probe_constructions = 0;
    kx_obj_t obj = kx_call_function_1(derived, small(3));
    EXPECT_EQ(probe_constructions, 1);
    EXPECT_EQ(call0(attr(obj, "value")), small(3)) << "made with the creation's arguments";
    EXPECT_EQ(kx_obj_len(obj), small(3));
}

// If creation made the native object again after __init__, the count would be 2 and the length 2
// instead of 42.
TEST_F(Class, native_object_made_by_super_init) {
    kx_obj_t derived = new_class("Derived", {type_obj(probe_type)}, {{"__init__", fun(init_with_super)}});
    probe_constructions = 0;
    kx_obj_t obj = kx_call_function_1(derived, small(2));
    EXPECT_EQ(probe_constructions, 1) << "not made a second time after __init__";
    // Read from within __init__, right after the super call: the native object is usable from that
    // point, not only once creation has finished.
    EXPECT_EQ(native_value_in_init, small(42));
    EXPECT_EQ(kx_obj_len(obj), small(42));
}

// __new__ is a static method and binds nothing, so the class is passed explicitly even though
// super already received it.
PY_FUN(new_through_super, {
    // super(cls, cls).__new__(cls, 9)
    kx_obj_t sup = kx_call_function_2(type_obj(kx_type_super), args[0], args[0]);
    return kx_call_function_2(attr(sup, "__new__"), args[0], small(9));
});

// The 9 given to super's __new__ must win over the 3 given to the class. A length of 3 would mean
// the native object was replaced after __new__ returned.
TEST_F(Class, super_new_makes_the_instance_with_its_native_object) {
    kx_obj_t derived = new_class("Derived", {type_obj(probe_type)}, {{"__new__", fun(new_through_super)}});
    probe_constructions = 0;
    kx_obj_t obj = kx_call_function_1(derived, small(3));
    EXPECT_EQ(kx_obj_get_type(obj), as_type(derived));
    EXPECT_EQ(probe_constructions, 1) << "not made again from the creation's arguments";
    EXPECT_EQ(kx_obj_len(obj), small(9));
}

// While __init__ runs before the super call there is no native object yet, so reaching one of its
// methods must raise instead of working on something unfinished.
TEST_F(Class, native_methods_before_super_init_raise) {
    kx_obj_t derived =
        new_class("Derived", {type_obj(probe_type)}, {{"__init__", fun(init_touching_native)}});
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_1(derived, small(3)); })),
              "NotImplementedError: Call super().__init__() before accessing native object.");
}

TEST_F(Class, operations_reach_the_native_object) {
    kx_obj_t derived = new_class("Derived", {type_obj(probe_type)});
    kx_obj_t obj = kx_call_function_1(derived, small(5));
    // The instance and its native object are two separate objects. The cast gives the inner one,
    // returns a native object unchanged, and gives null for an unrelated value.
    kx_obj_t native = kx_obj_cast_to_native_base(obj, &probe_type);
    ASSERT_TRUE(kx_obj_is_exact_type(native, &probe_type));
    EXPECT_EQ(kx_obj_cast_to_native_base(native, &probe_type), native);
    EXPECT_EQ(kx_obj_cast_to_native_base(small(1), &probe_type), KX_OBJ_NULL);

    EXPECT_EQ(call0(attr(obj, "value")), small(5)) << "a native method receives the native object";
    EXPECT_EQ(attr(obj, "count"), small(1005)) << "so does the native attr slot";
    EXPECT_EQ(kx_obj_len(obj), small(5));
    EXPECT_EQ(kx_obj_subscr(obj, small(7), KX_OBJ_SENTINEL), small(507));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_ADD, obj, small(1)), small(6));
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_SUBTRACT, small(1), obj), small(-4))
        << "reflected, operands in order";
    // The native slot returns the inner object, and the runtime has to put the instance back in
    // its place; otherwise x += 2 would turn x into a bare probe. The value goes from 5 to 7, so
    // this must come after the checks that expect 5.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_INPLACE_ADD, obj, small(2)), obj) << "in place keeps the instance";
    EXPECT_EQ(kx_obj_len(obj), small(7));
    kx_buffer_info_t info;
    ASSERT_TRUE(kx_get_buffer(obj, &info, KX_BUFFER_READ));
    // Equal addresses show that the buffer is the native object's own storage.
    EXPECT_EQ(info.buf, &KX_OBJ_TO_PTR<probe_t>(native)->value);
    // A class without a native base has no buffer to offer, which is reported as false here and
    // not raised.
    EXPECT_FALSE(kx_get_buffer(call0(new_class("NoBuffer", {})), &info, KX_BUFFER_READ));
}

// The native slot would answer 5, so 7 shows that the class's own __len__ is asked first.
TEST_F(Class, method_of_the_class_wins_over_the_native_slot) {
    kx_obj_t derived = new_class("Derived", {type_obj(probe_type)}, {{"__len__", fun(returns_seven)}});
    EXPECT_EQ(kx_obj_len(kx_call_function_1(derived, small(5))), small(7));
}

// Each print form takes the name from the derived class and the arguments from the native
// exception inside the instance.
TEST_F(Class, exception_subclass_prints_its_own_name) {
    kx_obj_t err = new_class("MyError", {type_obj(kx_type_ValueError)});
    kx_obj_t exc = kx_call_function_1(err, name_obj("bad"));
    EXPECT_EQ(printed(exc, PRINT_EXC), "MyError: bad");
    EXPECT_EQ(printed(exc, PRINT_REPR), "MyError('bad',)");
    EXPECT_EQ(printed(exc, PRINT_STR), "bad");
    EXPECT_TRUE(kx_obj_is_exception_instance(exc));
    EXPECT_EQ(repr(attr(exc, "args")), "('bad',)");
}

// ---------------------------------------------------------------------------------------------
// super.

PY_FUN(name_a, { return name_obj("A"); });
PY_FUN(name_c, { return name_obj("C"); });

// super looks only at the bases of the class it is given, whatever the instance's own class. From
// B it therefore reaches A, where CPython, following D's linearized order, would go on to C.
TEST_F(Class, super_searches_the_bases_after_the_given_class) {
    kx_obj_t a = new_class("A", {}, {{"who", fun(name_a)}});
    kx_obj_t b = new_class("B", {a}, {{"who", fun(returns_none)}});
    kx_obj_t c = new_class("C", {a}, {{"who", fun(name_c)}});
    kx_obj_t d = new_class("D", {b, c});
    kx_obj_t obj = call0(d);
    EXPECT_EQ(call0(attr(kx_call_function_2(type_obj(kx_type_super), b, obj), "who")), name_obj("A"));
    EXPECT_EQ(call0(attr(kx_call_function_2(type_obj(kx_type_super), d, obj), "who")), KX_OBJ_NONE);
    EXPECT_EQ(call0(attr(kx_call_function_2(type_obj(kx_type_super), c, obj), "who")), name_obj("A"));
    EXPECT_EQ(call0(attr(kx_call_function_2(type_obj(kx_type_super), a, obj), "__init__")), KX_OBJ_NONE)
        << "object's dictionary ends every super walk";
    // object is all that lies beyond A, and it has no who.
    EXPECT_EQ(describe(raised_by([&] { attr(kx_call_function_2(type_obj(kx_type_super), a, obj), "who"); })),
              "AttributeError: 'super' object has no attribute 'who'");
}

TEST_F(Class, super_checks_its_arguments_and_prints_both) {
    kx_obj_t a = new_class("A", {});
    kx_obj_t b = new_class("B", {a});
    const kx_obj_t super_type = type_obj(kx_type_super);
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_2(super_type, small(1), call0(a)); })),
              "TypeError: first argument to super() must be type");
    // The second argument must be an instance of the first or a subclass of it; an A is not a B.
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_2(super_type, b, call0(a)); })), "TypeError: ");
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_1(super_type, b); })),
              "TypeError: function takes 2 positional arguments but 1 were given");
    kx_obj_t obj = call0(b);
    EXPECT_EQ(repr(kx_call_function_2(super_type, b, obj)),
              "<super: <class 'B'>, " + printed(obj, PRINT_STR) + ">");
    // B as the second argument is accepted because it derives from A; no instance is involved.
    EXPECT_TRUE(kx_obj_is_exact_type(kx_call_function_2(super_type, a, b), &kx_type_super))
        << "a class as the second argument (class methods)";
}

TEST_F(Class, load_super_method_takes_class_and_self_after_the_super_slot) {
    kx_obj_t a = new_class("A", {}, {{"who", fun(name_a)}});
    kx_obj_t b = new_class("B", {a}, {{"who", fun(returns_none)}});
    kx_obj_t obj = call0(b);
    // On entry the slots hold super, the class and self. On return slot 0 has the unbound function
    // and slot 1 the self to call it with, so no super object or bound method needs to be seen by
    // the caller.
    kx_obj_t stack[3] = {type_obj(kx_type_super), b, obj};
    kx_load_super_method(name_q("who"), stack);
    EXPECT_EQ(stack[0], fun(name_a));
    EXPECT_EQ(stack[1], obj);
    kx_obj_t wrong[3] = {type_obj(kx_type_super), b, small(1)};
    EXPECT_EQ(describe(raised_by([&] { kx_load_super_method(name_q("who"), wrong); })), "TypeError: ");
}

// ---------------------------------------------------------------------------------------------
// isinstance and issubclass.

TEST_F(Class, isinstance_and_issubclass_follow_the_bases) {
    kx_obj_t a = new_class("A", {});
    kx_obj_t b = new_class("B", {a});
    kx_obj_t c = new_class("C", {});
    // C comes first and has no link to A, so the check that D derives from A succeeds only if the
    // search goes on to the second base.
    kx_obj_t d = new_class("D", {c, b});
    const kx_obj_t t_int = type_obj(kx_type_int), t_str = type_obj(kx_type_str),
                   t_bool = type_obj(kx_type_bool), t_object = type_obj(kx_type_object);
    // A tuple matches when one of its members does, and an empty tuple matches nothing. The false
    // rows with d and t_bool as the second column check that the relation isn't taken backwards.
    const struct {
        kx_obj_t cls;
        kx_obj_t classinfo;
        bool expected;
    } cases[] = {
        {d, a, true},
        {d, c, true},
        {a, d, false},
        {b, tuple_of({c, a}), true},
        {b, tuple_of({}), false},
        {t_bool, tuple_of({t_str, t_int}), true},
        {t_int, t_bool, false},
        {a, t_object, true},
        {t_int, t_object, true},
    };
    // Inside this loop c is the table row and hides the class c declared above.
    for (const auto &c : cases) {
        EXPECT_EQ(kx_builtin_issubclass(c.cls, c.classinfo), kx_obj_new_bool(c.expected))
            << repr(c.cls) << " " << repr(c.classinfo);
    }
    EXPECT_EQ(kx_builtin_isinstance(small(5), t_object), KX_OBJ_TRUE);
    EXPECT_EQ(kx_builtin_isinstance(call0(d), b), KX_OBJ_TRUE);
    EXPECT_EQ(kx_builtin_isinstance(KX_OBJ_TRUE, t_int), KX_OBJ_TRUE);
    EXPECT_EQ(describe(raised_by([&] { kx_builtin_issubclass(small(5), t_int); })),
              "TypeError: issubclass() arg 1 must be a class");
    // In the tuple, str doesn't match the int 1, so the check moves on to the 5 and raises. A
    // matching first member could end the search before the bad one is seen.
    for (kx_obj_t bad : {small(5), tuple_of({t_str, small(5)})}) {
        EXPECT_EQ(describe(raised_by([&] { kx_builtin_isinstance(small(1), bad); })),
                  "TypeError: issubclass() arg 2 must be a class or a tuple of classes");
    }
}

// ---------------------------------------------------------------------------------------------
// __build_class__.

kx_obj_t body_result = KX_OBJ_NONE;
// The name is stored in whatever locals are current. During __build_class__ those are the new
// class's, so x becomes a class attribute. The return value stands for the class cell, or None
// when there is none.
kx_obj_t body_stores() {
    kx_store_name(name_q("x"), small(1));
    return body_result;
}
KX_DEFINE_CONST_FUN_OBJ_0(body_stores_obj, body_stores);
// Stores a name before raising, so the raise happens with the fresh locals installed and already
// in use.
kx_obj_t body_raises() {
    kx_store_name(name_q("x"), small(1));
    kx_raise_ValueError(KX_ERROR_TEXT("negative shift count"));
}
KX_DEFINE_CONST_FUN_OBJ_0(body_raises_obj, body_raises);

// __build_class__(body, "K"[, base]); a plain array, as the call may raise past it.
kx_obj_t build_class(kx_obj_t body, kx_obj_t base = KX_OBJ_NULL) {
    // Without a base the third entry is null, and the count of 2 passed below keeps it out of the
    // call.
    const kx_obj_t args[3] = {body, name_obj("K"), base};
    return kx_call_function_n_kw(KX_OBJ_FROM_PTR(&kx_builtin___build_class___obj),
                                 base == KX_OBJ_NULL ? 2 : 3, 0, args);
}

TEST_F(Class, build_class_runs_the_body_in_fresh_locals_and_restores_them) {
    // Remembered to check that the caller's locals are put back both after a normal return and
    // after a raise.
    kx_obj_dict_t *outer = KX_STATE_THREAD(dict_locals);
    // An empty cell, as the compiler would supply for a body whose methods refer to their own
    // class. It can only be filled after the body has returned, because the class doesn't exist
    // before that.
    body_result = kx_obj_new_cell(KX_OBJ_NULL);
    kx_obj_t base = new_class("Base", {});
    kx_obj_t k = build_class(KX_OBJ_FROM_PTR(&body_stores_obj), base);
    EXPECT_EQ(KX_STATE_THREAD(dict_locals), outer);
    EXPECT_EQ(repr(k), "<class 'K'>");
    EXPECT_EQ(attr(k, "x"), small(1));
    EXPECT_EQ(kx_builtin_issubclass(k, base), KX_OBJ_TRUE);
    EXPECT_EQ(kx_obj_cell_get(body_result), k) << "the class cell receives the class";
    // The body's x must not be left behind in the caller's names.
    EXPECT_EQ(describe(raised_by([] { kx_load_name(name_q("x")); })), "NameError: name 'x' isn't defined");

    EXPECT_EQ(describe(raised_by([] { build_class(KX_OBJ_FROM_PTR(&body_raises_obj)); })),
              "ValueError: negative shift count");
    EXPECT_EQ(KX_STATE_THREAD(dict_locals), outer) << "restored when the body raises";
    // Back to its default, as a later use of body_stores would otherwise return this test's cell.
    body_result = KX_OBJ_NONE;
}

} // namespace
