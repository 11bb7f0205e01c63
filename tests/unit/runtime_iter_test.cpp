// The iteration protocol through the runtime (native iterators, __next__ methods, the
// index-calling iterator over __getitem__, stream lines), membership by iteration, and
// sequence unpacking with its errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_test_support.h"

namespace {

using namespace runtime_test;

// Exercises iteration by handing kx_getiter, kx_iternext, membership tests and unpacking a set of
// probe types, each iterable by a different route. An iterator either keeps its position in its
// own object or in a kx_obj_iter_buf_t lent by the caller; with nullptr for the buffer the runtime
// finds the memory itself. The end is signalled by the value KX_OBJ_STOP_ITERATION, while other
// errors are raised. Unpacking writes its results last value first, and stack_of prints them in
// that order.
class RuntimeIter : public Runtime {};

// Fits probe types without fields of their own. Those with a position, next_iter_t and stream_t,
// must be allocated by their own struct.
kx_obj_t new_of(const kx_obj_type_t *type) {
    return KX_OBJ_FROM_PTR(kx_obj_malloc(kx_obj_base_t, type));
}

// Every item an iterator gives, as reprs.
std::string drain(kx_obj_t iter) {
    std::string text;
    kx_obj_t item;
    // The end marker is a value and must not reach repr, so it is tested before the item is used.
    // A raised exception leaves drain without a result.
    while ((item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
        text += (text.empty() ? "" : " ") + repr(item);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Probe types.

// __getitem__ only: index i gives i * 10 below 3, then IndexError.
kx_obj_t seq_getitem(kx_obj_t self, kx_obj_t index) {
    // Assumes the index is a small int, which holds for the indexes 0, 1, 2, 3 that iteration asks
    // for.
    kx_int_t i = KX_OBJ_SMALL_INT_VALUE(index);
    // Index 3 is the first to fail, so the sequence reads 0, 10, 20. No position is kept in the
    // object, so each new iterator begins at 0 again.
    if (i >= 3) {
        kx_raise_IndexError(KX_ERROR_TEXT("%q out of range"));
    }
    return small(i * 10);
}
KX_DEFINE_CONST_FUN_OBJ_2(seq_getitem_obj, seq_getitem);
const kx_rom_map_elem_t seq_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___getitem__), KX_ROM_PTR(&seq_getitem_obj)},
};
KX_DEFINE_CONST_DICT(seq_locals, seq_locals_table);
KX_DEFINE_CONST_OBJ_TYPE(getitem_only_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, locals_dict, &seq_locals);

// __getitem__ that raises something other than the end of the sequence.
kx_obj_t bad_getitem(kx_obj_t self, kx_obj_t index) {
    kx_raise_ValueError(KX_ERROR_TEXT("negative shift count"));
}
KX_DEFINE_CONST_FUN_OBJ_2(bad_getitem_obj, bad_getitem);
const kx_rom_map_elem_t bad_seq_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___getitem__), KX_ROM_PTR(&bad_getitem_obj)},
};
KX_DEFINE_CONST_DICT(bad_seq_locals, bad_seq_locals_table);
KX_DEFINE_CONST_OBJ_TYPE(bad_getitem_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, locals_dict, &bad_seq_locals);

// An iterator by its __next__ method (no iterator-kind flags): 1, 2, then StopIteration(5).
struct next_iter_t {
    kx_obj_base_t base;
    // new_method_iter doesn't set this and relies on zeroed memory from kx_obj_malloc for the
    // first item to be 1.
    kx_int_t n;
};
kx_obj_t method_next(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<next_iter_t>(self_in);
    // n goes 0, 1, 2 and the calls give 1 and 2. The third call finds n at 2 and raises without
    // changing it, so the iterator stays finished.
    if (self->n >= 2) {
        kx_obj_t value = small(5);
        kx_raise_o(kx_obj_new_exception_args(&kx_type_StopIteration, 1, &value));
    }
    return small(++self->n);
}
KX_DEFINE_CONST_FUN_OBJ_1(method_next_obj, method_next);
const kx_rom_map_elem_t next_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___next__), KX_ROM_PTR(&method_next_obj)},
};
KX_DEFINE_CONST_DICT(next_locals, next_locals_table);
// Leaves the buffer unused and returns the object itself, so the position lives in the object and
// a second getiter goes on where the first one stopped.
kx_obj_t self_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    return self;
}
KX_DEFINE_CONST_OBJ_TYPE(method_iter_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, getiter, self_getiter,
                         locals_dict, &next_locals);
