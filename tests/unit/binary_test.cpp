// The binary codec: element sizes, integers in both byte orders, half-precision conversion and
// the typed-buffer element accessors with their range checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "heap_test_support.h"
#include "obj_test_support.h"
#include "py/binary.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

using obj_test::describe;
using obj_test::raised_by;

// The tests go from the raw codec, which works on plain bytes and C++ numbers, up to the element
// accessors, which take and return runtime objects and add range and type checks.
class BinaryTest : public obj_test::Interpreter {};

// ---------------------------------------------------------------------------------------------
// Sizes.

TEST_F(BinaryTest, sizes_and_alignment_by_type_and_mode) {
    // With '@' the alignment equals the element size, while '<', '>' and '!' pack items with
    // alignment 1. 'L' is 4 bytes even in native mode.
    const struct {
        char order;
        char type;
        size_t size;
        size_t align;
    } cases[] = {
        {'@', 'b', 1, 1}, {'@', 'B', 1, 1},
        {'@', 'x', 1, 1}, {'@', 'h', 2, 2},
        {'@', 'e', 2, 2}, {'@', 'i', 4, 4},
        {'@', 'L', 4, 4}, {'@', 'f', 4, 4},
        {'@', 'q', 8, 8}, {'@', 'd', 8, 8},
        {'<', 'h', 2, 1}, {'>', 'Q', 8, 1},
        {'!', 'f', 4, 1}, {'@', BYTEARRAY_TYPECODE, 1, 1},
    };
    for (const auto &c : cases) {
        // Starts at 0, which no row expects, so a call that failed to write the alignment would
        // show.
        size_t align = 0;
        EXPECT_EQ(kx_binary_get_size(c.order, c.type, &align), c.size) << c.order << c.type;
        EXPECT_EQ(align, c.align) << c.order << c.type;
    }
}

// 'b' and 'i' are valid under '@', so their '=' rows fail because of the order alone. In the same
// way the bytearray typecode is known under '@' but refused under '<'.
TEST_F(BinaryTest, unknown_types_and_the_equals_order_are_bad_typecodes) {
    const struct {
        char order;
        char type;
    } cases[] = {
        {'@', 's'}, {'@', 'P'}, {'@', '?'}, {'@', 0}, {'=', 'b'}, {'=', 'i'}, {'<', BYTEARRAY_TYPECODE}};
    for (const auto &c : cases) {
        kx_obj_t exc = raised_by([&] { kx_binary_get_size(c.order, c.type, nullptr); });
        // The type is printed as a number because one of the rows holds a zero character.
        EXPECT_EQ(describe(exc), "ValueError: bad typecode") << c.order << int(c.type);
    }
}

// ---------------------------------------------------------------------------------------------
// Integers.

TEST_F(BinaryTest, integers_read_in_either_order_with_sign_extension) {
    // The arguments after the size are signedness, then big-endian order. The first two bytes show
    // both: little-endian they give 0x7fff, big-endian 0xff7f, which is -129 when signed and 65407
    // when not.
    const uint8_t bytes[] = {0xff, 0x7f, 0x00, 0x80, 0x01, 0x02, 0x03, 0x84};
    EXPECT_EQ(kx_binary_get_int(2, true, false, bytes), 0x7fff);
    EXPECT_EQ(kx_binary_get_int(2, true, true, bytes), -129); // 0xff7f
    EXPECT_EQ(kx_binary_get_int(2, false, true, bytes), 0xff7f);
    EXPECT_EQ(kx_binary_get_int(1, true, false, bytes), -1);
    // The 4-byte reads start at adjacent addresses, so they can't both be aligned and the codec
    // must not depend on alignment.
    EXPECT_EQ(kx_binary_get_int(4, true, false, bytes + 2), 0x02018000);
    EXPECT_EQ(kx_binary_get_int(4, true, true, bytes + 3), static_cast<int32_t>(0x80010203));
    // The result is a signed 64-bit number even for an unsigned read, so a value with its top bit
    // set comes back as the same bits and the caller has to cast it.
    EXPECT_EQ(kx_binary_get_int(8, false, true, bytes), static_cast<long long>(0xff7f008001020384ull));
    EXPECT_EQ(kx_binary_get_int(8, true, false, bytes), static_cast<long long>(0x84030201'80007fffull));
}

TEST_F(BinaryTest, integers_written_keep_only_their_low_bytes) {
    uint8_t out[8] = {};
    // Three bytes keep 0x223344 and drop the leading 0x11 without an error; range checks belong to
    // the element accessors.
    kx_binary_set_int(3, true, out, 0x11223344);
    EXPECT_EQ(out[0], 0x22);
    EXPECT_EQ(out[1], 0x33);
    EXPECT_EQ(out[2], 0x44);
    kx_binary_set_int(8, false, out, 0x0102030405060708ull);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out[i], 8 - i);
    }
}

