// The native argument machinery: signature-word count checks, binding calls to argument
// descriptions (positional, keyword, keyword-only, defaults of each kind, conversions and every
// binding error), and the validators with their boundary values and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

// Adds nothing to the interpreter fixture but a suite name. GoogleTest builds a new fixture object
// for each test, so values made in one test must not be kept for another.
class ArgcheckTest : public obj_test::Interpreter {};

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// Works on the interpreter's string table, so call it from a running test or a helper used by one,
// not from a static initializer.
uint16_t name(const char *s) {
    return static_cast<uint16_t>(qstr_from_str(s));
}

// ---------------------------------------------------------------------------------------------
// Signature words.

TEST_F(ArgcheckTest, signature_word_encodes_the_documented_examples) {
    // The minimum sits from bit 17 up, the maximum in bits 1 to 16 and the keyword flag in bit 0.
    // For (2, 3, false) that is 2 << 17 = 0x40000 plus 3 << 1 = 6, hence 0x00040006.
    EXPECT_EQ(kx_fun_sig(1, 1, false), 0x00020002u);
    EXPECT_EQ(kx_fun_sig(2, 3, false), 0x00040006u);
    EXPECT_EQ(kx_fun_sig(1, KX_OBJ_FUN_ARGS_MAX, true), 0x0003ffffu);
}

// The wording depends on the signature: equal bounds give "takes N", while differing bounds give
// "missing" or "at most". The missing number is the minimum less the count given, so one value
// against a minimum of 2 reports 1. Surplus keywords don't make up for a missing positional value,
// as the 0x0003ffff row with two keywords shows.
TEST_F(ArgcheckTest, count_check_accepts_fitting_calls_and_names_the_mismatch) {
    const struct {
        uint32_t sig;
        size_t n_args;
        size_t n_kw;
        const char *error;
    } cases[] = {
        {0x00020002, 1, 0, ""},
        {0x00020002, 0, 0, "TypeError: function takes 1 positional arguments but 0 were given"},
        {0x00020002, 2, 0, "TypeError: function takes 1 positional arguments but 2 were given"},
        {0x00020002, 1, 1, "TypeError: function doesn't take keyword arguments"},
        // The keyword check comes first, even when the count is wrong too.
        {0x00020002, 0, 1, "TypeError: function doesn't take keyword arguments"},
        {0x00040006, 2, 0, ""},
        {0x00040006, 3, 0, ""},
        {0x00040006, 4, 0, "TypeError: function expected at most 3 arguments, got 4"},
        {0x00040006, 1, 0, "TypeError: function missing 1 required positional arguments"},
        {0x00040006, 0, 0, "TypeError: function missing 2 required positional arguments"},
        {0x0003ffff, 1, 2, ""},
        {0x0003ffff, 0, 2, "TypeError: function missing 1 required positional arguments"},
        {kx_fun_sig(0, 0, false), 0, 0, ""},
    };
    for (const auto &c : cases) {
        kx_obj_t exc = raised_by([&] { kx_arg_check_num_sig(c.n_args, c.n_kw, c.sig); });
        // std::hex stays in force for the rest of the message, so the two counts are printed in
        // hexadecimal as well as the signature.
        EXPECT_EQ(describe(exc), c.error) << std::hex << c.sig << " " << c.n_args << "+" << c.n_kw;
    }
}

TEST_F(ArgcheckTest, unlimited_maximum_has_no_ceiling) {
    // 0xffff in the maximum field means any number, also beyond 65535.
    const uint32_t sig = kx_fun_sig(0, KX_OBJ_FUN_ARGS_MAX, false);
    // Both counts are too big for the 16-bit field. Cut to 16 bits, 0x10000 would become 0 and
    // 0x12345 would become 0x2345, so the check has to compare the full count and treat the
    // field's top value as a special case.
    EXPECT_EQ(describe(raised_by([&] { kx_arg_check_num_sig(0x10000, 0, sig); })), "");
    EXPECT_EQ(describe(raised_by([&] { kx_arg_check_num_sig(0x12345, 0, sig); })), "");
}

