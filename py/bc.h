// The bytecode format: how a compiled function is laid out in bytes, and the encoders and
// decoders for each of its parts.
//
// A compiled function is one byte string (its "function data"):
//
//   signature     S (state slots - 1), E (exception-stack entries), F (low five scope flags),
//                 A (positional args), K (keyword-only args), D (positional defaults)
//   size          n_info and n_cell
//   name          uvarint: qstr-table index of the function's simple name       (n_info bytes
//   arg names     A + K uvarints: qstr-table index of each argument slot's name  from the name
//   line table    entries mapping runs of instruction bytes to line increments   to here)
//   cell list     n_cell bytes: the slot of each local that is wrapped in a cell at entry
//   instructions  to the end
//
// The same bytes are produced by the emitter (py/emitbc.cpp), stored in precompiled files, read
// by argument binding and the interpreter, and walked by tracebacks and the disassembler, so
// this header is the one place that knows the encodings. Opcode numbers are in py/bc0.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc0.h"
#include "py/obj.h"

// ---------------------------------------------------------------------------------------------
// Variable-length integers: big-endian groups of 7 bits, bit 7 set on every byte but the last.
// The signed form takes its sign from bit 6 of the first byte.
constexpr size_t KX_BC_VARINT_MAX_BYTES = 5; // enough for any 32-bit value

