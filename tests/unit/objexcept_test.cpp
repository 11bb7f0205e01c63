// Exception objects: the type hierarchy, the raise helpers and their messages, printing in each
// kind, attributes, graceful degradation without memory, tracebacks and chained exceptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;
using obj_test::string_print;

// Wraps the address of a type as an object handle, for calls that take a class as a value. Nothing
// is copied, so two handles made for one type compare equal.
kx_obj_t type_obj(const kx_obj_type_t &t) {
    return KX_OBJ_FROM_PTR(&t);
}

// Calls the type's make_new slot directly with no keyword arguments, the way calling the class
// does. `args` may be null only when n_args is 0.
kx_obj_t make(const kx_obj_type_t &t, size_t n_args, const kx_obj_t *args) {
    return KX_OBJ_TYPE_GET_SLOT(&t, make_new)(&t, n_args, 0, args);
}

TEST_F(Interpreter, exception_types_derive_from_their_bases) {
    const struct {
        const kx_obj_type_t *type;
        const kx_obj_type_t *base;
        // The false rows matter as much as the true ones: they cover siblings (KeyError against
        // IndexError), the reversed direction (Exception against TypeError) and the types that
        // derive from BaseException but must not be caught as Exception.
        bool derives;
    } cases[] = {
        {&kx_type_Exception, &kx_type_BaseException, true},
        {&kx_type_IndexError, &kx_type_LookupError, true},
        {&kx_type_KeyError, &kx_type_LookupError, true},
        {&kx_type_IndexError, &kx_type_Exception, true},
        {&kx_type_IndexError, &kx_type_BaseException, true},
        {&kx_type_ZeroDivisionError, &kx_type_ArithmeticError, true},
        {&kx_type_OverflowError, &kx_type_ArithmeticError, true},
        {&kx_type_NotImplementedError, &kx_type_RuntimeError, true},
        {&kx_type_MemoryError, &kx_type_Exception, true},
        {&kx_type_TypeError, &kx_type_Exception, true},
        {&kx_type_AttributeError, &kx_type_Exception, true},
        {&kx_type_ValueError, &kx_type_Exception, true},
        {&kx_type_BrokenPipeError, &kx_type_OSError, true},
        {&kx_type_TimeoutError, &kx_type_OSError, true},
        {&kx_type_UnicodeError, &kx_type_ValueError, true},
        {&kx_type_IndentationError, &kx_type_SyntaxError, true},
        {&kx_type_FutureWarning, &kx_type_Exception, true},
        {&kx_type_StopIteration, &kx_type_Exception, true},
        {&kx_type_KeyboardInterrupt, &kx_type_BaseException, true},
        {&kx_type_KeyboardInterrupt, &kx_type_Exception, false},
        {&kx_type_ReloadException, &kx_type_Exception, false},
        {&kx_type_SystemExit, &kx_type_Exception, false},
        {&kx_type_GeneratorExit, &kx_type_Exception, false},
        {&kx_type_IndexError, &kx_type_ValueError, false},
        {&kx_type_KeyError, &kx_type_IndexError, false},
        {&kx_type_Exception, &kx_type_TypeError, false},
        {&kx_type_RuntimeError, &kx_type_NotImplementedError, false},
    };
    // Each pair is asked three ways: with the class itself, with an instance, and through the
    // binary operator. All of them have to give the same answer.
    for (const auto &c : cases) {
        const char *name = qstr_str(c.type->name);
        EXPECT_TRUE(kx_obj_is_exception_type(type_obj(*c.type))) << name;
        EXPECT_EQ(kx_obj_exception_match(type_obj(*c.type), c.base), c.derives) << name;
        kx_obj_t instance = kx_obj_new_exception(c.type);
        EXPECT_TRUE(kx_obj_is_exception_instance(instance)) << name;
        EXPECT_EQ(kx_obj_exception_match(instance, c.base), c.derives) << name;
        // Compared as handles, so the operator has to return the True or False object itself and
        // not merely something truthy.
        EXPECT_EQ(kx_binary_op(KX_BINARY_OP_EXCEPTION_MATCH, instance, type_obj(*c.base)),
                  kx_obj_new_bool(c.derives))
            << name;
    }
    // A class outside the exception hierarchy and a plain integer are answered with false, not
    // with an error.
    EXPECT_FALSE(kx_obj_is_exception_type(type_obj(kx_type_int)));
    EXPECT_FALSE(kx_obj_is_exception_instance(KX_OBJ_NEW_SMALL_INT(1)));
}