// ---------------------------------------------------------------------------------------------
// Half precision.

uint16_t half(float f) {
    return kx_binary_float_to_half(f);
}

// Near the top of the range halves are 32 apart, so 65520 lies midway between 65504 and 65536 and
// goes up, into infinity, while 65519 goes down. Ties don't go to the even neighbour: 1 + 2^-11 is
// midway between 0x3c00 and 0x3c01 and must give the odd 0x3c01. Subnormal halves count in units
// of 2^-24, so 2^-14 * (1 - 2^-12) is 1023.75 units and rounds to 1024, which is 0x0400, the first
// normal pattern.
TEST_F(BinaryTest, floats_round_to_the_nearest_half_with_halfway_rounded_up) {
    const struct {
        float value;
        uint16_t bits;
    } cases[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff}, // the largest half
        {65519.0f, 0x7bff}, // rounds down to it
        {65520.0f, 0x7c00}, // the mantissa carry reaches the infinity exponent
        {1e6f, 0x7c00},     // beyond the range: infinity
        {-1e6f, 0xfc00},
        {std::ldexp(1.0f, -14), 0x0400},                                  // the smallest normal half
        {std::ldexp(1.0f, -24), 0x0001},                                  // the smallest subnormal
        {std::ldexp(1.0f, -25), 0x0001},                                  // half of it rounds up
        {std::ldexp(1.0f, -26), 0x0000},                                  // a quarter goes to zero
        {std::ldexp(3.0f, -25), 0x0002},                                  // 1.5 subnormal units round up
        {std::ldexp(1.0f, -14) * (1.0f - std::ldexp(1.0f, -12)), 0x0400}, // a subnormal rounding to normal
        {1.0f + std::ldexp(1.0f, -11), 0x3c01},                           // a halfway mantissa rounds up
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {std::numeric_limits<float>::denorm_min(), 0x0000},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {-std::numeric_limits<float>::infinity(), 0xfc00},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(half(c.value), c.bits) << c.value;
    }
}

// A half keeps only the top 10 of the 23 mantissa bits. 0x7f800001 has none of those set, so plain
// truncation would give 0x7c00, which is infinity. The conversion must force a non-zero mantissa
// while keeping the sign.
TEST_F(BinaryTest, nan_stays_nan_even_when_its_mantissa_bits_would_be_dropped) {
    for (uint32_t bits : {0x7fc00000u, 0x7f800001u, 0xff800010u, 0x7fffffffu}) {
        const uint16_t h = half(std::bit_cast<float>(bits));
        EXPECT_EQ(h & 0x7c00, 0x7c00) << std::hex << bits;
        EXPECT_NE(h & 0x03ff, 0) << std::hex << bits;
        EXPECT_EQ(h & 0x8000, (bits >> 16) & 0x8000) << std::hex << bits;
    }
}

