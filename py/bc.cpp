// Encoders and decoders for the prelude, the line table and instruction lengths (layout in
// py/bc.h).
#include "py/bc.h"

namespace {

// Adds bit `value` (0 or 1, or a small field) at `shift`, ignoring bits beyond 32 that only a
// corrupted prelude could carry.
void put_bits(kx_uint_t *field, kx_uint_t value, unsigned shift) {
    // Shifting by the type's width or more is undefined in C++, and the decoders' shifts keep
    // growing for as long as bit 7 continues the sequence.
    if (shift < 32) {
        *field |= value << shift;
    }
}

// Writes the bytes in buf[0 .. n) with bit 7 set on every byte but the last.
size_t link_bytes(uint8_t *buf, size_t n) {
    for (size_t i = 0; i + 1 < n; ++i) {
        buf[i] |= 0x80;
    }
    return n;
}

} // namespace

size_t kx_bc_encode_prelude_sig(uint8_t *buf, const kx_bc_prelude_sig_t &sig) {
    // A state count of 0 is stored like 1, so it decodes as 1.
    kx_uint_t s = sig.n_state == 0 ? 0 : sig.n_state - 1;
    kx_uint_t e = sig.n_exc_stack;
    kx_uint_t f = sig.scope_flags & KX_BC_PRELUDE_SCOPE_FLAGS_MASK;
    kx_uint_t a = sig.n_pos_args;
    kx_uint_t k = sig.n_kwonly_args;
    kx_uint_t d = sig.n_def_pos_args;
    size_t n = 0;
    // With n_state 20 and one positional argument, S is 19: this byte takes its low bits (3) and
    // A's 1, giving 0x19, and the next byte holds the remaining 1 of S as 0x10. After linking, the
    // result is 0x99 0x10.
    buf[n++] = static_cast<uint8_t>((s & 0xf) << 3 | (e & 1) << 2 | (a & 3));
    s >>= 4;
    e >>= 1;
    a >>= 2;
    // F, K and D have no bits in the first byte, so a nonzero value in one of them forces a second
    // byte.
    while (s | e | f | a | k | d) {
        buf[n++] = static_cast<uint8_t>((f & 1) << 6 | (s & 3) << 4 | (k & 1) << 3 | (a & 1) << 2 |
                                        (e & 1) << 1 | (d & 1));
        f >>= 1;
        s >>= 2;
        k >>= 1;
        a >>= 1;
        e >>= 1;
        d >>= 1;
    }
    return link_bytes(buf, n);
}

void kx_bc_decode_prelude_sig(const uint8_t **ip, kx_bc_prelude_sig_t *sig) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    kx_uint_t s = (z >> 3) & 0xf;
    kx_uint_t e = (z >> 2) & 1;
    kx_uint_t f = 0;
    kx_uint_t a = z & 3;
    kx_uint_t k = 0;
    kx_uint_t d = 0;
    if (!(z & 0x80)) {
        // One byte: a small function with no flags, keyword-only or default arguments.
        *ip = p;
        *sig = kx_bc_prelude_sig_t{s + 1, e, 0, a, 0, 0};
        return;
    }
    for (unsigned n = 0; z & 0x80; ++n) {
        z = *p++;
        put_bits(&f, (z >> 6) & 1, n);
        put_bits(&s, (z >> 4) & 3, 4 + 2 * n);
        put_bits(&k, (z >> 3) & 1, n);
        put_bits(&a, (z >> 2) & 1, 2 + n);
        put_bits(&e, (z >> 1) & 1, 1 + n);
        put_bits(&d, z & 1, n);
    }
    *ip = p;
    sig->n_state = s + 1;
    sig->n_exc_stack = e;
    sig->scope_flags = f;
    sig->n_pos_args = a;
    sig->n_kwonly_args = k;
    sig->n_def_pos_args = d;
}

size_t kx_bc_encode_prelude_size(uint8_t *buf, kx_uint_t n_info, kx_uint_t n_cell) {
    size_t n = 0;
    // The body runs before the test so that two zero counts still produce one byte. For n_info 70
    // and n_cell 1 the bytes are 0x0d and 0x02, linked as 0x8d 0x02.
    do {
        buf[n++] = static_cast<uint8_t>((n_info & 0x3f) << 1 | (n_cell & 1));
        n_info >>= 6;
        n_cell >>= 1;
    } while (n_info | n_cell);
    return link_bytes(buf, n);
}

void kx_bc_decode_prelude_size(const uint8_t **ip, kx_uint_t *n_info, kx_uint_t *n_cell) {
    const uint8_t *p = *ip;
    if (!(*p & 0x80)) {
        // One byte: the code-info block is under 64 bytes and at most one local is a cell.
        *n_info = (*p >> 1) & 0x3f;
        *n_cell = *p & 1;
        *ip = p + 1;
        return;
    }
    kx_uint_t info = 0;
    kx_uint_t cell = 0;
    uint8_t z;
    unsigned n = 0;
    do {
        z = *p++;
        put_bits(&info, (z >> 1) & 0x3f, 6 * n);
        put_bits(&cell, z & 1, n);
        ++n;
    } while (z & 0x80);
    *ip = p;
    *n_info = info;
    *n_cell = cell;
}

