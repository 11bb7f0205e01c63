// The struct module at the native level: format parsing (order characters, counts, sizes with
// native alignment), the errors of bad formats and sizes that don't fit a machine word, and
// values that run Python-visible conversions.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "obj_test_support.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// Exercises the struct module without any Python source. Functions are looked up by name in the
// module's globals and called through the runtime, with format strings and small integers built by
// short helpers. Results are compared as objects or in printed form. Calls expected to fail run
// inside raised_by, and the exception's type and message are checked as one text.
KX_DECLARE_CONST_MODULE(kx_module_struct);

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

class StructTest : public obj_test::Interpreter {};

// A missing name records a failure and gives KX_OBJ_NULL instead of reading through a null
// element. ASSERT_NE can't be used here, since it needs a function returning void.
kx_obj_t function(const char *name) {
    const kx_map_elem_t *elem = kx_map_lookup(&kx_module_struct.globals->map, qstr_obj(name));
    EXPECT_NE(elem, nullptr) << name;
    return elem == nullptr ? KX_OBJ_NULL : elem->value;
}

// Calls a function of the module. It may raise, so nothing with a destructor is made on the way
// (an initializer list is a plain array).
kx_obj_t call(const char *name, std::initializer_list<kx_obj_t> args) {
    // The list's backing array lives until the caller's full expression ends, so the pointer holds
    // for the whole call.
    return kx_call_function_n_kw(function(name), args.size(), 0, args.begin());
}

kx_obj_t fmt(const char *text, size_t len) {
    return kx_obj_new_str(text, len);
}

kx_obj_t fmt(const char *text) {
    return fmt(text, std::strlen(text));
}

kx_obj_t small(kx_int_t v) {
    return KX_OBJ_NEW_SMALL_INT(v);
}

TEST_F(StructTest, module_names_its_functions_in_table_order) {
    const kx_map_t &map = kx_module_struct.globals->map;
    const char *names[] = {"__name__", "calcsize", "pack", "pack_into", "unpack", "unpack_from", "error"};
    ASSERT_EQ(map.used, std::size(names));
    // Reads the table by position, not by lookup, so the check covers the order as well as the
    // names and needs the entries to be packed from index 0.
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(printed(map.table[i].key, PRINT_STR), names[i]);
    }
}

TEST_F(StructTest, calcsize_aligns_native_items_to_their_size_only) {
    // Native "bi" is 1 byte, 3 of padding and 4, so 8, while "<bi" has no padding and is 5.
    // Padding goes only before an item: "2h3b" ends at 7. A zero count adds neither size nor
    // alignment, so "b0i" stays 1.
    const struct {
        const char *format;
        kx_int_t size;
    } cases[] = {
        {"", 0},        {"@", 0},
        {"bi", 8},      {"<bi", 5},
        {">bi", 5},     {"!bi", 5},
        {"3s", 3},      {"b3s", 4},
        {"bq", 16},     {"hd", 16},
        {"bh", 4},      {"2h3b", 7},
        {"3bi", 8},     {"b0i", 1},
        {"0s", 0},      {"x", 1},
        {"bxh", 4},     {"10x", 10},
        {"<qQdfe", 30}, {"e", 2},
        {"ihi", 12},    {"1000000B", 1000000},
    };
    for (const auto &c : cases) {
        // Compares the object words, not Python equality, which works because equal small integers
        // have the same word.
        EXPECT_EQ(call("calcsize", {fmt(c.format)}), small(c.size)) << c.format;
    }
}

TEST_F(StructTest, bad_formats_raise_the_fixed_errors) {
    // The sums in the last three rows reach or pass 2^32: 4294967295 + 2, 1073741824 * 4, and for
    // "b2147483647h" 1 byte, 1 of padding and 4294967294, which is exactly 2^32. Among the
    // typecode errors, "3" is a count with nothing after it and "<=" has a second order character.
    const struct {
        const char *format;
        size_t len;
        const char *error;
    } cases[] = {
        {"=", 1, "ValueError: bad typecode"},
        {"=b", 2, "ValueError: bad typecode"},
        {"<=", 2, "ValueError: bad typecode"},
        {"z", 1, "ValueError: bad typecode"},
        {"P", 1, "ValueError: bad typecode"},
        {"b b", 3, "ValueError: bad typecode"},
        {"3", 1, "ValueError: bad typecode"},
        {"\x01", 1, "ValueError: bad typecode"},
        {"99999999999999999999b", 21, "OverflowError: format out of range"},
        {"4294967295s2s", 13, "OverflowError: format out of range"},
        {"1073741824i", 11, "OverflowError: format out of range"},
        {"b2147483647h", 12, "OverflowError: format out of range"},
    };
    for (const auto &c : cases) {
        kx_obj_t format = fmt(c.format, c.len);
        EXPECT_EQ(describe(raised_by([&] { call("calcsize", {format}); })), c.error) << c.format;
    }
}

