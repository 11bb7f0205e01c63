// The settings file: lookups of keys in /settings.toml on a drive made on a fresh flash image.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "board/board.h"
#include "obj_test_support.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"
#include "supervisor/shared/settings.h"

namespace {

// Each test gets its own flash image in a temporary file with a new drive on it. A test writes the
// whole settings text first and then looks keys up through the settings functions.
class Settings : public obj_test::InterpreterOf<64 * 1024> {
  protected:
    void SetUp() override {
        InterpreterOf::SetUp();
        // Cached flash contents must go before another image is opened, so that nothing from an
        // earlier test reaches this one.
        supervisor_flash_release_cache();
        // mkstemp writes the unique name into this array, so it must be writable.
        char name[] = "/tmp/tarnwell-settings-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        // Only the name is wanted: with no file at that path, the simulated flash starts as a
        // blank chip.
        std::remove(name);
        path_ = name;
        sim::flash::open(path_, {});
        ASSERT_TRUE(filesystem_init(true, true));
    }
    void TearDown() override {
        // The cache is released while the image still exists, and the interpreter goes last, the
        // reverse of the setup.
        supervisor_flash_release_cache();
        std::remove(path_.c_str());
        InterpreterOf::TearDown();
    }

    void settings(const std::string &text) {
        FIL file;
        // FA_CREATE_ALWAYS truncates an existing file, so the given text replaces all earlier
        // settings. Closing it completes the write before a lookup opens the file.
        ASSERT_EQ(f_open(filesystem_tarnkit(), &file, "/settings.toml", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
        UINT put = 0;
        ASSERT_EQ(f_write(&file, text.data(), static_cast<UINT>(text.size()), &put), FR_OK);
        ASSERT_EQ(f_close(&file), FR_OK);
    }

    // The raw text of a key, or "<error N>".
    std::string raw(const char *key, bool *quoted = nullptr) {
        char buf[64];
        bool q = false;
        settings_err_t result = settings_get_buf_terminated(key, buf, sizeof buf, &q);
        if (quoted != nullptr) {
            *quoted = q;
        }
        // Errors become text with their number, so a test can compare values and failures in the
        // same way.
        if (result != SETTINGS_OK) {
            return "<error " + std::to_string(result) + ">";
        }
        return buf;
    }

    std::string path_;
};

TEST_F(Settings, keys_are_found_by_exact_name_before_the_first_table) {
    settings("# comment\n"
             "\n"
             "KEYX = 1\n"
             "KEY=2\n"
             "   SPACED   =    three   # trailing comment\n"
             "KEY = 4\n"
             "[table]\n"
             "LATE = 5\n");
    // KEYX stands first and begins with the same letters, yet it doesn't match. The later KEY = 4
    // is not used.
    EXPECT_EQ(raw("KEY"), "2") << "the first matching line wins; KEYX is another key";
    EXPECT_EQ(raw("SPACED"), "three");
    // A key below a table header gives the same error as a key that is absent.
    EXPECT_EQ(raw("LATE"), "<error 4>");
    EXPECT_EQ(raw("MISSING"), "<error 4>");
    EXPECT_EQ(raw("table"), "<error 4>");
}

TEST_F(Settings, quoted_values_take_escapes_and_mark_the_value_quoted) {
    // Backslashes are doubled for C++, so the file itself holds a backslash and a t in the first
    // value.
    settings("TAB = \"a\\tb\"\n"
             "E = \"caf\\u00e9\"\n"
             "BIG = \"\\U00110000\"\n"
             "QUOTE = \"say \\\"hi\\\" \\\\ done\" # ok\n"
             "AFTER = \"x\" y\n"
             "OPEN = \"never closed\n"
             "BADHEX = \"\\u12g4\"\n");
    bool quoted = false;
    EXPECT_EQ(raw("TAB", &quoted), "a\tb");
    EXPECT_TRUE(quoted);
    // U+00E9 becomes two bytes in UTF-8, C3 A9.
    EXPECT_EQ(raw("E"), "caf\xc3\xa9");
    // 0x110000 is one past the last Unicode code point, 0x10FFFF. The escape is well formed, so
    // the error differs from the one for bad syntax.
    EXPECT_EQ(raw("BIG"), "<error 2>");
    EXPECT_EQ(raw("QUOTE"), "say \"hi\" \\ done");
    // After the closing quote a comment is accepted, as in QUOTE, but other text is an error.
    EXPECT_EQ(raw("AFTER"), "<error 5>");
    EXPECT_EQ(raw("OPEN"), "<error 5>");
    EXPECT_EQ(raw("BADHEX"), "<error 5>");
}

TEST_F(Settings, integers_follow_strtol_with_base_zero) {
    // The prefix picks the base: 0x10 is 16 and 010 is 8. Blanks after -42 do no harm, quoted
    // digits are not an integer, and a key with an empty value counts as found but bad.
    settings("HEX = 0x10\nOCT = 010\nDEC = -42  \nWORD = ten\nQUOTED = \"5\"\nLONG = 12345678901234567890\n"
             "EMPTY =\n");
    struct {
        const char *key;
        settings_err_t result;
        kx_int_t value;
    } cases[] = {
        {"HEX", SETTINGS_OK, 16},           {"OCT", SETTINGS_OK, 8},
        {"DEC", SETTINGS_OK, -42},          {"WORD", SETTINGS_ERR_BAD_VALUE, 99},
        {"QUOTED", SETTINGS_ERR_BAD_VALUE, 99}, {"LONG", SETTINGS_ERR_LENGTH, 99},
        {"EMPTY", SETTINGS_ERR_BAD_VALUE, 99},  {"NONE", SETTINGS_ERR_NOT_FOUND, 99},
    };
    for (const auto &c : cases) {
        // Set again for each case, so a number left by the previous one can't pass for a result.
        // No successful case yields 99.
        kx_int_t value = 99;
        EXPECT_EQ(settings_get_int(c.key, &value), c.result) << c.key;
        EXPECT_EQ(value, c.value) << c.key << ": the value is stored only on success";
    }
}

TEST_F(Settings, objects_are_str_bool_int_or_float_in_that_order) {
    settings("S = \"text\"\nB = true\nCAP = True\nI = 5 # five\nF = 1.5e3\nNINF = -inf\nJUNK = 1.5x\n");
    kx_obj_t v = KX_OBJ_NULL;
    ASSERT_EQ(settings_get_obj("S", &v), SETTINGS_OK);
    EXPECT_EQ(obj_test::printed(v, PRINT_REPR), "'text'");
    ASSERT_EQ(settings_get_obj("B", &v), SETTINGS_OK);
    EXPECT_EQ(v, KX_OBJ_TRUE);
    EXPECT_EQ(settings_get_obj("CAP", &v), SETTINGS_ERR_BAD_VALUE) << "booleans are lower case only";
    ASSERT_EQ(settings_get_obj("I", &v), SETTINGS_OK);
    EXPECT_EQ(v, KX_OBJ_NEW_SMALL_INT(5));
    ASSERT_EQ(settings_get_obj("F", &v), SETTINGS_OK);
    // 1.5e3 is exactly 1500 in binary floating point, so plain equality works.
    EXPECT_EQ(kx_obj_float_get(v), 1500.0f);
    ASSERT_EQ(settings_get_obj("NINF", &v), SETTINGS_OK);
    // isinf accepts both signs, hence the separate check for a negative value.
    EXPECT_TRUE(std::isinf(kx_obj_float_get(v)) && kx_obj_float_get(v) < 0);
    // The whole value must parse: a valid number followed by x is rejected.
    EXPECT_EQ(settings_get_obj("JUNK", &v), SETTINGS_ERR_BAD_VALUE);
}

TEST_F(Settings, getenv_gives_the_text_or_the_default) {
    settings("I = 5 # five\nCAP = True\n");
    EXPECT_EQ(obj_test::printed(common_hal_os_getenv("I", KX_OBJ_NONE), PRINT_REPR), "'5'");
    // getenv doesn't interpret the value, so True, which settings_get_obj refuses, comes back as
    // text.
    EXPECT_EQ(obj_test::printed(common_hal_os_getenv("CAP", KX_OBJ_NONE), PRINT_REPR), "'True'");
    EXPECT_EQ(common_hal_os_getenv("NONE", KX_OBJ_FALSE), KX_OBJ_FALSE);
}

TEST_F(Settings, no_file_is_an_open_error) {
    // The unlink must succeed, which means a newly made drive already has a settings file.
    ASSERT_EQ(f_unlink(filesystem_tarnkit(), "/settings.toml"), FR_OK);
    // Error 1 keeps a missing file apart from a missing key, which gives 4.
    EXPECT_EQ(raw("ANY"), "<error 1>");
}

} // namespace