void kx_bytecode_prelude_decode(const uint8_t *fun_data, kx_bytecode_prelude_t *prelude) {
    const uint8_t *ip = fun_data;
    kx_bc_decode_prelude_sig(&ip, &prelude->sig);
    kx_bc_decode_prelude_size(&ip, &prelude->n_info, &prelude->n_cell);
    // n_info is measured from this point, so it has to be saved before decoding the name moves ip.
    const uint8_t *info_start = ip;
    prelude->name_index = kx_bc_decode_uint(&ip);
    prelude->arg_names = ip;
    // The names have varying lengths, so the line table can only be found by stepping over each
    // one.
    for (kx_uint_t i = prelude->sig.n_pos_args + prelude->sig.n_kwonly_args; i > 0; --i) {
        ip = kx_bc_skip_varint(ip);
    }
    prelude->line_info = ip;
    prelude->line_info_top = info_start + prelude->n_info;
    prelude->opcodes = prelude->line_info_top + prelude->n_cell;
}

size_t kx_bc_encode_line_entry(uint8_t *buf, kx_uint_t *bytes, kx_uint_t *lines) {
    kx_uint_t b = *bytes;
    kx_uint_t l = *lines;
    // A two-byte entry has just four bits for bytes, so larger byte advances start with one-byte
    // entries. Up to 6 lines also take that path, since two such entries cover them in the same
    // space.
    if (l < 7 || b > 15) {
        kx_uint_t nb = b < 31 ? b : 31;
        // Lines take effect after an entry's bytes, so none may be added while bytes will still be
        // pending. An advance of 40 bytes and 10 lines first writes 0x1f (31 bytes, 0 lines), then
        // 0x89 0x0a for the other 9 bytes and all 10 lines.
        kx_uint_t nl = b < 32 ? (l < 3 ? l : 3) : 0;
        buf[0] = static_cast<uint8_t>(nl << 5 | nb);
        *bytes = b - nb;
        *lines = l - nl;
        return 1;
    }
    kx_uint_t nl = l < 2047 ? l : 2047;
    buf[0] = static_cast<uint8_t>(0x80 | (nl >> 8) << 4 | b);
    buf[1] = static_cast<uint8_t>(nl & 0xff);
    *bytes = 0;
    *lines = l - nl;
    return 2;
}

void kx_bc_decode_line_entry(const uint8_t **ip, kx_uint_t *bytes, kx_uint_t *lines) {
    const uint8_t *p = *ip;
    uint8_t z = *p++;
    if (z & 0x80) {
        *bytes = z & 0xf;
        *lines = kx_uint_t(z & 0x70) << 4 | *p++;
    } else {
        *bytes = z & 0x1f;
        *lines = (z >> 5) & 3;
    }
    *ip = p;
}

kx_uint_t kx_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top,
                                      kx_uint_t bc_offset) {
    kx_uint_t line = 1;
    while (line_info < line_info_top) {
        kx_uint_t bytes;
        kx_uint_t lines;
        kx_bc_decode_line_entry(&line_info, &bytes, &lines);
        if (bc_offset < bytes) {
            break;
        }
        bc_offset -= bytes;
        line += lines;
    }
    return line;
}

kx_bc_format_t kx_bc_opcode_format(uint8_t opcode) {
    if (opcode >= KX_BC_LOAD_CONST_STRING && opcode <= KX_BC_IMPORT_FROM) {
        return KX_BC_FORMAT_QSTR;
    }
    if (opcode >= KX_BC_MAKE_CLOSURE && opcode <= KX_BC_CALL_METHOD_VAR_KW) {
        return KX_BC_FORMAT_VAR_UINT;
    }
    if ((opcode >= KX_BC_JUMP && opcode <= KX_BC_FOR_ITER) || opcode == KX_BC_UNWIND_JUMP) {
        return KX_BC_FORMAT_OFFSET;
    }
    // The ranges leave out the unassigned values between them, such as 0x60, 0x61 and 0xd4 to
    // 0xd6, which fall through to invalid.
    if ((opcode >= KX_BC_LOAD_CONST_FALSE && opcode <= KX_BC_GET_ITER_STACK) ||
        (opcode >= KX_BC_STORE_MAP && opcode <= KX_BC_IMPORT_STAR) ||
        (opcode >= KX_BC_LOAD_CONST_SMALL_INT_MULTI &&
         opcode < KX_BC_UNARY_OP_MULTI + KX_BC_UNARY_OP_MULTI_NUM) ||
        (opcode >= KX_BC_BINARY_OP_MULTI && opcode < KX_BC_BINARY_OP_MULTI + KX_BC_BINARY_OP_MULTI_NUM)) {
        return KX_BC_FORMAT_BYTE;
    }
    return KX_BC_FORMAT_INVALID;
}

size_t kx_bc_opcode_size(const uint8_t *ip) {
    const uint8_t *p = ip + 1;
    switch (kx_bc_opcode_format(*ip)) {
    case KX_BC_FORMAT_QSTR:
    case KX_BC_FORMAT_VAR_UINT:
        p = kx_bc_skip_varint(p);
        break;
    case KX_BC_FORMAT_OFFSET:
        p += (*p & 0x80) ? 2 : 1;
        break;
    default:
        break;
    }
    // The raw byte follows the operand, so it is counted last: UNWIND_JUMP with a long offset
    // takes 1 + 2 + 1 = 4 bytes.
    if (kx_bc_opcode_has_extra_byte(*ip)) {
        ++p;
    }
    return static_cast<size_t>(p - ip);
}