// ---------------------------------------------------------------------------------------------
// Parsing against descriptions.

// A parse of a call (positional values followed by n_kw name/value pairs) rendered as
// "name=value ..." in description order, or as the exception it raised.
std::string parse(const std::vector<kx_arg_t> &allowed, std::initializer_list<kx_obj_t> args,
                  size_t n_kw = 0) {
    std::vector<kx_arg_val_t> vals(allowed.size());
    // Each keyword takes two entries, a name and its value, so six entries with n_kw = 2 leave two
    // positional values. The subtraction is unsigned: a caller must supply at least 2 * n_kw
    // entries or the count wraps.
    const size_t n_pos = args.size() - 2 * n_kw;
    kx_obj_t exc = raised_by([&] {
        kx_arg_parse_all_kw_array(n_pos, n_kw, args.begin(), allowed.size(), allowed.data(), vals.data());
    });
    // The values are read only after a parse that raised nothing; a failed parse may have stopped
    // before binding them all.
    if (exc != KX_OBJ_NULL) {
        return describe(exc);
    }
    std::string out;
    for (size_t i = 0; i < allowed.size(); ++i) {
        out += out.empty() ? "" : " ";
        out += reinterpret_cast<const char *>(qstr_str(allowed[i].qst));
        out += "=";
        // The mask removes the required and keyword-only flags, leaving the kind that tells which
        // union member was filled. Without it, KX_ARG_INT | KX_ARG_KW_ONLY would miss its case and
        // be printed as an object.
        switch (allowed[i].flags & KX_ARG_KIND_MASK) {
        case KX_ARG_BOOL:
            out += vals[i].u_bool ? "True" : "False";
            break;
        case KX_ARG_INT:
            out += std::to_string(vals[i].u_int);
            break;
        default:
            out += printed(vals[i].u_obj, PRINT_REPR);
            break;
        }
    }
    return out;
}

// pin (required), count=7, flag=True, extra=<a constant object>, *, mode=-2
std::vector<kx_arg_t> general_spec() {
    // The order matters twice: positional values bind from the top, and parse() prints in the same
    // order. The keyword-only entry stands last, so at most four values can be given by position.
    // The required entry has an empty default because a call that omits it raises instead of using
    // one. Changing an entry changes the expected texts of both tests that use this list.
    return {
        {name("pin"), KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
        {name("count"), KX_ARG_INT, {.u_int = 7}},
        {name("flag"), KX_ARG_BOOL, {.u_bool = true}},
        {name("extra"), KX_ARG_OBJ, {.u_rom_obj = KX_ROM_PTR(&kx_type_tuple)}},
        {name("mode"), KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = -2}},
    };
}