TEST_F(Interpreter, exception_match_accepts_a_tuple_of_types) {
    kx_obj_t exc = kx_obj_new_exception(&kx_type_KeyError);
    // KeyError is in neither tuple. The match comes from its base LookupError in second place, so
    // the search has to go past the first item and follow inheritance.
    kx_obj_t hit[2] = {type_obj(kx_type_ValueError), type_obj(kx_type_LookupError)};
    kx_obj_t miss[2] = {type_obj(kx_type_ValueError), type_obj(kx_type_TypeError)};
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_EXCEPTION_MATCH, exc, kx_obj_new_tuple(2, hit)), KX_OBJ_TRUE);
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_EXCEPTION_MATCH, exc, kx_obj_new_tuple(2, miss)), KX_OBJ_FALSE);
    // An item that is no exception type is an error in the program, reported as TypeError and not
    // taken as a mismatch.
    kx_obj_t not_types[1] = {KX_OBJ_NEW_SMALL_INT(3)};
    kx_obj_t error =
        raised_by([&] { kx_binary_op(KX_BINARY_OP_EXCEPTION_MATCH, exc, kx_obj_new_tuple(1, not_types)); });
    EXPECT_EQ(kx_obj_get_type(error), &kx_type_TypeError);
}

// The number of arguments decides the text: none prints as empty, a single one prints bare ("x"),
// and several print as the whole tuple ("(1, 'a')"). PRINT_REPR shows the tuple in each case, and
// PRINT_EXC puts the type name and ": " in front even when nothing follows.
TEST_F(Interpreter, exception_prints_in_each_kind) {
    kx_obj_t x = qstr_obj("x");
    kx_obj_t pair[2] = {KX_OBJ_NEW_SMALL_INT(1), qstr_obj("a")};
    kx_obj_t one_arg = make(kx_type_ValueError, 1, &x);
    kx_obj_t no_args = make(kx_type_ValueError, 0, nullptr);
    kx_obj_t two_args = make(kx_type_TypeError, 2, pair);
    const struct {
        kx_obj_t exc;
        // An int because some rows combine flags with |; it is cast back to the enum for the call.
        int kind;
        const char *text;
    } cases[] = {
        {one_arg, PRINT_STR, "x"},
        {one_arg, PRINT_REPR, "ValueError('x',)"},
        {one_arg, PRINT_EXC, "ValueError: x"},
        {one_arg, PRINT_EXC | PRINT_EXC_SUBCLASS, ": x"},
        {one_arg, PRINT_REPR | PRINT_EXC_SUBCLASS, "('x',)"}, // the subclass prints its own name
        {no_args, PRINT_STR, ""},
        {no_args, PRINT_REPR, "ValueError()"},
        {no_args, PRINT_EXC, "ValueError: "},
        {two_args, PRINT_STR, "(1, 'a')"},
        {two_args, PRINT_EXC, "TypeError: (1, 'a')"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(printed(c.exc, static_cast<kx_print_kind_t>(c.kind)), c.text) << c.kind;
    }
}

TEST_F(Interpreter, exception_arguments_are_its_args_attribute) {
    kx_obj_t pair[2] = {KX_OBJ_NEW_SMALL_INT(1), KX_OBJ_NEW_SMALL_INT(2)};
    kx_obj_t exc = make(kx_type_KeyError, 2, pair);
    // Two nulls ask the attr slot for a load; the slot answers by writing the value to dest[0].
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    KX_OBJ_TYPE_GET_SLOT(&kx_type_KeyError, attr)(exc, KX_QSTR_args, dest);
    EXPECT_EQ(printed(dest[0], PRINT_REPR), "(1, 2)");
    // The value of an exception is its first argument alone, here 1 of (1, 2), and None when it
    // has no arguments.
    EXPECT_EQ(kx_obj_exception_get_value(exc), KX_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(kx_obj_exception_get_value(make(kx_type_KeyError, 0, nullptr)), KX_OBJ_NONE);
    // The third parameter of make_new counts keyword arguments. With 1 there and a null array, the
    // call has to be refused before any argument is read.
    EXPECT_EQ(describe(raised_by([] {
                  KX_OBJ_TYPE_GET_SLOT(&kx_type_KeyError, make_new)(&kx_type_KeyError, 0, 1, nullptr);
              })),
              "TypeError: function doesn't take keyword arguments");
}

// Loads an attribute through the type's attr slot: null when the exception has none.
kx_obj_t attr_of(kx_obj_t exc, qstr attr) {
    // The slot leaves dest[0] alone for a name it doesn't know, so the null put here is what tells
    // a missing attribute from one whose value is None.
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    KX_OBJ_TYPE_GET_SLOT(kx_obj_get_type(exc), attr)(exc, attr, dest);
    return dest[0];
}

// Stores an attribute through the attr slot; false when the slot refused it.
bool store_attr(kx_obj_t exc, qstr attr, kx_obj_t value) {
    // The sentinel in dest[0] marks a store of dest[1]; a null value there asks for a deletion.
    // The slot reports success by setting dest[0] to null, so a sentinel still in place means it
    // was refused.
    kx_obj_t dest[2] = {KX_OBJ_SENTINEL, value};
    KX_OBJ_TYPE_GET_SLOT(kx_obj_get_type(exc), attr)(exc, attr, dest);
    return dest[0] == KX_OBJ_NULL;
}

// "<absent>" can't be confused with an attribute that holds None, which prints as "None".
std::string attr_text(kx_obj_t exc, qstr attr) {
    kx_obj_t value = attr_of(exc, attr);
    return value == KX_OBJ_NULL ? "<absent>" : printed(value, PRINT_REPR);
}

// The error text is used only when the first argument is a known number and there are one or two
// arguments. A second argument follows the text after a colon: (2, 'x') gives "[Errno 2] No such
// file/directory: x". An unknown number such as 999, or a third argument, falls back to the
// ordinary printing of arguments.
TEST_F(Interpreter, os_error_prints_the_text_of_its_error_number) {
    kx_obj_t x = qstr_obj("x");
    kx_obj_t f = qstr_obj("f");
    const struct {
        const kx_obj_type_t *type;
        std::vector<kx_obj_t> args;
        int kind;
        const char *text;
    } cases[] = {
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(2)}, PRINT_STR, "[Errno 2] No such file/directory"},
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(30)}, PRINT_EXC, "OSError: [Errno 30] Read-only filesystem"},
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(11)}, PRINT_STR, "[Errno 11] EAGAIN"}, // named, no sentence
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(999)}, PRINT_STR, "999"},              // not named
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(2), x}, PRINT_STR, "[Errno 2] No such file/directory: x"},
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(999), x}, PRINT_STR, "(999, 'x')"},
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(2), x, f}, PRINT_STR, "(2, 'x', 'f')"},
        {&kx_type_OSError, {x}, PRINT_STR, "x"},
        {&kx_type_OSError, {KX_OBJ_NEW_SMALL_INT(2)}, PRINT_REPR, "OSError(2,)"},
        // Only OSError itself uses the error texts.
        {&kx_type_TimeoutError, {KX_OBJ_NEW_SMALL_INT(2)}, PRINT_STR, "2"},
    };
    for (const auto &c : cases) {
        kx_obj_t exc = make(*c.type, c.args.size(), c.args.data());
        EXPECT_EQ(printed(exc, static_cast<kx_print_kind_t>(c.kind)), c.text);
    }
}

