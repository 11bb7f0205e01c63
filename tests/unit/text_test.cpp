// Text internals: the character classes, UTF-8 walking, character indexes, the interning rules
// of string construction, and the growable buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "obj_test_support.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

using obj_test::describe;
using obj_test::Interpreter;
using obj_test::printed;
using obj_test::qstr_obj;
using obj_test::raised_by;

const uint8_t *bytes_of(const char *s) {
    return reinterpret_cast<const uint8_t *>(s);
}

// Builds the string from pointer and length, so zero bytes inside the text are kept.
std::string text_of(kx_obj_t s) {
    size_t len;
    const uint8_t *data = kx_obj_str_get_data(s, &len);
    return std::string(reinterpret_cast<const char *>(data), len);
}

// "a", e acute (2 bytes), euro sign (3 bytes), grinning face (4 bytes).
constexpr const char *mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";

TEST(Unicode, character_classes_cover_ascii_only) {
    const struct {
        bool (*test)(unichar);
        const char *members;
    } classes[] = {
        {unichar_isspace, " \t\n\v\f\r"},
        {unichar_isdigit, "0123456789"},
        {unichar_isxdigit, "0123456789abcdefABCDEF"},
        {unichar_isalpha, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {unichar_isupper, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {unichar_islower, "abcdefghijklmnopqrstuvwxyz"},
        {unichar_isident, "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    };
    for (const auto &cls : classes) {
        // Runs well past 127 so that codes such as 0xe9, a letter outside ASCII, are shown to
        // belong to no class.
        for (unichar c = 0; c < 0x200; ++c) {
            // Both bounds are needed because of strchr. It finds the terminating zero when asked
            // for 0, and it converts its argument to char, so 0x141 would be taken for 0x41, the
            // letter 'A'.
            const bool member = c != 0 && c < 128 && std::strchr(cls.members, static_cast<int>(c)) != nullptr;
            EXPECT_EQ(cls.test(c), member) << cls.members << " / code " << c;
        }
    }
}

TEST(Unicode, case_changes_and_digit_values_touch_ascii_letters_only) {
    EXPECT_EQ(unichar_tolower('Q'), static_cast<unichar>('q'));
    EXPECT_EQ(unichar_toupper('q'), static_cast<unichar>('Q'));
    EXPECT_EQ(unichar_tolower('@'), static_cast<unichar>('@'));
    EXPECT_EQ(unichar_toupper(0xe9), 0xe9u);
    EXPECT_EQ(unichar_xdigit_value('7'), 7u);
    EXPECT_EQ(unichar_xdigit_value('b'), 11u);
    EXPECT_EQ(unichar_xdigit_value('F'), 15u);
}

TEST(Unicode, utf8_check_accepts_well_formed_sequences_only) {
    const struct {
        const char *bytes;
        // The length is given separately because strlen would stop at the zero byte in the last
        // case. That literal is written in two pieces since "\x00b" would be read as a single hex
        // escape.
        size_t len;
        bool valid;
    } cases[] = {
        {"", 0, true},
        {mixed, std::strlen(mixed), true},
        {"\xc0\x80", 2, true},          // overlong forms are not rejected
        {"\xed\xa0\x80", 3, true},      // nor surrogates
        {"\x80", 1, false},             // a continuation byte with no lead
        {"\xc3", 1, false},             // cut short at the end
        {"\xe2\x82", 2, false},         // cut short at the end
        {"\xc3(", 2, false},            // a lead followed by a non-continuation
        {"\xf8\x80\x80\x80", 4, false}, // lead bytes above 0xF7
        {"a\x00"
         "b",
         3, true}, // a zero byte is a character
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utf8_check(bytes_of(c.bytes), c.len), c.valid)
            << testing::PrintToString(std::string(c.bytes, c.len));
    }
}

TEST(Unicode, utf8_walks_decode_code_points_and_count_characters) {
    const uint8_t *s = bytes_of(mixed);
    const unichar expected[] = {'a', 0xe9, 0x20ac, 0x1f600};
    const uint8_t *p = s;
    for (unichar c : expected) {
        EXPECT_EQ(utf8_get_char(p), c);
        p = utf8_next_char(p);
    }
    // The four characters take 1, 2, 3 and 4 bytes, so the walk must end exactly 10 bytes in.
    EXPECT_EQ(p, s + 10);
    EXPECT_EQ(utf8_charlen(s, 10), 4u);
    // Byte 6 is where the fourth character starts (1 + 2 + 3), and three characters lie before it.
    EXPECT_EQ(utf8_ptr_to_index(s, s + 6), 3u);
    EXPECT_EQ(utf8_ptr_to_index(s, s), 0u);
}

// The byte offset that str_index_to_ptr gives for an index into `mixed`, or the exception.
std::string str_position(kx_obj_t index, bool is_slice) {
    // The characters of `mixed` start at bytes 0, 1, 3 and 6, and the text ends at byte 10. These
    // are the only offsets a correct lookup can give.
    const uint8_t *s = bytes_of(mixed);
    const uint8_t *p = nullptr;
    kx_obj_t exc = raised_by([&] { p = str_index_to_ptr(&kx_type_str, s, 10, index, is_slice); });
    return exc != KX_OBJ_NULL ? describe(exc) : std::to_string(p - s);
}

TEST_F(Interpreter, str_indexes_count_characters_from_either_end) {
    // A negative index counts back from the four characters: -3 means character 1, at byte 1.
    // Outside the text a plain index raises, while a slice bound is clamped: 9 gives the end, byte
    // 10, and -5 gives the start, byte 0. Index 4, just past the last character, is already an
    // error for a plain index but a proper bound for a slice.
    const struct {
        kx_int_t index;
        const char *plain;
        const char *slice;
    } cases[] = {
        {0, "0", "0"},
        {1, "1", "1"},
        {2, "3", "3"},
        {3, "6", "6"},
        {4, "IndexError: string index out of range", "10"},
        {9, "IndexError: string index out of range", "10"},
        {-1, "6", "6"},
        {-3, "1", "1"},
        {-4, "0", "0"},
        {-5, "IndexError: string index out of range", "0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(str_position(KX_OBJ_NEW_SMALL_INT(c.index), false), c.plain) << c.index;
        EXPECT_EQ(str_position(KX_OBJ_NEW_SMALL_INT(c.index), true), c.slice) << c.index;
    }
    EXPECT_EQ(str_position(KX_OBJ_TRUE, false), "1") << "a bool is an int";
    EXPECT_EQ(str_position(kx_obj_new_float(1.0f), false),
              "TypeError: string indices must be integers, not float");
}

TEST_F(Interpreter, bytes_indexes_are_byte_positions) {
    const uint8_t *s = bytes_of(mixed);
    // The same data is used as for str, so the type alone makes the difference: index 3 is byte 3
    // here, but byte 6 when characters are counted.
    EXPECT_EQ(str_index_to_ptr(&kx_type_bytes, s, 10, KX_OBJ_NEW_SMALL_INT(3), false), s + 3);
    EXPECT_EQ(str_index_to_ptr(&kx_type_bytes, s, 10, KX_OBJ_NEW_SMALL_INT(-1), false), s + 9);
    // Slice bounds are clamped for bytes as well, here from 20 to the length of 10.
    EXPECT_EQ(str_index_to_ptr(&kx_type_bytes, s, 10, KX_OBJ_NEW_SMALL_INT(20), true), s + 10);
    EXPECT_EQ(describe(raised_by(
                  [&] { str_index_to_ptr(&kx_type_bytes, s, 10, KX_OBJ_NEW_SMALL_INT(10), false); })),
              "IndexError: index out of range");
}

TEST_F(Interpreter, run_time_text_is_looked_up_in_the_pool_but_never_added) {
    // The text must be in the pool before the string is built, as construction only looks it up.
    // The result is then the interned object itself, so comparing the two object values is enough.
    const qstr known = qstr_from_str("interned-already");
    kx_obj_t found = kx_obj_new_str("interned-already", 16);
    EXPECT_EQ(found, KX_OBJ_NEW_QSTR(known));

    kx_obj_t fresh = kx_obj_new_str("not-in-the-pool", 15);
    EXPECT_FALSE(kx_obj_is_qstr(fresh));
    EXPECT_TRUE(kx_obj_is_str(fresh));
    // This has to come before the call to kx_obj_str_intern_checked below, which does add the same
    // text to the pool.
    EXPECT_EQ(qstr_find_strn("not-in-the-pool", 15), KX_QSTRnull);
    // A string outside the pool carries the same hash that the pool computes for its text.
    EXPECT_EQ(KX_OBJ_TO_PTR<kx_obj_str_t>(fresh)->hash, qstr_compute_hash(bytes_of("not-in-the-pool"), 15));

    // Unlike kx_obj_new_str, this constructor adds text that the pool does not have yet.
    kx_obj_t via = kx_obj_new_str_via_qstr("added-by-via-qstr", 17);
    EXPECT_TRUE(kx_obj_is_qstr(via));
    EXPECT_NE(qstr_find_strn("added-by-via-qstr", 17), KX_QSTRnull);

    // Interning gives back a different object from the one passed in: the pool's entry for the
    // same text, which exists from this call on.
    kx_obj_t interned = kx_obj_str_intern_checked(fresh);
    EXPECT_EQ(interned, KX_OBJ_NEW_QSTR(qstr_find_strn("not-in-the-pool", 15)));
}

TEST_F(Interpreter, construction_refuses_text_that_is_not_utf8) {
    EXPECT_EQ(describe(raised_by([] { kx_obj_new_str("\xff", 1); })), "UnicodeError: ");
    vstr_t vstr;
    vstr_init(&vstr, 4);
    // The text ends in a lead byte with nothing after it, so the well-formed "ok" in front does
    // not save it. The exception carries no message, hence nothing after the colon.
    vstr_add_str(&vstr, "ok\xc3");
    EXPECT_EQ(describe(raised_by([&] { kx_obj_new_str_from_vstr(&vstr); })), "UnicodeError: ");
}

TEST_F(Interpreter, a_vstr_becomes_the_string_and_is_left_empty) {
    vstr_t vstr;
    // 64 bytes leave ample room for the 24 characters and the zero byte, so the buffer does not
    // have to grow before it is handed over.
    vstr_init(&vstr, 64);
    vstr_add_str(&vstr, "taken over by the string");
    // Saved beforehand because the conversion sets the vstr's own pointer to null.
    const char *buf = vstr.buf;
    kx_obj_t s = kx_obj_new_str_from_vstr(&vstr);
    EXPECT_EQ(vstr.len, 0u);
    EXPECT_EQ(vstr.buf, nullptr);
    const auto *str = KX_OBJ_TO_PTR<kx_obj_str_t>(s);
    EXPECT_EQ(reinterpret_cast<const char *>(str->data), buf) << "no copy";
    EXPECT_EQ(str->data[str->len], 0) << "zero byte after the data";
    EXPECT_EQ(text_of(s), "taken over by the string");

    // Once converted, the vstr owns no buffer and can be initialised again. With nothing added,
    // the result is the shared empty bytes object rather than a new one.
    vstr_init(&vstr, 8);
    EXPECT_EQ(kx_obj_new_bytes_from_vstr(&vstr), KX_OBJ_EMPTY_BYTES);
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "str");
    // No buffer is taken over in this case: the text "str" is already in the pool, so the existing
    // interned object is the result.
    EXPECT_EQ(kx_obj_new_str_from_vstr(&vstr), KX_OBJ_NEW_QSTR(KX_QSTR_str)) << "interned text is reused";
}

TEST_F(Interpreter, data_access_refuses_objects_that_are_not_text) {
    EXPECT_EQ(describe(raised_by([] {
                  size_t len;
                  kx_obj_str_get_data(KX_OBJ_NEW_SMALL_INT(1), &len);
              })),
              "TypeError: can't convert 'int' object to str implicitly");
    kx_obj_t b = kx_obj_new_bytes(bytes_of("ab"), 2);
    // Interning accepts str alone, so bytes are refused even when they hold plain ASCII.
    EXPECT_EQ(describe(raised_by([&] { kx_obj_str_intern_checked(b); })),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(describe(raised_by([] { kx_obj_str_intern_checked(KX_OBJ_NONE); })),
              "TypeError: can't convert 'NoneType' object to str implicitly");
}

TEST_F(Interpreter, strings_grant_read_only_buffers) {
    kx_buffer_info_t info;
    EXPECT_TRUE(kx_get_buffer(qstr_obj("abc"), &info, KX_BUFFER_READ));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    // A refused request is reported by the return value, not by an exception.
    EXPECT_FALSE(kx_get_buffer(kx_obj_new_bytes(bytes_of("ab"), 2), &info, KX_BUFFER_WRITE));
}

TEST_F(Interpreter, bytes_print_their_repr_except_raw) {
    // The length is passed explicitly because the third of the five bytes is zero.
    kx_obj_t b = kx_obj_new_bytes(bytes_of("a'\x00\xff\n"), 5);
    // The data holds a single quote and no double quote, so the repr is put in double quotes and
    // the single quote needs no backslash.
    EXPECT_EQ(printed(b, PRINT_REPR), "b\"a'\\x00\\xff\\n\"");
    EXPECT_EQ(printed(b, PRINT_STR), "b\"a'\\x00\\xff\\n\"");
    EXPECT_EQ(printed(b, PRINT_RAW), std::string("a'\x00\xff\n", 5));
    // Printable characters beyond ASCII are written as they are, such as the 4-byte face, while
    // U+FFFF is escaped.
    EXPECT_EQ(printed(qstr_obj("\xf0\x9f\x98\x80\xef\xbf\xbf"), PRINT_REPR), "'\xf0\x9f\x98\x80\\uffff'");
}

// ---------------------------------------------------------------------------------------------
// vstr

TEST_F(Interpreter, vstr_grows_with_slack_and_encodes_code_points) {
    vstr_t v;
    vstr_init(&v, 0);
    EXPECT_EQ(v.alloc, 1u) << "at least one byte";
    vstr_add_strn(&v, "0123456789", 10);
    // For 10 bytes this is 8 + 24 = 32, so further short additions fit without another
    // reallocation.
    EXPECT_EQ(v.alloc, (10u & ~7u) + 24) << "rounded down to 8, plus 24";
    const unichar chars[] = {'A', 0xe9, 0x20ac, 0x1f600};
    // Drops the digits, so the comparison below sees only the encoded characters.
    vstr_reset(&v);
    for (unichar c : chars) {
        vstr_add_char(&v, c);
    }
    EXPECT_EQ(std::string(v.buf, v.len), "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    vstr_clear(&v);
}

TEST_F(Interpreter, vstr_inserts_and_cuts_within_bounds) {
    vstr_t v;
    vstr_init(&v, 4);
    vstr_add_str(&v, "bcd");
    vstr_ins_byte(&v, 0, 'a');
    // A position beyond the end is clamped to the length, so 'e' is appended after "abcd".
    vstr_ins_byte(&v, 99, 'e');
    EXPECT_EQ(std::string(v.buf, v.len), "abcde");
    // Takes out two bytes from offset 1, "bc", and closes the gap.
    vstr_cut_out_bytes(&v, 1, 2);
    EXPECT_EQ(std::string(v.buf, v.len), "ade");
    // The offset lies past the three bytes present, so nothing changes.
    vstr_cut_out_bytes(&v, 9, 2);
    EXPECT_EQ(std::string(v.buf, v.len), "ade");
    // The offset is valid but the count runs over the end, so everything from offset 1 on goes.
    vstr_cut_out_bytes(&v, 1, 9);
    EXPECT_EQ(std::string(v.buf, v.len), "a");
    // Asking for more than the single byte left empties the buffer; the length does not wrap below
    // zero.
    vstr_cut_tail_bytes(&v, 5);
    EXPECT_EQ(v.len, 0u);
    EXPECT_STREQ(vstr_null_terminated_str(&v), "");
    vstr_clear(&v);
}

TEST_F(Interpreter, a_fixed_vstr_that_must_grow_raises_runtime_error) {
    char buf[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof buf, buf);
    // Four bytes fill the buffer exactly. Adding text reserves no place for a terminating zero, so
    // only the fifth byte calls for growth.
    vstr_add_str(&v, "abcd");
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(describe(raised_by([&] { vstr_add_byte(&v, 'e'); })), "RuntimeError: ");
    // The failed growth leaves the vstr on the caller's buffer.
    EXPECT_EQ(v.buf, buf);
}

} // namespace