TEST_F(ArgcheckTest, parse_binds_positional_keyword_and_default_values) {
    const std::vector<kx_arg_t> spec = general_spec();
    kx_obj_t s = qstr_obj("s");
    kx_obj_t empty = kx_obj_new_tuple(0, nullptr);
    // The default of extra is a type object, so its expected text comes from the printer itself.
    // The table then checks that the right default arrives without depending on how a type is
    // displayed.
    const std::string tuple_type = printed(KX_OBJ_FROM_PTR(&kx_type_tuple), PRINT_REPR);
    // The rows hold initializer lists, which only refer to their elements. Since the lists are
    // written inside the table's own braces, the elements live as long as the table; a list
    // assigned from a temporary later would not.
    const struct {
        const char *what;
        std::initializer_list<kx_obj_t> args;
        size_t n_kw;
        std::string expected;
    } cases[] = {
        {"only the required one", {small(5)}, 0, "pin=5 count=7 flag=True extra=" + tuple_type + " mode=-2"},
        {"all positional ones",
         {small(5), small(9), KX_OBJ_FALSE, KX_OBJ_NONE},
         0,
         "pin=5 count=9 flag=False extra=None mode=-2"},
        {"everything by keyword, any order",
         {qstr_obj("mode"), small(4), qstr_obj("extra"), s, qstr_obj("pin"), small(1), qstr_obj("count"),
          small(-3), qstr_obj("flag"), KX_OBJ_FALSE},
         5,
         "pin=1 count=-3 flag=False extra='s' mode=4"},
        {"positional then keywords",
         {small(5), small(6), qstr_obj("extra"), empty, qstr_obj("mode"), small(0)},
         2,
         "pin=5 count=6 flag=True extra=() mode=0"},
        {"a gap filled by its default",
         {small(5), qstr_obj("flag"), KX_OBJ_FALSE},
         1,
         "pin=5 count=7 flag=False extra=" + tuple_type + " mode=-2"},
        {"bool takes the truth value of anything",
         {small(5), small(0), small(0)},
         0,
         "pin=5 count=0 flag=False extra=" + tuple_type + " mode=-2"},
        {"bool of a non-empty string",
         {small(5), qstr_obj("flag"), s},
         1,
         "pin=5 count=7 flag=True extra=" + tuple_type + " mode=-2"},
        {"bool of an empty tuple",
         {small(5), qstr_obj("flag"), empty},
         1,
         "pin=5 count=7 flag=False extra=" + tuple_type + " mode=-2"},
        {"int accepts a bool",
         {small(5), KX_OBJ_TRUE, qstr_obj("mode"), KX_OBJ_FALSE},
         1,
         "pin=5 count=1 flag=True extra=" + tuple_type + " mode=0"},
    };
    // Each row is parsed against the same descriptions, so the results also show that binding one
    // call leaves the defaults unchanged for the next.
    for (const auto &c : cases) {
        EXPECT_EQ(parse(spec, c.args, c.n_kw), c.expected) << c.what;
    }
}

// Each row has a single outcome even where a call is wrong in two ways, so the table also fixes
// the order of the checks. A keyword for an argument already bound by position counts as
// unexpected, while a keyword given twice counts as extra. With count=1, count=2 and zz=3 after
// the pin, the unknown zz is reported and not the repeated count.
TEST_F(ArgcheckTest, parse_rejects_bad_calls_with_exact_messages) {
    const std::vector<kx_arg_t> spec = general_spec();
    const struct {
        const char *what;
        std::initializer_list<kx_obj_t> args;
        size_t n_kw;
        const char *error;
    } cases[] = {
        {"nothing given", {}, 0, "TypeError: 'pin' argument required"},
        {"required one missing among keywords",
         {qstr_obj("count"), small(1)},
         1,
         "TypeError: 'pin' argument required"},
        {"keyword-only given by position",
         {small(1), small(2), KX_OBJ_TRUE, KX_OBJ_NONE, small(3)},
         0,
         "TypeError: extra positional arguments given"},
        {"unknown keyword",
         {small(5), qstr_obj("colour"), small(1)},
         1,
         "TypeError: unexpected keyword argument 'colour'"},
        {"keyword repeating a positional argument",
         {small(5), qstr_obj("pin"), small(6)},
         1,
         "TypeError: unexpected keyword argument 'pin'"},
        {"keyword repeating the second positional argument",
         {small(5), small(6), qstr_obj("count"), small(1)},
         1,
         "TypeError: unexpected keyword argument 'count'"},
        {"the same keyword twice",
         {small(5), qstr_obj("count"), small(1), qstr_obj("count"), small(2)},
         2,
         "TypeError: extra keyword arguments given"},
        {"an unknown keyword is reported before a repeated one",
         {small(5), qstr_obj("count"), small(1), qstr_obj("count"), small(2), qstr_obj("zz"), small(3)},
         3,
         "TypeError: unexpected keyword argument 'zz'"},
        {"the first unknown keyword is reported",
         {small(5), qstr_obj("aa"), small(1), qstr_obj("bb"), small(2)},
         2,
         "TypeError: unexpected keyword argument 'aa'"},
        {"int from a string by keyword",
         {small(5), qstr_obj("count"), qstr_obj("x")},
         1,
         "TypeError: can't convert str to int"},
        {"int from None by position", {small(5), KX_OBJ_NONE}, 0, "TypeError: can't convert NoneType to int"},
        {"int from a float",
         {small(5), qstr_obj("mode"), kx_obj_new_float(1.5f)},
         1,
         "TypeError: can't convert float to int"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse(spec, c.args, c.n_kw), c.error) << c.what;
    }
}