TEST_F(Interpreter, os_error_attributes_come_from_its_arguments) {
    // Each row passes the first n_args of these. The fourth item, 0, shows up in no attribute,
    // since filename2 is taken from the fifth.
    kx_obj_t five[5] = {KX_OBJ_NEW_SMALL_INT(13), qstr_obj("denied"), qstr_obj("a.txt"),
                        KX_OBJ_NEW_SMALL_INT(0), qstr_obj("b.txt")};
    // With one argument strerror is looked up from the number, so 13 gives 'Permission denied'.
    // From two arguments on, the program's own text 'denied' replaces it.
    const struct {
        size_t n_args;
        const char *errno_text, *strerror, *filename, *filename2;
    } cases[] = {
        {0, "None", "None", "None", "None"},         {1, "13", "'Permission denied'", "None", "None"},
        {2, "13", "'denied'", "None", "None"},       {3, "13", "'denied'", "'a.txt'", "None"},
        {5, "13", "'denied'", "'a.txt'", "'b.txt'"},
    };
    for (const auto &c : cases) {
        kx_obj_t exc = make(kx_type_BrokenPipeError, c.n_args, five); // any subclass has them
        EXPECT_EQ(attr_text(exc, KX_QSTR_errno), c.errno_text) << c.n_args;
        EXPECT_EQ(attr_text(exc, KX_QSTR_strerror), c.strerror) << c.n_args;
        EXPECT_EQ(attr_text(exc, KX_QSTR_filename), c.filename) << c.n_args;
        EXPECT_EQ(attr_text(exc, KX_QSTR_filename2), c.filename2) << c.n_args;
    }
    // A number without a name has no text to offer, so strerror is None, whereas EAGAIN, which has
    // a name but no sentence, gives the name.
    kx_obj_t unnamed = KX_OBJ_NEW_SMALL_INT(999);
    EXPECT_EQ(attr_text(make(kx_type_OSError, 1, &unnamed), KX_QSTR_strerror), "None");
    kx_obj_t eagain = KX_OBJ_NEW_SMALL_INT(KX_EAGAIN);
    EXPECT_EQ(attr_text(make(kx_type_OSError, 1, &eagain), KX_QSTR_strerror), "'EAGAIN'");
    // The same argument in a ValueError gives no errno: the attribute depends on the type and not
    // on what the arguments look like.
    EXPECT_EQ(attr_text(make(kx_type_ValueError, 1, five), KX_QSTR_errno), "<absent>");
    EXPECT_FALSE(store_attr(make(kx_type_OSError, 1, five), KX_QSTR_errno, KX_OBJ_NONE)) << "read-only";
}

