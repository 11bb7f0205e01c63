// The traceback module: print_exception and format_exception with their limit, tb, chain and
// file arguments, their errors, and the exception left as it was afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "obj_test_support.h"
#include "py/map.h"
#include "py/modtraceback.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;
using obj_test::string_print;

// A file-like object whose write() appends to a string, or raises when `fail` is set.
struct text_sink_t {
    // Stays the first member, because the sink is handed to the interpreter as a plain object
    // pointer and sink_write casts that pointer back to text_sink_t.
    kx_obj_base_t base;
    // Borrowed from the test, which declares the string before the sink and reads it once the call
    // is over.
    std::string *text;
    bool fail;
    // Counts completed writes; a write that raises is not counted.
    size_t writes = 0;
    size_t longest_write = 0;
};

kx_obj_t sink_write(kx_obj_t self, kx_obj_t s) {
    auto *sink = KX_OBJ_TO_PTR<text_sink_t>(self);
    // Raises before anything is appended or counted, so a failing sink leaves the text and both
    // counters as they were.
    if (sink->fail) {
        kx_raise_msg(&kx_type_OSError, nullptr);
    }
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(s, &len);
    sink->text->append(reinterpret_cast<const char *>(data), len);
    sink->writes++;
    sink->longest_write = std::max(sink->longest_write, len);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(sink_write_obj, sink_write);

// Answers only a load (dest[0] still null) of write. Filling both slots, function and self, makes
// a bound method, so sink_write gets the sink as its first argument. For other names, and for
// stores, dest is left untouched.
void sink_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] == KX_OBJ_NULL && attr == KX_QSTR_write) {
        dest[0] = KX_OBJ_FROM_PTR(&sink_write_obj);
        dest[1] = self;
    }
}
KX_DEFINE_CONST_OBJ_TYPE(text_sink_type, KX_QSTR_print, KX_TYPE_FLAG_NONE, attr, sink_attr);

kx_obj_t module_function(const char *name) {
    // Looks the function up in the module's own globals table, with no import. An unknown name
    // gives KX_OBJ_NULL, which call() passes on unchecked, so the names used in the tests must
    // exist in the module.
    const kx_map_elem_t *elem = kx_map_lookup(&kx_module_traceback.globals->map, qstr_obj(name));
    return elem == nullptr ? KX_OBJ_NULL : elem->value;
}

using keywords = std::vector<std::pair<const char *, kx_obj_t>>;

// Calls a function of the module. The call may raise: nothing with a destructor may be made on
// the way (a jump would skip it), so the argument block is a plain array.
kx_obj_t call(const char *name, const std::vector<kx_obj_t> &args, const keywords &kws = {}) {
    // Positional values come first, then a name and a value for each keyword, so args.size() + 2 *
    // kws.size() must stay within 16. Three arguments and two keywords take 7 slots.
    kx_obj_t block[16];
    size_t n = 0;
    for (kx_obj_t arg : args) {
        block[n++] = arg;
    }
    for (const auto &kw : kws) {
        block[n++] = qstr_obj(kw.first);
        block[n++] = kw.second;
    }
    // The keyword count is in pairs, not slots: one argument and two keywords fill five slots but
    // are passed as 1 and 2.
    return kx_call_function_n_kw(module_function(name), args.size(), kws.size(), block);
}

// The one string of format_exception's result.
std::string formatted(const std::vector<kx_obj_t> &args, const keywords &kws = {}) {
    // Nothing catches an exception here, so this helper is for calls that must succeed; expected
    // errors go through raised_by instead.
    kx_obj_t list = call("format_exception", args, kws);
    size_t len;
    kx_obj_t *items;
    kx_obj_list_get(list, &len, &items);
    EXPECT_EQ(len, 1u);
    // With a wrong length the check above has already failed; the empty string avoids reading
    // items[0] of an empty list and cannot match the non-empty texts the tests expect.
    return len == 1 ? printed(items[0], PRINT_STR) : "";
}

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

kx_obj_t type_obj_of(kx_obj_t o) {
    return KX_OBJ_FROM_PTR(kx_obj_get_type(o));
}

// Header and entry lines end in "\r\n", while the final line with the exception's name ends in
// "\n" alone; expected texts have to keep that difference.
const std::string head = "Traceback (most recent call last):\r\n";
const std::string outer = "  File \"main\", line 10, in <module>\r\n";
const std::string middle = "  File \"main\", line 20, in main\r\n";
const std::string inner = "  File \"main\", line 30, in read\r\n";