TEST_F(BinaryTest, every_half_survives_the_round_trip_through_single_precision) {
    // The counter is wider than 16 bits because a uint16_t could never exceed 0xffff and the loop
    // wouldn't end.
    for (uint32_t h = 0; h <= 0xffff; ++h) {
        const float f = kx_binary_half_to_float(static_cast<uint16_t>(h));
        // An all-ones exponent with a non-zero mantissa is a NaN. Its payload needn't survive, so
        // only its being NaN is checked; other patterns must return bit for bit.
        if ((h & 0x7c00) == 0x7c00 && (h & 0x3ff) != 0) {
            EXPECT_TRUE(std::isnan(f)) << std::hex << h;
            continue;
        }
        EXPECT_EQ(half(f), h) << std::hex << h;
    }
    EXPECT_EQ(kx_binary_half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(kx_binary_half_to_float(0x7bff), 65504.0f);
    // Negative zero compares equal to zero, so only the sign bit can tell them apart.
    EXPECT_TRUE(std::signbit(kx_binary_half_to_float(0x8000)));
}

// ---------------------------------------------------------------------------------------------
// Typed-buffer elements.

TEST_F(BinaryTest, elements_read_back_as_stored_for_each_typecode) {
    // Index 3 is scaled by the element size, so a 4-byte code lands on bytes 12 to 15. The 8-byte
    // alignment suits the native 'd' elements used further down.
    alignas(8) uint8_t items[64] = {};
    const struct {
        char code;
        kx_int_t value;
    } cases[] = {{'b', -128},
                 {'B', 255},
                 {'h', -32768},
                 {'H', 65535},
                 {'i', -7},
                 {'l', 1 << 29},
                 {BYTEARRAY_TYPECODE, 200}};
    for (const auto &c : cases) {
        kx_binary_set_val_array(c.code, items, 3, KX_OBJ_NEW_SMALL_INT(c.value));
        EXPECT_EQ(kx_binary_get_val_array(c.code, items, 3), KX_OBJ_NEW_SMALL_INT(c.value)) << c.code;
    }
    kx_binary_set_val_array('f', items, 1, kx_obj_new_float(1.5f));
    EXPECT_EQ(kx_obj_float_get(kx_binary_get_val_array('f', items, 1)), 1.5f);
    // The object holds a single-precision value, so the stored double is the widened 0.1f and not
    // the double nearest to 0.1. Index 2 of 8-byte items is byte 16, where the raw copy below
    // looks.
    const kx_obj_t tenth = kx_obj_new_float(0.1f);
    kx_binary_set_val_array('d', items, 2, tenth);
    EXPECT_EQ(kx_binary_get_val_array('d', items, 2), tenth); // narrowed again
    double stored;
    std::memcpy(&stored, items + 16, sizeof stored);
    EXPECT_EQ(stored, static_cast<double>(kx_obj_float_get(tenth)));
    // A float typecode also takes an integer: 2 becomes the half 0x4000, stored low byte first.
    kx_binary_set_val_array('e', items, 0, KX_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(items[0], 0x00);
    EXPECT_EQ(items[1], 0x40);
}

TEST_F(BinaryTest, sixty_four_bit_elements_always_read_as_long_int_objects) {
    alignas(8) uint8_t items[16] = {};
    kx_binary_set_val_array('q', items, 1, KX_OBJ_NEW_SMALL_INT(-1));
    // Even a value as small as -1 comes back as an object of the int type, so its value is
    // compared with kx_obj_equal against the small int.
    const kx_obj_t q = kx_binary_get_val_array('q', items, 1);
    EXPECT_TRUE(kx_obj_is_exact_type(q, &kx_type_int));
    EXPECT_TRUE(kx_obj_equal(q, KX_OBJ_NEW_SMALL_INT(-1)));
    const kx_obj_t big = kx_obj_new_int_from_ull(0xfedcba9876543210ull);
    kx_binary_set_val_array('Q', items, 0, big);
    EXPECT_TRUE(kx_obj_equal(kx_binary_get_val_array('Q', items, 0), big));
    // 'I' above the small int range comes back as the same unsigned value.
    kx_binary_set_val_array('I', items, 0, kx_obj_new_int_from_uint(3000000000u));
    EXPECT_TRUE(kx_obj_equal(kx_binary_get_val_array('I', items, 0), kx_obj_new_int_from_uint(3000000000u)));
}

TEST_F(BinaryTest, out_of_range_elements_raise_overflow_and_leave_storage_alone) {
    alignas(8) uint8_t items[16];
    // A known fill makes a stray write visible: storing the truncated 256, for example, would
    // leave a 0x00 behind. The range and type checks must therefore finish before the first byte
    // is written.
    std::memset(items, 0x5a, sizeof items);
    const struct {
        char code;
        kx_obj_t value;
        const char *error;
    } cases[] = {
        {'B', KX_OBJ_NEW_SMALL_INT(256), "OverflowError: value must fit in 1 byte(s)"},
        {BYTEARRAY_TYPECODE, KX_OBJ_NEW_SMALL_INT(-1), "OverflowError: value must fit in 1 byte(s)"},
        {'b', KX_OBJ_NEW_SMALL_INT(128), "OverflowError: value must fit in 1 byte(s)"},
        {'H', KX_OBJ_NEW_SMALL_INT(-1), "OverflowError: value must fit in 2 byte(s)"},
        {'i', kx_obj_new_int_from_uint(0x80000000u), "OverflowError: value must fit in 4 byte(s)"},
        {'Q', kx_obj_new_int_from_ll(-1), "OverflowError: value must fit in 8 byte(s)"},
        {'h', kx_obj_new_float(1.0f), "TypeError: can't convert float to int"},
    };
    for (const auto &c : cases) {
        kx_obj_t exc = raised_by([&] { kx_binary_set_val_array(c.code, items, 0, c.value); });
        EXPECT_EQ(describe(exc), c.error) << c.code;
    }
    for (uint8_t b : items) {
        EXPECT_EQ(b, 0x5a);
    }
}

} // namespace
