// The compressed message table and its decoder.
//
// The firmware's own table is checked as a whole (every message, every shortened length) and on
// texts known to be in the firmware; the decoding rules are checked on small hand-made tables
// whose bit streams are written out here, so words of several lengths, nested words, interned
// strings, 1-bit and 13-bit codes all occur whatever the firmware's messages happen to use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "py/qstr.h"
#include "supervisor/shared/messages.h"

namespace {

constexpr char GUARD = '\x7f';
constexpr size_t GUARD_BYTES = 16;

const uint8_t *bytes_of(kx_rom_error_text_t message) {
    return reinterpret_cast<const uint8_t *>(message);
}

// Expands with guard bytes after the decompress_length() buffer and checks they stay untouched.
std::string expand_checked(const kx_message_tables_t &tables, const uint8_t *message) {
    const size_t size = message[0] + 1u;
    std::vector<char> buf(size + GUARD_BYTES, GUARD);
    char *result = decompress_with_tables(tables, message, buf.data());
    EXPECT_EQ(result, buf.data());
    EXPECT_EQ(buf[size - 1], '\0');
    for (size_t i = size; i < buf.size(); ++i)
        EXPECT_EQ(buf[i], GUARD) << "written past the buffer";
    return std::string(buf.data(), size - 1);
}

// The coded bytes of message i of the firmware's table (up to the next message).
std::vector<uint8_t> coded_message(size_t i) {
    const uint8_t *start = bytes_of(kx_compressed_message_at(i));
    const uint8_t *end = i + 1 < kx_compressed_message_count()
                             ? bytes_of(kx_compressed_message_at(i + 1))
                             : kx_compressed_data + sizeof(kx_compressed_data);
    return std::vector<uint8_t>(start, end);
}

// Messages may refer to interned strings, which need the qstr pools in place.
class MessageTable : public ::testing::Test {
  protected:
    void SetUp() override { qstr_init(); }
};

TEST_F(MessageTable, every_message_expands_to_its_length_byte_without_nul) {
    ASSERT_GT(kx_compressed_message_count(), 0u);
    for (size_t i = 0; i < kx_compressed_message_count(); ++i) {
        const uint8_t *message = bytes_of(kx_compressed_message_at(i));
        const std::string text = expand_checked(kx_message_tables, message);
        EXPECT_EQ(std::strlen(text.c_str()), size_t{message[0]}) << "message " << i << ": " << text;
    }
    EXPECT_EQ(kx_compressed_message_at(kx_compressed_message_count()), nullptr);
}

TEST_F(MessageTable, known_firmware_texts_round_trip) {
    struct known {
        kx_rom_error_text_t message;
        const char *text;
    };
#define KNOWN(t)                                                                                             \
    known {                                                                                                  \
        KX_ERROR_TEXT(t), t                                                                                  \
    }
    const known cases[] = {
        KNOWN("soft reboot\r\n"),
        KNOWN("[truncated due to length]"),
        KNOWN("\r\nYou are in safe mode because:\r\n"),
        KNOWN("You pressed the reset button during boot."),
        KNOWN("Unknown reason."),
        KNOWN("\r\nCode done running.\r\n"),
        KNOWN("small int overflow"),
        KNOWN("%q out of range"),
    };
#undef KNOWN
    for (const known &c : cases) {
        EXPECT_EQ(decompress_length(c.message), std::strlen(c.text) + 1) << c.text;
        std::vector<char> buf(decompress_length(c.message));
        EXPECT_STREQ(decompress(c.message, buf.data()), c.text);
    }
    EXPECT_EQ(decompress_length(KX_ERROR_TEXT("[truncated due to length]")), 26u);
}

TEST_F(MessageTable, shorter_length_byte_gives_prefix_of_the_text) {
    for (size_t i = 0; i < kx_compressed_message_count(); ++i) {
        std::vector<uint8_t> message = coded_message(i);
        const std::string full = expand_checked(kx_message_tables, message.data());
        for (size_t n = 0; n < full.size(); ++n) {
            message[0] = static_cast<uint8_t>(n);
            EXPECT_EQ(expand_checked(kx_message_tables, message.data()), full.substr(0, n)) << full;
        }
    }
}

// A message from its length and its bit stream written as '0'/'1' (other characters are ignored);
// the last byte is padded with `pad` bits.
std::vector<uint8_t> message_from_bits(size_t n, const std::string &bits, char pad = '0') {
    std::string stream;
    for (char c : bits) {
        if (c == '0' || c == '1') stream += c;
    }
    while (stream.size() % 8 != 0)
        stream += pad;
    std::vector<uint8_t> message{static_cast<uint8_t>(n)};
    for (size_t i = 0; i < stream.size(); i += 8) {
        message.push_back(static_cast<uint8_t>(std::stoi(stream.substr(i, 8), nullptr, 2)));
    }
    return message;
}

std::string bits_of(unsigned value, int width) {
    std::string s;
    for (int i = width - 1; i >= 0; --i)
        s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

class MessageDecoder : public MessageTable {};

// One 2-bit code and six 3-bit codes:
//   00 'a'   010 word "ok"   011 word "<" 0x80 ">" = "<ok>"   100 word "hello"
//   101 interned string      110 U+00E9                          111 'b'
const uint8_t small_lengths[13] = {0, 1, 6};
const uint8_t small_values[] = {'a', 0x80, 0x81, 0x82, 1, 0xE9, 'b'};
const uint8_t small_wlencount[10] = {1, 1, 0, 1};
const uint8_t small_words[] = {'o', 'k', '<', 0x80, '>', 'h', 'e', 'l', 'l', 'o'};
const kx_message_tables_t small_tables = {small_lengths, small_values, small_wlencount, small_words};

TEST_F(MessageDecoder, expands_characters_words_and_interned_strings) {
    const std::string init = "101" + bits_of(KX_QSTR___init__, 11);
    struct expansion {
        const char *name;
        size_t n;
        std::string bits;
        const char *expected;
    };
    const expansion cases[] = {
        {"characters and words of three lengths", 13, "00 010 111 100 011", "aokbhello<ok>"},
        {"interned string", 9, init + "00", "__init__a"},
        {"code point above 0x7f in two UTF-8 bytes", 3, "110 111", "\u00e9b"},
        {"empty message", 0, "", ""},
        {"padding after the last symbol", 1, "00 111111", "a"},
        {"word cut at the buffer's end", 3, "100", "hel"},
        {"nested word cut at the buffer's end", 2, "011", "<o"},
        {"interned string cut at the buffer's end", 4, init, "__in"},
    };
    for (const expansion &c : cases) {
        const std::vector<uint8_t> message = message_from_bits(c.n, c.bits, '1');
        EXPECT_EQ(expand_checked(small_tables, message.data()), c.expected) << c.name;
    }
}

TEST_F(MessageDecoder, decodes_one_bit_and_thirteen_bit_codes) {
    // One code of each length 1 .. 12 ("0", "10", "110", ...) and two of 13 bits: 'A' .. 'N'.
    const uint8_t lengths[13] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    const uint8_t values[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N'};
    const uint8_t wlencount[10] = {};
    const kx_message_tables_t tables = {lengths, values, wlencount, nullptr};
    const std::string ones(11, '1');
    const std::vector<uint8_t> message =
        message_from_bits(5, "0 10 " + ones + "10 " + ones + "11 " + ones + "0");
    EXPECT_EQ(expand_checked(tables, message.data()), "ABMNL");
}

} // namespace
