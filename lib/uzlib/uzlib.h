// The inflater: DEFLATE (RFC 1951) decompression, the zlib (RFC 1950) and gzip (RFC 1952)
// wrappers around it, and their checksums.
//
// The whole input is in memory from the start (`source` .. `source_limit`); the output is one
// buffer that the caller grows on demand. The inflater keeps no window of its own: a
// back-reference is copied from the output already written, so the output buffer holds every
// byte produced so far and may move between calls (rebase `dest_start`, `dest` and
// `dest_limit` together, as uzlib_inflate_buffer does).
//
// Huffman codes are decoded canonically, one code length at a time (a count per length and the
// symbols in code order), which keeps the decoder state small: the two code tables are the bulk
// of the ~0.8 KB of `uzlib_uncomp`.
//
// Reading past the end of the input never touches memory there: missing bits read as zeros and
// mark the state, and the next check turns that into UZLIB_DATA_ERROR. Every loop consumes input
// or produces output, so no input makes the inflater spin.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the inflater and its wrappers.
constexpr int UZLIB_NEED_OUTPUT = 0;     // the output buffer is full: grow it and call again
constexpr int UZLIB_DONE = 1;            // the final block (and the trailer, if checked) is complete
constexpr int UZLIB_DATA_ERROR = -3;     // malformed or truncated data
constexpr int UZLIB_CHECKSUM_ERROR = -4; // the trailer's checksum does not match the output
constexpr int UZLIB_NO_MEMORY = -5;      // the output could not grow (uzlib_inflate_buffer)

// Checksum kinds of `checksum_type`.
constexpr uint8_t UZLIB_CHKSUM_NONE = 0;
constexpr uint8_t UZLIB_CHKSUM_ADLER = 1;
constexpr uint8_t UZLIB_CHKSUM_CRC = 2;

// A canonical Huffman code: how many codes there are of each length, and the symbols sorted by
// code (by length, then by symbol value).
template <size_t N> struct uzlib_tree {
    uint16_t counts[16]; // counts[0] is unused
    uint16_t symbols[N];
};

constexpr size_t UZLIB_NUM_LITLEN = 288; // literal/length symbols, including the two unused ones
constexpr size_t UZLIB_NUM_DIST = 30;    // distance symbols that have a meaning

struct uzlib_uncomp {
    // Input, and the bit reader over it: `tag` holds `bitcount` bits not yet used, lowest first.
    const uint8_t *source;
    const uint8_t *source_limit;
    uint32_t tag;
    uint32_t bitcount;
    bool overrun; // a bit beyond source_limit was needed

    // Output: dest_start is the first byte ever produced, dest the next one to write.
    uint8_t *dest_start;
    uint8_t *dest;
    uint8_t *dest_limit;

    // The running checksum of the output, kept by uzlib_uncompress_chksum.
    uint32_t checksum;
    uint8_t checksum_type;

    bool eof;        // the final block has ended
    int8_t btype;    // type of the block being decoded, or -1 between blocks
    bool bfinal;     // the block being decoded is the last one
    uint32_t curlen; // bytes of the current match, or of the current stored block, still to come
    uint32_t lzOff;  // distance back of the current match

    uzlib_tree<UZLIB_NUM_LITLEN> ltree;
    uzlib_tree<UZLIB_NUM_DIST> dtree;
};

// Prepares a state for inflating [source, source_limit) into [dest, dest_limit).
void uzlib_uncompress_init(uzlib_uncomp *d, const uint8_t *source, size_t source_len, uint8_t *dest,
                           size_t dest_len);

// Wrapper headers: each consumes its header and sets up the checksum, or gives UZLIB_DATA_ERROR.
// The zlib header's window size is returned through window_bits when it is not null.
int uzlib_zlib_parse_header(uzlib_uncomp *d, unsigned *window_bits);
int uzlib_gzip_parse_header(uzlib_uncomp *d);

// Inflates until the output is full, the final block ends, or the data turns out bad.
int uzlib_uncompress(uzlib_uncomp *d);
// The same, folding what it produced into the running checksum; at the end of the final block it
// reads the trailer of the wrapper (selected by checksum_type) and checks it.
int uzlib_uncompress_chksum(uzlib_uncomp *d);

// Checksums, continued from a previous value (Adler-32 starts at 1, the CRC-32 register at all
// ones: uzlib_crc32 neither complements on entry nor on exit).
uint32_t uzlib_adler32(const void *data, size_t len, uint32_t adler);
uint32_t uzlib_crc32(const void *data, size_t len, uint32_t crc);

// The wrapper of a stream, as zlib.decompress selects it from wbits.
enum class uzlib_wrapper : uint8_t { raw, zlib, gzip };

// Grows the output buffer to new_len bytes, keeping its contents, and returns its new start, or
// null when it cannot (the buffer then stays as it was). It may also raise instead.
using uzlib_grow_fn = uint8_t *(*)(void *ctx, uint8_t *buf, size_t new_len);

// Decompresses a whole stream into a buffer of initial_len bytes at *buf (which the caller
// allocated), growing it by UZLIB_GROW_STEP bytes whenever it is full. Returns a result above;
// on UZLIB_DONE *out_len is the length produced. *buf is the current buffer in every case.
constexpr size_t UZLIB_GROW_STEP = 256;
int uzlib_inflate_buffer(uzlib_wrapper wrapper, const uint8_t *source, size_t source_len, uzlib_uncomp *d,
                         uint8_t **buf, size_t initial_len, uzlib_grow_fn grow, void *grow_ctx,
                         size_t *out_len);