kx_obj_t exception_with_three_entries(const kx_obj_type_t *type) {
    kx_obj_t exc = kx_obj_new_exception(type);
    kx_obj_exception_add_traceback(exc, KX_QSTR_main, 30, KX_QSTR_read);
    kx_obj_exception_add_traceback(exc, KX_QSTR_main, 20, KX_QSTR_main);
    kx_obj_exception_add_traceback(exc, KX_QSTR_main, 10, KX_QSTRX_module);
    return exc;
}

TEST_F(Interpreter, format_exception_selects_entries_by_limit) {
    kx_obj_t exc = exception_with_three_entries(&kx_type_KeyError);
    const std::string tail = "KeyError: \n";
    const struct {
        kx_obj_t limit;
        std::string text;
    } cases[] = {
        {KX_OBJ_NONE, head + outer + middle + inner + tail},
        {small(0), head + outer + middle + inner + tail},
        {small(1), head + outer + tail},
        {small(-1), head + inner + tail},
        {small(-2), head + middle + inner + tail},
        {small(7), head + outer + middle + inner + tail},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatted({exc}, {{"limit", c.limit}}), c.text) << printed(c.limit, PRINT_REPR);
    }
    string_print direct;
    kx_obj_print_exception(direct.sink(), exc);
    EXPECT_EQ(formatted({exc}), direct.text) << "the same text as a printed traceback";
}

TEST_F(Interpreter, format_exception_prints_value_with_the_given_traceback) {
    // Lends its traceback to the rows below. Its type differs from that of value, so the last line
    // of the text tells which of the two was printed.
    kx_obj_t exc = exception_with_three_entries(&kx_type_KeyError);
    kx_obj_t value = kx_obj_new_exception(&kx_type_ValueError);
    kx_obj_exception_add_traceback(value, KX_QSTR_main, 5, KX_QSTR_read);
    kx_obj_t exc_tb = KX_OBJ_FROM_PTR(kx_obj_exception_get_native(exc)->traceback);
    const std::string own = head + "  File \"main\", line 5, in read\r\n";
    const std::string tail = "ValueError: \n";
    // The tb argument decides where entries come from: left out, value's own are used; None drops
    // even the header; a traceback object puts its entries above value's line. In the last row the
    // value keyword wins over the exception given first.
    const struct {
        std::vector<kx_obj_t> args;
        keywords kws;
        std::string text;
    } cases[] = {
        {{type_obj_of(value), value}, {}, own + tail},
        {{type_obj_of(value), value, KX_OBJ_NONE}, {}, tail},
        {{type_obj_of(value), value, exc_tb}, {}, head + outer + middle + inner + tail},
        {{type_obj_of(value), value, exc_tb}, {{"limit", small(-1)}}, head + inner + tail},
        {{type_obj_of(value), value, exc_tb}, {{"limit", small(0)}}, tail}, // an explicit 0: no entries
        {{exc}, {{"value", value}}, own + tail},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(formatted(c.args, c.kws), c.text);
    }
    // Runs after the rows that printed value with a foreign traceback or none, so a replacement
    // left in place would show up here.
    EXPECT_EQ(formatted({value}), own + tail) << "the exception's own traceback is back";
}

TEST_F(Interpreter, chain_false_hides_cause_and_context_for_the_printing_only) {
    kx_obj_t first = kx_obj_new_exception(&kx_type_KeyError);
    kx_obj_t second = kx_obj_new_exception(&kx_type_TypeError);
    // The link is set directly, without raising anything. Neither exception has traceback entries,
    // so the expected text holds no header lines.
    kx_obj_exception_get_native(second)->context = first;
    const std::string chained =
        "KeyError: \n\nDuring handling of the above exception, another exception occurred:\n\nTypeError: \n";
    EXPECT_EQ(formatted({second}), chained);
    EXPECT_EQ(formatted({second}, {{"chain", KX_OBJ_FALSE}}), "TypeError: \n");
    // Compares the pointer, so the very same context object must be back, and the next line checks
    // that it prints again.
    EXPECT_EQ(kx_obj_exception_get_native(second)->context, first);
    EXPECT_EQ(formatted({second}), chained);
}

