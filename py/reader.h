// Byte readers: where the lexer's source text comes from.
//
// A reader is a byte source with a close operation, passed by value as three words. The lexer
// pulls one byte at a time and calls `close` exactly once when it is freed, so the same lexer
// reads in-memory text (REPL lines, exec, eval, compile) and, through the filesystem's reader,
// files streamed from the drive without ever holding them whole.
//
// The memory reader lives here; the filesystem supplies its own reader over an open file with
// the same three operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// What readbyte returns once the source is used up (all ones, never a byte value).
constexpr kx_uint_t KX_READER_END = ~static_cast<kx_uint_t>(0);

struct kx_reader_t {
    void *data;                        // the reader's own state
    kx_uint_t (*readbyte)(void *data); // next byte 0..255, or KX_READER_END
    void (*close)(void *data);         // releases the state; called once, by kx_lexer_free
};

// State of a memory reader (a heap record owned by the reader).
//   free_len 0: the text is borrowed; all ones: the text is in read-only memory (not owned);
//   anything else: the text is a heap block of that many bytes, freed by close.
struct kx_reader_mem_t {
    size_t free_len;
    const uint8_t *beg;
    const uint8_t *cur;
    const uint8_t *end;
};

constexpr size_t KX_READER_MEM_BORROWED = 0;
constexpr size_t KX_READER_MEM_ROM = ~static_cast<size_t>(0);

// A reader over buf[0..len), owning the text as free_len says (raises MemoryError).
void kx_reader_new_mem(kx_reader_t *reader, const uint8_t *buf, size_t len, size_t free_len);
