// The bytecode format and the emitter, driven by hand the way the compiler drives it: the
// variable-length, prelude, jump and line-table encodings, exact bytes of small functions (a
// loop, an exception handler, a closure with cells), wide operands and long jumps, labels that
// resolve in the final pass whatever the jump distances, stack-size accounting, dead code, the
// shared constant tables, the overflow errors and the disassembler's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/objtuple.h"
#include "py/showbc.h"
#include "py/state.h"

namespace {

using obj_test::describe;
using obj_test::raised_by;
using bytes = std::vector<uint8_t>;
using body_t = std::function<void(emit_t *)>;

qstr q(const char *s) {
    return qstr_from_str(s);
}

kx_obj_t flt(float f) {
    return kx_obj_new_float(f);
}

// A scope record with its identifier table, as the compiler would leave it after pass 1.
struct test_scope {
    // Value-initialised to zero, so a test sets only the counts it needs. A count left out means
    // no locals, no arguments and an exception stack of zero, and these numbers go straight into
    // the expected prelude bytes.
    scope_t scope{};
    std::vector<id_info_t> ids;

    explicit test_scope(const char *name, scope_kind_t kind = SCOPE_FUNCTION) {
        scope.kind = kind;
        scope.simple_name = static_cast<uint16_t>(q(name));
        scope.raw_code = kx_emit_glue_new_raw_code();
    }
    // scope.id_info points into this object's own ids vector. A copied record would keep pointing
    // into the original's storage, so copying is ruled out and tests pass the scope by reference
    // or address.
    test_scope(const test_scope &) = delete;

    // Adds one identifier and refreshes the pointer and lengths in the scope. The refresh is
    // needed after each push_back because the vector may move its storage when it grows. Returning
    // the object lets calls be chained, as the closure test does.
    test_scope &id(const char *name, id_info_kind_t kind, uint16_t slot, uint8_t flags = 0) {
        ids.push_back(id_info_t{kind, flags, slot, q(name)});
        scope.id_info = ids.data();
        scope.id_info_len = static_cast<uint16_t>(ids.size());
        scope.id_info_alloc = scope.id_info_len;
        return *this;
    }
    // The parameter flag is separate from the kind: a parameter that an inner function captures is
    // still a parameter but is stored as a cell, so such a caller passes ID_INFO_KIND_CELL.
    test_scope &param(const char *name, uint16_t slot, id_info_kind_t kind = ID_INFO_KIND_LOCAL) {
        return id(name, kind, slot, ID_FLAG_IS_PARAM);
    }

    const kx_raw_code_t *rc() const { return scope.raw_code; }
    // A copy of the whole encoded function, prelude included. It holds code only after compile()
    // has finished the emit pass for this scope.
    bytes fun_data() const { return bytes(rc()->fun_data, rc()->fun_data + rc()->fun_data_len); }
    // The pointers in the returned record (line_info, line_info_top, opcodes) lead into the raw
    // code's own buffer, not into the copy made by fun_data(). Tests can therefore keep them while
    // they walk the instructions.
    kx_bytecode_prelude_t prelude() const {
        kx_bytecode_prelude_t p;
        kx_bytecode_prelude_decode(rc()->fun_data, &p);
        return p;
    }
    // Everything from the first opcode to the end. Signature, size field, names, line table and
    // cell list are all skipped, so offset 0 here is the offset that jumps and line entries are
    // counted from.
    bytes instructions() const { return bytes(prelude().opcodes, rc()->fun_data + rc()->fun_data_len); }
};

class EmitBcTest : public obj_test::InterpreterOf<1024 * 1024> {
  protected:
    // The base class must run first, because the interpreter state touched below is its to set up.
    // The file name given to the common record takes qstr index 0, which is why a function's own
    // name starts at index 1 in the expected bytes.
    void SetUp() override {
        InterpreterOf::SetUp();
        // The emitter's records live in this fixture, where the collector can't see them.
        KX_STATE_MEM(gc_auto_collect_enabled) = 0;
        kx_emit_common_init(&common, q("test.py"));
        emit = kx_emit_bc_new(&common);
    }

    // Runs the passes over one scope as the compiler does, with the same body each time;
    // returns how many times the emit pass ran.
    int compile(test_scope &s, size_t n_labels, const body_t &body) {
        // The scope pass runs the body before the label count has been given to the emitter. The
        // count is needed from the stack-size pass on, where label offsets start to matter, so it
        // is set between the two.
        kx_emit_bc_start_pass(emit, KX_PASS_SCOPE, &s.scope);
        body(emit);
        kx_emit_bc_end_pass(emit);
        kx_emit_bc_set_max_num_labels(emit, n_labels);
        // Each of these two passes has to be done in a single run. Only the emit pass may ask to
        // be repeated.
        for (pass_kind_t pass : {KX_PASS_STACK_SIZE, KX_PASS_CODE_SIZE}) {
            kx_emit_bc_start_pass(emit, pass, &s.scope);
            body(emit);
            EXPECT_TRUE(kx_emit_bc_end_pass(emit));
        }
        int runs = 0;
        bool finished = false;
        // A false result from the end of the emit pass means that the code must be written once
        // more. The body has to issue the same calls on every run, since each pass relies on what
        // the one before it measured. A body that keeps records of its own must reset them when it
        // starts.
        while (!finished) {
            kx_emit_bc_start_pass(emit, KX_PASS_EMIT, &s.scope);
            body(emit);
            ++runs;
            finished = kx_emit_bc_end_pass(emit);
        }
        return runs;
    }

    // The constant tables are built from the common record at the time of the call, so names and
    // constants added by later compiles would not be in them. The scope must have been compiled
    // first.
    std::string disassembly(const test_scope &s) {
        kx_module_constants_t constants;
        kx_emit_common_make_constants(&common, &constants);
        obj_test::string_print out;
        kx_bytecode_print(out.sink(), s.rc(), &constants);
        return out.text;
    }

    // One record serves all the scopes a test compiles. Its qstr and constant tables only get new
    // entries at the end, so the order of compile() calls decides the index numbers in the
    // expected bytes. The emitter is created with its address, so both belong to the same fixture
    // object.
    kx_emit_common_t common;
    emit_t *emit = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Encodings.

TEST(BytecodeFormat, variable_length_integers_encode_and_decode) {
    struct uint_case {
        kx_uint_t value;
        bytes encoded;
    };
    // Groups of 7 bits, highest group first, with the top bit set on each byte but the last. For
    // example 300 = 2 * 128 + 44, which gives 0x82 then 0x2c. A full 32-bit value needs five
    // bytes, and the first of them carries just 4 value bits.
    const uint_case uints[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x81, 0x00}},
        {300, {0x82, 0x2c}},
        {0xffffffffu, {0x8f, 0xff, 0xff, 0xff, 0x7f}},
    };
    for (const auto &c : uints) {
        uint8_t buf[KX_BC_VARINT_MAX_BYTES];
        size_t n = kx_bc_encode_uint(buf, c.value);
        EXPECT_EQ(bytes(buf, buf + n), c.encoded) << c.value;
        const uint8_t *ip = c.encoded.data();
        EXPECT_EQ(kx_bc_decode_uint(&ip), c.value);
        // The decoder must stop exactly after the last byte. If it read one too few or too many,
        // the next operand or opcode would be taken from the wrong place.
        EXPECT_EQ(ip, c.encoded.data() + c.encoded.size());
    }

    struct int_case {
        kx_int_t value;
        bytes encoded;
    };
    // Same grouping as the unsigned form, but bit 6 of the first byte is the sign. 63 fits in one
    // byte; 64 would set that bit and read as -64, so a leading 0x80 is added. Likewise -65 = -1 *
    // 128 + 63 becomes 0xff, 0x3f. The same step comes again between 8191 and 8192.
    const int_case ints[] = {
        {0, {0x00}},
        {48, {0x30}},
        {63, {0x3f}},
        {-1, {0x7f}},
        {-17, {0x6f}},
        {-64, {0x40}},
        {64, {0x80, 0x40}},
        {-65, {0xff, 0x3f}},
        {8191, {0xbf, 0x7f}},
        {8192, {0x80, 0xc0, 0x00}},
        {KX_SMALL_INT_MAX, {0x83, 0xff, 0xff, 0xff, 0x7f}},
        {KX_SMALL_INT_MIN, {0xfc, 0x80, 0x80, 0x80, 0x00}},
    };
    for (const auto &c : ints) {
        uint8_t buf[KX_BC_VARINT_MAX_BYTES];
        size_t n = kx_bc_encode_int(buf, c.value);
        EXPECT_EQ(bytes(buf, buf + n), c.encoded) << c.value;
        const uint8_t *ip = c.encoded.data();
        EXPECT_EQ(kx_bc_decode_int(&ip), c.value);
        EXPECT_EQ(ip, c.encoded.data() + c.encoded.size());
    }
}