kx_obj_t new_method_iter() {
    return KX_OBJ_FROM_PTR(kx_obj_malloc(next_iter_t, &method_iter_type));
}

// A custom getiter/iternext pair: the getiter builds a countdown from 3 in the caller's buffer.
kx_obj_t countdown_iternext(kx_obj_t self) {
    auto *buf = KX_OBJ_TO_PTR<kx_obj_iter_buf_t>(self);
    // The first word of the buffer holds the number to give next, kept as a small int object.
    kx_int_t n = KX_OBJ_SMALL_INT_VALUE(buf->buf[0]);
    if (n == 0) {
        return KX_OBJ_STOP_ITERATION;
    }
    // The smaller number is stored and the old one returned: 3 leaves 2 behind, 2 leaves 1, 1
    // leaves 0, and 0 ends the iteration on every later call too.
    buf->buf[0] = small(n - 1);
    return small(n);
}
// Declared ahead because the definitions form a circle: the getiter needs countdown_type, the type
// needs countdown_custom, and that record needs the getiter.
kx_obj_t countdown_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf);
const kx_getiter_iternext_custom_t countdown_custom = {countdown_getiter, countdown_iternext};
KX_DEFINE_CONST_OBJ_TYPE(countdown_type, KX_QSTR_kestrix, KX_TYPE_FLAG_ITER_IS_CUSTOM, iter_custom,
                         &countdown_custom);
kx_obj_t countdown_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    // Turns the raw buffer into an object. The type must be set, as kx_iternext picks the iternext
    // function by it. Both fields are written without a null check, so kx_getiter has to supply a
    // buffer even when its caller gave none.
    iter_buf->base.type = &countdown_type;
    iter_buf->buf[0] = small(3);
    return KX_OBJ_FROM_PTR(iter_buf);
}

// A stream whose readline gives "a\n", "b", then "".
struct stream_t {
    kx_obj_base_t base;
    // Index of the next line. The object has to be allocated zeroed, since the test doesn't set
    // it.
    int line;
};
kx_obj_t stream_readline(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<stream_t>(self_in);
    const char *lines[] = {"a\n", "b", ""};
    // line stops at 2, so after "a\n" and "b" every further call gives the empty string, which is
    // what ends iteration over a stream.
    return heap_str(lines[self->line < 2 ? self->line++ : 2]);
}
KX_DEFINE_CONST_FUN_OBJ_1(stream_readline_obj, stream_readline);
const kx_rom_map_elem_t stream_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_readline), KX_ROM_PTR(&stream_readline_obj)},
};
KX_DEFINE_CONST_DICT(stream_locals, stream_locals_table);
KX_DEFINE_CONST_OBJ_TYPE(stream_type, KX_QSTR_kestrix, KX_TYPE_FLAG_ITER_IS_STREAM, locals_dict,
                         &stream_locals);

// ---------------------------------------------------------------------------------------------
// Iteration.

TEST_F(RuntimeIter, each_kind_of_iterator_yields_its_items) {
    // One buffer serves several iterators in turn. That works because each is drained before the
    // next getiter overwrites it.
    kx_obj_iter_buf_t buf;
    EXPECT_EQ(drain(kx_getiter(tuple_of({small(1), small(2)}), &buf)), "1 2");
    EXPECT_EQ(drain(kx_getiter(list_of({small(3)}), nullptr)), "3") << "a heap buffer when none is given";
    EXPECT_EQ(drain(kx_getiter(new_of(&countdown_type), &buf)), "3 2 1");
    EXPECT_EQ(drain(kx_getiter(new_of(&countdown_type), nullptr)), "3 2 1");
    auto *stream = kx_obj_malloc(stream_t, &stream_type);
    EXPECT_EQ(kx_getiter(KX_OBJ_FROM_PTR(stream), &buf), KX_OBJ_FROM_PTR(stream))
        << "a stream is its own iterator";
    // The line keeps its newline, and the empty string is taken as the end and not given as an
    // item.
    EXPECT_EQ(drain(KX_OBJ_FROM_PTR(stream)), "'a\\n' 'b'");
}