TEST_F(Interpreter, value_is_an_attribute_of_stop_iteration_only) {
    kx_obj_t seven = KX_OBJ_NEW_SMALL_INT(7);
    EXPECT_EQ(attr_text(make(kx_type_StopIteration, 1, &seven), KX_QSTR_value), "7");
    // Without an argument the attribute still exists and is None, unlike on ValueError below,
    // where it is absent.
    EXPECT_EQ(attr_text(make(kx_type_StopIteration, 0, nullptr), KX_QSTR_value), "None");
    EXPECT_EQ(attr_text(make(kx_type_ValueError, 1, &seven), KX_QSTR_value), "<absent>");
    EXPECT_FALSE(store_attr(make(kx_type_StopIteration, 1, &seven), KX_QSTR_value, KX_OBJ_NONE));
    EXPECT_FALSE(store_attr(make(kx_type_StopIteration, 1, &seven), KX_QSTR_args, KX_OBJ_NONE));
}

// One argument is handed over as it is and several as their tuple: (3) gives 3, while (3, 4) gives
// the tuple (3, 4).
TEST_F(Interpreter, code_of_system_exit_is_its_argument_or_arguments) {
    kx_obj_t pair[2] = {KX_OBJ_NEW_SMALL_INT(3), KX_OBJ_NEW_SMALL_INT(4)};
    EXPECT_EQ(attr_text(make(kx_type_SystemExit, 0, nullptr), KX_QSTR_code), "None");
    EXPECT_EQ(attr_text(make(kx_type_SystemExit, 1, pair), KX_QSTR_code), "3");
    EXPECT_EQ(attr_text(make(kx_type_SystemExit, 2, pair), KX_QSTR_code), "(3, 4)");
    EXPECT_EQ(attr_text(make(kx_type_KeyboardInterrupt, 1, pair), KX_QSTR_code), "<absent>");
}

TEST_F(Interpreter, chaining_attributes_read_back_what_was_stored) {
    kx_obj_t exc = kx_obj_new_exception(&kx_type_TypeError);
    kx_obj_t other = kx_obj_new_exception(&kx_type_KeyError);
    // The defaults of a new exception: no links and no traceback, each read as None, and a context
    // that isn't suppressed.
    EXPECT_EQ(attr_of(exc, KX_QSTR___cause__), KX_OBJ_NONE);
    EXPECT_EQ(attr_of(exc, KX_QSTR___context__), KX_OBJ_NONE);
    EXPECT_EQ(attr_of(exc, KX_QSTR___suppress_context__), KX_OBJ_FALSE);
    EXPECT_EQ(attr_of(exc, KX_QSTR___traceback__), KX_OBJ_NONE);

    // The context is stored before the cause, while the suppress flag is still false, to show that
    // only storing a cause sets the flag.
    ASSERT_TRUE(store_attr(exc, KX_QSTR___context__, other));
    EXPECT_EQ(attr_of(exc, KX_QSTR___context__), other);
    EXPECT_EQ(attr_of(exc, KX_QSTR___suppress_context__), KX_OBJ_FALSE);
    ASSERT_TRUE(store_attr(exc, KX_QSTR___cause__, other));
    EXPECT_EQ(attr_of(exc, KX_QSTR___cause__), other);
    EXPECT_EQ(attr_of(exc, KX_QSTR___suppress_context__), KX_OBJ_TRUE) << "a cause suppresses the context";
    // Clearing the flag here also prepares the next step: storing None as the cause has to set it
    // again, which could not be seen if it were still true.
    ASSERT_TRUE(store_attr(exc, KX_QSTR___suppress_context__, KX_OBJ_NEW_SMALL_INT(0)));
    EXPECT_EQ(attr_of(exc, KX_QSTR___suppress_context__), KX_OBJ_FALSE) << "stored as its truth value";
    ASSERT_TRUE(store_attr(exc, KX_QSTR___cause__, KX_OBJ_NONE));
    EXPECT_EQ(attr_of(exc, KX_QSTR___cause__), KX_OBJ_NONE);
    EXPECT_EQ(attr_of(exc, KX_QSTR___suppress_context__), KX_OBJ_TRUE) << "raise ... from None";
    // A null value is the slot's request to delete the attribute; it is refused without raising.
    EXPECT_FALSE(store_attr(exc, KX_QSTR___cause__, KX_OBJ_NULL)) << "can't be deleted";
}

