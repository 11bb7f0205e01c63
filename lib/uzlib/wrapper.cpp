// The zlib and gzip wrappers around DEFLATE data: their headers, their checksums (Adler-32 and
// CRC-32) and trailers, and the loop that inflates a whole stream into a growing buffer.
#include <array>

#include "lib/uzlib/uzlib.h"

namespace {

constexpr uint8_t ZLIB_METHOD_DEFLATE = 8;
constexpr unsigned ZLIB_MAX_WINDOW_EXPONENT = 7; // 2^(7 + 8) = 32 KB
constexpr uint8_t ZLIB_FLAG_DICTIONARY = 0x20;

constexpr uint8_t GZIP_ID1 = 0x1f;
constexpr uint8_t GZIP_ID2 = 0x8b;
constexpr uint8_t GZIP_FLAG_HCRC = 0x02;
constexpr uint8_t GZIP_FLAG_EXTRA = 0x04;
constexpr uint8_t GZIP_FLAG_NAME = 0x08;
constexpr uint8_t GZIP_FLAG_COMMENT = 0x10;
constexpr uint8_t GZIP_FLAGS_KNOWN = 0x1f;

constexpr uint32_t ADLER_MOD = 65521;
constexpr size_t ADLER_NMAX = 5552; // the most bytes before the sums can overflow 32 bits

constexpr uint32_t CRC_POLYNOMIAL = 0xedb88320; // reflected
constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            c = (c & 1) ? CRC_POLYNOMIAL ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}();

size_t input_left(const uzlib_uncomp *d) {
    return size_t(d->source_limit - d->source);
}

// Skips a NUL-terminated field; false when the input ends first.
bool skip_string(uzlib_uncomp *d) {
    while (d->source < d->source_limit) {
        if (*d->source++ == 0) {
            return true;
        }
    }
    return false;
}

uint32_t read_le32(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint32_t read_be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// After the final block: the trailer starts at the next byte boundary.
int check_trailer(uzlib_uncomp *d) {
    d->tag = 0;
    d->bitcount = 0;
    if (d->checksum_type == UZLIB_CHKSUM_ADLER) {
        if (input_left(d) < 4) {
            return UZLIB_DATA_ERROR;
        }
        const uint32_t expected = read_be32(d->source);
        d->source += 4;
        return expected == d->checksum ? UZLIB_DONE : UZLIB_CHECKSUM_ERROR;
    }
    // gzip: the CRC-32 of the data, then its length modulo 2^32, which must be there but is not
    // checked.
    if (input_left(d) < 4) {
        return UZLIB_DATA_ERROR;
    }
    const uint32_t expected = read_le32(d->source);
    d->source += 4;
    if (expected != ~d->checksum) {
        return UZLIB_CHECKSUM_ERROR;
    }
    if (input_left(d) < 4) {
        return UZLIB_DATA_ERROR;
    }
    d->source += 4;
    return UZLIB_DONE;
}

} // namespace

uint32_t uzlib_adler32(const void *data, size_t len, uint32_t adler) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint32_t s1 = adler & 0xffff;
    uint32_t s2 = adler >> 16;
    while (len != 0) {
        size_t n = len < ADLER_NMAX ? len : ADLER_NMAX;
        len -= n;
        while (n-- != 0) {
            s1 += *p++;
            s2 += s1;
        }
        s1 %= ADLER_MOD;
        s2 %= ADLER_MOD;
    }
    return (s2 << 16) | s1;
}

uint32_t uzlib_crc32(const void *data, size_t len, uint32_t crc) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (len-- != 0) {
        crc = crc_table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
    }
    return crc;
}

int uzlib_zlib_parse_header(uzlib_uncomp *d, unsigned *window_bits) {
    if (input_left(d) < 2) {
        return UZLIB_DATA_ERROR;
    }
    const uint8_t cmf = d->source[0];
    const uint8_t flg = d->source[1];
    d->source += 2;
    if ((cmf * 256u + flg) % 31 != 0 || (cmf & 0x0f) != ZLIB_METHOD_DEFLATE ||
        (cmf >> 4) > ZLIB_MAX_WINDOW_EXPONENT || (flg & ZLIB_FLAG_DICTIONARY) != 0) {
        return UZLIB_DATA_ERROR;
    }
    if (window_bits != nullptr) {
        *window_bits = (cmf >> 4) + 8u;
    }
    d->checksum = 1;
    d->checksum_type = UZLIB_CHKSUM_ADLER;
    return 0;
}