TEST_F(RuntimeIter, getitem_alone_makes_an_object_iterable) {
    kx_obj_iter_buf_t buf;
    EXPECT_EQ(drain(kx_getiter(new_of(&getitem_only_type), &buf)), "0 10 20");
    EXPECT_EQ(drain(kx_getiter(new_of(&getitem_only_type), nullptr)), "0 10 20");
    // Getting the iterator succeeds, because __getitem__ isn't called until the first item is
    // asked for.
    kx_obj_t bad = kx_getiter(new_of(&bad_getitem_type), &buf);
    EXPECT_EQ(describe(raised_by([&] { kx_iternext(bad); })), "ValueError: negative shift count")
        << "only IndexError and StopIteration end the iteration";
}

TEST_F(RuntimeIter, next_method_ends_with_the_stop_iteration_value) {
    kx_obj_t it = kx_getiter(new_method_iter(), nullptr);
    EXPECT_EQ(kx_iternext(it), small(1));
    EXPECT_EQ(kx_iternext(it), small(2));
    EXPECT_EQ(kx_iternext(it), KX_OBJ_STOP_ITERATION);
    // The marker can't carry a value, so the argument of StopIteration is left in the thread state
    // for the caller to pick up.
    EXPECT_EQ(KX_STATE_THREAD(stop_iteration_arg), small(5));

    kx_obj_t raw = new_method_iter();
    kx_iternext_allow_raise(raw);
    kx_iternext_allow_raise(raw);
    // The variant that may raise lets the StopIteration through with its value, instead of turning
    // it into the marker.
    EXPECT_EQ(describe(raised_by([&] { kx_iternext_allow_raise(raw); })), "StopIteration: 5");

    kx_iternext(kx_getiter(tuple_of({small(1)}), nullptr));
    // Otherwise the value of an earlier iterator could be taken for the result of this one.
    EXPECT_EQ(KX_STATE_THREAD(stop_iteration_arg), KX_OBJ_NULL) << "a native iterator clears it";
}

TEST_F(RuntimeIter, non_iterables_and_non_iterators_are_type_errors) {
    EXPECT_EQ(describe(raised_by([] { kx_getiter(small(5), nullptr); })),
              "TypeError: 'int' object isn't iterable");
    // A tuple can be iterated but is not an iterator: it needs a getiter first.
    EXPECT_EQ(describe(raised_by([] { kx_iternext(tuple_of({})); })),
              "TypeError: 'tuple' object isn't an iterator");
    EXPECT_EQ(describe(raised_by([] { kx_iternext_allow_raise(small(1)); })),
              "TypeError: 'int' object isn't an iterator");
}

TEST_F(RuntimeIter, type_get_iternext_follows_the_iterator_kind) {
    // For the custom kind the function comes out of the countdown_custom record. For a stream the
    // runtime supplies its own, so the test asks no more than that there is one.
    EXPECT_EQ(type_get_iternext(&countdown_type), countdown_iternext);
    EXPECT_EQ(type_get_iternext(&kx_type_tuple), nullptr);
    EXPECT_NE(type_get_iternext(&stream_type), nullptr);
}

TEST_F(RuntimeIter, membership_without_a_slot_iterates_the_container) {
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, small(10), new_of(&getitem_only_type)), KX_OBJ_TRUE);
    // 11 lies between the items 10 and 20, so the answer comes after all three have been compared
    // and the end is reached.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_IN, small(11), new_of(&getitem_only_type)), KX_OBJ_FALSE);
    // The iterator gives 1 and then 2, so the value is present and "not in" is false.
    EXPECT_EQ(kx_binary_op(KX_BINARY_OP_NOT_IN, small(2), new_method_iter()), KX_OBJ_FALSE);
    EXPECT_EQ(describe(raised_by([] { kx_binary_op(KX_BINARY_OP_IN, qstr_obj("a"), small(5)); })),
              "TypeError: 'int' object isn't iterable");
}

// ---------------------------------------------------------------------------------------------
// Unpacking.

// items as the interpreter's stack holds them (last value first), as reprs.
std::string stack_of(const std::vector<kx_obj_t> &items) {
    std::string text;
    for (kx_obj_t o : items) {
        text += (text.empty() ? "" : " ") + repr(o);
    }
    return text;
}

