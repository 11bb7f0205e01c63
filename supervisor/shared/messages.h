// Compressed messages.
//
// Every user-visible text of the firmware (error messages, supervisor texts) is written in the
// source as KX_ERROR_TEXT("...") with a string literal. tools/makecompressed.py collects them all
// at build time and codes them with one canonical Huffman code over bytes, dictionary words and
// interned-string references; KX_ERROR_TEXT resolves at compile time to the coded message, so no
// plain text of a message is in the image.
//
// A coded message: byte 0 is the expanded length n (without terminator, at most 255), then the
// bit stream, most significant bit of each byte first.
#pragma once

#include <cstddef>
#include <cstdint>

struct compressed_string; // opaque: the bytes of one coded message
typedef const compressed_string *kx_rom_error_text_t;

#include "genhdr/compressed.generated.h"

// KX_ERROR_TEXT("text") names the coded form of "text"; a text missing from the generated table
// (which cannot happen after a normal build) is a compile-time error.
#define KX_ERROR_TEXT(s) (reinterpret_cast<kx_rom_error_text_t>(kx_compressed_message_bytes(s)))

// The expanded length plus one: the size of the buffer that decompress() needs.
size_t decompress_length(kx_rom_error_text_t message);
// Expands into buf (of decompress_length bytes) and returns buf, NUL-terminated.
char *decompress(kx_rom_error_text_t message, char *buf);

// Every coded message of the table, for tests and tools.
size_t kx_compressed_message_count();
kx_rom_error_text_t kx_compressed_message_at(size_t index);
