// struct.pack, struct.unpack and struct.calcsize against bytes that CPython's struct module
// produced for the same formats and values (tools/gen_struct_fixture.py made the fixture).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

// The module object is used directly, so the tests look its functions up in its globals instead of
// importing it.
KX_DECLARE_CONST_MODULE(kx_module_struct);

namespace {

using obj_test::qstr_obj;

class StructFixture : public obj_test::InterpreterOf<256 * 1024> {};

// One line of the fixture. The values are kept as text tokens, since building objects needs the
// interpreter that the test sets up.
struct fixture_case {
    std::string format;
    std::vector<std::string> values; // i:INT, f:FLOAT or b:HEX
    std::string hex;
};

// Each line holds the format, the values joined by commas and the expected bytes in hex, separated
// by tabs. A file that can't be opened gives an empty list and no error here, so the caller has to
// check the size.
std::vector<fixture_case> load_cases() {
    std::ifstream in(std::string(TARNWELL_TEST_FIXTURES_DIR) + "/struct_cases.txt");
    std::vector<fixture_case> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        fixture_case c;
        std::string values;
        std::getline(fields, c.format, '\t');
        std::getline(fields, values, '\t');
        std::getline(fields, c.hex, '\t');
        std::istringstream tokens(values);
        // An empty values field yields no token, so a format that takes no values gets an empty
        // list.
        for (std::string t; std::getline(tokens, t, ',');) {
            c.values.push_back(t);
        }
        cases.push_back(c);
    }
    return cases;
}

// Takes two digits at a time. A single digit left over at the end is ignored.
std::string unhex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

std::string hex_of(kx_obj_t bytes) {
    size_t len = 0;
    const uint8_t *data = kx_obj_str_get_data_no_check(bytes, &len);
    std::string out;
    // Two hex digits and the terminating null.
    char buf[3];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

kx_obj_t value_of(const std::string &token) {
    // Drops the kind letter and the colon: "i:-5" becomes "-5". A token must therefore have at
    // least two characters.
    const std::string text = token.substr(2);
    switch (token[0]) {
    case 'i':
        // Only negative numbers go through the signed conversion. 18446744073709551615 fits an
        // unsigned 64-bit value but would be cut to the signed maximum by strtoll.
        return text[0] == '-' ? kx_obj_new_int_from_ll(std::strtoll(text.c_str(), nullptr, 10))
                              : kx_obj_new_int_from_ull(std::strtoull(text.c_str(), nullptr, 10));
    case 'f':
        return kx_obj_new_float(static_cast<kx_float_t>(std::strtod(text.c_str(), nullptr)));
    default: {
        std::string bytes = unhex(text);
        return kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    }
}

// Returns KX_OBJ_NULL for a name the module does not have, so callers must ask only for names that
// exist.
kx_obj_t function(const char *name) {
    const kx_map_elem_t *elem = kx_map_lookup(&kx_module_struct.globals->map, qstr_obj(name));
    return elem == nullptr ? KX_OBJ_NULL : elem->value;
}

TEST_F(StructFixture, pack_unpack_and_calcsize_agree_with_cpython) {
    std::vector<fixture_case> cases = load_cases();
    // Stops the test when the fixture could not be read. Without it the loop below would run zero
    // times and the test would pass.
    ASSERT_GT(cases.size(), 200u) << "the fixture is missing";
    for (const fixture_case &c : cases) {
        SCOPED_TRACE(c.format);
        kx_obj_t format = kx_obj_new_str(c.format.data(), c.format.size());
        // The format is the first argument of pack, so value i of the case sits at args[i + 1].
        // The comparison after unpacking relies on that.
        std::vector<kx_obj_t> args{format};
        for (const std::string &t : c.values) {
            args.push_back(value_of(t));
        }
        kx_obj_t packed = KX_OBJ_NULL;
        kx_obj_t exc = obj_test::raised_by(
            [&] { packed = kx_call_function_n_kw(function("pack"), args.size(), 0, args.data()); });
        // Has to stop the test here, because packed is still KX_OBJ_NULL after a raise and is read
        // next.
        ASSERT_EQ(exc, KX_OBJ_NULL) << obj_test::describe(exc);
        EXPECT_EQ(hex_of(packed), c.hex);

        kx_obj_t size = kx_call_function_1(function("calcsize"), format);
        // Two hex digits stand for one byte, so "01000000" means a size of 4.
        EXPECT_EQ(size, KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(c.hex.size() / 2)));

        // Unpacking gives the values back (padded strings keep their padding).
        kx_obj_t unpack_args[2] = {format, packed};
        kx_obj_t values = kx_call_function_n_kw(function("unpack"), 2, 0, unpack_args);
        size_t n;
        kx_obj_t *items;
        kx_obj_tuple_get(values, &n, &items);
        ASSERT_EQ(n, c.values.size());
        for (size_t i = 0; i < n; ++i) {
            // For example, two bytes packed as "5s" come back as five, with three zero bytes
            // added, and would not equal the value that went in.
            if (c.values[i][0] == 'b') {
                continue; // an 's' field comes back at its field width
            }
            // Compares by value, so a float in the fixture must be one that its field's width can
            // hold exactly.
            EXPECT_TRUE(kx_obj_equal(items[i], args[i + 1])) << "item " << i << ": " << c.values[i];
        }
    }
}

TEST_F(StructFixture, bad_formats_and_values_raise) {
    // Each value lies just or well outside its field: a signed byte ends at 127, an unsigned one
    // starts at 0 and a signed 16-bit field ends at 32767. The two typecode cases fail on the
    // format whatever the value is.
    struct {
        const char *format;
        long long value;
        const char *error;
    } cases[] = {
        {"=i", 1, "ValueError: bad typecode"},
        {"<b", 128, "OverflowError"},
        {"<B", -1, "OverflowError"},
        {"<h", 40000, "OverflowError"},
        {"<y", 1, "ValueError: bad typecode"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        kx_obj_t args[2] = {kx_obj_new_str(c.format, std::strlen(c.format)), kx_obj_new_int_from_ll(c.value)};
        kx_obj_t exc = obj_test::raised_by([&] { kx_call_function_n_kw(function("pack"), 2, 0, args); });
        ASSERT_NE(exc, KX_OBJ_NULL);
        // rfind from position 0 finds the text only at the very start, so this is a prefix test.
        // The overflow cases thus fix the exception type and leave its message open.
        EXPECT_EQ(obj_test::describe(exc).rfind(c.error, 0), 0u) << obj_test::describe(exc);
    }
}

} // namespace