// Encodes v into buf (room for KX_BC_VARINT_MAX_BYTES); returns the number of bytes.
inline size_t kx_bc_encode_uint(uint8_t *buf, kx_uint_t v) {
    uint8_t groups[KX_BC_VARINT_MAX_BYTES];
    size_t n = 0;
    do {
        groups[n++] = v & 0x7f;
        v >>= 7;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) {
        buf[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

// Encodes a signed value: a leading 0x00 group keeps a non-negative value whose top group has
// bit 6 set positive, a leading 0x7F group keeps a negative value whose top group has bit 6
// clear negative.
inline size_t kx_bc_encode_int(uint8_t *buf, kx_int_t v) {
    uint8_t groups[KX_BC_VARINT_MAX_BYTES];
    size_t n = 0;
    do {
        groups[n++] = v & 0x7f;
        v >>= 7; // arithmetic shift: ends at 0 or -1
    } while (v != 0 && v != -1);
    bool top_says_negative = (groups[n - 1] & 0x40) != 0;
    if (v == 0 && top_says_negative) {
        groups[n++] = 0x00;
    } else if (v == -1 && !top_says_negative) {
        groups[n++] = 0x7f;
    }
    for (size_t i = 0; i < n; ++i) {
        buf[i] = static_cast<uint8_t>(groups[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
}

inline kx_uint_t kx_bc_decode_uint(const uint8_t **ip) {
    const uint8_t *p = *ip;
    kx_uint_t v = 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ip = p;
    return v;
}

inline kx_int_t kx_bc_decode_int(const uint8_t **ip) {
    const uint8_t *p = *ip;
    kx_uint_t v = (*p & 0x40) ? ~kx_uint_t(0) : 0;
    uint8_t b;
    do {
        b = *p++;
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    *ip = p;
    return static_cast<kx_int_t>(v);
}

// Skips one variable-length integer (either form).
inline const uint8_t *kx_bc_skip_varint(const uint8_t *ip) {
    while (*ip++ & 0x80) {
    }
    return ip;
}

// ---------------------------------------------------------------------------------------------
// Jump offsets, counted from the end of the offset bytes. Short form: one byte with bit 7
// clear, 0 ... 127 unsigned or -64 ... 63 signed (stored plus 64). Long form: two bytes, bit 7
// of the first set, a 15-bit value (low 7 bits first) used as is when unsigned and minus 0x4000
// when signed.
constexpr kx_int_t KX_BC_JUMP_SHORT_SIGNED_BIAS = 0x40;
constexpr kx_int_t KX_BC_JUMP_LONG_SIGNED_BIAS = 0x4000;

inline bool kx_bc_is_signed_jump(uint8_t opcode) {
    return opcode >= KX_BC_UNWIND_JUMP && opcode <= KX_BC_POP_JUMP_IF_FALSE;
}

inline bool kx_bc_jump_offset_fits(kx_int_t offset, bool is_signed, bool is_long) {
    if (is_signed) {
        kx_int_t bias = is_long ? KX_BC_JUMP_LONG_SIGNED_BIAS : KX_BC_JUMP_SHORT_SIGNED_BIAS;
        return offset >= -bias && offset < bias;
    }
    return offset >= 0 && offset <= (is_long ? 0x7fff : 0x7f);
}

// Writes an offset that fits the chosen form; returns the number of bytes (1 or 2).
inline size_t kx_bc_encode_jump_offset(uint8_t *buf, kx_int_t offset, bool is_signed, bool is_long) {
    if (!is_long) {
        buf[0] = static_cast<uint8_t>(is_signed ? offset + KX_BC_JUMP_SHORT_SIGNED_BIAS : offset);
        return 1;
    }
    kx_uint_t v = static_cast<kx_uint_t>(is_signed ? offset + KX_BC_JUMP_LONG_SIGNED_BIAS : offset);
    buf[0] = static_cast<uint8_t>(0x80 | (v & 0x7f));
    buf[1] = static_cast<uint8_t>(v >> 7);
    return 2;
}

inline kx_int_t kx_bc_decode_jump_offset(const uint8_t **ip, bool is_signed) {
    const uint8_t *p = *ip;
    kx_int_t v = *p++;
    if (v & 0x80) {
        v = (v & 0x7f) | (kx_int_t(*p++) << 7);
        if (is_signed) {
            v -= KX_BC_JUMP_LONG_SIGNED_BIAS;
        }
    } else if (is_signed) {
        v -= KX_BC_JUMP_SHORT_SIGNED_BIAS;
    }
    *ip = p;
    return v;
}

// ---------------------------------------------------------------------------------------------
// The prelude signature. First byte: bit 7 more, bits 3-6 S bits 0-3, bit 2 E bit 0, bits 0-1
// A bits 0-1. Byte n + 1 (n = 0, 1, ...): bit 7 more, bit 6 F bit n, bits 4-5 S bits 4+2n and
// 5+2n, bit 3 K bit n, bit 2 A bit 2+n, bit 1 E bit 1+n, bit 0 D bit n. Bytes follow while any
// bit remains. The signature stores S = n_state - 1; the record below holds n_state itself.
struct kx_bc_prelude_sig_t {
    kx_uint_t n_state; // at least 1
    kx_uint_t n_exc_stack;
    kx_uint_t scope_flags; // the five bits the prelude carries
    kx_uint_t n_pos_args;
    kx_uint_t n_kwonly_args;
    kx_uint_t n_def_pos_args;
};
constexpr kx_uint_t KX_BC_PRELUDE_SCOPE_FLAGS_MASK = 0x1f;

// Scope flags; the prelude carries these five.
constexpr uint16_t KX_SCOPE_IS_GENERATOR = 0x01;    // contains yield, or is async def
constexpr uint16_t KX_SCOPE_HAS_VARKEYWORDS = 0x02; // has **name
constexpr uint16_t KX_SCOPE_HAS_VARARGS = 0x04;     // has *name
constexpr uint16_t KX_SCOPE_HAS_DEFKWARGS = 0x08;   // keyword-only defaults exist
constexpr uint16_t KX_SCOPE_IS_ASYNC = 0x10;        // async def
constexpr size_t KX_BC_PRELUDE_SIG_MAX_BYTES = 33;  // any 32-bit values

size_t kx_bc_encode_prelude_sig(uint8_t *buf, const kx_bc_prelude_sig_t &sig);
void kx_bc_decode_prelude_sig(const uint8_t **ip, kx_bc_prelude_sig_t *sig);

// The prelude size: bytes with bit 7 more, bits 1-6 the next 6 bits of n_info, bit 0 the next
// bit of n_cell; at least one byte.
constexpr size_t KX_BC_PRELUDE_SIZE_MAX_BYTES = 32;
size_t kx_bc_encode_prelude_size(uint8_t *buf, kx_uint_t n_info, kx_uint_t n_cell);
void kx_bc_decode_prelude_size(const uint8_t **ip, kx_uint_t *n_info, kx_uint_t *n_cell);

// Everything the prelude says, with pointers to the parts that follow it.
struct kx_bytecode_prelude_t {
    kx_bc_prelude_sig_t sig;
    kx_uint_t n_info;
    kx_uint_t n_cell;
    kx_uint_t name_index;         // qstr-table index of the simple name
    const uint8_t *arg_names;     // sig.n_pos_args + sig.n_kwonly_args uvarints
    const uint8_t *line_info;     // first line-table entry
    const uint8_t *line_info_top; // end of the line table, start of the cell list
    const uint8_t *opcodes;       // first instruction
};
void kx_bytecode_prelude_decode(const uint8_t *fun_data, kx_bytecode_prelude_t *prelude);

// ---------------------------------------------------------------------------------------------
// The line table, starting at line 1 and instruction offset 0. One-byte entry (bit 7 clear):
// bits 0-4 bytes to skip (0 ... 31), bits 5-6 lines to add (0 ... 3). Two-byte entry (bit 7
// set): bits 0-3 bytes (0 ... 15), bits 4-6 lines bits 8-10, second byte lines bits 0-7.
constexpr size_t KX_BC_LINE_ENTRY_MAX_BYTES = 2;

// Writes the next entry for a pending advance of `bytes` instruction bytes and `lines` lines,
// reducing both by what the entry covers; returns its length. Call until both are 0.
size_t kx_bc_encode_line_entry(uint8_t *buf, kx_uint_t *bytes, kx_uint_t *lines);
// Reads one entry.
void kx_bc_decode_line_entry(const uint8_t **ip, kx_uint_t *bytes, kx_uint_t *lines);
// The source line of the instruction at offset bc_offset from the first instruction.
kx_uint_t kx_bytecode_get_source_line(const uint8_t *line_info, const uint8_t *line_info_top,
                                      kx_uint_t bc_offset);

// ---------------------------------------------------------------------------------------------
// Instructions by operand kind.
enum kx_bc_format_t : uint8_t {
    KX_BC_FORMAT_INVALID,
    KX_BC_FORMAT_BYTE,     // no operand
    KX_BC_FORMAT_QSTR,     // uvarint qstr-table index
    KX_BC_FORMAT_VAR_UINT, // one variable-length integer (signed for LOAD_CONST_SMALL_INT)
    KX_BC_FORMAT_OFFSET,   // a jump offset
};
kx_bc_format_t kx_bc_opcode_format(uint8_t opcode);
// MAKE_CLOSURE, MAKE_CLOSURE_DEFARGS and UNWIND_JUMP carry one raw byte after their operand.
inline bool kx_bc_opcode_has_extra_byte(uint8_t opcode) {
    return opcode == KX_BC_MAKE_CLOSURE || opcode == KX_BC_MAKE_CLOSURE_DEFARGS ||
           opcode == KX_BC_UNWIND_JUMP;
}
// The length in bytes of the instruction at ip (opcode and operands); 1 for an invalid opcode.
size_t kx_bc_opcode_size(const uint8_t *ip);
