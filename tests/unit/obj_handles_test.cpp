// Object handles: the bit patterns of small ints, qstrs, immediate objects and floats, type
// lookup from a handle, and identity.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "obj_test_support.h"
#include "py/obj.h"
#include "py/objint.h"

namespace {

using obj_test::Interpreter;

// Checks the one-word handle encoding by building handles, comparing them with exact bit patterns,
// then classifying them or reading them back. Floats are given as raw IEEE 754 words and carried
// across by memcpy, so results are compared bit by bit and a NaN or -0.0 can be told apart. Cases
// on the Interpreter fixture look up type, identity and callability; the plain ones run without
// interpreter state. The last cases pin the layout of static type records and operator name
// tables.
kx_float_t float_of_bits(uint32_t b) {
    kx_float_t f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

uint32_t bits_of_float(kx_float_t f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// An all-ones exponent with a zero mantissa is infinity, so the mantissa must be non-zero too:
// 0x7f800000 gives false, 0x7f800001 true.
bool is_nan_bits(uint32_t b) {
    return (b & 0x7f800000) == 0x7f800000 && (b & 0x007fffff) != 0;
}

// The expected handle is the float word with its two low bits replaced by binary 10, plus
// 0x80800000 modulo 2^32. For 1.0, 0x3f800000 + 0x80800000 = 0xc0000000, and the tag makes
// 0xc0000002. For +infinity the sum wraps to 0, leaving just the tag.
TEST(FloatHandles, encode_to_the_biased_patterns) {
    const struct {
        uint32_t bits;
        kx_obj_t handle;
    } cases[] = {
        {0x00000000, 0x80800002}, // 0.0
        {0x3f800000, 0xc0000002}, // 1.0
        {0x7f800000, 0x00000002}, // +infinity
        {0xff800000, 0x80000002}, // -infinity
        {0x80000000, 0x00800002}, // -0.0
        {0x3f800003, 0xc0000002}, // the two low mantissa bits are dropped
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kx_obj_new_float(float_of_bits(c.bits)), c.handle) << std::hex << c.bits;
    }
}

TEST(FloatHandles, every_nan_becomes_the_one_quiet_nan_handle) {
    // Without folding, some NaNs would collide with other handles: 0x7f800001 would lose its low
    // bit and become +infinity, and 0x7f800004 would be biased to 0x00000006, which is a qstr
    // pattern.
    const uint32_t nans[] = {0x7fc00000, 0x7f800001, 0x7f800004, 0xffc00000,
                             0x7fffffff, 0xff80000c, 0x7fa00004};
    for (uint32_t b : nans) {
        EXPECT_EQ(kx_obj_new_float(float_of_bits(b)), 0x00400002u) << std::hex << b;
    }
    EXPECT_EQ(bits_of_float(kx_obj_float_get(0x00400002)), 0x7fc00000u);
}

TEST(FloatHandles, low_mantissa_bits_are_refilled_from_bits_two_and_three) {
    const struct {
        uint32_t bits;
        uint32_t read_back;
    } cases[] = {
        {0x3f800001, 0x3f800000}, {0x3f80000c, 0x3f80000f}, {0x3f800004, 0x3f800005},
        {0x3f800008, 0x3f80000a}, {0x00000000, 0x00000000}, {0x7f800000, 0x7f800000},
    };
    // The tag costs two mantissa bits, so reading copies bits 3 and 2 into bits 1 and 0:
    // 0x3f80000c has both set and returns as 0x3f80000f.
    for (const auto &c : cases) {
        EXPECT_EQ(bits_of_float(kx_obj_float_get(kx_obj_new_float(float_of_bits(c.bits)))), c.read_back)
            << std::hex << c.bits;
    }
}

TEST(FloatHandles, no_float_is_mistaken_for_another_kind_of_handle) {
    // A sweep across the whole 32-bit space, with a stride that visits every low-bit combination.
    for (uint64_t i = 0; i < (1ull << 32); i += 65521) {
        // The counter is 64 bits wide because a 32-bit one could never reach the end value 2^32.
        const uint32_t b = static_cast<uint32_t>(i);
        // NaNs all read back as 0x7fc00000, so the round-trip formula below does not hold for
        // them.
        if (is_nan_bits(b)) {
            continue;
        }
        const kx_obj_t h = kx_obj_new_float(float_of_bits(b));
        ASSERT_TRUE(kx_obj_is_float(h)) << std::hex << b;
        ASSERT_FALSE(kx_obj_is_small_int(h) || kx_obj_is_qstr(h) || kx_obj_is_immediate_obj(h) ||
                     kx_obj_is_obj(h))
            << std::hex << b;
        ASSERT_EQ(bits_of_float(kx_obj_float_get(h)), (b & ~3u) | ((b >> 2) & 3u)) << std::hex << b;
    }
}

// A set low bit marks a small int, with the value in the 31 bits above it: 12345 becomes 24691 and
// -1 becomes 0xffffffff.
TEST(SmallIntHandles, hold_31_bit_values) {
    const kx_int_t values[] = {0, 1, -1, 12345, -12345, KX_SMALL_INT_MAX, KX_SMALL_INT_MIN};
    for (kx_int_t v : values) {
        const kx_obj_t h = KX_OBJ_NEW_SMALL_INT(v);
        EXPECT_TRUE(kx_obj_is_small_int(h));
        // The shift is done unsigned, so the top bit of a negative value drops out without signed
        // overflow: -1073741824 becomes 0x80000001.
        EXPECT_EQ(h, (static_cast<uint32_t>(v) << 1) | 1);
        EXPECT_EQ(KX_OBJ_SMALL_INT_VALUE(h), v);
    }
    EXPECT_TRUE(KX_SMALL_INT_FITS(1073741823));
    EXPECT_FALSE(KX_SMALL_INT_FITS(1073741824));
    EXPECT_TRUE(KX_SMALL_INT_FITS(-1073741824));
    EXPECT_FALSE(KX_SMALL_INT_FITS(-1073741825));
}

TEST(ImmediateHandles, none_false_true_and_qstrs_have_their_fixed_patterns) {
    EXPECT_EQ(KX_OBJ_NONE, 0x0eu);
    EXPECT_EQ(KX_OBJ_FALSE, 0x1eu);
    EXPECT_EQ(KX_OBJ_TRUE, 0x3eu);
    EXPECT_EQ(KX_OBJ_NEW_QSTR(5), 0x56u);
    // The number sits above a low nibble of 6, so 524287, which is 2^19 - 1, gives 0x007ffff6. One
    // more would set bit 23 and turn the word into a float pattern.
    EXPECT_EQ(KX_OBJ_QSTR_VALUE(KX_OBJ_NEW_QSTR(524287)), 524287u);
    EXPECT_TRUE(kx_obj_is_qstr(KX_OBJ_NEW_QSTR(524287)));
    EXPECT_TRUE(kx_obj_is_immediate_obj(KX_OBJ_TRUE));
    EXPECT_FALSE(kx_obj_is_qstr(KX_OBJ_TRUE));
    EXPECT_FALSE(kx_obj_is_immediate_obj(KX_OBJ_NEW_QSTR(3)));
    // Patterns with a high bit set are floats, not qstrs or immediates.
    EXPECT_FALSE(kx_obj_is_qstr(0x80000006));
    EXPECT_TRUE(kx_obj_is_float(0x80000006));
    EXPECT_TRUE(kx_obj_is_float(0x0080000e));
}

// None, False and True hold 0, 1 and 3 above a low nibble of 0xe, so bit 4 separates bool from
// NoneType. An odd qstr number sets the same bit, so a lookup has to rule out qstrs before it
// trusts that bit.
TEST_F(Interpreter, type_of_a_handle_follows_its_pattern) {
    const kx_obj_base_t tuple_like = {&kx_type_object};
    const struct {
        kx_obj_t handle;
        const kx_obj_type_t *type;
        const char *name;
    } cases[] = {
        {KX_OBJ_NEW_SMALL_INT(-7), &kx_type_int, "int"},
        {KX_OBJ_NEW_QSTR(KX_QSTR_len), &kx_type_str, "str"},
        {KX_OBJ_NEW_QSTR(KX_QSTR_int), &kx_type_str, "str"}, // an odd qstr number
        {KX_OBJ_NONE, &kx_type_NoneType, "NoneType"},
        {KX_OBJ_FALSE, &kx_type_bool, "bool"},
        {KX_OBJ_TRUE, &kx_type_bool, "bool"},
        {KX_OBJ_NEW_IMMEDIATE_OBJ(2), &kx_type_NoneType, "NoneType"}, // any even immediate
        {KX_OBJ_NEW_IMMEDIATE_OBJ(5), &kx_type_bool, "bool"},         // any odd immediate
        {kx_obj_new_float(2.5f), &kx_type_float, "float"},
        {kx_obj_new_float(-float_of_bits(0x7f800000)), &kx_type_float, "float"},
        {KX_OBJ_FROM_PTR(&tuple_like), &kx_type_object, "object"},
        {KX_OBJ_FROM_PTR(&kx_type_int), &kx_type_type, "type"},
        {KX_OBJ_ELLIPSIS, &kx_type_singleton, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kx_obj_get_type(c.handle), c.type) << std::hex << c.handle;
        EXPECT_STREQ(kx_obj_get_type_str(c.handle), c.name) << std::hex << c.handle;
    }
}

TEST_F(Interpreter, exact_type_test_accepts_only_pointers) {
    const kx_obj_base_t obj = {&kx_type_object};
    EXPECT_TRUE(kx_obj_is_exact_type(KX_OBJ_FROM_PTR(&obj), &kx_type_object));
    EXPECT_FALSE(kx_obj_is_exact_type(KX_OBJ_FROM_PTR(&obj), &kx_type_int));
    // A small int has no object header to compare, so the exact test is false even for
    // kx_type_int. Use kx_obj_is_int where small ints must count.
    EXPECT_FALSE(kx_obj_is_exact_type(KX_OBJ_NEW_SMALL_INT(1), &kx_type_int));
    EXPECT_FALSE(kx_obj_is_exact_type(KX_OBJ_NULL, &kx_type_object));
    EXPECT_TRUE(kx_obj_is_int(KX_OBJ_NEW_SMALL_INT(1)));
}

TEST_F(Interpreter, id_of_an_immediate_handle_is_the_handle_word) {
    EXPECT_EQ(kx_obj_id(KX_OBJ_NONE), KX_OBJ_NEW_SMALL_INT(14));
    EXPECT_EQ(kx_obj_id(KX_OBJ_TRUE), KX_OBJ_NEW_SMALL_INT(62));
    EXPECT_EQ(kx_obj_id(KX_OBJ_NEW_SMALL_INT(5)), KX_OBJ_NEW_SMALL_INT(11));
    // As a signed word 0xc0000002 is -1073741822, which still fits the small int range.
    EXPECT_EQ(kx_obj_id(kx_obj_new_float(1.0f)), KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(0xc0000002)));
}

TEST_F(Interpreter, callable_means_the_type_has_a_call_slot) {
    EXPECT_FALSE(kx_obj_is_callable(KX_OBJ_NEW_SMALL_INT(1)));
    EXPECT_FALSE(kx_obj_is_callable(KX_OBJ_NONE));
    // kx_type_int is itself an object of type kx_type_type, so the call slot that counts is the
    // one of kx_type_type.
    EXPECT_TRUE(kx_obj_is_callable(KX_OBJ_FROM_PTR(&kx_type_int))) << "a type is called to make instances";
}

// Slot indices count from 1 within each type, and 0 means the slot is absent. The same slot can
// differ between types: print is 2 in bool but 1 in NoneType.
TEST(TypeRecords, slots_hold_only_what_the_type_defines) {
    // bool: make_new, print, unary_op, binary_op, in that order.
    EXPECT_EQ(kx_type_bool.slot_index_make_new, 1);
    EXPECT_EQ(kx_type_bool.slot_index_print, 2);
    EXPECT_EQ(kx_type_bool.slot_index_unary_op, 3);
    EXPECT_EQ(kx_type_bool.slot_index_binary_op, 4);
    EXPECT_EQ(kx_type_bool.slot_index_call, 0);
    EXPECT_EQ(kx_type_bool.slot_index_subscr, 0);
    EXPECT_EQ(kx_type_bool.flags, KX_TYPE_FLAG_JSON | KX_TYPE_FLAG_EQ_ANY_TYPE);
    EXPECT_EQ(kx_type_NoneType.slot_index_print, 1);
    EXPECT_EQ(kx_type_NoneType.flags, KX_TYPE_FLAG_JSON);
    EXPECT_EQ(kx_type_singleton.name, KX_QSTRX_empty);
    EXPECT_EQ(kx_type_object.slot_index_print, 0);
    EXPECT_EQ(kx_type_int.base.type, &kx_type_type);
}

// The tables are indexed by operator number, so a change in operator order must be matched in
// them. KX_QSTRnull marks an operator without a method name: IN has none, while CONTAINS carries
// __contains__.
TEST(OperationTables, name_the_special_methods) {
    EXPECT_EQ(kx_unary_op_method_name[KX_UNARY_OP_POSITIVE], KX_QSTR___pos__);
    EXPECT_EQ(kx_unary_op_method_name[KX_UNARY_OP_NOT], KX_QSTRnull);
    EXPECT_EQ(kx_unary_op_method_name[KX_UNARY_OP_COMPLEX_MAYBE], KX_QSTR___complex__);
    EXPECT_EQ(kx_unary_op_method_name[KX_UNARY_OP_SIZEOF], KX_QSTRnull);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_LESS], KX_QSTR___lt__);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_NOT_EQUAL], KX_QSTR___ne__);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_IN], KX_QSTRnull);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_INPLACE_ADD], KX_QSTR___iadd__);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_INPLACE_MULTIPLY], KX_QSTRnull);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_OR], KX_QSTR___or__);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_DIVMOD], KX_QSTR___divmod__);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_CONTAINS], KX_QSTR___contains__);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_REVERSE_OR], KX_QSTR___ror__);
    EXPECT_EQ(kx_binary_op_method_name[KX_BINARY_OP_REVERSE_POWER], KX_QSTR___rpow__);
}

} // namespace
