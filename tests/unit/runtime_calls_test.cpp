// Calls through the runtime: the plain and method-call blocks, calls with * and ** unpacking
// built on the frame stack, bound methods, checked functions and the protected call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "py/vstr.h"
#include "runtime_test_support.h"
#include "supervisor/shared/serial.h"

namespace {

using namespace runtime_test;

// Checks how arguments laid out by a caller reach the callee. Most tests call the function from
// describe_call_fun, which returns its arguments as text, so order, self and keywords can be
// compared in one string. Unpacking calls go through var_call, which lays out the argument block,
// marks the starred values and returns either that text or the exception. Around calls that build
// an array on the frame stack, the tests compare kx_pystack_usage before and after, since that
// space must be given back on success and on a raise.
class RuntimeCalls : public Runtime {};

// An iterator over 0, 1, ..., limit - 1 that has no length, so a call can't size for it.
struct counter_t {
    // Has to stay the first field: the runtime sees an object through its base, and
    // counter_iternext casts the same pointer back to counter_t.
    kx_obj_base_t base;
    // new_counter never sets this, so counting from 0 relies on kx_obj_malloc returning zeroed
    // memory.
    kx_int_t next;
    kx_int_t limit;
};
kx_obj_t counter_iternext(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<counter_t>(self_in);
    // With a limit of 3 this gives 0, 1, 2 and then the stop marker. next stays at the limit, so
    // further calls keep giving the marker.
    return self->next < self->limit ? small(self->next++) : KX_OBJ_STOP_ITERATION;
}
KX_DEFINE_CONST_OBJ_TYPE(counter_type, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         counter_iternext);
kx_obj_t new_counter(kx_int_t limit) {
    auto *c = kx_obj_malloc(counter_t, &counter_type);
    c->limit = limit;
    return KX_OBJ_FROM_PTR(c);
}

// A mapping that is not a dict: keys() gives ('a', 'b'), and __getitem__ answers key * 2.
kx_obj_t mapping_keys(kx_obj_t self) {
    // One key is interned and the other is built at run time, so both kinds of string pass through
    // the keyword path.
    return tuple_of({qstr_obj("a"), heap_str("b")});
}
kx_obj_t mapping_getitem(kx_obj_t self, kx_obj_t key) {
    // 'a' gives 'aa' and 'b' gives 'bb'. The values differ from their keys, so the test can see
    // that they were fetched by key.
    return kx_binary_op(KX_BINARY_OP_MULTIPLY, key, small(2));
}
KX_DEFINE_CONST_FUN_OBJ_1(mapping_keys_obj, mapping_keys);
KX_DEFINE_CONST_FUN_OBJ_2(mapping_getitem_obj, mapping_getitem);
const kx_rom_map_elem_t mapping_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_keys), KX_ROM_PTR(&mapping_keys_obj)},
    {KX_ROM_QSTR(KX_QSTR___getitem__), KX_ROM_PTR(&mapping_getitem_obj)},
};
KX_DEFINE_CONST_DICT(mapping_locals, mapping_locals_table);
KX_DEFINE_CONST_OBJ_TYPE(mapping_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, locals_dict, &mapping_locals);
const kx_obj_base_t mapping_obj = {&mapping_type};

// The entry count is used to size the dictionary up front. A repeated key would keep its last
// value.
kx_obj_t dict_of(std::vector<std::pair<kx_obj_t, kx_obj_t>> entries) {
    kx_obj_t d = kx_obj_new_dict(entries.size());
    for (auto &[k, v] : entries) {
        kx_obj_dict_store(d, k, v);
    }
    return d;
}

// Runs kx_call_method_n_kw_var on describe_call with the block built from the parts (the star
// bitmap is computed from which positional values are marked): what the callee received, or the
// exception raised.
struct var_call {
    // True with a null self stands for a method call that bound nothing: the slot is still in the
    // block, but the callee gets no argument from it.
    bool have_self = false;
    kx_obj_t self = KX_OBJ_NULL;
    std::vector<std::pair<kx_obj_t, bool>> pos; // value, starred
    // A null key marks the value beside it as a mapping to be spread with **.
    std::vector<std::pair<kx_obj_t, kx_obj_t>> kw;