TEST_F(Interpreter, chaining_attributes_refuse_other_types) {
    kx_obj_t exc = kx_obj_new_exception(&kx_type_TypeError);
    const struct {
        qstr attr;
        kx_obj_t value;
        const char *error;
    } cases[] = {
        {KX_QSTR___cause__, KX_OBJ_NEW_SMALL_INT(1),
         "TypeError: __cause__ must be of type BaseException or None, not int"},
        {KX_QSTR___context__, type_obj(kx_type_KeyError), // a class is no instance
         "TypeError: __context__ must be of type BaseException or None, not type"},
        {KX_QSTR___traceback__, exc,
         "TypeError: __traceback__ must be of type traceback or None, not TypeError"},
    };
    // A value of the wrong type raises from inside the slot, unlike a read-only attribute, where
    // the slot only leaves the sentinel in place and store_attr returns false.
    for (const auto &c : cases) {
        EXPECT_EQ(describe(raised_by([&] { store_attr(exc, c.attr, c.value); })), c.error);
    }
    EXPECT_EQ(attr_of(exc, KX_QSTR___cause__), KX_OBJ_NONE) << "nothing was stored";
}

TEST_F(Interpreter, assigned_traceback_is_not_extended_by_the_new_owner) {
    kx_obj_t first = kx_obj_new_exception(&kx_type_KeyError);
    // One entry takes three values in the traceback array: file, line and block. The counts below
    // are therefore multiples of 3.
    kx_obj_exception_add_traceback(first, KX_QSTR_main, 1, KX_QSTR_read);
    kx_obj_t tb = attr_of(first, KX_QSTR___traceback__);
    ASSERT_TRUE(kx_obj_is_exact_type(tb, &kx_type_traceback));
    // rfind with position 0 tests for a prefix; the address that follows differs from run to run.
    EXPECT_EQ(printed(tb, PRINT_REPR).rfind("<traceback object at ", 0), 0u);

    kx_obj_t second = kx_obj_new_exception(&kx_type_TypeError);
    ASSERT_TRUE(store_attr(second, KX_QSTR___traceback__, tb));
    kx_obj_exception_add_traceback(second, KX_QSTR_main, 2, KX_QSTRX_module);
    size_t n;
    size_t *values;
    kx_obj_exception_get_traceback(second, &n, &values);
    EXPECT_EQ(n, 6u);
    kx_obj_exception_get_traceback(first, &n, &values);
    EXPECT_EQ(n, 3u) << "the first exception keeps its own entries only";

    // Storing None drops the entries, so the array reads as empty.
    ASSERT_TRUE(store_attr(second, KX_QSTR___traceback__, KX_OBJ_NONE));
    kx_obj_exception_get_traceback(second, &n, &values);
    EXPECT_EQ(n, 0u);
}