TEST_F(RuntimeIter, unpacking_fills_the_stack_last_value_first) {
    const struct {
        const char *what;
        kx_obj_t seq;
    } cases[] = {
        {"tuple", tuple_of({small(1), small(2), small(3)})},
        {"list", list_of({small(1), small(2), small(3)})},
        {"iterable", new_of(&getitem_only_type)},
    };
    for (const auto &c : cases) {
        std::vector<kx_obj_t> items(3);
        kx_unpack_sequence(c.seq, 3, items.data());
        // The two sources hold different numbers: 1, 2, 3 for the tuple and list, 0, 10, 20 for
        // the probe. Either way items[0] is the last value and items[2] the first.
        bool iterable = std::string(c.what) == "iterable";
        EXPECT_EQ(stack_of(items), iterable ? "20 10 0" : "3 2 1") << c.what;
    }
}

TEST_F(RuntimeIter, unpacking_the_wrong_number_of_values_says_how_many) {
    const struct {
        kx_obj_t seq;
        size_t num;
        const char *message;
    } cases[] = {
        {list_of({small(1), small(2), small(3)}), 2, "ValueError: too many values to unpack (expected 2)"},
        {tuple_of({small(1)}), 2, "ValueError: need more than 1 values to unpack"},
        {new_of(&getitem_only_type), 4, "ValueError: need more than 3 values to unpack"},
        {new_of(&getitem_only_type), 2, "ValueError: too many values to unpack (expected 2)"},
        {small(1), 2, "TypeError: 'int' object isn't iterable"},
    };
    for (const auto &c : cases) {
        std::vector<kx_obj_t> items(c.num);
        EXPECT_EQ(describe(raised_by([&] { kx_unpack_sequence(c.seq, c.num, items.data()); })), c.message);
    }
}

TEST_F(RuntimeIter, starred_unpacking_collects_the_middle_in_a_list) {
    const struct {
        const char *what;
        kx_obj_t seq;
        size_t left;
        size_t right;
        const char *stack;
    } cases[] = {
        {"a, *b, c = (1, 2)", tuple_of({small(1), small(2)}), 1, 1, "2 [] 1"},
        {"a, *b, c = [1, 2, 3, 4]", list_of({small(1), small(2), small(3), small(4)}), 1, 1, "4 [2, 3] 1"},
        {"*a, b = iterable", new_of(&getitem_only_type), 0, 1, "20 [0, 10]"},
        {"a, b, *c = iterable", new_of(&getitem_only_type), 2, 0, "[20] 10 0"},
        {"a, *b, c, d = iterable", new_of(&getitem_only_type), 1, 2, "20 10 [] 0"},
    };
    for (const auto &c : cases) {
        // One slot for each fixed target and one more for the list.
        std::vector<kx_obj_t> items(c.left + c.right + 1);
        // The count left of the star is in the low byte and the count right of it in the next. For
        // "a, *b, c, d" that is 1 + 2 * 256 = 513: of 0, 10, 20 the first goes to a, the last two
        // to c and d, and b gets an empty list.
        kx_unpack_ex(c.seq, c.left | c.right << 8, items.data());
        EXPECT_EQ(stack_of(items), c.stack) << c.what;
    }
}

TEST_F(RuntimeIter, starred_unpacking_needs_the_fixed_targets) {
    // The largest calls here, 2 and 2 or 4 and 0 fixed targets, need five slots with the list, so
    // eight is ample.
    std::vector<kx_obj_t> items(8);
    kx_obj_t one = tuple_of({small(1)}); // made outside: a raise skips destructors
    EXPECT_EQ(describe(raised_by([&] { kx_unpack_ex(one, 1 | 1 << 8, items.data()); })),
              "ValueError: need more than 1 values to unpack");
    EXPECT_EQ(
        describe(raised_by([&] { kx_unpack_ex(new_of(&getitem_only_type), 2 | 2 << 8, items.data()); })),
        "ValueError: need more than 3 values to unpack");
    // With no target to the right the number is plain 4. The list may be empty but the fixed
    // targets may not, so three items are one too few.
    EXPECT_EQ(describe(raised_by([&] { kx_unpack_ex(new_of(&getitem_only_type), 4, items.data()); })),
              "ValueError: need more than 3 values to unpack");
}

} // namespace