    // The block holds, in order, the function, the self slot if there is one, the positional
    // values, the key and value pairs, and last the star bitmap.
    std::string run() const {
        std::vector<kx_obj_t> block{describe_call_fun()};
        if (have_self) {
            block.push_back(self);
        }
        kx_int_t stars = 0;
        for (size_t i = 0; i < pos.size(); ++i) {
            block.push_back(pos[i].first);
            // Bit i belongs to positional value i, and self is not counted. In the mixed call
            // below values 1 and 2 are starred, so the bitmap is 2 + 4 = 6.
            stars |= pos[i].second ? kx_int_t(1) << i : 0;
        }
        for (auto &[k, v] : kw) {
            block.push_back(k);
            block.push_back(v);
        }
        block.push_back(small(stars));
        std::string text;
        kx_obj_t exc = raised_by([&] {
            // Both counts share one number, positional in the low byte and keyword pairs above it.
            // Two positional values and one ** entry give 2 + 256 = 258; a spread mapping counts
            // as one pair, whatever its size.
            text = text_of(kx_call_method_n_kw_var(have_self, pos.size() | kw.size() << 8, block.data()));
        });
        return exc == KX_OBJ_NULL ? text : describe(exc);
    }
};

TEST_F(RuntimeCalls, plain_and_method_call_blocks_pass_their_arguments) {
    kx_obj_t plain[] = {small(1), qstr_obj("k"), small(2)};
    EXPECT_EQ(text_of(kx_call_function_n_kw(describe_call_fun(), 1, 1, plain)), "1, k=2");
    EXPECT_EQ(text_of(kx_call_function_2(describe_call_fun(), small(3), small(4))), "3, 4");
    EXPECT_EQ(text_of(kx_call_function_0(describe_call_fun())), "");

    kx_obj_t with_self[] = {describe_call_fun(), small(9), small(1), qstr_obj("k"), small(2)};
    EXPECT_EQ(text_of(kx_call_method_n_kw(1, 1, with_self)), "9, 1, k=2");
    // The null in the self slot is dropped, so the callee sees 1 as its first argument.
    kx_obj_t without_self[] = {describe_call_fun(), KX_OBJ_NULL, small(1)};
    EXPECT_EQ(text_of(kx_call_method_n_kw(1, 0, without_self)), "1");

    kx_obj_t rest[] = {small(1), qstr_obj("k"), small(2)};
    size_t before = kx_pystack_usage();
    // self comes apart from the other arguments here, so the call needs a joined copy of them; the
    // usage check makes sure that no frame stack space is kept for it.
    EXPECT_EQ(text_of(kx_call_method_self_n_kw(describe_call_fun(), small(0), 1, 1, rest)), "0, 1, k=2");
    EXPECT_EQ(kx_pystack_usage(), before);
}

TEST_F(RuntimeCalls, calling_a_non_callable_names_its_type) {
    EXPECT_EQ(describe(raised_by([] { kx_call_function_0(small(1)); })),
              "TypeError: 'int' object isn't callable");
    EXPECT_EQ(describe(raised_by([] { kx_call_function_1(tuple_of({}), small(1)); })),
              "TypeError: 'tuple' object isn't callable");
}