TEST_F(Interpreter, raise_helpers_build_their_messages) {
    // The arguments are picked to expose formatting mistakes: a negative %d, a 70000 that doesn't
    // fit in 16 bits, and a %u of 4000000000, which would print as negative if taken as a signed
    // 32-bit number. "100% plain" must come out unchanged, so a plain string is never used as a
    // format, and null messages give an empty text.
    const struct {
        kx_obj_t exc;
        const char *text;
    } cases[] = {
        {raised_by([] {
             kx_raise_TypeError_varg(KX_ERROR_TEXT("%q indices must be integers, not %s"), KX_QSTR_tuple,
                                     "float");
         }),
         "TypeError: tuple indices must be integers, not float"},
        {raised_by([] {
             kx_raise_ValueError_varg(KX_ERROR_TEXT("requested length %d but object has length %d"), -3,
                                      70000);
         }),
         "ValueError: requested length -3 but object has length 70000"},
        {raised_by([] {
             kx_raise_msg_varg(&kx_type_MemoryError,
                               KX_ERROR_TEXT("memory allocation failed, allocating %u bytes"), 4000000000u);
         }),
         "MemoryError: memory allocation failed, allocating 4000000000 bytes"},
        {raised_by([] { kx_raise_msg_str(&kx_type_KeyError, "100% plain"); }), "KeyError: 100% plain"},
        {raised_by([] { kx_raise_msg_str(&kx_type_KeyError, nullptr); }), "KeyError: "},
        {raised_by([] { kx_raise_msg(&kx_type_AttributeError, nullptr); }), "AttributeError: "},
        {raised_by([] { kx_raise_type_arg(&kx_type_KeyError, KX_OBJ_NEW_SMALL_INT(5)); }), "KeyError: 5"},
        {raised_by([] { kx_raise_ZeroDivisionError(); }), "ZeroDivisionError: division by zero"},
        {raised_by([] { kx_raise_TypeError_int_conversion(KX_OBJ_NONE); }),
         "TypeError: can't convert NoneType to int"},
        {raised_by([] { kx_raise_recursion_depth(); }), "RecursionError: maximum recursion depth exceeded"},
        {raised_by([] { kx_raise_NotImplementedError(KX_ERROR_TEXT("name too long")); }),
         "NotImplementedError: name too long"},
        {raised_by([] { kx_raise_OSError(KX_ENOENT); }), "OSError: [Errno 2] No such file/directory"},
        {raised_by([] { kx_raise_OSError_errno_str(KX_EIO, qstr_obj("flash")); }),
         "OSError: [Errno 5] Input/output error: flash"},
        {raised_by([] { kx_raise_OSError_msg(KX_ERROR_TEXT("name too long")); }), "OSError: name too long"},
        {raised_by([] { kx_raise_StopIteration(KX_OBJ_NEW_SMALL_INT(4)); }), "StopIteration: 4"},
        {raised_by([] { kx_raise_StopIteration(KX_OBJ_NULL); }), "StopIteration: "},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(c.exc), c.text);
    }
    // The readable text is made only when printing. The exception itself keeps the bare number, so
    // a program can compare it.
    kx_obj_t errno_exc = raised_by([] { kx_raise_OSError(KX_EAGAIN); });
    EXPECT_EQ(kx_obj_exception_get_value(errno_exc), KX_OBJ_NEW_SMALL_INT(11)) << "the number is a small int";
    // A null value means no argument at all: args is the shared empty tuple, not a tuple holding a
    // null.
    EXPECT_EQ(attr_of(raised_by([] { kx_raise_StopIteration(KX_OBJ_NULL); }), KX_QSTR_args),
              KX_OBJ_EMPTY_TUPLE);
}

// The message is made at run time but must behave like any other string. Its stored hash has to
// equal the one computed from its bytes, or looking it up by hash would miss an equal string.
TEST_F(Interpreter, message_is_a_string_with_its_hash) {
    kx_obj_t exc = kx_obj_new_exception_msg(&kx_type_ValueError, KX_ERROR_TEXT("division by zero"));
    kx_obj_t msg = kx_obj_exception_get_value(exc);
    ASSERT_TRUE(kx_obj_is_str(msg));
    EXPECT_TRUE(kx_obj_equal(msg, qstr_obj("division by zero")));
    const char *text = "division by zero";
    EXPECT_EQ(KX_OBJ_TO_PTR<kx_obj_str_t>(msg)->hash,
              qstr_compute_hash(reinterpret_cast<const uint8_t *>(text), std::strlen(text)));
}

TEST_F(Interpreter, formatted_message_longer_than_its_format_is_kept_whole) {
    // Long enough that the room for the message can't be judged from the length of a format; the
    // text has to come back uncut.
    const std::string long_text(300, 'z');
    kx_obj_t exc = raised_by([&] { kx_raise_msg_str(&kx_type_ValueError, long_text.c_str()); });
    EXPECT_EQ(printed(exc, PRINT_STR), long_text);
}

TEST_F(Interpreter, without_heap_an_exception_of_the_right_type_still_arrives) {
    KX_STATE_THREAD(gc_lock_depth) = 2; // nothing can be allocated
    kx_obj_t exc = raised_by([] { kx_raise_ValueError(KX_ERROR_TEXT("division by zero")); });
    // Made while the emergency object is already in use, so this call takes over the same object
    // and changes its type from ValueError to KeyError. Its argument, which is that object too, is
    // dropped.
    kx_obj_t args_exc = kx_obj_new_exception_args(&kx_type_KeyError, 1, &exc);
    // Allocation is allowed again before anything is checked, so that a failure below comes from
    // the exceptions and not from the lock.
    KX_STATE_THREAD(gc_lock_depth) = 0;
    EXPECT_EQ(exc, KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_emergency_exception_obj)));
    EXPECT_EQ(args_exc, exc) << "both share the emergency object";
    EXPECT_EQ(describe(args_exc), "KeyError: ") << "its arguments fell back to the empty tuple";
}