int uzlib_gzip_parse_header(uzlib_uncomp *d) {
    // ID1 ID2 CM FLG, then MTIME (4), XFL and OS.
    if (input_left(d) < 10) {
        return UZLIB_DATA_ERROR;
    }
    const uint8_t *h = d->source;
    if (h[0] != GZIP_ID1 || h[1] != GZIP_ID2 || h[2] != ZLIB_METHOD_DEFLATE || h[3] > GZIP_FLAGS_KNOWN) {
        return UZLIB_DATA_ERROR;
    }
    const uint8_t flags = h[3];
    d->source += 10;
    if (flags & GZIP_FLAG_EXTRA) {
        if (input_left(d) < 2) {
            return UZLIB_DATA_ERROR;
        }
        const size_t xlen = d->source[0] | (size_t(d->source[1]) << 8);
        d->source += 2;
        if (input_left(d) < xlen) {
            return UZLIB_DATA_ERROR;
        }
        d->source += xlen;
    }
    if ((flags & GZIP_FLAG_NAME) && !skip_string(d)) {
        return UZLIB_DATA_ERROR;
    }
    if ((flags & GZIP_FLAG_COMMENT) && !skip_string(d)) {
        return UZLIB_DATA_ERROR;
    }
    if (flags & GZIP_FLAG_HCRC) {
        if (input_left(d) < 2) {
            return UZLIB_DATA_ERROR;
        }
        d->source += 2;
    }
    d->checksum = 0xffffffff;
    d->checksum_type = UZLIB_CHKSUM_CRC;
    return 0;
}

int uzlib_uncompress_chksum(uzlib_uncomp *d) {
    const uint8_t *start = d->dest;
    const int res = uzlib_uncompress(d);
    const size_t produced = size_t(d->dest - start);
    if (d->checksum_type == UZLIB_CHKSUM_ADLER) {
        d->checksum = uzlib_adler32(start, produced, d->checksum);
    } else if (d->checksum_type == UZLIB_CHKSUM_CRC) {
        d->checksum = uzlib_crc32(start, produced, d->checksum);
    }
    if (res != UZLIB_DONE || d->checksum_type == UZLIB_CHKSUM_NONE) {
        return res;
    }
    const int trailer = check_trailer(d);
    d->checksum_type = UZLIB_CHKSUM_NONE; // checked once, even if called again
    return trailer;
}

int uzlib_inflate_buffer(uzlib_wrapper wrapper, const uint8_t *source, size_t source_len, uzlib_uncomp *d,
                         uint8_t **buf, size_t initial_len, uzlib_grow_fn grow, void *grow_ctx,
                         size_t *out_len) {
    uzlib_uncompress_init(d, source, source_len, *buf, initial_len);
    int res = 0;
    if (wrapper == uzlib_wrapper::zlib) {
        res = uzlib_zlib_parse_header(d, nullptr);
    } else if (wrapper == uzlib_wrapper::gzip) {
        res = uzlib_gzip_parse_header(d);
    }
    if (res < 0) {
        return res;
    }
    while ((res = uzlib_uncompress_chksum(d)) == UZLIB_NEED_OUTPUT) {
        const size_t used = size_t(d->dest - d->dest_start);
        const size_t capacity = size_t(d->dest_limit - d->dest_start) + UZLIB_GROW_STEP;
        uint8_t *grown = grow(grow_ctx, *buf, capacity);
        if (grown == nullptr) {
            return UZLIB_NO_MEMORY;
        }
        *buf = grown;
        d->dest_start = grown;
        d->dest = grown + used;
        d->dest_limit = grown + capacity;
    }
    if (res == UZLIB_DONE) {
        *out_len = size_t(d->dest - d->dest_start);
    }
    return res;
}