TEST_F(RuntimeCalls, starred_arguments_are_spread_in_order) {
    var_call list_tuple_dict;
    list_tuple_dict.pos = {{list_of({small(1), small(2)}), true}, {tuple_of({small(3)}), true}};
    list_tuple_dict.kw = {{KX_OBJ_NULL, dict_of({{heap_str("key"), small(4)}})}};
    EXPECT_EQ(list_tuple_dict.run(), "1, 2, 3, key=4");

    var_call mixed;
    mixed.have_self = true;
    mixed.self = qstr_obj("me");
    // The empty tuple adds nothing and the counter adds 0, 1, 2 between the plain 0 and 9. With
    // self in front, that makes 'me', 0, 0, 1, 2, 9.
    mixed.pos = {{small(0), false}, {tuple_of({}), true}, {new_counter(3), true}, {small(9), false}};
    mixed.kw = {{qstr_obj("a"), small(1)}, {KX_OBJ_NULL, dict_of({})}, {qstr_obj("b"), small(2)}};
    EXPECT_EQ(mixed.run(), "'me', 0, 0, 1, 2, 9, a=1, b=2");

    var_call unbound; // a method call whose lookup bound no self
    unbound.have_self = true;
    unbound.pos = {{list_of({small(1)}), true}};
    EXPECT_EQ(unbound.run(), "1");

    var_call nothing;
    nothing.pos = {{list_of({}), true}};
    EXPECT_EQ(nothing.run(), "");
}

TEST_F(RuntimeCalls, starred_iterables_of_unknown_length_grow_the_array) {
    var_call call;
    // The counter gives 0 to 99 and the plain value after it gives 100, so the loop below runs to
    // 100 inclusive. The values around the starred one show that growing the array neither loses
    // nor reorders its neighbours.
    call.pos = {{small(-1), false}, {new_counter(100), true}, {small(100), false}};
    call.kw = {{qstr_obj("k"), small(7)}};
    std::string expected = "-1";
    for (int i = 0; i <= 100; ++i) {
        expected += ", " + std::to_string(i);
    }
    expected += ", k=7";
    size_t before = kx_pystack_usage();
    EXPECT_EQ(call.run(), expected);
    EXPECT_EQ(kx_pystack_usage(), before) << "the array is released after the call";
}

TEST_F(RuntimeCalls, double_starred_mapping_is_read_through_keys_and_getitem) {
    var_call call;
    call.pos = {{small(1), false}};
    // An ordinary keyword follows the mapping, to show that reading continues with the next pair
    // once the mapping is used up.
    call.kw = {{KX_OBJ_NULL, KX_OBJ_FROM_PTR(&mapping_obj)}, {qstr_obj("z"), small(0)}};
    EXPECT_EQ(call.run(), "1, a='aa', b='bb', z=0");
}

TEST_F(RuntimeCalls, double_starred_keys_must_be_strings) {
    var_call int_key;
    int_key.kw = {{KX_OBJ_NULL, dict_of({{small(1), small(2)}})}};
    // The key is an int, and the call fails before the callee gets to see it.
    EXPECT_EQ(int_key.run(), "TypeError: can't convert 'int' object to str implicitly");

    var_call heap_key; // a key made at run time reaches the callee interned
    heap_key.kw = {{KX_OBJ_NULL, dict_of({{heap_str("fresh_name"), small(2)}})}};
    EXPECT_EQ(heap_key.run(), "fresh_name=2");
}

TEST_F(RuntimeCalls, starred_non_iterable_raises_and_releases_the_frame_stack) {
    size_t before = kx_pystack_usage();
    var_call call;
    // The plain 1 comes before the value that can't be iterated, so the call fails with work
    // already begun and still has to give its stack space back.
    call.pos = {{small(1), false}, {KX_OBJ_NONE, true}};
    EXPECT_EQ(call.run(), "TypeError: 'NoneType' object isn't iterable");
    EXPECT_EQ(kx_pystack_usage(), before);
}

// ---------------------------------------------------------------------------------------------
// Bound methods and checked functions.

TEST_F(RuntimeCalls, bound_method_prepends_its_self) {
    kx_obj_t meth = kx_obj_new_bound_meth(describe_call_fun(), small(7));
    kx_obj_t args[] = {small(1), qstr_obj("k"), small(2)};
    EXPECT_EQ(text_of(kx_call_function_n_kw(meth, 1, 1, args)), "7, 1, k=2");
    EXPECT_EQ(text_of(kx_call_function_0(meth)), "7");
    EXPECT_EQ(printed(meth, PRINT_REPR), "<bound_method>");
}