TEST(BytecodeFormat, prelude_signature_encodes_and_round_trips) {
    struct sig_case {
        kx_bc_prelude_sig_t sig;
        bytes encoded; // empty: round trip only
    };
    // The fields are interleaved bit by bit. The first byte holds 4 bits of (n_state - 1), one of
    // the exception stack and two of the positional count; later bytes carry further bits of all
    // six fields. With 3 slots and 1 argument that is (2 << 3) | 1 = 0x11. With 17 slots the
    // stored 16 has four zero low bits, so the first byte is only the continuation mark 0x80 and
    // the second holds the remaining bit as 0x10.
    const sig_case cases[] = {
        {{1, 0, 0, 0, 0, 0}, {0x00}},
        {{3, 0, 0, 1, 0, 0}, {0x11}},
        {{6, 1, 0, 0, 0, 0}, {0x2c}},
        {{17, 0, 0, 0, 0, 0}, {0x80, 0x10}},
        {{1, 0, KX_SCOPE_IS_GENERATOR, 0, 0, 0}, {0x80, 0x40}},
        {{1, 0, 0, 5, 0, 0}, {0x81, 0x04}},
        {{1, 0, 0, 0, 2, 3}, {0x80, 0x81, 0x09}},
        {{65536, 300, 0x1f, 1000, 77, 999}, {}},
        {{2, 40000, 0x12, 65535, 65535, 1}, {}},
    };
    for (const auto &c : cases) {
        uint8_t buf[KX_BC_PRELUDE_SIG_MAX_BYTES];
        size_t n = kx_bc_encode_prelude_sig(buf, c.sig);
        if (!c.encoded.empty()) {
            EXPECT_EQ(bytes(buf, buf + n), c.encoded);
        }
        const uint8_t *ip = buf;
        kx_bc_prelude_sig_t back;
        kx_bc_decode_prelude_sig(&ip, &back);
        // The size field follows the signature with no gap, so decoding has to end where encoding
        // ended, also for the large cases that have no expected bytes.
        EXPECT_EQ(ip, buf + n);
        EXPECT_EQ(back.n_state, c.sig.n_state);
        EXPECT_EQ(back.n_exc_stack, c.sig.n_exc_stack);
        EXPECT_EQ(back.scope_flags, c.sig.scope_flags);
        EXPECT_EQ(back.n_pos_args, c.sig.n_pos_args);
        EXPECT_EQ(back.n_kwonly_args, c.sig.n_kwonly_args);
        EXPECT_EQ(back.n_def_pos_args, c.sig.n_def_pos_args);
    }
}

TEST(BytecodeFormat, state_size_of_zero_is_stored_as_one_slot) {
    uint8_t buf[KX_BC_PRELUDE_SIG_MAX_BYTES];
    // The field stores the state size minus one. Zero has no such value, so the encoder raises it
    // to one slot first and the decoder gives back 1, not 0. This is the one input that does not
    // round-trip.
    ASSERT_EQ(kx_bc_encode_prelude_sig(buf, {0, 0, 0, 0, 0, 0}), 1u);
    EXPECT_EQ(buf[0], 0x00);
    const uint8_t *ip = buf;
    kx_bc_prelude_sig_t back;
    kx_bc_decode_prelude_sig(&ip, &back);
    EXPECT_EQ(back.n_state, 1u);
}

TEST(BytecodeFormat, prelude_size_encodes_and_round_trips) {
    struct size_case {
        kx_uint_t n_info, n_cell;
        bytes encoded;
    };
    // Each byte carries 6 bits of n_info above 1 bit of n_cell, with the top bit marking that more
    // follows. (5, 0) is 5 << 1 = 0x0a, and (63, 1) fills the byte as 0x7f. (64, 1) leaves only
    // the cell bit and the mark in the first byte, 0x81, and puts the 1 left of n_info in the
    // second as 0x02.
    const size_case cases[] = {
        {0, 0, {0x00}},        {5, 0, {0x0a}},       {63, 1, {0x7f}},
        {64, 1, {0x81, 0x02}}, {2, 2, {0x84, 0x01}}, {100000, 300, {}},
    };
    for (const auto &c : cases) {
        uint8_t buf[KX_BC_PRELUDE_SIZE_MAX_BYTES];
        size_t n = kx_bc_encode_prelude_size(buf, c.n_info, c.n_cell);
        if (!c.encoded.empty()) {
            EXPECT_EQ(bytes(buf, buf + n), c.encoded);
        }
        const uint8_t *ip = buf;
        kx_uint_t info, cell;
        kx_bc_decode_prelude_size(&ip, &info, &cell);
        EXPECT_EQ(ip, buf + n);
        EXPECT_EQ(info, c.n_info);
        EXPECT_EQ(cell, c.n_cell);
    }
}