TEST_F(Interpreter, print_exception_writes_the_text_to_the_file) {
    kx_obj_t exc = exception_with_three_entries(&kx_type_OSError);
    std::string written;
    // The inner braces set the object's type; writes and longest_write take their default of 0.
    text_sink_t sink = {{&text_sink_type}, &written, false};
    EXPECT_EQ(call("print_exception", {exc}, {{"file", KX_OBJ_FROM_PTR(&sink)}, {"limit", small(1)}}),
              KX_OBJ_NONE);
    EXPECT_EQ(written, head + outer + "OSError: \n");
}

TEST_F(Interpreter, long_text_reaches_the_file_in_pieces_that_keep_characters_whole) {
    // "ValueError: " is 12 bytes, so the two bytes of the first "é" straddle byte 128.
    const std::string message = std::string(115, 'a') + "\xc3\xa9" + std::string(300, 'b') + "\xe2\x82\xac";
    // The message has 115 + 2 + 300 + 3 = 420 bytes. With the 12-byte prefix and the newline the
    // output is 433 bytes, which needs at least four writes of up to 128.
    kx_obj_t arg = kx_obj_new_str(message.data(), message.size());
    kx_obj_t exc = kx_obj_new_exception_args(&kx_type_ValueError, 1, &arg);
    std::string written;
    text_sink_t sink = {{&text_sink_type}, &written, false};
    // An empty description means that nothing was raised, so an error during one of the writes
    // fails this comparison.
    EXPECT_EQ(describe(raised_by([&] {
                  call("print_exception", {exc}, {{"file", KX_OBJ_FROM_PTR(&sink)}});
              })),
              "");
    EXPECT_EQ(written, "ValueError: " + message + "\n");
    EXPECT_GT(sink.writes, 1u);
    EXPECT_LE(sink.longest_write, 128u);
}

TEST_F(Interpreter, exception_is_restored_when_the_file_raises) {
    kx_obj_t first = kx_obj_new_exception(&kx_type_KeyError);
    kx_obj_t exc = exception_with_three_entries(&kx_type_TypeError);
    kx_obj_exception_t *native = kx_obj_exception_get_native(exc);
    native->context = first;
    kx_obj_traceback_t *own = native->traceback;
    std::string written;
    text_sink_t sink = {{&text_sink_type}, &written, true};
    // Tb None and chain=False make the printing replace both the traceback and the context, so
    // both have to be put back when write() raises. The vectors are built outside the lambda
    // because the jump out of it would skip their destructors.
    const std::vector<kx_obj_t> args = {exc, exc, KX_OBJ_NONE};
    const keywords kws = {{"file", KX_OBJ_FROM_PTR(&sink)}, {"chain", KX_OBJ_FALSE}};
    kx_obj_t error = raised_by([&] { call("print_exception", args, kws); });
    EXPECT_EQ(describe(error), "OSError: ");
    // The pointers saved before the call are compared, so an equal copy would not pass.
    EXPECT_EQ(native->traceback, own);
    EXPECT_EQ(native->context, first);
}

TEST_F(Interpreter, traceback_functions_reject_bad_arguments) {
    kx_obj_t exc = kx_obj_new_exception(&kx_type_KeyError);
    std::string written;
    // Holding the arguments in a table keeps their vectors outside the calls that raise. The file
    // keyword is refused by format_exception alone, and a class without a value does not count as
    // an exception.
    const struct {
        const char *function;
        std::vector<kx_obj_t> args;
        keywords kws;
        const char *error;
    } cases[] = {
        {"format_exception", {small(3)}, {}, "TypeError: invalid exception"},
        {"print_exception", {type_obj_of(exc)}, {}, "TypeError: invalid exception"},
        {"format_exception", {exc}, {{"file", KX_OBJ_NONE}}, "TypeError: unexpected keyword argument 'file'"},
        {"format_exception", {exc, exc, small(1)}, {}, "TypeError: tb must be of type traceback, not int"},
        {"format_exception", {exc}, {{"limit", qstr_obj("1")}}, "TypeError: can't convert str to int"},
        {"print_exception", {exc}, {{"file", small(1)}}, "OSError: stream operation not supported"},
        {"print_exception", {}, {}, "TypeError: function missing 1 required positional arguments"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(describe(raised_by([&] { call(c.function, c.args, c.kws); })), c.error) << c.function;
    }
}

} // namespace