TEST_F(ArgcheckTest, parse_checks_surplus_positional_values_after_binding) {
    // An optional entry ahead of a required one is allowed here: two positional values fill both,
    // and the third has no description left to bind to.
    const std::vector<kx_arg_t> spec = {
        {name("a"), KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
        {name("b"), KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    };
    EXPECT_EQ(parse(spec, {small(1), small(2)}), "a=1 b=2");
    EXPECT_EQ(parse(spec, {small(1), small(2), small(3)}), "TypeError: extra positional arguments given");
    // A missing required argument is found while binding, before the surplus is counted.
    EXPECT_EQ(parse({{name("a"), KX_ARG_OBJ | KX_ARG_REQUIRED, {}}}, {}), "TypeError: 'a' argument required");
    // With no descriptions nothing can bind, so the kind of leftover decides the error: a
    // positional value is extra, a keyword is unexpected, and a call with neither is accepted.
    EXPECT_EQ(parse({}, {small(1)}), "TypeError: extra positional arguments given");
    EXPECT_EQ(parse({}, {qstr_obj("a"), small(1)}, 1), "TypeError: unexpected keyword argument 'a'");
    EXPECT_EQ(parse({}, {}), "");
}

// The two flags combine: the argument has no usable default, and a positional value can't supply
// it. Here a can be left out, in which case key still binds by name and a takes its default of
// None.
TEST_F(ArgcheckTest, required_keyword_only_argument_must_come_by_keyword) {
    const std::vector<kx_arg_t> spec = {
        {name("a"), KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
        {name("key"), KX_ARG_INT | KX_ARG_REQUIRED | KX_ARG_KW_ONLY, {}},
    };
    EXPECT_EQ(parse(spec, {small(1), qstr_obj("key"), small(2)}, 1), "a=1 key=2");
    EXPECT_EQ(parse(spec, {qstr_obj("key"), small(2)}, 1), "a=None key=2");
    EXPECT_EQ(parse(spec, {small(1)}), "TypeError: 'key' argument required");
    // Two things are wrong here, since 2 stands at a keyword-only place and key is missing. The
    // positional error wins, so a value reaching a keyword-only entry is reported ahead of the
    // missing requirement.
    EXPECT_EQ(parse(spec, {small(1), small(2)}), "TypeError: extra positional arguments given");
}

// Covers the entry point that takes a keyword map, with null for a call without keywords. Both the
// ordinary optional argument and the keyword-only one must then fall back to their defaults.
TEST_F(ArgcheckTest, parse_with_no_keyword_map_uses_defaults) {
    const kx_arg_t allowed[] = {
        {name("x"), KX_ARG_INT | KX_ARG_REQUIRED, {}},
        {name("y"), KX_ARG_INT, {.u_int = -40}},
        {name("z"), KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    };
    // Results are stored by description index, so this array needs one slot for each entry in
    // allowed.
    kx_arg_val_t vals[3];
    const kx_obj_t pos[] = {small(11)};
    EXPECT_EQ(describe(raised_by([&] { kx_arg_parse_all(1, pos, nullptr, allowed, vals); })), "");
    EXPECT_EQ(vals[0].u_int, 11);
    EXPECT_EQ(vals[1].u_int, -40);
    EXPECT_FALSE(vals[2].u_bool);
    // The array still holds 11, but the count of 0 means it must not be read, so x is missing.
    EXPECT_EQ(describe(raised_by([&] { kx_arg_parse_all(0, pos, nullptr, allowed, vals); })),
              "TypeError: 'x' argument required");
}

// A keyword-taking native method that parses its arguments after self, called through its
// function object as the runtime calls it.
kx_obj_t scale(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    // These constants index vals, so their order must match the descriptions below. Swapping only
    // one of the two lists would make each name read the other argument's value.
    enum { ARG_value, ARG_factor };
    const kx_arg_t allowed[] = {
        {name("value"), KX_ARG_INT | KX_ARG_REQUIRED, {}},
        {name("factor"), KX_ARG_INT, {.u_int = 2}},
    };
    kx_arg_val_t vals[2];
    // Skips self in both the count and the pointer. The count is unsigned, so n_args must be at
    // least 1; the minimum declared in scale_obj guarantees that, because a call with no arguments
    // is refused before this function runs. With self, 5 and factor=3, n_args is 2, one positional
    // value is parsed and the result is 5 * 3 = 15.
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    return small(vals[ARG_value].u_int * vals[ARG_factor].u_int);
}
// The minimum of 1 counts self only. A missing value argument therefore passes the count check and
// is reported by the parser, by name.
KX_DEFINE_CONST_FUN_OBJ_KW(scale_obj, 1, scale);

TEST_F(ArgcheckTest, native_method_parses_arguments_after_self) {
    kx_obj_t fun = KX_OBJ_FROM_PTR(&scale_obj);
    auto call = [&](std::initializer_list<kx_obj_t> args, size_t n_kw) {
        kx_obj_t result = KX_OBJ_NULL;
        kx_obj_t exc = raised_by([&] {
            // Goes through the type's call slot so that the count check and the building of the
            // keyword map are exercised along with scale. For self, 5, 'factor', 3 and n_kw = 1
            // there are 4 - 2 = 2 positional values followed by one pair.
            result = KX_OBJ_TYPE_GET_SLOT(&kx_type_fun_builtin_var, call)(fun, args.size() - 2 * n_kw, n_kw,
                                                                          args.begin());
        });
        return exc != KX_OBJ_NULL ? describe(exc) : printed(result, PRINT_REPR);
    };
    kx_obj_t self = KX_OBJ_NONE;
    // The omitted factor takes its default of 2, so 5 becomes 10.
    EXPECT_EQ(call({self, small(5)}, 0), "10");
    EXPECT_EQ(call({self, small(5), qstr_obj("factor"), small(3)}, 1), "15");
    EXPECT_EQ(call({self, qstr_obj("factor"), small(3), qstr_obj("value"), small(4)}, 2), "12");
    EXPECT_EQ(call({self}, 0), "TypeError: 'value' argument required");
    EXPECT_EQ(call({self, small(1), small(2), small(3)}, 0), "TypeError: extra positional arguments given");
    // Without even self the call fails the count check, so the message speaks of a number of
    // arguments and not of 'value'.
    EXPECT_EQ(call({}, 0), "TypeError: function missing 1 required positional arguments");
}

// ---------------------------------------------------------------------------------------------
// Validators.

// The value a validator returned, or the exception it raised.
template <typename F> std::string validated(F f) {
    // Rendering values and exceptions as text lets one table hold both outcomes. std::to_string
    // prints floating-point values with six decimals, so 0.25 reads "0.250000"; expected values
    // should go through the same function.
    std::string out;
    kx_obj_t exc = raised_by([&] { out = std::to_string(f()); });
    return exc != KX_OBJ_NULL ? describe(exc) : out;
}

TEST_F(ArgcheckTest, integer_and_length_validators_check_their_bounds) {
    const qstr x = name("x");
    // The validators run while the table is being built, and the loop below only compares texts.
    // Both ends of a range are inclusive, so each limit is tried together with the value just
    // outside it: 10 passes for 0 to 10 and 11 fails. A range of 7 to 7 accepts its single value.
    // Index checks use the same bounds but raise IndexError.
    const struct {
        std::string got;
        const char *expected;
    } cases[] = {
        {validated([&] { return kx_arg_validate_int_min(5, 5, x); }), "5"},
        {validated([&] { return kx_arg_validate_int_min(4, 5, x); }), "ValueError: x must be >= 5"},
        {validated([&] { return kx_arg_validate_int_min(-3, -3, x); }), "-3"},
        {validated([&] { return kx_arg_validate_int_min(-4, -3, x); }), "ValueError: x must be >= -3"},
        {validated([&] { return kx_arg_validate_int_range(0, 0, 10, x); }), "0"},
        {validated([&] { return kx_arg_validate_int_range(10, 0, 10, x); }), "10"},
        {validated([&] { return kx_arg_validate_int_range(-1, 0, 10, x); }), "ValueError: x must be 0-10"},
        {validated([&] { return kx_arg_validate_int_range(11, 0, 10, x); }), "ValueError: x must be 0-10"},
        {validated([&] { return kx_arg_validate_int_range(7, 7, 7, x); }), "7"},
        {validated([&] { return kx_arg_validate_length(3, 3, x); }), "3"},
        {validated([&] { return kx_arg_validate_length(2, 3, x); }), "ValueError: x length must be 3"},
        {validated([&] { return kx_arg_validate_length(4, 3, x); }), "ValueError: x length must be 3"},
        {validated([&] { return kx_arg_validate_length_min(2, 2, x); }), "2"},
        {validated([&] { return kx_arg_validate_length_min(1, 2, x); }), "ValueError: x length must be >= 2"},
        {validated([&] { return kx_arg_validate_index_range(0, 0, 3, x); }), "0"},
        {validated([&] { return kx_arg_validate_index_range(3, 0, 3, x); }), "3"},
        {validated([&] { return kx_arg_validate_index_range(-1, 0, 3, x); }), "IndexError: x out of range"},
        {validated([&] { return kx_arg_validate_index_range(4, 0, 3, x); }), "IndexError: x out of range"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Case numbers count from 0, so "case 3" is the row testing -4 against a minimum of -3.
        EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
    }
}

TEST_F(ArgcheckTest, type_validators_accept_exact_types_only) {
    const qstr x = name("x");
    kx_obj_t tuple = kx_obj_new_tuple(0, nullptr);
    kx_obj_t dict = kx_obj_new_dict(0);
    // Creates an empty OrderedDict through the type's constructor slot, with no positional and no
    // keyword arguments. It serves as the subclass instance that a check for dict has to refuse.
    kx_obj_t odict =
        KX_OBJ_TYPE_GET_SLOT(&kx_type_ordereddict, make_new)(&kx_type_ordereddict, 0, 0, nullptr);
    auto check = [&](kx_obj_t o, const kx_obj_type_t *t) {
        kx_obj_t back = KX_OBJ_NULL;
        kx_obj_t exc = raised_by([&] { back = kx_arg_validate_type(o, t, x); });
        // Comparing object references shows that the validator hands back the very object it was
        // given, not an equal copy.
        return exc != KX_OBJ_NULL ? describe(exc) : back == o ? "same" : "other";
    };
    auto check_or_none = [&](kx_obj_t o, const kx_obj_type_t *t) {
        kx_obj_t back = KX_OBJ_NULL;
        kx_obj_t exc = raised_by([&] { back = kx_arg_validate_type_or_none(o, t, x); });
        return exc != KX_OBJ_NULL ? describe(exc) : back == o ? "same" : "other";
    };
    EXPECT_EQ(check(tuple, &kx_type_tuple), "same");
    EXPECT_EQ(check(dict, &kx_type_dict), "same");
    EXPECT_EQ(check(dict, &kx_type_tuple), "TypeError: x must be of type tuple, not dict");
    EXPECT_EQ(check(odict, &kx_type_dict), "TypeError: x must be of type dict, not OrderedDict")
        << "subclass";
    EXPECT_EQ(check(small(1), &kx_type_tuple), "TypeError: x must be of type tuple, not int");
    EXPECT_EQ(check(KX_OBJ_NONE, &kx_type_tuple), "TypeError: x must be of type tuple, not NoneType");
    // None is returned as None and not as a null object, so a user of this validator has to
    // compare the result with None before treating it as the requested type.
    EXPECT_EQ(check_or_none(KX_OBJ_NONE, &kx_type_tuple), "same");
    EXPECT_EQ(check_or_none(tuple, &kx_type_tuple), "same");
    // The message mentions None as well, which tells the two validators apart when a call fails.
    EXPECT_EQ(check_or_none(small(1), &kx_type_tuple), "TypeError: x must be of type tuple or None, not int");
    EXPECT_EQ(check_or_none(odict, &kx_type_dict),
              "TypeError: x must be of type dict or None, not OrderedDict");
}

TEST_F(ArgcheckTest, number_validators_convert_or_name_the_expected_type) {
    const qstr x = name("x");
    kx_obj_t s = qstr_obj("s");
    auto as_int = [&](kx_obj_t o) { return validated([&] { return kx_arg_validate_type_int(o, x); }); };
    auto as_float = [&](kx_obj_t o) {
        // The cast to double gives std::to_string the same type as the expected values below. The
        // samples 1.5, 3.0 and 0.0 are exact in binary, so a narrower float type would not change
        // their digits.
        return validated([&] { return static_cast<double>(kx_arg_validate_type_float(o, x)); });
    };
    EXPECT_EQ(as_int(small(-12)), "-12");
    EXPECT_EQ(as_int(KX_OBJ_TRUE), "1");
    EXPECT_EQ(as_int(s), "TypeError: x must be of type int, not str");
    // A float is refused even though 2.0 is a whole number, so nothing is rounded or truncated
    // silently. The other direction is allowed: the integer 3 passes as the float 3.0.
    EXPECT_EQ(as_int(kx_obj_new_float(2.0f)), "TypeError: x must be of type int, not float");
    EXPECT_EQ(as_int(KX_OBJ_NONE), "TypeError: x must be of type int, not NoneType");
    EXPECT_EQ(as_float(kx_obj_new_float(1.5f)), std::to_string(1.5));
    EXPECT_EQ(as_float(small(3)), std::to_string(3.0));
    EXPECT_EQ(as_float(KX_OBJ_FALSE), std::to_string(0.0));
    EXPECT_EQ(as_float(s), "TypeError: x must be of type float, not str");
    EXPECT_EQ(as_float(KX_OBJ_NONE), "TypeError: x must be of type float, not NoneType");
}

TEST_F(ArgcheckTest, non_negative_float_validator_defaults_and_rejects_negatives) {
    const qstr x = name("x");
    auto check = [&](kx_obj_t o) {
        return validated(
            [&] { return static_cast<double>(kx_arg_validate_obj_float_non_negative(o, 0.25f, x)); });
    };
    // A null object stands for an argument that wasn't given and yields the default. None is a
    // different value, so it must not be used to mean "omitted" here.
    EXPECT_EQ(check(KX_OBJ_NULL), std::to_string(0.25));
    EXPECT_EQ(check(small(0)), std::to_string(0.0));
    EXPECT_EQ(check(kx_obj_new_float(0.0f)), std::to_string(0.0));
    EXPECT_EQ(check(kx_obj_new_float(2.5f)), std::to_string(2.5));
    EXPECT_EQ(check(kx_obj_new_float(-0.5f)), "ValueError: x must be >= 0");
    // An integer is converted first and then held to the same limit as a float, so -1 gives a
    // ValueError and not a TypeError.
    EXPECT_EQ(check(small(-1)), "ValueError: x must be >= 0");
    // Every ordered comparison with NaN is false, so a check that rejects only values below 0
    // would let it through. The condition has to be that the value is at least 0.
    EXPECT_EQ(check(kx_obj_new_float(NAN)), "ValueError: x must be >= 0");
    // The type is checked before the sign, so a string gets the type message.
    EXPECT_EQ(check(qstr_obj("s")), "TypeError: x must be of type float, not str");
}

TEST_F(ArgcheckTest, argument_errors_raise_their_fixed_messages) {
    // The argument's name is supplied by the code reporting the error and ends up in the text,
    // whereas the keyword error below takes no parameter and reads the same wherever it is raised.
    EXPECT_EQ(describe(raised_by([] { kx_arg_error_invalid(name("pin")); })), "ValueError: Invalid pin");
    EXPECT_EQ(describe(raised_by([] { kx_arg_error_unimpl_kw(); })),
              "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
}

} // namespace