// An exception the program makes (calling its type) is the program's data: without the room for
// the object or its arguments the call raises MemoryError instead of handing over another exception
// (SystemExit(3) without its 3 was an exit with status 0).
TEST_F(Interpreter, an_exception_made_by_the_program_without_memory_is_a_memory_error) {
    kx_obj_t code = KX_OBJ_NEW_SMALL_INT(3);
    // The number picks which allocation fails: 1 is the exception object, 2 its argument tuple.
    // Both have to end in the same kind of error.
    for (size_t failing : {1, 2}) {
        SCOPED_TRACE(failing);
        m_malloc_set_fault(failing); // the exception object, then its arguments
        kx_obj_t exc = raised_by([&] { make(kx_type_SystemExit, 1, &code); });
        // The fault is switched off before the result is described, since printing may need memory
        // of its own.
        m_malloc_set_fault(0);
        // Only the start is compared; the rest of the message is left open.
        EXPECT_EQ(describe(exc).rfind("MemoryError", 0), 0u) << describe(exc);
    }
    // With memory available the same call keeps its 3, which shows that the errors above came from
    // the faults alone.
    kx_obj_t made = make(kx_type_SystemExit, 1, &code);
    EXPECT_EQ(describe(made), "SystemExit: 3");
}

// ---------------------------------------------------------------------------------------------
// Tracebacks.

std::string traceback_text(kx_obj_t exc, int limit) {
    string_print out;
    // A limit of 0 prints every entry, a positive one counts from the outermost entry and a
    // negative one from the innermost.
    kx_obj_print_exception_with_limit(out.sink(), exc, limit);
    return out.text;
}

kx_obj_t exception_with_three_entries() {
    // Entries are added in the order an exception passes through the blocks, innermost first,
    // which is the reverse of the order they are printed in. The line numbers 30, 20 and 10 make
    // it plain which entry is which.
    kx_obj_t exc = kx_obj_new_exception_msg(&kx_type_ValueError, KX_ERROR_TEXT("division by zero"));
    kx_obj_exception_add_traceback(exc, KX_QSTR_main, 30, KX_QSTR_read);    // where it was raised
    kx_obj_exception_add_traceback(exc, KX_QSTR_main, 20, KX_QSTRnull);     // a block without a name
    kx_obj_exception_add_traceback(exc, KX_QSTR_main, 10, KX_QSTRX_module); // the outermost
    return exc;
}

TEST_F(Interpreter, traceback_prints_outermost_first_within_the_limit) {
    kx_obj_t exc = exception_with_three_entries();
    const std::string head = "Traceback (most recent call last):\r\n";
    const std::string outer = "  File \"main\", line 10, in <module>\r\n";
    // The entry without a block name has no ", in ..." part and ends in a bare "\n", while the
    // named ones end in "\r\n".
    const std::string middle = "  File \"main\", line 20\n";
    const std::string inner = "  File \"main\", line 30, in read\r\n";
    const std::string tail = "ValueError: division by zero\n";
    EXPECT_EQ(traceback_text(exc, 0), head + outer + middle + inner + tail);
    EXPECT_EQ(traceback_text(exc, 1), head + outer + tail);
    EXPECT_EQ(traceback_text(exc, 5), head + outer + middle + inner + tail);
    EXPECT_EQ(traceback_text(exc, -1), head + inner + tail);
    EXPECT_EQ(traceback_text(exc, -2), head + middle + inner + tail);
    size_t n = 0;
    size_t *values = nullptr;
    kx_obj_exception_get_traceback(exc, &n, &values);
    // Three entries of three values. Index 1 is the line of the entry added first, hence 30.
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(values[1], 30u);
    // Without entries the heading goes too, and only the type and message are left.
    kx_obj_exception_clear_traceback(exc);
    EXPECT_EQ(traceback_text(exc, 0), tail);
}

TEST_F(Interpreter, traceback_entry_without_memory_is_left_out) {
    kx_obj_t exc = kx_obj_new_exception(&kx_type_KeyError);
    KX_STATE_THREAD(gc_lock_depth) = 2;
    kx_obj_exception_add_traceback(exc, KX_QSTR_main, 1, KX_QSTRnull);
    KX_STATE_THREAD(gc_lock_depth) = 0;
    // Starts at 1 so that the 0 expected below has to be written by the call.
    size_t n = 1;
    size_t *values;
    kx_obj_exception_get_traceback(exc, &n, &values);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(printed(exc, PRINT_EXC), "KeyError: ");
}

