// Expanding compressed messages.
//
// The decoder walks the canonical Huffman code one bit at a time: after each bit it knows how
// many codes are shorter or as long (`seen`) and one past the largest code value of the current
// length (`max_code`), so a code value below `max_code` is complete and indexes `values`. No
// decoding tree is stored; the code is fully described by the count of codes of each length.
//
// The output is bounded by the length byte n: expansion stops once n bytes are produced, and a
// word or interned string that would overflow is cut at the buffer's end, so a message can never
// write past the decompress_length() bytes its caller provided.
#include "supervisor/shared/messages.h"

#include "py/qstr.h"

namespace {

constexpr uint8_t QSTR_SYMBOL = 1;
constexpr uint8_t FIRST_WORD_SYMBOL = 0x80;
constexpr uint8_t LAST_WORD_SYMBOL = 0xD1;
constexpr unsigned QSTR_INDEX_BITS = 11;
constexpr size_t MAX_CODE_LENGTH = 13;
constexpr size_t MIN_WORD_LENGTH = 2;
constexpr size_t WORD_LENGTHS = 10; // 2 .. 11

// Reads the bit stream most significant bit first.
struct bit_reader {
    const uint8_t *byte;
    uint8_t mask;

    unsigned next() {
        const unsigned bit = (*byte & mask) ? 1 : 0;
        mask >>= 1;
        if (mask == 0) {
            ++byte;
            mask = 0x80;
        }
        return bit;
    }

    unsigned read(unsigned bits) {
        unsigned value = 0;
        while (bits-- > 0)
            value = value * 2 + next();
        return value;
    }
};

// The caller's buffer: appends beyond `limit` bytes are dropped.
struct bounded_output {
    char *buf;
    size_t len;
    size_t limit;

    bool full() const { return len >= limit; }
    void put(uint8_t b) {
        if (len < limit) buf[len++] = static_cast<char>(b);
    }
};

// The next symbol, or -1 for a bit sequence that is no code (only corrupt data has one).
int decode_symbol(const kx_message_tables_t &tables, bit_reader &bits) {
    unsigned code = 0;
    unsigned max_code = tables.lengths[0];
    unsigned seen = tables.lengths[0];
    for (size_t length = 1;; ++length) {
        code = code * 2 + bits.next();
        if (code < max_code) break;
        if (length == MAX_CODE_LENGTH) return -1;
        max_code = max_code * 2 + tables.lengths[length];
        seen += tables.lengths[length];
    }
    return tables.values[seen + code - max_code];
}

void put_symbol(const kx_message_tables_t &tables, bounded_output &out, uint8_t s);

void put_word(const kx_message_tables_t &tables, bounded_output &out, size_t k) {
    const uint8_t *word = tables.words;
    for (size_t i = 0; i < WORD_LENGTHS; ++i) {
        const size_t length = i + MIN_WORD_LENGTH;
        const size_t count = tables.wlencount[i];
        if (k < count) {
            word += k * length;
            for (size_t j = 0; j < length && !out.full(); ++j)
                put_symbol(tables, out, word[j]);
            return;
        }
        k -= count;
        word += count * length;
    }
}

// A word symbol expands to its word, whose bytes are expanded in turn; any other symbol is a
// code point below 256, one or two bytes of UTF-8.
void put_symbol(const kx_message_tables_t &tables, bounded_output &out, uint8_t s) {
    if (s >= FIRST_WORD_SYMBOL && s <= LAST_WORD_SYMBOL) {
        put_word(tables, out, s - FIRST_WORD_SYMBOL);
    } else if (s < 0x80) {
        out.put(s);
    } else {
        out.put(static_cast<uint8_t>(0xC0 | (s >> 6)));
        out.put(static_cast<uint8_t>(0x80 | (s & 0x3F)));
    }
}

} // namespace

size_t decompress_length(kx_rom_error_text_t message) {
    return reinterpret_cast<const uint8_t *>(message)[0] + 1u;
}

char *decompress_with_tables(const kx_message_tables_t &tables, const uint8_t *message, char *buf) {
    bounded_output out{buf, 0, message[0]};
    bit_reader bits{message + 1, 0x80};
    while (!out.full()) {
        const int s = decode_symbol(tables, bits);
        if (s < 0) break;
        if (s == QSTR_SYMBOL) {
            const char *text = qstr_str(bits.read(QSTR_INDEX_BITS));
            while (*text != '\0' && !out.full())
                out.put(static_cast<uint8_t>(*text++));
        } else {
            put_symbol(tables, out, static_cast<uint8_t>(s));
        }
    }
    buf[out.len] = '\0';
    return buf;
}

char *decompress(kx_rom_error_text_t message, char *buf) {
    return decompress_with_tables(kx_message_tables, reinterpret_cast<const uint8_t *>(message), buf);
}

size_t kx_compressed_message_count() {
    return kx_compressed_count;
}

kx_rom_error_text_t kx_compressed_message_at(size_t index) {
    if (index >= kx_compressed_count) return nullptr;
    return reinterpret_cast<kx_rom_error_text_t>(&kx_compressed_data[kx_compressed_offsets[index]]);
}
