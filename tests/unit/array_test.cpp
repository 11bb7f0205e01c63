// The typed buffers at the native level: the growth rule of append and extend, storage that a
// memoryview still points at after its bytearray has moved, slice stores whose source lies in
// the target's own storage, memoryview offsets at the limit of their field, and sizes that don't
// fit a machine word.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "heap_test_support.h"
#include "obj_test_support.h"
#include "py/binary.h"
#include "py/gc.h"
#include "py/objarray.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::raised_by;

// The tests drive the buffers through runtime calls, then check either the raw len, free and items
// of the record or its printed repr. An expected failure is caught by raised_by and compared as
// text or by exception type.
class ArrayTest : public obj_test::InterpreterOf<128 * 1024> {};

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

// The field free has two meanings in these tests: in an array or bytearray it counts the spare
// elements behind len, in a memoryview it's the start offset, counted in elements of the view's
// own typecode.
kx_obj_array_t *rec(kx_obj_t o) {
    return KX_OBJ_TO_PTR<kx_obj_array_t>(o);
}

// Takes the length from the literal's type, so embedded zero bytes count and only the terminator
// is dropped. bytearray_of uses strlen and would stop at the first zero.
template <size_t N> kx_obj_t bytes_of(const char (&text)[N]) {
    return kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(text), N - 1);
}

kx_obj_t bytearray_of(const char *text) {
    return kx_obj_new_bytearray(std::strlen(text), text);
}

kx_obj_t slice(kx_int_t start, kx_int_t stop) {
    return kx_obj_new_slice(small(start), small(stop), KX_OBJ_NONE);
}

// The method lookup fills the first two slots of dest, and the single positional argument must
// follow them in the third.
kx_obj_t cast(kx_obj_t view, const char *code) {
    kx_obj_t dest[3];
    kx_load_method(view, qstr_from_str("cast"), dest);
    dest[2] = kx_obj_new_str(code, std::strlen(code));
    return kx_call_method_n_kw(1, 0, dest);
}

std::string repr(kx_obj_t o) {
    return printed(o, PRINT_REPR);
}

TEST_F(ArrayTest, append_adds_eight_slots_at_a_time_and_extend_exactly_what_it_needs) {
    kx_obj_t a = KX_OBJ_FROM_PTR(array_new('b', 0));
    array_append(a, small(1));
    EXPECT_EQ(rec(a)->free, 7u);
    const size_t first_block = gc_nbytes(rec(a)->items);
    // Seven more fill the room without growing; the eighth grows once more by 8.
    for (kx_int_t i = 2; i <= 8; ++i) {
        array_append(a, small(i));
    }
    EXPECT_EQ(rec(a)->len, 8u);
    EXPECT_EQ(rec(a)->free, 0u);
    EXPECT_EQ(gc_nbytes(rec(a)->items), first_block);
    // The ninth element finds no room, so capacity goes from 8 to 16 and 7 slots are left over.
    array_append(a, small(9));
    EXPECT_EQ(rec(a)->free, 7u);
    EXPECT_EQ(repr(a), "array('b', [1, 2, 3, 4, 5, 6, 7, 8, 9])");

    kx_obj_t h = KX_OBJ_FROM_PTR(array_new('h', 1));
    // Three bytes hold 3 / 2 = 1 whole element, so len goes from 1 to 2 with no spare room. The
    // leading 0 is the element that array_new created.
    array_extend(h, bytes_of("\x02\x00\x03")); // the odd byte is ignored
    EXPECT_EQ(rec(h)->len, 2u);
    EXPECT_EQ(rec(h)->free, 0u);
    EXPECT_EQ(repr(h), "array('h', [0, 2])");
}

// Source and target are one record here, so growing it can change both the items pointer and len
// under the copy. Each call must add the length from before it grew: 3 becomes 6, then 12.
TEST_F(ArrayTest, extending_by_itself_copies_the_elements_it_had) {
    kx_obj_t b = bytearray_of("abc");
    array_extend(b, b);
    array_extend(b, b);
    EXPECT_EQ(repr(b), "bytearray(b'abcabcabcabc')");
}