TEST_F(StructTest, pack_checks_the_number_of_values_after_writing_what_it_could) {
    kx_obj_t buffer = kx_obj_new_bytearray_of_zeros(4);
    // Four values are needed and two given. Both are written before the count is found wrong, so
    // the buffer keeps 7 and 8 despite the error.
    kx_obj_t exc = raised_by([&] { call("pack_into", {fmt("BBBB"), buffer, small(0), small(7), small(8)}); });
    EXPECT_EQ(describe(exc), "error: values length must be 4");
    EXPECT_TRUE(kx_obj_exception_match(exc, &kx_type_ValueError)) << "struct.error is a ValueError";
    EXPECT_EQ(printed(buffer, PRINT_REPR), "bytearray(b'\\x07\\x08\\x00\\x00')");
    kx_obj_t ab = kx_obj_new_bytes(reinterpret_cast<const uint8_t *>("ab"), 2);
    // A count before s is a length, so "2s" takes one value, whereas "0i" below takes none.
    exc = raised_by([&] { call("pack", {fmt("2s"), ab, ab}); });
    EXPECT_EQ(describe(exc), "error: values length must be 1");
    exc = raised_by([&] { call("pack", {fmt("0i"), small(1)}); });
    EXPECT_EQ(describe(exc), "error: values length must be 0");
}

TEST_F(StructTest, pack_into_and_unpack_from_take_offsets_from_either_end) {
    kx_obj_t buffer = kx_obj_new_bytearray_of_zeros(6);
    // Offset -2 in 6 bytes means 4, so 0x12 and 0x34 land at the end, and 0x34 prints as the
    // character 4. The little-endian write at offset 1 stores 0xcd, then 0xab.
    call("pack_into", {fmt(">H"), buffer, small(-2), small(0x1234)});
    call("pack_into", {fmt("<H"), buffer, small(1), small(0xabcd)});
    EXPECT_EQ(printed(buffer, PRINT_REPR), "bytearray(b'\\x00\\xcd\\xab\\x00\\x124')");
    EXPECT_EQ(printed(call("unpack_from", {fmt(">H"), buffer, small(-2)}), PRINT_REPR), "(4660,)");
    // Offset -7 lies before the start, 5 leaves one byte for a two-byte item, and 100 is past the
    // end. The capital in the message differs by function and case, and the comparison is exact.
    const struct {
        const char *function;
        kx_int_t offset;
        const char *error;
    } cases[] = {
        {"pack_into", -7, "error: Buffer too small"},  {"pack_into", 5, "error: Buffer too small"},
        {"pack_into", 100, "error: Buffer too small"}, {"unpack_from", -7, "error: Buffer too small"},
        {"unpack_from", 5, "error: buffer too small"}, {"unpack_from", 100, "error: buffer too small"},
    };
    for (const auto &c : cases) {
        // Worked out before the lambda, so the temporary string is already destroyed when the call
        // raises.
        const bool pack = std::string(c.function) == "pack_into";
        kx_obj_t format = fmt("H");
        kx_obj_t offset = small(c.offset);
        kx_obj_t exc = raised_by([&] {
            if (pack) {
                call("pack_into", {format, buffer, offset, small(1)});
            } else {
                call("unpack_from", {format, buffer, offset});
            }
        });
        EXPECT_EQ(describe(exc), c.error) << c.function << " " << c.offset;
    }
}

TEST_F(StructTest, pack_into_refuses_read_only_buffers) {
    kx_obj_t data = kx_obj_new_bytes(reinterpret_cast<const uint8_t *>("ab"), 2);
    kx_obj_t exc = raised_by([&] { call("pack_into", {fmt("B"), data, small(0), small(1)}); });
    // A bytes object can be read but not written, and the refusal is a TypeError rather than the
    // module's own error.
    EXPECT_EQ(describe(exc), "TypeError: object with buffer protocol required");
}

TEST_F(StructTest, packed_bytes_hash_like_equal_bytes_made_directly) {
    // Big-endian 0x31323334 is the ASCII text "1234". Equal objects must hash equally, or a dict
    // keyed by one would miss the other.
    kx_obj_t packed = call("pack", {fmt(">I"), small(0x31323334)});
    kx_obj_t direct = kx_obj_new_bytes(reinterpret_cast<const uint8_t *>("1234"), 4);
    EXPECT_TRUE(kx_obj_equal(packed, direct));
    EXPECT_EQ(kx_obj_hash(packed), kx_obj_hash(direct));
}

} // namespace
