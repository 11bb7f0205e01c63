// Compressed messages.
//
// Every user-visible text of the firmware (error messages, supervisor texts) is written in the
// source as KX_ERROR_TEXT("...") with a string literal. tools/makecompressed.py collects them all
// at build time and codes them with one canonical Huffman code over bytes, dictionary words and
// interned-string references; KX_ERROR_TEXT resolves at compile time to the coded message, so no
// plain text of a message is in the image.
//
// A coded message: byte 0 is the expanded length n (without terminator, at most 255), then the
// bit stream, most significant bit of each byte first. The symbols of the code are bytes: 1 is an
// interned-string reference (an 11-bit qstr number follows), 0x80 .. 0xD1 are the dictionary's
// 82 words, and any other value is that code point, appended in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

struct compressed_string; // opaque: the bytes of one coded message
typedef const compressed_string *kx_rom_error_text_t;

// The decoder tables that go with a set of coded messages.
struct kx_message_tables_t {
    const uint8_t *lengths;   // 13 entries: number of codes of bit length i + 1
    const uint8_t *values;    // the symbols in canonical code order (by length, then code value)
    const uint8_t *wlencount; // 10 entries: number of dictionary words of length i + 2
    const uint8_t *words;     // the words, concatenated and grouped by length, shortest first
};

// The tables of the firmware's own messages (generated with them).
extern const kx_message_tables_t kx_message_tables;

#include "genhdr/compressed.generated.h"

// KX_ERROR_TEXT("text") names the coded form of "text"; a text missing from the generated table
// (which cannot happen after a normal build) is a compile-time error.
#define KX_ERROR_TEXT(s) (reinterpret_cast<kx_rom_error_text_t>(kx_compressed_message_bytes(s)))

// The expanded length plus one: the size of the buffer that decompress() needs.
size_t decompress_length(kx_rom_error_text_t message);
// Expands into buf (of decompress_length bytes) and returns buf, NUL-terminated.
char *decompress(kx_rom_error_text_t message, char *buf);
// The same for a message coded with other tables; decompress uses kx_message_tables. Expansion
// stops after n bytes: a word or interned string that would run past them is cut there.
char *decompress_with_tables(const kx_message_tables_t &tables, const uint8_t *message, char *buf);

// Every coded message of the table, for tests and tools; index order is the texts' byte order,
// and an index past the end gives nullptr.
size_t kx_compressed_message_count();
kx_rom_error_text_t kx_compressed_message_at(size_t index);