TEST(BytecodeFormat, jump_offsets_use_the_short_form_within_reach) {
    struct jump_case {
        kx_int_t offset;
        bool is_signed;
        bool fits_short, fits_long;
        bytes encoded; // in the smallest form that fits
    };
    // The short form has 7 bits and the long form 15, low 7 bits first with the top bit set.
    // Signed offsets are stored with a bias, 64 in the short form and 16384 in the long one, so
    // -64 is 0x00 and 63 is 0x7f. For -71 the stored value is 16313, which splits into 0x39 with
    // the mark, 0xb9, and 0x7f.
    const jump_case cases[] = {
        {0, false, true, true, {0x00}},           {127, false, true, true, {0x7f}},
        {128, false, false, true, {0x80, 0x01}},  {32767, false, false, true, {0xff, 0xff}},
        {32768, false, false, false, {}},         {-1, false, false, false, {}},
        {63, true, true, true, {0x7f}},           {-64, true, true, true, {0x00}},
        {64, true, false, true, {0xc0, 0x80}},    {-71, true, false, true, {0xb9, 0x7f}},
        {16383, true, false, true, {0xff, 0xff}}, {-16384, true, false, true, {0x80, 0x00}},
        {16384, true, false, false, {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kx_bc_jump_offset_fits(c.offset, c.is_signed, false), c.fits_short) << c.offset;
        EXPECT_EQ(kx_bc_jump_offset_fits(c.offset, c.is_signed, true), c.fits_long) << c.offset;
        // The offsets without expected bytes fit neither form, so there is nothing to encode. The
        // two reach checks above have already covered them.
        if (c.encoded.empty()) {
            continue;
        }
        uint8_t buf[2];
        size_t n = kx_bc_encode_jump_offset(buf, c.offset, c.is_signed, !c.fits_short);
        EXPECT_EQ(bytes(buf, buf + n), c.encoded) << c.offset;
        const uint8_t *ip = buf;
        EXPECT_EQ(kx_bc_decode_jump_offset(&ip, c.is_signed), c.offset);
    }
}

TEST(BytecodeFormat, line_entries_cover_bytes_and_lines_in_order) {
    struct line_case {
        kx_uint_t bytes_, lines;
        bytes encoded;
    };
    // A one-byte entry holds up to 31 bytes and 3 lines, as (lines << 5) | bytes: 5 bytes and 2
    // lines give 0x45. A two-byte entry, marked by the top bit, holds up to 15 bytes and 2047
    // lines. It pays off only above 6 lines, since two one-byte entries cover 6. So 15 bytes and 7
    // lines take two bytes, while 16 bytes do not fit that form and the same 7 lines take three.
    const line_case cases[] = {
        {3, 10, {0x83, 0x0a}},        // one two-byte entry
        {20, 10, {0x74, 0x80, 0x07}}, // (20 bytes, 3 lines) then (0 bytes, 7 lines)
        {5, 2, {0x45}},
        {0, 6, {0x60, 0x60}},
        {15, 7, {0x8f, 0x07}},
        {16, 7, {0x70, 0x60, 0x20}},
        {100, 1, {0x1f, 0x1f, 0x1f, 0x27}}, // a byte count of 32 or more carries no lines
        {0, 5000, {0xf0, 0xff, 0xf0, 0xff, 0xb0, 0x8a}},
    };
    for (const auto &c : cases) {
        bytes out;
        kx_uint_t b = c.bytes_;
        kx_uint_t l = c.lines;
        // Each call writes one entry and takes what it covered off both counters, so the loop is
        // over when the whole advance is used up. For 5000 lines that is 2047, 2047 and then 906.
        while (b != 0 || l != 0) {
            uint8_t buf[KX_BC_LINE_ENTRY_MAX_BYTES];
            size_t n = kx_bc_encode_line_entry(buf, &b, &l);
            out.insert(out.end(), buf, buf + n);
        }
        EXPECT_EQ(out, c.encoded) << c.bytes_ << " bytes, " << c.lines << " lines";
        // The whole advance lands on the instruction right after it.
        const uint8_t *info = c.encoded.data();
        const uint8_t *top = info + c.encoded.size();
        // Line numbers start at 1 before any entry is applied, hence the added 1.
        EXPECT_EQ(kx_bytecode_get_source_line(info, top, c.bytes_), 1 + c.lines);
        // One byte earlier the full advance must not have been reached yet. With a byte count of 0
        // there is no earlier byte, and the unsigned subtraction would wrap round, so the check is
        // left out.
        if (c.bytes_ > 0) {
            EXPECT_LT(kx_bytecode_get_source_line(info, top, c.bytes_ - 1), 1 + c.lines);
        }
    }
}

TEST(BytecodeFormat, every_valid_opcode_has_a_length_and_the_rest_are_invalid) {
    int valid = 0;
    for (int op = 0; op < 256; ++op) {
        if (kx_bc_opcode_format(static_cast<uint8_t>(op)) != KX_BC_FORMAT_INVALID) {
            ++valid;
        }
    }
    // This total has to be updated when an opcode is added or removed. The list below names 17 of
    // the 49 values that are left over, mostly at the edges of the used ranges.
    EXPECT_EQ(valid, 207);
    const bytes invalid = {0x00, 0x0f, 0x1d, 0x1f, 0x38, 0x3f, 0x41, 0x4c, 0x4f,
                           0x60, 0x61, 0x6a, 0x6f, 0xd4, 0xd6, 0xfa, 0xff};
    for (uint8_t op : invalid) {
        EXPECT_EQ(kx_bc_opcode_format(op), KX_BC_FORMAT_INVALID) << int(op);
    }
    struct size_case {
        bytes code;
        size_t size;
    };
    // The size depends on the operand bytes and not on the opcode alone. In the unwind jump, 0x80
    // 0x01 is a long offset and 0x81 is a plain byte: its top bit does not announce another byte,
    // so the total is 4.
    const size_case sizes[] = {
        {{KX_BC_LOAD_NAME, 0x81, 0x00}, 3},
        {{KX_BC_MAKE_CLOSURE, 0x05, 0x02}, 3},
        {{KX_BC_UNWIND_JUMP, 0x80, 0x01, 0x81}, 4},
        {{KX_BC_JUMP, 0x40}, 2},
        {{KX_BC_POP_TOP}, 1},
        {{KX_BC_LOAD_CONST_SMALL_INT, 0xff, 0x3f}, 3},
    };
    for (const auto &c : sizes) {
        EXPECT_EQ(kx_bc_opcode_size(c.code.data()), c.size) << int(c.code[0]);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole functions.

TEST_F(EmitBcTest, loop_with_backward_jump_has_exact_bytes_and_disassembles) {
    test_scope f("f");
    f.param("n", 0);
    f.scope.num_pos_args = 1;
    f.scope.num_locals = 1;
    // Equivalent to "while n: n = n - 1" followed by "return None". Label 0 is the loop test and
    // label 1 the exit, so one jump goes backward to a known offset and one forward to an offset
    // not yet known when it is emitted.
    compile(f, 2, [](emit_t *e) {
        kx_emit_bc_set_source_line(e, 2);
        kx_emit_bc_label_assign(e, 0);
        kx_emit_bc_load_local(e, q("n"), 0, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_pop_jump_if(e, false, 1);
        kx_emit_bc_set_source_line(e, 3);
        kx_emit_bc_load_local(e, q("n"), 0, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_load_const_small_int(e, 1);
        kx_emit_bc_binary_op(e, KX_BINARY_OP_SUBTRACT);
        kx_emit_bc_store_local(e, q("n"), 0, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_jump(e, 0);
        kx_emit_bc_label_assign(e, 1);
        kx_emit_bc_set_source_line(e, 4);
        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
        kx_emit_bc_return_value(e);
    });
    // Signature: 3 slots (1 local + stack 2), one positional argument. Size: 5 bytes of names
    // and lines. Names: 'f' and 'n' (qstr indices 1 and 2; 0 is the file). Lines: +1 at 0, +1
    // at 3, +1 at 9.
    const bytes expected = {0x11, 0x0a, 0x01, 0x02, 0x20, 0x23, 0x26, 0xb0, 0x44,
                            0x46, 0xb0, 0x81, 0xf3, 0xc0, 0x42, 0x37, 0x51, 0x63};
    // Jump operands count from the end of the jump. The forward one, 0x46, is 70 - 64 = +6 from
    // offset 3 and lands on 9. The backward one, 0x37, is 55 - 64 = -9 from offset 9 and lands on
    // 0.
    EXPECT_EQ(f.fun_data(), expected);
    EXPECT_EQ(f.scope.stack_size, 2);
    EXPECT_EQ(f.rc()->kind, KX_CODE_BYTECODE);
    EXPECT_EQ(f.rc()->n_children, 0u);

    // The listing prints jump targets as absolute instruction offsets, already resolved from the
    // relative operands. The byte total of 18 includes the 7 bytes of prelude, while the offsets
    // start from the first opcode.
    EXPECT_EQ(disassembly(f), "function 'f' in 'test.py', 18 bytes\n"
                              "  state 3, exception stack 0, flags 0x00\n"
                              "  arguments 1 positional (0 with default), 0 keyword-only: n\n"
                              "  cells: none\n"
                              "  lines: 0:1 0:2 3:3 9:4\n"
                              "     0 LOAD_FAST_MULTI 0\n"
                              "     1 POP_JUMP_IF_FALSE 9\n"
                              "     3 LOAD_FAST_MULTI 0\n"
                              "     4 LOAD_CONST_SMALL_INT_MULTI 1\n"
                              "     5 BINARY_OP_MULTI SUBTRACT\n"
                              "     6 STORE_FAST_MULTI 0\n"
                              "     7 JUMP 0\n"
                              "     9 LOAD_CONST_NONE\n"
                              "    10 RETURN_VALUE\n");
}

TEST_F(EmitBcTest, exception_handler_has_exact_bytes) {
    test_scope g("g");
    // Set by hand, as no call in the body states the nesting depth of the handlers. It ends up as
    // the exception-stack bit in the first prelude byte: 0x2c = (5 << 3) | 4.
    g.scope.exc_stack_size = 1;
    // Equivalent to "try: x; except ValueError: pass" and then "return None". Label 0 is the
    // handler, 1 the end and 2 the path taken when the exception does not match, which ends in
    // END_FINALLY.
    compile(g, 3, [](emit_t *e) {
        kx_emit_bc_setup_block(e, 0, KX_EMIT_SETUP_BLOCK_EXCEPT);
        kx_emit_bc_load_global(e, q("x"), KX_EMIT_IDOP_GLOBAL_NAME);
        kx_emit_bc_pop_top(e);
        kx_emit_bc_pop_except_jump(e, 1);
        kx_emit_bc_label_assign(e, 0);
        kx_emit_bc_start_except_handler(e);
        kx_emit_bc_dup_top(e);
        kx_emit_bc_load_global(e, q("ValueError"), KX_EMIT_IDOP_GLOBAL_NAME);
        kx_emit_bc_binary_op(e, KX_BINARY_OP_EXCEPTION_MATCH);
        kx_emit_bc_pop_jump_if(e, false, 2);
        kx_emit_bc_pop_top(e);
        kx_emit_bc_pop_except_jump(e, 1);
        kx_emit_bc_label_assign(e, 2);
        kx_emit_bc_adjust_stack_size(e, 1); // the unmatched exception is still there
        kx_emit_bc_end_finally(e);
        kx_emit_bc_end_except_handler(e);
        kx_emit_bc_label_assign(e, 1);
        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
        kx_emit_bc_return_value(e);
    });
    // 6 state slots (the handler's exception, 3 slots of unwinding room, two operands), one
    // exception-stack entry; names 'g' = 1, 'x' = 2, 'ValueError' = 3.
    const bytes expected = {0x2c, 0x02, 0x01, 0x48, 0x05, 0x11, 0x02, 0x59, 0x4a, 0x0a, 0x57,
                            0x11, 0x03, 0xdf, 0x44, 0x43, 0x59, 0x4a, 0x01, 0x5d, 0x51, 0x63};
    // The block setup and the jumps out of it only go forward and use the unsigned form: 0x05
    // after the setup leads from offset 2 to the handler at 7, and 0x0a leads from 7 to the end at
    // 17. The conditional jump is signed, so its +3 is written 0x43.
    EXPECT_EQ(g.fun_data(), expected);
    EXPECT_EQ(g.scope.stack_size, 6);
    EXPECT_EQ(g.prelude().sig.n_exc_stack, 1u);
}

TEST_F(EmitBcTest, closure_lists_its_cells_and_records_its_child) {
    // def f(a): b = 1; def g(): return a + b; return g
    test_scope f("f");
    f.param("a", 0, ID_INFO_KIND_CELL).id("b", ID_INFO_KIND_CELL, 1).id("g", ID_INFO_KIND_LOCAL, 2);
    f.scope.num_pos_args = 1;
    f.scope.num_locals = 3;
    test_scope g("g");
    g.id("a", ID_INFO_KIND_FREE, 0).id("b", ID_INFO_KIND_FREE, 1);
    g.scope.num_pos_args = 2; // the two cells come in as the first arguments
    g.scope.num_locals = 2;

    // f is compiled before g has any bytecode. That works because the closure instruction needs
    // only g's raw code record, which the test_scope constructor has already created.
    compile(f, 0, [&](emit_t *e) {
        kx_emit_bc_load_const_small_int(e, 1);
        kx_emit_bc_store_local(e, q("b"), 1, KX_EMIT_IDOP_LOCAL_DEREF);
        kx_emit_bc_load_local(e, q("a"), 0, KX_EMIT_IDOP_LOCAL_FAST); // the cells themselves
        kx_emit_bc_load_local(e, q("b"), 1, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_make_closure(e, &g.scope, 2, 0, 0);
        kx_emit_bc_store_local(e, q("g"), 2, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_load_local(e, q("g"), 2, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_return_value(e);
    });
    compile(g, 0, [](emit_t *e) {
        kx_emit_bc_load_local(e, q("a"), 0, KX_EMIT_IDOP_LOCAL_DEREF);
        kx_emit_bc_load_local(e, q("b"), 1, KX_EMIT_IDOP_LOCAL_DEREF);
        kx_emit_bc_binary_op(e, KX_BINARY_OP_ADD);
        kx_emit_bc_return_value(e);
    });

    // f: 5 slots, one argument; 2 bytes of names and 2 cells (slots 0 and 1).
    const bytes f_expected = {0x21, 0x84, 0x01, 0x01, 0x02, 0x00, 0x01, 0x81, 0x27,
                              0x01, 0xb0, 0xb1, 0x20, 0x00, 0x02, 0xc2, 0xb2, 0x63};
    // 0x84, 0x01 is the size field for n_info 2 and n_cell 2. The closure instruction 0x20 is
    // followed by the child's index 0 and the count of 2 cells. Locals are addressed by slot, so
    // storing 'b' adds nothing to the qstr table, and g's name gets index 3 straight after 'f' and
    // 'a'.
    EXPECT_EQ(f.fun_data(), f_expected);
    kx_bytecode_prelude_t p = f.prelude();
    EXPECT_EQ(p.n_cell, 2u);
    // The cell list sits between the end of the line table and the first opcode, one byte for each
    // local slot that has to be turned into a cell.
    EXPECT_EQ(bytes(p.line_info_top, p.opcodes), (bytes{0x00, 0x01}));
    ASSERT_EQ(f.rc()->n_children, 1u);
    EXPECT_EQ(f.rc()->children[0], g.rc());

    // g: 4 slots, two positional arguments named "*" (qstr indices: 'g' 3, '*' 4).
    const bytes g_expected = {0x1a, 0x06, 0x03, 0x04, 0x04, 0x25, 0x00, 0x25, 0x01, 0xf2, 0x63};
    // Neither free variable carries the parameter flag, yet both count as positional arguments.
    // Each still takes a place in the name list, so index 4 appears twice.
    EXPECT_EQ(g.fun_data(), g_expected);
}

TEST_F(EmitBcTest, small_int_loads_pick_the_shortest_form) {
    struct small_int_case {
        kx_int_t value;
        bytes code;
    };
    // Values from -16 to 47 are part of the opcode itself, as 0x80 + value: 47 is 0xaf and -16 is
    // 0x70. Outside that range the general opcode 0x22 comes first and the signed variable-length
    // value follows, with one more byte needed at 64 and at -65.
    const small_int_case cases[] = {
        {0, {0x80}},
        {47, {0xaf}},
        {-16, {0x70}},
        {48, {0x22, 0x30}},
        {-17, {0x22, 0x6f}},
        {64, {0x22, 0x80, 0x40}},
        {-65, {0x22, 0xff, 0x3f}},
    };
    for (const auto &c : cases) {
        test_scope s("s");
        compile(s, 0, [&](emit_t *e) { kx_emit_bc_load_const_small_int(e, c.value); });
        EXPECT_EQ(s.instructions(), c.code) << c.value;
    }
}

TEST_F(EmitBcTest, operations_have_their_encodings) {
    struct op_case {
        const char *what;
        std::function<void(emit_t *)> op;
        bytes code; // after the 7-byte prologue that gives every operation its operands
    };
    // Some operations have no opcode of their own. "not in" is the membership test followed by a
    // negation, and a delete is a store of null with the operands rotated into place. Argument
    // counts are packed as positional + 256 * keyword, so one of each is 257, encoded as 0x82,
    // 0x01. Comprehension operands are (depth << 2) | kind, and the dict form counts one slot
    // more: (6 << 2) | 1 = 0x19.
    const op_case cases[] = {
        {"not in", [](emit_t *e) { kx_emit_bc_binary_op(e, KX_BINARY_OP_NOT_IN); }, {0xdd, 0xd3}},
        {"is not", [](emit_t *e) { kx_emit_bc_binary_op(e, KX_BINARY_OP_IS_NOT); }, {0xde, 0xd3}},
        {"power", [](emit_t *e) { kx_emit_bc_binary_op(e, KX_BINARY_OP_POWER); }, {0xf9}},
        {"invert", [](emit_t *e) { kx_emit_bc_unary_op(e, KX_UNARY_OP_INVERT); }, {0xd2}},
        {"delete attr",
         [](emit_t *e) { kx_emit_bc_attr(e, q("name"), KX_EMIT_ATTR_DELETE); },
         {0x53, 0x5a, 0x18, 0x02}},
        {"store attr", [](emit_t *e) { kx_emit_bc_attr(e, q("name"), KX_EMIT_ATTR_STORE); }, {0x18, 0x02}},
        {"delete subscr", [](emit_t *e) { kx_emit_bc_subscr(e, KX_EMIT_SUBSCR_DELETE); }, {0x53, 0x5b, 0x56}},
        {"super method", [](emit_t *e) { kx_emit_bc_load_method(e, q("name"), true); }, {0x15, 0x02}},
        {"ellipsis", [](emit_t *e) { kx_emit_bc_load_const_tok(e, KX_TOKEN_ELLIPSIS); }, {0x23, 0x00}},
        {"true", [](emit_t *e) { kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_TRUE); }, {0x52}},
        {"fast slot 16",
         [](emit_t *e) { kx_emit_bc_load_local(e, q("name"), 16, KX_EMIT_IDOP_LOCAL_FAST); },
         {0x24, 0x10}},
        {"store slot 15",
         [](emit_t *e) { kx_emit_bc_store_local(e, q("name"), 15, KX_EMIT_IDOP_LOCAL_FAST); },
         {0xcf}},
        {"delete fast",
         [](emit_t *e) { kx_emit_bc_delete_local(e, q("name"), 3, KX_EMIT_IDOP_LOCAL_FAST); },
         {0x28, 0x03}},
        {"delete global",
         [](emit_t *e) { kx_emit_bc_delete_global(e, q("name"), KX_EMIT_IDOP_GLOBAL_GLOBAL); },
         {0x1a, 0x02}},
        {"list comp", [](emit_t *e) { kx_emit_bc_store_comp(e, SCOPE_LIST_COMP, 5); }, {0x2f, 0x14}},
        {"dict comp", [](emit_t *e) { kx_emit_bc_store_comp(e, SCOPE_DICT_COMP, 5); }, {0x2f, 0x19}},
        {"set comp", [](emit_t *e) { kx_emit_bc_store_comp(e, SCOPE_SET_COMP, 9); }, {0x2f, 0x26}},
        {"call kw", [](emit_t *e) { kx_emit_bc_call_function(e, 1, 1, 0); }, {0x34, 0x82, 0x01}},
        {"call star", [](emit_t *e) { kx_emit_bc_call_function(e, 1, 0, 1); }, {0x35, 0x01}},
        {"method star", [](emit_t *e) { kx_emit_bc_call_method(e, 0, 1, 2); }, {0x37, 0x82, 0x00}},
        {"unpack ex", [](emit_t *e) { kx_emit_bc_unpack_ex(e, 1, 2); }, {0x31, 0x84, 0x01}},
        {"slice", [](emit_t *e) { kx_emit_bc_build(e, 3, KX_EMIT_BUILD_SLICE); }, {0x2e, 0x03}},
        {"map", [](emit_t *e) { kx_emit_bc_build(e, 7, KX_EMIT_BUILD_MAP); }, {0x2c, 0x07}},
        {"import star", [](emit_t *e) { kx_emit_bc_import(e, q("name"), KX_EMIT_IMPORT_STAR); }, {0x69}},
        {"import from",
         [](emit_t *e) { kx_emit_bc_import(e, q("name"), KX_EMIT_IMPORT_FROM); },
         {0x1c, 0x02}},
        {"raise from", [](emit_t *e) { kx_emit_bc_raise_varargs(e, 2); }, {0x66}},
        {"yield from", [](emit_t *e) { kx_emit_bc_yield(e, KX_EMIT_YIELD_FROM); }, {0x68}},
        {"defaults",
         [](emit_t *e) { kx_emit_bc_make_function(e, &e->scope->parent[0], 1, 0); },
         {0x33, 0x00}},
        {"unwind for",
         [](emit_t *e) {
             // The break flag is OR-ed into the label number, and it comes out as the top bit of
             // the depth byte: 1 | 0x80 = 0x81.
             kx_emit_bc_unwind_jump(e, 0 | KX_EMIT_BREAK_FROM_FOR, 1);
             kx_emit_bc_label_assign(e, 0);
         },
         {0x40, 0x41, 0x81}}, // the offset counts from before the byte operand
        {"break for",
         [](emit_t *e) {
             // With no exception blocks to leave, a plain jump is enough. The four POP_TOPs before
             // it take the loop's iterator off the stack, which occupies four slots.
             kx_emit_bc_unwind_jump(e, 0 | KX_EMIT_BREAK_FROM_FOR, 0);
             kx_emit_bc_label_assign(e, 0);
         },
         {0x59, 0x59, 0x59, 0x59, 0x42, 0x40}},
        {"with cleanup",
         [](emit_t *e) {
             // The cleanup loads None for the normal exit and then places label 0 itself. The
             // setup's offset of 1 skips that load, so an exception arrives directly at the
             // cleanup instruction.
             kx_emit_bc_setup_block(e, 0, KX_EMIT_SETUP_BLOCK_WITH);
             kx_emit_bc_with_cleanup(e, 0);
         },
         {0x47, 0x01, 0x51, 0x5c}},
    };
    for (const auto &c : cases) {
        test_scope parent("p"); // the child that "defaults" makes
        test_scope s("s");
        s.scope.parent = &parent.scope;
        compile(s, 1, [&](emit_t *e) {
            // The prologue is four one-byte nulls, a two-byte string load and a pop, 7 bytes in
            // total. The nulls keep the stack from going below empty in operations that take
            // several operands. Loading the string first fixes its index at 2, after the file and
            // 's', in every case of the table.
            for (int i = 0; i < 4; ++i) {
                kx_emit_bc_load_null(e);
            }
            kx_emit_bc_load_const_str(e, q("name")); // qstr index 2 from here on
            kx_emit_bc_pop_top(e);
            c.op(e);
        });
        bytes code = s.instructions();
        ASSERT_GE(code.size(), 7u) << c.what;
        EXPECT_EQ(bytes(code.begin() + 7, code.end()), c.code) << c.what;
    }
}

TEST_F(EmitBcTest, code_after_a_terminating_instruction_is_not_emitted) {
    const std::pair<const char *, body_t> terminators[] = {
        {"return", [](emit_t *e) { kx_emit_bc_return_value(e); }},
        {"raise", [](emit_t *e) { kx_emit_bc_raise_varargs(e, 1); }},
        {"jump", [](emit_t *e) { kx_emit_bc_jump(e, 0); }},
        {"pop except jump", [](emit_t *e) { kx_emit_bc_pop_except_jump(e, 0); }},
        {"unwind jump", [](emit_t *e) { kx_emit_bc_unwind_jump(e, 0, 1); }},
    };
    for (const auto &[what, terminator] : terminators) {
        test_scope s("s");
        // The label is placed in all five variants, although return and raise never jump to it.
        // Placing a label is enough to make the code after it live again, whether or not a jump
        // leads there.
        compile(s, 1, [&](emit_t *e) {
            kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
            terminator(e);
            kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_TRUE); // unreachable
            kx_emit_bc_load_const_small_int(e, 1000);
            kx_emit_bc_pop_top(e);
            kx_emit_bc_label_assign(e, 0); // reachable again
            kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_FALSE);
            kx_emit_bc_return_value(e);
            kx_emit_bc_return_value(e);
        });
        bytes code = s.instructions();
        ASSERT_GE(code.size(), 3u) << what;
        EXPECT_EQ(code.front(), KX_BC_LOAD_CONST_NONE) << what;
        EXPECT_EQ(bytes(code.end() - 2, code.end()), (bytes{KX_BC_LOAD_CONST_FALSE, KX_BC_RETURN_VALUE}))
            << what;
        // The count runs over raw bytes, operands included. It is meaningful here because the few
        // jump operands in this code don't happen to equal either of the two opcodes.
        EXPECT_EQ(std::count(code.begin(), code.end(), KX_BC_LOAD_CONST_TRUE), 0) << what;
        // The second of the two closing returns is itself unreachable and must be dropped. One
        // return is left from the end of the body, plus the terminator itself in the first case.
        EXPECT_EQ(std::count(code.begin(), code.end(), KX_BC_RETURN_VALUE),
                  what == std::string("return") ? 2 : 1)
            << what;
    }
}

TEST_F(EmitBcTest, function_without_locals_or_stack_still_has_one_state_slot) {
    test_scope s("s");
    compile(s, 0, [](emit_t *) {});
    EXPECT_EQ(s.fun_data().front(), 0x00);
    EXPECT_EQ(s.prelude().sig.n_state, 1u);
}

TEST_F(EmitBcTest, yield_marks_the_scope_as_a_generator_in_the_scope_pass) {
    test_scope s("s");
    // A flag is set beforehand to show that the yield adds its own bit and keeps what is there.
    s.scope.scope_flags = KX_SCOPE_HAS_VARARGS;
    kx_emit_bc_start_pass(emit, KX_PASS_SCOPE, &s.scope);
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_yield(emit, KX_EMIT_YIELD_VALUE);
    kx_emit_bc_end_pass(emit);
    EXPECT_EQ(s.scope.scope_flags, KX_SCOPE_HAS_VARARGS | KX_SCOPE_IS_GENERATOR);

    compile(s, 0, [](emit_t *e) {
        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
        kx_emit_bc_yield(e, KX_EMIT_YIELD_VALUE);
        kx_emit_bc_return_value(e);
    });
    EXPECT_TRUE(s.rc()->is_generator);
    EXPECT_FALSE(s.rc()->is_async);
    EXPECT_EQ(s.prelude().sig.scope_flags, kx_uint_t(KX_SCOPE_HAS_VARARGS | KX_SCOPE_IS_GENERATOR));
}

// ---------------------------------------------------------------------------------------------
// Wide operands, long jumps and label resolution.

TEST_F(EmitBcTest, many_constants_names_and_locals_use_wide_operands_and_long_jumps) {
    test_scope s("s");
    // Slots up to 19 are used below, so the frame needs at least 20 locals.
    s.scope.num_locals = 20;
    compile(s, 2, [](emit_t *e) {
        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_TRUE);
        kx_emit_bc_pop_jump_if(e, false, 1); // forward over everything: long
        kx_emit_bc_label_assign(e, 0);
        // All 200 constants and names are different, so nothing is merged and each pair gets a
        // fresh index. From index 128 on the operands take two bytes, which also carries both
        // jumps far past the reach of the short form.
        for (int i = 0; i < 200; ++i) {
            kx_emit_bc_load_const_obj(e, flt(float(i) + 0.5f));
            kx_emit_bc_store_global(e, q(("n" + std::to_string(i)).c_str()), KX_EMIT_IDOP_GLOBAL_NAME);
        }
        kx_emit_bc_load_local(e, q("x"), 19, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_store_local(e, q("x"), 17, KX_EMIT_IDOP_LOCAL_FAST);
        kx_emit_bc_jump(e, 0); // backward over everything: long
        kx_emit_bc_label_assign(e, 1);
        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
        kx_emit_bc_return_value(e);
    });

    // Walk the instructions and check each operand against what was emitted.
    kx_bytecode_prelude_t p = s.prelude();
    const uint8_t *ip = p.opcodes;
    const uint8_t *end = s.rc()->fun_data + s.rc()->fun_data_len;
    ASSERT_EQ(*ip++, KX_BC_LOAD_CONST_TRUE);
    ASSERT_EQ(*ip++, KX_BC_POP_JUMP_IF_FALSE);
    ASSERT_TRUE(*ip & 0x80) << "long form";
    kx_int_t forward = kx_bc_decode_jump_offset(&ip, true);
    // Label 0 was placed right after the forward jump, so the address reached here is where the
    // backward jump has to land.
    const uint8_t *loop_top = ip;
    for (kx_uint_t i = 0; i < 200; ++i) {
        ASSERT_EQ(*ip++, KX_BC_LOAD_CONST_OBJ);
        if (i == 199) {
            EXPECT_EQ(ip[0], 0x81); // index 199 = 0x81 0x47
            EXPECT_EQ(ip[1], 0x47);
        }
        EXPECT_EQ(kx_bc_decode_uint(&ip), i);
        ASSERT_EQ(*ip++, KX_BC_STORE_NAME);
        EXPECT_EQ(kx_bc_decode_uint(&ip), i + 2); // after the file and the function name
    }
    EXPECT_EQ(bytes(ip, ip + 4), (bytes{KX_BC_LOAD_FAST_N, 19, KX_BC_STORE_FAST_N, 17}));
    ip += 4;
    ASSERT_EQ(*ip++, KX_BC_JUMP);
    // Decoding the last jump leaves ip at label 1, directly behind it. That one address serves
    // both checks: it is the base of the backward offset and the target of the forward one.
    kx_int_t backward = kx_bc_decode_jump_offset(&ip, true);
    EXPECT_EQ(ip + backward, loop_top);
    EXPECT_EQ(loop_top + forward, ip);
    EXPECT_EQ(bytes(ip, end), (bytes{KX_BC_LOAD_CONST_NONE, KX_BC_RETURN_VALUE}));

    kx_module_constants_t constants;
    kx_emit_common_make_constants(&common, &constants);
    EXPECT_EQ(constants.qstr_table[0], q("test.py"));
    EXPECT_EQ(constants.qstr_table[201], q("n199"));
    EXPECT_EQ(kx_obj_float_get(constants.obj_table[199]), 199.5f);
}

TEST_F(EmitBcTest, jump_form_follows_the_distance_at_the_limits) {
    struct limit_case {
        const char *what;
        bool backward;
        // A filler pair is two bytes, and the single ROT_TWO makes odd distances possible. 63
        // pairs and one extra byte give exactly 127.
        int filler_pairs; // LOAD_CONST_NONE, POP_TOP
        int filler_bytes; // ROT_TWO
        bytes jump;
    };
    // A backward jump includes its own length in the distance. With 64 bytes of filler a short
    // jump would need -66, which is out of reach. The long form is a byte longer, so the offset
    // becomes -67, stored as 16317 = 0xbd, 0x7f. A forward jump starts counting after itself, so
    // its form does not alter the offset.
    const limit_case cases[] = {
        {"backward 64 bytes", true, 31, 0, {KX_BC_JUMP, 0x00}},       // 62 bytes and the jump's 2
        {"backward 66 bytes", true, 32, 0, {KX_BC_JUMP, 0xbd, 0x7f}}, // -67 in the long form
        {"backward 70 bytes", true, 34, 0, {KX_BC_JUMP, 0xb9, 0x7f}}, // -71 in the long form
        {"forward 127 bytes", false, 63, 1, {KX_BC_FOR_ITER, 0x7f}},
        {"forward 128 bytes", false, 64, 0, {KX_BC_FOR_ITER, 0x80, 0x01}},
    };
    for (const auto &c : cases) {
        test_scope s("s");
        compile(s, 1, [&](emit_t *e) {
            kx_emit_bc_load_null(e);
            if (c.backward) {
                kx_emit_bc_label_assign(e, 0);
            } else {
                kx_emit_bc_for_iter(e, 0);
            }
            for (int i = 0; i < c.filler_bytes; ++i) {
                kx_emit_bc_rot_two(e);
            }
            for (int i = 0; i < c.filler_pairs; ++i) {
                kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
                kx_emit_bc_pop_top(e);
            }
            if (c.backward) {
                kx_emit_bc_jump(e, 0);
            } else {
                kx_emit_bc_label_assign(e, 0);
            }
        });
        bytes code = s.instructions();
        // A backward jump is the last instruction of the code. A forward one comes second, after
        // the single byte of LOAD_NULL.
        bytes jump = c.backward ? bytes(code.end() - c.jump.size(), code.end())
                                : bytes(code.begin() + 1, code.begin() + 1 + c.jump.size());
        EXPECT_EQ(jump, c.jump) << c.what;
    }
}

// A random program of jumps over fillers of random length, with a marker instruction after every
// label: every jump must land on its own label's marker.
TEST_F(EmitBcTest, labels_resolve_in_the_final_pass_for_any_mix_of_distances) {
    enum step_kind { FILLER, LABEL, SIGNED_JUMP, UNSIGNED_JUMP };
    struct step {
        step_kind kind;
        int arg;
    };
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 rng(seed);
        const int n_labels = 60;
        std::vector<step> program;
        std::vector<int> jump_labels; // label of each jump, in program order
        int next_label = 0;
        // Labels are placed in rising order and the loop runs until all of them have been, so each
        // jump has a target to resolve to, even one generated long before its label.
        while (next_label < n_labels) {
            int r = int(rng() % 10);
            if (r < 4) {
                // Fillers around the short-form limits, sometimes far beyond.
                int pairs = int(rng() % 40) + (rng() % 8 == 0 ? 200 : 0);
                program.push_back({FILLER, pairs});
            } else if (r < 6) {
                program.push_back({LABEL, next_label++});
            } else {
                int label = int(rng() % n_labels);
                // A label not yet placed at this point lies ahead. The unsigned form can't express
                // a backward offset, so it is chosen for forward jumps only.
                bool forward = label >= next_label;
                bool is_unsigned = forward && rng() % 2 == 0;
                program.push_back({is_unsigned ? UNSIGNED_JUMP : SIGNED_JUMP, label});
                jump_labels.push_back(label);
            }
        }
        test_scope s("s");
        compile(s, n_labels, [&](emit_t *e) {
            for (const step &st : program) {
                switch (st.kind) {
                case FILLER:
                    for (int i = 0; i < st.arg; ++i) {
                        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
                        kx_emit_bc_pop_top(e);
                    }
                    break;
                case LABEL:
                    kx_emit_bc_label_assign(e, kx_uint_t(st.arg));
                    // Values from 1000 up are too large for the one-byte loads, so markers are the
                    // only instructions with this opcode. The decoding loop below finds the label
                    // number by subtracting 1000.
                    kx_emit_bc_load_const_small_int(e, 1000 + st.arg);
                    kx_emit_bc_pop_top(e);
                    break;
                case SIGNED_JUMP:
                    kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_TRUE);
                    kx_emit_bc_pop_jump_if(e, true, kx_uint_t(st.arg));
                    break;
                case UNSIGNED_JUMP:
                    kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_TRUE);
                    kx_emit_bc_jump_if_or_pop(e, true, kx_uint_t(st.arg));
                    break;
                }
            }
        });

        kx_bytecode_prelude_t p = s.prelude();
        const uint8_t *end = s.rc()->fun_data + s.rc()->fun_data_len;
        std::vector<const uint8_t *> markers(n_labels, nullptr);
        std::vector<const uint8_t *> targets;
        // The walk steps by instruction size, so operand bytes are never taken for opcodes.
        // Targets are collected in program order, the same order as jump_labels.
        for (const uint8_t *ip = p.opcodes; ip < end;) {
            const uint8_t *insn = ip;
            uint8_t op = *ip++;
            if (op == KX_BC_LOAD_CONST_SMALL_INT) {
                markers[kx_bc_decode_int(&ip) - 1000] = insn;
            } else if (kx_bc_opcode_format(op) == KX_BC_FORMAT_OFFSET) {
                kx_int_t offset = kx_bc_decode_jump_offset(&ip, kx_bc_is_signed_jump(op));
                targets.push_back(ip + offset);
            } else {
                ip = insn + kx_bc_opcode_size(insn);
            }
        }
        // The program has only conditional jumps. No code is dropped as unreachable, and the
        // number of jumps found must match the number generated.
        ASSERT_EQ(targets.size(), jump_labels.size()) << "seed " << seed;
        for (size_t i = 0; i < targets.size(); ++i) {
            ASSERT_EQ(targets[i], markers[jump_labels[i]]) << "seed " << seed << ", jump " << i;
        }
    }
}

// The size bytes hold the previous pass's n_info: when jumps shrink the line table so much that
// n_info needs one size byte less, the emit pass runs again into the same buffer.
TEST_F(EmitBcTest, emit_pass_runs_again_when_the_code_info_changes_size) {
    test_scope s("s");
    // 21 is the smallest count that crosses the limit. One name byte and 21 * 3 line bytes make
    // 64, which needs two size bytes; after the jumps shrink, 1 + 21 * 2 = 43 needs one. With 20
    // gaps the first figure would be 61 and fit in one byte from the start.
    const int gaps = 21;
    int runs = compile(s, gaps, [&](emit_t *e) {
        for (int k = 0; k < gaps; ++k) {
            // 16 bytes in the stack-size pass, 15 once the jump is short; then 7 lines on. The
            // line entries for 16 bytes and 7 lines take 3 bytes, for 15 bytes only 2.
            kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_TRUE);
            kx_emit_bc_pop_jump_if(e, true, kx_uint_t(k));
            for (int i = 0; i < 6; ++i) {
                kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
                kx_emit_bc_pop_top(e);
            }
            kx_emit_bc_label_assign(e, kx_uint_t(k));
            kx_emit_bc_set_source_line(e, kx_uint_t(1 + 7 * (k + 1)));
        }
    });
    EXPECT_EQ(runs, 2);
    kx_bytecode_prelude_t p = s.prelude();
    EXPECT_EQ(p.n_info, kx_uint_t(1 + 2 * gaps));
    // Signature, size field and function name take one byte each. Then come 2 bytes of line table
    // and 15 bytes of code per gap, with nothing left over from the longer first run.
    EXPECT_EQ(s.fun_data().size(), size_t(1 + 1 + 1 + 2 * gaps + 15 * gaps));
    for (int k = 0; k < gaps; ++k) {
        EXPECT_EQ(kx_bytecode_get_source_line(p.line_info, p.line_info_top, kx_uint_t(15 * k)),
                  kx_uint_t(1 + 7 * k));
    }
}

TEST_F(EmitBcTest, source_lines_decode_for_every_instruction) {
    // Random steps: instruction runs of up to 300 bytes, line advances of up to 5000, and
    // sometimes a lower line, which keeps the previous one.
    std::mt19937 rng(7);
    struct step {
        kx_uint_t line;
        int pairs;
    };
    std::vector<step> steps;
    kx_uint_t line = 1;
    for (int i = 0; i < 300; ++i) {
        unsigned r = rng() % 10;
        if (r == 0) {
            line = line > 1 ? line - 1 : 1;
        } else if (r == 1) {
            line += 1000 + rng() % 4000;
        } else {
            line += rng() % 4;
        }
        steps.push_back({line, int(rng() % 4 == 0 ? rng() % 150 : rng() % 5)});
    }
    std::vector<kx_uint_t> expected; // line of each instruction byte
    test_scope s("s");
    compile(s, 0, [&](emit_t *e) {
        // The body runs once in every pass and would append a full copy each time, so the list is
        // emptied at the start of each run.
        expected.clear();
        kx_uint_t current = 1;
        for (const step &st : steps) {
            kx_emit_bc_set_source_line(e, st.line);
            // The line table can only move forward. After a step back, later small advances may
            // still be below the highest line so far, and the expected line stays put until it is
            // passed.
            current = std::max(current, st.line);
            for (int i = 0; i < st.pairs; ++i) {
                kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
                kx_emit_bc_pop_top(e);
                expected.push_back(current);
                expected.push_back(current);
            }
        }
    });
    kx_bytecode_prelude_t p = s.prelude();
    ASSERT_EQ(s.instructions().size(), expected.size());
    // Each pair is two one-byte instructions on the same line, so checking the first of the two is
    // enough.
    for (size_t off = 0; off < expected.size(); off += 2) {
        ASSERT_EQ(kx_bytecode_get_source_line(p.line_info, p.line_info_top, kx_uint_t(off)), expected[off])
            << "offset " << off;
    }
}

TEST_F(EmitBcTest, no_line_table_at_optimisation_level_three) {
    // This has to be set before compiling, since the emitter decides about line entries while it
    // runs. The two source-line calls below would otherwise leave entries.
    KX_STATE_VM(kx_optimise_value) = 3;
    test_scope s("s");
    compile(s, 0, [](emit_t *e) {
        kx_emit_bc_set_source_line(e, 5);
        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
        kx_emit_bc_set_source_line(e, 9);
        kx_emit_bc_return_value(e);
    });
    kx_bytecode_prelude_t p = s.prelude();
    EXPECT_EQ(p.line_info, p.line_info_top);
}

// ---------------------------------------------------------------------------------------------
// Stack sizes.

TEST_F(EmitBcTest, stack_size_is_the_deepest_point_of_the_code) {
    struct stack_case {
        const char *what;
        body_t body;
        int max_depth;
    };
    // Depths count stack slots at the deepest moment. Loading a method turns one object into two
    // slots, so the star call reaches 2 + 1 argument + 1 bitmap = 4. A for loop holds its iterator
    // in four slots and adds the item, which makes 5. The starred unpack replaces one value by 2 +
    // 1 + 3 = 6.
    const stack_case cases[] = {
        {"call with keyword",
         [](emit_t *e) {
             kx_emit_bc_load_global(e, q("f"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             kx_emit_bc_load_const_small_int(e, 1);
             kx_emit_bc_load_const_str(e, q("k"));
             kx_emit_bc_load_const_small_int(e, 2);
             kx_emit_bc_call_function(e, 1, 1, 0);
             kx_emit_bc_pop_top(e);
         },
         4},
        {"method call with star",
         [](emit_t *e) {
             kx_emit_bc_load_global(e, q("o"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             kx_emit_bc_load_method(e, q("m"), false);
             kx_emit_bc_load_global(e, q("a"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             kx_emit_bc_load_const_small_int(e, 1); // star bitmap
             kx_emit_bc_call_method(e, 1, 0, 1);
             kx_emit_bc_pop_top(e);
         },
         4},
        {"list display",
         [](emit_t *e) {
             for (int i = 0; i < 5; ++i) {
                 kx_emit_bc_load_const_small_int(e, i);
             }
             kx_emit_bc_build(e, 5, KX_EMIT_BUILD_LIST);
             kx_emit_bc_pop_top(e);
         },
         5},
        {"with block",
         [](emit_t *e) {
             kx_emit_bc_load_global(e, q("cm"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             kx_emit_bc_setup_block(e, 0, KX_EMIT_SETUP_BLOCK_WITH);
             kx_emit_bc_pop_top(e);
             kx_emit_bc_with_cleanup(e, 0);
             kx_emit_bc_end_finally(e);
         },
         5},
        {"for loop",
         [](emit_t *e) {
             kx_emit_bc_load_global(e, q("it"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             kx_emit_bc_get_iter(e, true);
             kx_emit_bc_label_assign(e, 0);
             kx_emit_bc_for_iter(e, 1);
             kx_emit_bc_store_local(e, q("x"), 0, KX_EMIT_IDOP_LOCAL_FAST);
             kx_emit_bc_jump(e, 0);
             kx_emit_bc_label_assign(e, 1);
             kx_emit_bc_for_iter_end(e);
         },
         5},
        {"closure with defaults",
         [](emit_t *e) {
             kx_emit_bc_load_const_small_int(e, 1);
             kx_emit_bc_build(e, 1, KX_EMIT_BUILD_TUPLE);
             kx_emit_bc_load_null(e);
             kx_emit_bc_load_local(e, q("x"), 0, KX_EMIT_IDOP_LOCAL_FAST);
             kx_emit_bc_load_local(e, q("x"), 0, KX_EMIT_IDOP_LOCAL_FAST);
             kx_emit_bc_make_closure(e, e->scope, 2, 1, 0);
             kx_emit_bc_pop_top(e);
         },
         4},
        {"unpack",
         [](emit_t *e) {
             kx_emit_bc_load_global(e, q("t"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             kx_emit_bc_unpack_ex(e, 2, 3); // 2 before, the starred list, 3 after
             for (int i = 0; i < 6; ++i) {
                 kx_emit_bc_pop_top(e);
             }
         },
         6},
    };
    for (const auto &c : cases) {
        test_scope s("s");
        s.scope.num_locals = 1;
        compile(s, 2, [&](emit_t *e) {
            c.body(e);
            // The emitter's running depth is compared in the later passes only. The label at the
            // end of a body must be reached with an empty stack too, or the depth would drift.
            if (e->pass != KX_PASS_SCOPE) {
                EXPECT_EQ(e->stack_size, 0) << c.what << " leaves the stack balanced";
            }
            // The closing load needs a depth of 1, less than any case in the table reaches, so it
            // can't change the maximum being tested.
            kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
            kx_emit_bc_return_value(e);
        });
        EXPECT_EQ(s.scope.stack_size, c.max_depth) << c.what;
        // The frame holds the one local as well as the stack, hence the added 1.
        EXPECT_EQ(s.prelude().sig.n_state, kx_uint_t(1 + c.max_depth)) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Constants and children.

TEST_F(EmitBcTest, functions_of_one_module_share_qstr_and_constant_indices) {
    test_scope f("f");
    test_scope g("g");
    const body_t body = [](emit_t *e) {
        kx_emit_bc_load_const_str(e, q("hello"));
        kx_emit_bc_load_const_obj(e, flt(1.5f));
        kx_emit_bc_build(e, 2, KX_EMIT_BUILD_TUPLE);
        kx_emit_bc_return_value(e);
    };
    // f goes first, so 'hello' is entered while f is compiled and g finds it already there. The
    // float is made anew each time the body runs, over all passes of both functions, and still
    // ends up as a single constant because equal values share an entry.
    compile(f, 0, body);
    compile(g, 0, body);
    // Only the function names differ ('f' is index 1, 'hello' 2, 'g' 3).
    EXPECT_EQ(f.instructions(), g.instructions());
    EXPECT_EQ(f.instructions()[1], 2);
    EXPECT_EQ(kx_emit_common_num_qstrs(&common), 4u);
    EXPECT_EQ(kx_emit_common_num_consts(&common), 1u);
}

TEST_F(EmitBcTest, constants_are_merged_only_when_strictly_equal) {
    auto tuple = [](std::initializer_list<kx_obj_t> items) {
        return kx_obj_new_tuple(items.size(), items.begin());
    };
    kx_obj_t one_float = flt(1.0f);
    struct merge_case {
        const char *what;
        kx_obj_t a, b;
        bool same;
    };
    // Ordinary equality is not enough to share a constant: 0.0 == -0.0 and True == 1 hold in
    // Python, but a program can tell the values apart. The rule also applies inside tuples at any
    // depth, and the tuples marked as the same are separately built objects.
    const merge_case cases[] = {
        {"equal floats", flt(2.5f), flt(2.5f), true},
        {"signed zeros", flt(0.0f), flt(-0.0f), false},
        {"float and int", one_float, KX_OBJ_NEW_SMALL_INT(1), false},
        {"bool and int", KX_OBJ_TRUE, KX_OBJ_NEW_SMALL_INT(1), false},
        {"equal tuples", tuple({KX_OBJ_NEW_SMALL_INT(1), flt(2.0f)}),
         tuple({KX_OBJ_NEW_SMALL_INT(1), flt(2.0f)}), true},
        {"tuples with signed zeros", tuple({flt(0.0f)}), tuple({flt(-0.0f)}), false},
        {"tuples of other lengths", tuple({KX_OBJ_NONE}), tuple({KX_OBJ_NONE, KX_OBJ_NONE}), false},
        {"nested tuples", tuple({tuple({flt(0.0f)})}), tuple({tuple({flt(0.0f)})}), true},
    };
    for (const auto &c : cases) {
        size_t a = kx_emit_common_use_const_obj(&common, c.a);
        size_t b = kx_emit_common_use_const_obj(&common, c.b);
        EXPECT_EQ(a == b, c.same) << c.what;
        // Entering the second object must not disturb the first one's index, which instructions
        // already emitted would refer to.
        EXPECT_EQ(kx_emit_common_use_const_obj(&common, c.a), a) << c.what << " is found again";
    }
}

TEST_F(EmitBcTest, children_are_numbered_in_order_of_their_definitions) {
    test_scope outer("outer", SCOPE_MODULE);
    test_scope a("a");
    test_scope b("b");
    compile(outer, 0, [&](emit_t *e) {
        kx_emit_bc_make_function(e, &a.scope, 0, 0);
        kx_emit_bc_store_global(e, q("a"), KX_EMIT_IDOP_GLOBAL_NAME);
        // The two nulls stand for the positional and the keyword defaults. The form with defaults
        // takes both from the stack, even if only one kind is present.
        kx_emit_bc_load_null(e);
        kx_emit_bc_load_null(e);
        kx_emit_bc_make_function(e, &b.scope, 0, 1);
        kx_emit_bc_store_global(e, q("b"), KX_EMIT_IDOP_GLOBAL_NAME);
        kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
        kx_emit_bc_return_value(e);
    });
    ASSERT_EQ(outer.rc()->n_children, 2u);
    EXPECT_EQ(outer.rc()->children[0], a.rc());
    EXPECT_EQ(outer.rc()->children[1], b.rc());
    EXPECT_EQ(a.rc()->kind, KX_CODE_RESERVED) << "filled by its own emit pass";
    const bytes code = outer.instructions();
    // The fixed positions follow from the sizes: a two-byte make, a two-byte store and two
    // one-byte nulls put the second make at offset 6. Its operand is the child index.
    EXPECT_EQ(code[0], KX_BC_MAKE_FUNCTION);
    EXPECT_EQ(code[1], 0);
    EXPECT_EQ(code[6], KX_BC_MAKE_FUNCTION_DEFARGS);
    EXPECT_EQ(code[7], 1);
}

// ---------------------------------------------------------------------------------------------
// Overflow.

TEST_F(EmitBcTest, what_the_format_cannot_hold_is_a_bytecode_overflow) {
    // The jump case needs 17000 bytes, beyond the 16383 that a signed long offset can reach. The
    // argument and target counts have 8 bits each, with the second count starting at bit 8, so 256
    // positional arguments would read as one keyword argument.
    const std::pair<const char *, body_t> cases[] = {
        {"jump beyond 15 bits",
         [](emit_t *e) {
             kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_TRUE);
             kx_emit_bc_pop_jump_if(e, false, 0);
             for (int i = 0; i < 8500; ++i) {
                 kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
                 kx_emit_bc_pop_top(e);
             }
             kx_emit_bc_label_assign(e, 0);
         }},
        {"stack deeper than a frame can be",
         [](emit_t *e) {
             for (int i = 0; i < 70000; ++i) {
                 kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
             }
             kx_emit_bc_build(e, 70000, KX_EMIT_BUILD_LIST);
         }},
        {"256 positional arguments",
         [](emit_t *e) {
             kx_emit_bc_load_global(e, q("f"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             for (int i = 0; i < 256; ++i) {
                 kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
             }
             kx_emit_bc_call_function(e, 256, 0, 0);
         }},
        {"256 targets before a star",
         [](emit_t *e) {
             kx_emit_bc_load_global(e, q("t"), KX_EMIT_IDOP_GLOBAL_GLOBAL);
             kx_emit_bc_unpack_ex(e, 256, 0);
         }},
    };
    for (const auto &[what, body] : cases) {
        test_scope s("s");
        // The error leaves compile() in the middle of a pass, and the next case uses the same
        // emitter. Starting a pass therefore has to put its running state back to the beginning.
        kx_obj_t exc = raised_by([&] { compile(s, 1, body); });
        EXPECT_EQ(describe(exc), "RuntimeError: bytecode overflow") << what;
        // A failed compile must not leave the raw code marked as bytecode, or a half-written
        // function could be run.
        EXPECT_EQ(s.rc()->kind, KX_CODE_RESERVED) << what;
    }
}

TEST_F(EmitBcTest, backward_jump_far_within_15_bits_resolves) {
    test_scope s("s");
    compile(s, 1, [](emit_t *e) {
        kx_emit_bc_label_assign(e, 0);
        for (int i = 0; i < 8000; ++i) {
            kx_emit_bc_load_const_tok(e, KX_TOKEN_KW_NONE);
            kx_emit_bc_pop_top(e);
        }
        kx_emit_bc_jump(e, 0);
    });
    bytes code = s.instructions();
    ASSERT_EQ(code.size(), 16003u);
    // The filler takes 16000 bytes and the jump opcode one more, so the operand starts at 16001.
    // It ends at 16003, and from there -16003 leads back to offset 0, within the long form's limit
    // of -16384.
    const uint8_t *ip = s.prelude().opcodes + 16001;
    EXPECT_EQ(kx_bc_decode_jump_offset(&ip, true), -16003);
}

} // namespace
