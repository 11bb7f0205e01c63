// DEFLATE decoding (RFC 1951): block headers, stored blocks and Huffman-coded blocks.
//
// Which codes are accepted follows the common reference decoder, so that both agree on every
// stream: an over-subscribed code is always an error; an incomplete code is accepted only when it
// is a single code of one bit (literal/length and distance codes) or, for distances, no code at
// all (the block then must not use a distance); the code-length code must be complete.
#include <cstring>

#include "lib/uzlib/uzlib.h"

namespace {

constexpr int BLOCK_END = 2; // internal: the current block ended, read the next header

// Length symbols 257..285 and distance symbols 0..29: base values and extra bits.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which the code lengths of the code-length code are sent.
constexpr uint8_t clcode_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned MAX_LITLEN_CODES = 286; // HLIT can claim 288, but only 286 symbols exist
constexpr unsigned END_OF_BLOCK = 256;

// ---------------------------------------------------------------------------------------------
// Bits, lowest first. The input is read one byte at a time and only when a bit is needed, so
// `bitcount` is below 8 between reads and a stored block's byte alignment just drops `tag`.

inline uint32_t next_byte(uzlib_uncomp *d) {
    if (d->source < d->source_limit) {
        return *d->source++;
    }
    d->overrun = true;
    return 0;
}

inline uint32_t getbit(uzlib_uncomp *d) {
    if (d->bitcount == 0) {
        d->tag = next_byte(d);
        d->bitcount = 8;
    }
    uint32_t bit = d->tag & 1;
    d->tag >>= 1;
    d->bitcount--;
    return bit;
}

// n <= 16.
inline uint32_t getbits(uzlib_uncomp *d, unsigned n) {
    while (d->bitcount < n) {
        d->tag |= next_byte(d) << d->bitcount;
        d->bitcount += 8;
    }
    uint32_t value = d->tag & ((uint32_t(1) << n) - 1);
    d->tag >>= n;
    d->bitcount -= n;
    return value;
}

// ---------------------------------------------------------------------------------------------
// Canonical Huffman codes.

// Builds the code for lengths[0..n). Returns the number of unused codes of the longest length
// (0: complete; above 0: incomplete) or -1 when the lengths over-subscribe the code space.
template <size_t N> int build_tree(uzlib_tree<N> *t, const uint8_t *lengths, unsigned n) {
    std::memset(t->counts, 0, sizeof(t->counts));
    for (unsigned i = 0; i < n; i++) {
        t->counts[lengths[i]]++;
    }
    t->counts[0] = 0;
    int left = 1;
    for (unsigned len = 1; len < 16; len++) {
        left = (left << 1) - t->counts[len];
        if (left < 0) {
            return -1;
        }
    }
    uint16_t offsets[16];
    offsets[1] = 0;
    for (unsigned len = 1; len < 15; len++) {
        offsets[len + 1] = offsets[len] + t->counts[len];
    }
    for (unsigned sym = 0; sym < n; sym++) {
        if (lengths[sym] != 0) {
            t->symbols[offsets[lengths[sym]]++] = uint16_t(sym);
        }
    }
    return left;
}

template <size_t N> unsigned code_count(const uzlib_tree<N> &t) {
    unsigned n = 0;
    for (unsigned len = 1; len < 16; len++) {
        n += t.counts[len];
    }
    return n;
}

// An incomplete code is usable only as a single one-bit code.
template <size_t N> bool acceptable(const uzlib_tree<N> &t, int left, bool may_be_empty) {
    if (left == 0) {
        return true;
    }
    if (left < 0) {
        return false;
    }
    const unsigned n = code_count(t);
    return (n == 1 && t.counts[1] == 1) || (n == 0 && may_be_empty);
}

// Decodes one symbol, or returns -1 for a bit pattern that is no code.
template <size_t N> int decode(uzlib_uncomp *d, const uzlib_tree<N> &t) {
    int code = 0;  // the bits read so far
    int first = 0; // the first code of the current length
    int index = 0; // the index of that code in `symbols`
    for (unsigned len = 1; len < 16; len++) {
        code |= int(getbit(d));
        const int count = t.counts[len];
        if (code - first < count) {
            return t.symbols[index + code - first];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Block headers.

void build_fixed_trees(uzlib_uncomp *d) {
    uint8_t lengths[UZLIB_NUM_LITLEN];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 256 - 144);
    std::memset(lengths + 256, 7, 280 - 256);
    std::memset(lengths + 280, 8, UZLIB_NUM_LITLEN - 280);
    build_tree(&d->ltree, lengths, UZLIB_NUM_LITLEN);
    // Distance codes 30 and 31 have 5-bit codes but no meaning: leaving them out makes them
    // decode as invalid.
    std::memset(lengths, 5, UZLIB_NUM_DIST);
    build_tree(&d->dtree, lengths, UZLIB_NUM_DIST);
}

int decode_dynamic_trees(uzlib_uncomp *d) {
    const unsigned hlit = getbits(d, 5) + 257;
    const unsigned hdist = getbits(d, 5) + 1;
    const unsigned hclen = getbits(d, 4) + 4;
    if (hlit > MAX_LITLEN_CODES || hdist > UZLIB_NUM_DIST) {
        return UZLIB_DATA_ERROR;
    }

    uint8_t lengths[MAX_LITLEN_CODES + UZLIB_NUM_DIST];
    std::memset(lengths, 0, 19);
    for (unsigned i = 0; i < hclen; i++) {
        lengths[clcode_order[i]] = uint8_t(getbits(d, 3));
    }
    uzlib_tree<19> cltree;
    if (build_tree(&cltree, lengths, 19) != 0 || d->overrun) {
        return UZLIB_DATA_ERROR; // the code-length code must be complete (and not empty)
    }

    const unsigned total = hlit + hdist;
    unsigned index = 0;
    while (index < total) {
        const int sym = decode(d, cltree);
        if (sym < 0 || d->overrun) {
            return UZLIB_DATA_ERROR;
        }
        if (sym < 16) {
            lengths[index++] = uint8_t(sym);
            continue;
        }
        uint8_t len = 0;
        unsigned repeat;
        if (sym == 16) {
            if (index == 0) {
                return UZLIB_DATA_ERROR; // nothing to repeat
            }
            len = lengths[index - 1];
            repeat = 3 + getbits(d, 2);
        } else if (sym == 17) {
            repeat = 3 + getbits(d, 3);
        } else {
            repeat = 11 + getbits(d, 7);
        }
        if (repeat > total - index) {
            return UZLIB_DATA_ERROR;
        }
        std::memset(lengths + index, len, repeat);
        index += repeat;
    }
    if (lengths[END_OF_BLOCK] == 0) {
        return UZLIB_DATA_ERROR; // a block that could never end
    }
    const int lleft = build_tree(&d->ltree, lengths, hlit);
    const int dleft = build_tree(&d->dtree, lengths + hlit, hdist);
    if (!acceptable(d->ltree, lleft, false) || !acceptable(d->dtree, dleft, true)) {
        return UZLIB_DATA_ERROR;
    }
    return 0;
}

int start_stored_block(uzlib_uncomp *d) {
    d->tag = 0; // skip to the byte boundary
    d->bitcount = 0;
    if (d->source_limit - d->source < 4) {
        return UZLIB_DATA_ERROR;
    }
    const uint32_t len = d->source[0] | (uint32_t(d->source[1]) << 8);
    const uint32_t nlen = d->source[2] | (uint32_t(d->source[3]) << 8);
    d->source += 4;
    if (len != (~nlen & 0xffff)) {
        return UZLIB_DATA_ERROR;
    }
    d->curlen = len;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Block data. Both return BLOCK_END, UZLIB_NEED_OUTPUT (with the state ready to go on) or an
// error.

int stored_data(uzlib_uncomp *d) {
    while (d->curlen != 0) {
        const size_t room = size_t(d->dest_limit - d->dest);
        if (room == 0) {
            return UZLIB_NEED_OUTPUT;
        }
        const size_t avail = size_t(d->source_limit - d->source);
        if (avail == 0) {
            return UZLIB_DATA_ERROR;
        }
        size_t n = d->curlen;
        n = n < room ? n : room;
        n = n < avail ? n : avail;
        std::memcpy(d->dest, d->source, n);
        d->dest += n;
        d->source += n;
        d->curlen -= uint32_t(n);
    }
    return BLOCK_END;
}

int huffman_data(uzlib_uncomp *d) {
    for (;;) {
        if (d->curlen != 0) {
            // The match may overlap what it produces (distance < length): copy byte by byte.
            const size_t room = size_t(d->dest_limit - d->dest);
            size_t n = d->curlen < room ? d->curlen : room;
            d->curlen -= uint32_t(n);
            uint8_t *out = d->dest;
            const uint8_t *from = out - d->lzOff;
            while (n-- != 0) {
                *out++ = *from++;
            }
            d->dest = out;
            if (d->curlen != 0) {
                return UZLIB_NEED_OUTPUT;
            }
        }
        if (d->dest == d->dest_limit) {
            return UZLIB_NEED_OUTPUT;
        }
        int sym = decode(d, d->ltree);
        if (sym < 0 || d->overrun) {
            return UZLIB_DATA_ERROR;
        }
        if (sym < 256) {
            *d->dest++ = uint8_t(sym);
            continue;
        }
        if (sym == END_OF_BLOCK) {
            return BLOCK_END;
        }
        sym -= 257;
        if (sym >= 29) {
            return UZLIB_DATA_ERROR; // symbols 286 and 287 of the fixed code
        }
        const uint32_t length = length_base[sym] + getbits(d, length_extra[sym]);
        const int dsym = decode(d, d->dtree);
        if (dsym < 0) {
            return UZLIB_DATA_ERROR;
        }
        const uint32_t dist = dist_base[dsym] + getbits(d, dist_extra[dsym]);
        if (d->overrun || dist > size_t(d->dest - d->dest_start)) {
            return UZLIB_DATA_ERROR; // truncated, or a distance before the first byte
        }
        d->curlen = length;
        d->lzOff = dist;
    }
}

} // namespace

void uzlib_uncompress_init(uzlib_uncomp *d, const uint8_t *source, size_t source_len, uint8_t *dest,
                           size_t dest_len) {
    std::memset(d, 0, sizeof(*d));
    d->source = source;
    d->source_limit = source + source_len;
    d->dest_start = dest;
    d->dest = dest;
    d->dest_limit = dest + dest_len;
    d->btype = -1;
}

int uzlib_uncompress(uzlib_uncomp *d) {
    for (;;) {
        if (d->eof) {
            return UZLIB_DONE;
        }
        if (d->btype < 0) {
            if (d->bfinal) {
                d->eof = true;
                return UZLIB_DONE;
            }
            d->bfinal = getbit(d) != 0;
            const int type = int(getbits(d, 2));
            int res = 0;
            if (type == 0) {
                res = start_stored_block(d);
            } else if (type == 1) {
                build_fixed_trees(d);
            } else if (type == 2) {
                res = decode_dynamic_trees(d);
            } else {
                res = UZLIB_DATA_ERROR; // block type 3 is reserved
            }
            if (res < 0 || d->overrun) {
                return UZLIB_DATA_ERROR;
            }
            d->btype = int8_t(type);
        }
        const int res = d->btype == 0 ? stored_data(d) : huffman_data(d);
        if (res != BLOCK_END) {
            return res;
        }
        d->btype = -1;
    }
}