TEST_F(ArrayTest, a_view_keeps_reading_the_storage_its_bytearray_moved_away_from) {
    kx_obj_t b = bytearray_of("abcd");
    kx_obj_t view = kx_obj_new_memoryview(BYTEARRAY_TYPECODE | KX_MEMORYVIEW_WRITABLE, 4, rec(b)->items);
    // Out of sight of the stack scan: only the view may keep the old block alive.
    const heap_test::hidden_t old_items = heap_test::hide(rec(b)->items);
    array_extend(b, bytes_of("0123456789abcdef0123456789abcdef"));
    // If the block had grown in place, the checks below would prove nothing, so the test stops
    // here. After the move the view reads 'd' (100) from the old block, and the 'z' written
    // through it doesn't reach b, whose first byte stays 'a' (97).
    ASSERT_NE(rec(b)->items, heap_test::reveal(old_items));
    gc_collect();
    EXPECT_NE(gc_nbytes(heap_test::reveal(old_items)), 0u);
    EXPECT_EQ(repr(kx_obj_subscr(view, small(3), KX_OBJ_SENTINEL)), "100");
    kx_obj_subscr(view, small(0), small('z'));
    EXPECT_EQ(repr(kx_obj_subscr(b, small(0), KX_OBJ_SENTINEL)), "97");
}

// The source is a view into the bytes being rearranged, so shifting the tail or moving the block
// can spoil it before it's copied. In the first row "cd" replaces "a": the tail "bcd" shifts right
// by one, over the very bytes the source names, yet the result must be "cd" + "bcd". The rows
// cover a growing and a shrinking target, and sources before, after and around the slice.
TEST_F(ArrayTest, slice_store_from_a_view_of_the_target_uses_the_source_as_it_was) {
    const struct {
        const char *initial;
        kx_int_t start, stop; // the slice replaced
        kx_int_t from, to;    // the view of the target used as the source
        const char *result;
    } cases[] = {
        {"abcd", 0, 1, 2, 4, "bytearray(b'cdbcd')"},
        {"abcd", 1, 3, 0, 4, "bytearray(b'aabcdd')"},
        {"abcdef", 0, 4, 3, 5, "bytearray(b'deef')"},
        {"abcdef", 4, 5, 0, 2, "bytearray(b'abcdabf')"},
    };
    for (const auto &c : cases) {
        kx_obj_t b = bytearray_of(c.initial);
        kx_obj_t view =
            kx_obj_new_memoryview(BYTEARRAY_TYPECODE | KX_MEMORYVIEW_WRITABLE, rec(b)->len, rec(b)->items);
        kx_obj_t source = kx_obj_subscr(view, slice(c.from, c.to), KX_OBJ_SENTINEL);
        kx_obj_subscr(b, slice(c.start, c.stop), source);
        EXPECT_EQ(repr(b), c.result) << c.initial << " [" << c.start << ":" << c.stop << "]";
    }
}

TEST_F(ArrayTest, view_offsets_beyond_the_start_field_overflow) {
    static uint8_t storage[16];
    // The claimed length far exceeds the 16 bytes of storage. That works because only offsets are
    // computed here; no element of these views may be read or written.
    kx_obj_t view = kx_obj_new_memoryview('B', 0x2000000, storage);
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(view, slice(0x1000000, 0x1000001), KX_OBJ_SENTINEL); })),
              "OverflowError: memoryview offset too large");
    // Each step fits, the offsets add up beyond the field.
    kx_obj_t near_limit = kx_obj_subscr(view, slice(0xfffff0, 0x1fffff0), KX_OBJ_SENTINEL);
    EXPECT_EQ(rec(near_limit)->free, 0xfffff0u);
    // 0xfffff0 + 0x20 is 0x1000010, while the largest offset that fits is 0xffffff.
    EXPECT_EQ(describe(raised_by([&] { kx_obj_subscr(near_limit, slice(0x20, 0x21), KX_OBJ_SENTINEL); })),
              "OverflowError: memoryview offset too large");
    // A cast to a smaller item counts the same offset in more elements.
    kx_obj_t words = kx_obj_new_memoryview('I', 0x800000, storage);
    // Offset 0x500000 fits while counted in 4-byte items, but as bytes it becomes 0x1400000.
    kx_obj_t tail = kx_obj_subscr(words, slice(0x500000, 0x500001), KX_OBJ_SENTINEL);
    EXPECT_EQ(describe(raised_by([&] { cast(tail, "B"); })), "OverflowError: memoryview offset too large");
}