TEST_F(Interpreter, chained_exceptions_print_first_with_their_sentence) {
    kx_obj_t first = kx_obj_new_exception(&kx_type_KeyError);
    kx_obj_t second = kx_obj_new_exception(&kx_type_TypeError);
    // The fields are set directly because storing __cause__ through the attr slot also sets
    // suppress_context, and the last case needs a cause with the flag off.
    kx_obj_exception_t *native = kx_obj_exception_get_native(second);
    native->context = first;
    EXPECT_EQ(traceback_text(second, 0),
              "KeyError: \n\nDuring handling of the above exception, another exception "
              "occurred:\n\nTypeError: \n");
    // Both links now point to the same exception, so the sentence alone tells which was followed:
    // the cause comes before the context.
    native->cause = first;
    native->suppress_context = true;
    EXPECT_EQ(traceback_text(second, 0),
              "KeyError: \n\nThe above exception was the direct cause of the following "
              "exception:\n\nTypeError: \n");
    native->suppress_context = false;
    native->context = KX_OBJ_NONE; // no context: the cause is shown
    EXPECT_EQ(traceback_text(second, 0).rfind("KeyError: \n\nThe above", 0), 0u);
}

TEST_F(Interpreter, chain_prints_again_after_a_sink_raised_inside_it) {
    kx_obj_t first = kx_obj_new_exception(&kx_type_KeyError);
    kx_obj_t second = kx_obj_new_exception(&kx_type_TypeError);
    kx_obj_exception_get_native(second)->context = first;
    // A sink that raises as soon as the chained exception has been written.
    kx_print_t failing = {nullptr, [](void *, const char *str, size_t len) {
                              // The text comes with a length, so the string is built from both and
                              // the search can't run past the end of the piece.
                              if (std::string(str, len).find("KeyError") != std::string::npos) {
                                  kx_raise_msg(&kx_type_OSError, nullptr);
                              }
                          }};
    EXPECT_EQ(describe(raised_by([&] { kx_obj_print_exception(&failing, second); })), "OSError: ");
    // The mark on an exception guards the chain against cycles. It has to be removed even when the
    // sink's raise leaves the printing halfway, or the next print would take this exception for
    // one already being printed.
    EXPECT_FALSE(kx_obj_exception_get_native(first)->marked);
    EXPECT_EQ(traceback_text(second, 0).rfind("KeyError: \n\nDuring handling", 0), 0u);
}

TEST_F(Interpreter, cyclic_chain_is_printed_once_around) {
    kx_obj_t a = kx_obj_new_exception(&kx_type_KeyError);
    kx_obj_t b = kx_obj_new_exception(&kx_type_TypeError);
    // Each is the context of the other, so following the links without a check would never end.
    kx_obj_exception_get_native(a)->context = b;
    kx_obj_exception_get_native(b)->context = a;
    const std::string sentence =
        "\n\nDuring handling of the above exception, another exception occurred:\n\n";
    // Printing a goes to its context b first, and from there back to a, whose own context is not
    // followed again. The KeyError therefore appears twice, before the TypeError as its context
    // and last as the exception asked for.
    EXPECT_EQ(traceback_text(a, 0), "KeyError: " + sentence + "TypeError: " + sentence + "KeyError: \n");
}

TEST_F(Interpreter, long_chain_stops_recursing_before_the_stack_runs_out) {
    // Leaves 16 KB above what is in use now, too little to recurse through the whole chain. The
    // limit isn't put back here; the fixture's SetUp sets it again for each test.
    kx_stack_set_limit(kx_stack_usage() + 16 * 1024);
    kx_obj_t exc = kx_obj_new_exception(&kx_type_KeyError);
    constexpr size_t length = 1000;
    // Each new exception takes the previous one as its context, which gives 999 links with the
    // KeyError as the oldest. The newest is printed last, after the recursion into its contexts
    // returns.
    for (size_t i = 1; i < length; i++) {
        kx_obj_t next = kx_obj_new_exception_msg(&kx_type_ValueError, KX_ERROR_TEXT("division by zero"));
        kx_obj_exception_get_native(next)->context = exc;
        exc = next;
    }
    std::string text;
    // raised_by gives null when nothing was raised; running short of stack has to shorten the
    // output, not replace it with another exception.
    EXPECT_EQ(raised_by([&] { text = traceback_text(exc, 0); }), KX_OBJ_NULL) << "printing must not raise";
    const std::string last = "\n\nValueError: division by zero\n";
    // Stops the test on a short text, for which the subtraction in the next line would wrap
    // around.
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    size_t sentences = 0;
    // Counts the sentences by searching on from one past the start of the last match; a complete
    // chain would have one for each link, 999 in all.
    for (size_t at = 0; (at = text.find("During handling", at)) != std::string::npos; at++) {
        sentences++;
    }
    // At least one sentence shows that the chain was followed at all, and fewer than 999 that it
    // was cut short.
    EXPECT_GT(sentences, 0u);
    EXPECT_LT(sentences, length - 1) << "the oldest exceptions are left out";
}

} // namespace
