// Error numbers: the errno module's table, errorcode, and the texts OSError prints.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "obj_test_support.h"
#include "py/map.h"
#include "py/moderrno.h"
#include "py/objdict.h"

namespace {

using obj_test::Interpreter;
using obj_test::printed;
using obj_test::qstr_obj;

// Returns a reference to the module's own map, so tests can check the order of its slots as well
// as look names up.
const kx_map_t &errno_globals() {
    return kx_module_errno.globals->map;
}

// A name that isn't in the module gives KX_OBJ_NULL instead of a read through the null element.
kx_obj_t global(const char *name) {
    const kx_map_elem_t *elem = kx_map_lookup(&errno_globals(), qstr_obj(name));
    return elem == nullptr ? KX_OBJ_NULL : elem->value;
}

// Row order matters: the table test compares row i with map slot i + 2. The order is the module's,
// not numeric (113 comes before 104), so sorting the rows would break that test.
const struct {
    const char *name;
    int number;
} named_errors[] = {
    {"EPERM", 1},          {"ENOENT", 2},         {"EIO", 5},          {"EBADF", 9},
    {"EAGAIN", 11},        {"ENOMEM", 12},        {"EACCES", 13},      {"EEXIST", 17},
    {"ENODEV", 19},        {"EISDIR", 21},        {"EINVAL", 22},      {"ENOSPC", 28},
    {"EROFS", 30},         {"EOPNOTSUPP", 95},    {"EADDRINUSE", 112}, {"ECONNABORTED", 113},
    {"ECONNRESET", 104},   {"ENOBUFS", 105},      {"ENOTCONN", 128},   {"ETIMEDOUT", 116},
    {"ECONNREFUSED", 111}, {"EHOSTUNREACH", 118}, {"EALREADY", 120},   {"EINPROGRESS", 119},
};

TEST_F(Interpreter, errno_module_names_each_number_in_table_order) {
    const kx_map_t &map = errno_globals();
    // The two extra entries are __name__ and errorcode, so 24 rows need 26 used slots. The check
    // is fatal because the loop below indexes up to slot 25 and must not run past a shorter table.
    ASSERT_EQ(map.used, 2 + std::size(named_errors));
    EXPECT_EQ(printed(map.table[0].key, PRINT_STR), "__name__");
    EXPECT_EQ(printed(map.table[0].value, PRINT_STR), "errno");
    EXPECT_EQ(printed(map.table[1].key, PRINT_STR), "errorcode");
    for (size_t i = 0; i < std::size(named_errors); i++) {
        const auto &e = named_errors[i];
        EXPECT_EQ(printed(map.table[2 + i].key, PRINT_STR), e.name);
        EXPECT_EQ(map.table[2 + i].value, KX_OBJ_NEW_SMALL_INT(e.number)) << e.name;
    }
}

TEST_F(Interpreter, errorcode_maps_numbers_back_to_names) {
    kx_obj_t errorcode = global("errorcode");
    ASSERT_TRUE(kx_obj_is_dict_or_ordereddict(errorcode));
    // Equal length together with a successful lookup of every row means errorcode holds no further
    // numbers; two rows sharing a number would make it shorter.
    EXPECT_EQ(kx_obj_dict_len(errorcode), std::size(named_errors));
    for (const auto &e : named_errors) {
        kx_obj_t name = kx_obj_dict_get(errorcode, KX_OBJ_NEW_SMALL_INT(e.number));
        EXPECT_EQ(printed(name, PRINT_REPR), std::string("'") + e.name + "'");
        // The std::string operand makes this a comparison of characters, not of pointers.
        EXPECT_EQ(qstr_str(kx_errno_to_str(KX_OBJ_NEW_SMALL_INT(e.number))), std::string(e.name));
    }
    EXPECT_EQ(kx_errno_to_str(KX_OBJ_NEW_SMALL_INT(999)), KX_QSTRnull);
    // The lookup goes only from number to name, so even a known name finds nothing when passed as
    // the key.
    EXPECT_EQ(kx_errno_to_str(qstr_obj("EPERM")), KX_QSTRnull);
}

TEST_F(Interpreter, common_errors_have_a_sentence_and_others_their_name) {
    const struct {
        kx_obj_t errno_val;
        const char *text; // null: no text
    } cases[] = {
        {KX_OBJ_NEW_SMALL_INT(1), "Operation not permitted"},
        {KX_OBJ_NEW_SMALL_INT(2), "No such file/directory"},
        {KX_OBJ_NEW_SMALL_INT(5), "Input/output error"},
        {KX_OBJ_NEW_SMALL_INT(13), "Permission denied"},
        {KX_OBJ_NEW_SMALL_INT(17), "File exists"},
        {KX_OBJ_NEW_SMALL_INT(19), "No such device"},
        {KX_OBJ_NEW_SMALL_INT(22), "Invalid argument"},
        {KX_OBJ_NEW_SMALL_INT(28), "No space left on device"},
        {KX_OBJ_NEW_SMALL_INT(30), "Read-only filesystem"},
        {KX_OBJ_NEW_SMALL_INT(11), "EAGAIN"},
        {KX_OBJ_NEW_SMALL_INT(128), "ENOTCONN"},
        {KX_OBJ_NEW_SMALL_INT(999), nullptr},
        {KX_OBJ_NEW_SMALL_INT(-2), nullptr},
        {qstr_obj("ENOENT"), nullptr},
        {KX_OBJ_NONE, nullptr},
    };
    for (const auto &c : cases) {
        char buf[KX_ERRNO_TEXT_BUF_SIZE];
        // Compare the returned pointer, not buf: a result may lie outside the buffer, as the
        // short-buffer test below shows.
        const char *text = kx_common_errno_to_str(c.errno_val, buf, sizeof buf);
        if (c.text == nullptr) {
            EXPECT_EQ(text, nullptr) << printed(c.errno_val, PRINT_REPR);
        } else {
            ASSERT_NE(text, nullptr) << c.text;
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST_F(Interpreter, a_buffer_too_small_for_the_sentence_gives_the_name) {
    const char *sentence = "No space left on device";
    char buf[KX_ERRNO_TEXT_BUF_SIZE];
    std::memset(buf, 'x', sizeof buf);
    // 23 characters plus the terminating NUL make 24: a size of 24 just fits the sentence, and 23
    // falls back to the name.
    const size_t exact = std::strlen(sentence) + 1;
    EXPECT_STREQ(kx_common_errno_to_str(KX_OBJ_NEW_SMALL_INT(28), buf, exact), sentence);
    // Refilling wipes what the first call left, so the final check on buf[0] reflects the second
    // call alone.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(kx_common_errno_to_str(KX_OBJ_NEW_SMALL_INT(28), buf, exact - 1), "ENOSPC");
    EXPECT_EQ(buf[0], 'x') << "nothing was written into the short buffer";
}

} // namespace