TEST_F(ArrayTest, a_cast_needs_a_whole_number_of_new_items_in_length_and_offset) {
    kx_obj_t b = kx_obj_new_bytearray_of_zeros(8);
    kx_obj_t view = kx_obj_new_memoryview(BYTEARRAY_TYPECODE | KX_MEMORYVIEW_WRITABLE, 8, rec(b)->items);
    EXPECT_EQ(rec(cast(view, "I"))->len, 2u);
    // The length of 4 would suit 'I', so only the offset of 1 can be what the cast rejects.
    kx_obj_t odd = kx_obj_subscr(view, slice(1, 5), KX_OBJ_SENTINEL);
    EXPECT_EQ(describe(raised_by([&] { cast(odd, "I"); })),
              "TypeError: memoryview: offset is not a multiple of itemsize");
    kx_obj_t three = kx_obj_subscr(view, slice(0, 3), KX_OBJ_SENTINEL);
    EXPECT_EQ(describe(raised_by([&] { cast(three, "H"); })),
              "TypeError: memoryview: length is not a multiple of itemsize");
    kx_obj_t words = kx_obj_subscr(view, slice(4, 8), KX_OBJ_SENTINEL);
    kx_obj_t as_int = cast(words, "i");
    // Byte offset 4 becomes element offset 1 after the cast, so storing to element 0 must change
    // bytes 4 to 7 of b and leave the first four alone.
    EXPECT_EQ(rec(as_int)->free, 1u);
    kx_obj_subscr(as_int, small(0), small(-1));
    EXPECT_EQ(repr(b), "bytearray(b'\\x00\\x00\\x00\\x00\\xff\\xff\\xff\\xff')");
    EXPECT_EQ(describe(raised_by([&] { cast(view, "x"); })), "ValueError: bad typecode");
}

// 0x40000000 items of 4 bytes come to 2^32 bytes, which wraps to 0 in 32 bits and would pass as a
// tiny request. A count of -1 on a non-empty array must fail too, and isn't treated as zero
// repeats.
TEST_F(ArrayTest, sizes_beyond_the_machine_word_are_memory_errors_not_short_blocks) {
    kx_obj_t words = KX_OBJ_FROM_PTR(array_new('I', 1));
    const struct {
        kx_obj_t lhs;
        kx_binary_op_t op;
        kx_obj_t rhs;
    } cases[] = {
        {words, KX_BINARY_OP_MULTIPLY, small(0x40000000)},
        {words, KX_BINARY_OP_INPLACE_MULTIPLY, small(0x40000000)},
        {words, KX_BINARY_OP_MULTIPLY, small(-1)},
        {bytearray_of("ab"), KX_BINARY_OP_MULTIPLY, small(0x7fffffff)},
    };
    for (const auto &c : cases) {
        kx_obj_t exc = raised_by([&] { kx_binary_op(c.op, c.lhs, c.rhs); });
        EXPECT_TRUE(kx_obj_is_exact_type(exc, &kx_type_MemoryError)) << describe(exc);
    }
    // The failed in-place multiply must not have changed the array it was working on.
    EXPECT_EQ(rec(words)->len, 1u);
    // The product 8 * 0x20000000 is 2^32 as well; the message reports the largest 32-bit value
    // instead of the wrapped 0.
    EXPECT_EQ(describe(raised_by([] { array_new('q', 0x20000000); })),
              "MemoryError: memory allocation failed, allocating 4294967295 bytes");
    // With no elements to repeat the size is 0 whatever the count, so a negative one gives an
    // empty array and no error.
    EXPECT_EQ(repr(kx_binary_op(KX_BINARY_OP_MULTIPLY, KX_OBJ_FROM_PTR(array_new('b', 0)), small(-5))),
              "array('b')");
}

} // namespace