TEST_F(RuntimeCalls, bound_methods_are_equal_when_function_and_self_are_the_same) {
    kx_obj_t self = tuple_of({small(1)});
    kx_obj_t a = kx_obj_new_bound_meth(describe_call_fun(), self);
    kx_obj_t b = kx_obj_new_bound_meth(describe_call_fun(), self);
    // An equal tuple but a different object. self is compared by identity, so the two methods are
    // not equal.
    kx_obj_t other_self = kx_obj_new_bound_meth(describe_call_fun(), tuple_of({small(1)}));
    EXPECT_TRUE(kx_obj_equal(a, b));
    EXPECT_FALSE(kx_obj_equal(a, other_self));
    EXPECT_FALSE(kx_obj_equal(a, small(1)));
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, a), kx_unary_op(KX_UNARY_OP_HASH, b));
    // The hash is the XOR of the function and self handles, the same two things that equality
    // compares, so equal methods always hash alike.
    EXPECT_EQ(kx_unary_op(KX_UNARY_OP_HASH, a), KX_OBJ_NEW_SMALL_INT(kx_int_t(describe_call_fun() ^ self)));
    EXPECT_EQ(describe(raised_by([&] { kx_binary_op(KX_BINARY_OP_LESS, a, b); })),
              "TypeError: unsupported types for __lt__: 'bound_method', 'bound_method'");
}

TEST_F(RuntimeCalls, checked_function_requires_its_type_for_self) {
    kx_obj_t checked = kx_obj_new_checked_fun(&kx_type_tuple, describe_call_fun());
    EXPECT_EQ(text_of(kx_call_function_2(checked, tuple_of({}), small(1))), "(), 1");
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_1(checked, small(1)); })),
              "TypeError: self must be of type tuple, not int");
    EXPECT_EQ(describe(raised_by([&] { kx_call_function_1(checked, list_of({})); })),
              "TypeError: self must be of type tuple, not list");
    // With no arguments there is nothing to check the type of, so the call goes straight to the
    // wrapped function.
    EXPECT_EQ(text_of(kx_call_function_0(checked)), "") << "no self: the function checks its own count";
}

// ---------------------------------------------------------------------------------------------
// Protected calls.

kx_obj_t raise_value_error(kx_obj_t arg) {
    kx_raise_ValueError(KX_ERROR_TEXT("negative shift count"));
}
KX_DEFINE_CONST_FUN_OBJ_1(raise_value_error_obj, raise_value_error);
kx_obj_t identity(kx_obj_t arg) {
    return arg;
}
KX_DEFINE_CONST_FUN_OBJ_1(identity_obj, identity);

// Console output, through the boot.py capture buffer.
struct console_capture {
    char storage[1024];
    vstr_t vstr;
    console_capture() {
        vstr_init_fixed_buf(&vstr, sizeof storage, storage);
        // Console text goes to this object while it lives. The global points into the object
        // itself, so a copy would not take over the capture.
        boot_output = &vstr;
    }
    // Without this reset the global would point to a dead buffer, and the next console output
    // would write into it.
    ~console_capture() { boot_output = nullptr; }
    std::string text() const { return std::string(vstr.buf, vstr.len); }
};

TEST_F(RuntimeCalls, protected_call_prints_the_exception_and_returns_null) {
    EXPECT_EQ(kx_call_function_1_protected(KX_OBJ_FROM_PTR(&identity_obj), small(3)), small(3));
    // Opened after the successful call, so the buffer holds just the output of the failing one.
    console_capture console;
    // Starts as a value the call doesn't return, so null afterwards proves that the call came back
    // normally and gave null.
    kx_obj_t result = KX_OBJ_SENTINEL;
    EXPECT_EQ(raised_by([&] {
                  result = kx_call_function_1_protected(KX_OBJ_FROM_PTR(&raise_value_error_obj), small(1));
              }),
              KX_OBJ_NULL)
        << "nothing escapes";
    EXPECT_EQ(result, KX_OBJ_NULL);
    // Searches for the line instead of comparing the whole text, so other output around it doesn't
    // matter. The console ends lines with \r\n.
    EXPECT_NE(console.text().find("ValueError: negative shift count\r\n"), std::string::npos)
        << console.text();
}

} // namespace
