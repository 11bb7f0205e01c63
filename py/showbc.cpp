// The disassembler (interface in py/showbc.h). Output, for example:
//
//   function 'f' in 'demo.py', 17 bytes
//     state 4, exception stack 0, flags 0x00
//     arguments 1 positional (0 with default), 0 keyword-only: n
//     cells: none
//     lines: 0:1 2:2
//        0 LOAD_FAST_MULTI 0
//        1 POP_JUMP_IF_FALSE 5
//        ...
//
// Jump operands are shown as the absolute offset of their target.
#include "py/showbc.h"

#include "py/bc.h"

namespace {

// Turns function data into text in one forward pass: the prelude is decoded and printed as a
// header, followed by argument names, cells and line table, and then the opcodes are walked to the
// end of the data. The operand helpers take the address of the instruction pointer and move it
// past what they read, so the position of the next instruction comes from the same decoding that
// printed this one. An operand read with the wrong length would therefore garble the lines after
// it. Module constants are optional and change only how indices are shown.
struct opcode_name_t {
    uint8_t opcode;
    const char *name;
};

// Searched by value, so the order of entries is free. The MULTI opcodes are absent because
// print_multi handles them before this table is consulted. An opcode left out of both prints as
// INVALID, and its operand bytes are then taken for instructions.
constexpr opcode_name_t opcode_names[] = {
    {KX_BC_LOAD_CONST_STRING, "LOAD_CONST_STRING"},
    {KX_BC_LOAD_NAME, "LOAD_NAME"},
    {KX_BC_LOAD_GLOBAL, "LOAD_GLOBAL"},
    {KX_BC_LOAD_ATTR, "LOAD_ATTR"},
    {KX_BC_LOAD_METHOD, "LOAD_METHOD"},
    {KX_BC_LOAD_SUPER_METHOD, "LOAD_SUPER_METHOD"},
    {KX_BC_STORE_NAME, "STORE_NAME"},
    {KX_BC_STORE_GLOBAL, "STORE_GLOBAL"},
    {KX_BC_STORE_ATTR, "STORE_ATTR"},
    {KX_BC_DELETE_NAME, "DELETE_NAME"},
    {KX_BC_DELETE_GLOBAL, "DELETE_GLOBAL"},
    {KX_BC_IMPORT_NAME, "IMPORT_NAME"},
    {KX_BC_IMPORT_FROM, "IMPORT_FROM"},
    {KX_BC_MAKE_CLOSURE, "MAKE_CLOSURE"},
    {KX_BC_MAKE_CLOSURE_DEFARGS, "MAKE_CLOSURE_DEFARGS"},
    {KX_BC_LOAD_CONST_SMALL_INT, "LOAD_CONST_SMALL_INT"},
    {KX_BC_LOAD_CONST_OBJ, "LOAD_CONST_OBJ"},
    {KX_BC_LOAD_FAST_N, "LOAD_FAST_N"},
    {KX_BC_LOAD_DEREF, "LOAD_DEREF"},
    {KX_BC_STORE_FAST_N, "STORE_FAST_N"},
    {KX_BC_STORE_DEREF, "STORE_DEREF"},
    {KX_BC_DELETE_FAST, "DELETE_FAST"},
    {KX_BC_DELETE_DEREF, "DELETE_DEREF"},
    {KX_BC_BUILD_TUPLE, "BUILD_TUPLE"},
    {KX_BC_BUILD_LIST, "BUILD_LIST"},
    {KX_BC_BUILD_MAP, "BUILD_MAP"},
    {KX_BC_BUILD_SET, "BUILD_SET"},
    {KX_BC_BUILD_SLICE, "BUILD_SLICE"},
    {KX_BC_STORE_COMP, "STORE_COMP"},
    {KX_BC_UNPACK_SEQUENCE, "UNPACK_SEQUENCE"},
    {KX_BC_UNPACK_EX, "UNPACK_EX"},
    {KX_BC_MAKE_FUNCTION, "MAKE_FUNCTION"},
    {KX_BC_MAKE_FUNCTION_DEFARGS, "MAKE_FUNCTION_DEFARGS"},
    {KX_BC_CALL_FUNCTION, "CALL_FUNCTION"},
    {KX_BC_CALL_FUNCTION_VAR_KW, "CALL_FUNCTION_VAR_KW"},
    {KX_BC_CALL_METHOD, "CALL_METHOD"},
    {KX_BC_CALL_METHOD_VAR_KW, "CALL_METHOD_VAR_KW"},
    {KX_BC_UNWIND_JUMP, "UNWIND_JUMP"},
    {KX_BC_JUMP, "JUMP"},
    {KX_BC_POP_JUMP_IF_TRUE, "POP_JUMP_IF_TRUE"},
    {KX_BC_POP_JUMP_IF_FALSE, "POP_JUMP_IF_FALSE"},
    {KX_BC_JUMP_IF_TRUE_OR_POP, "JUMP_IF_TRUE_OR_POP"},
    {KX_BC_JUMP_IF_FALSE_OR_POP, "JUMP_IF_FALSE_OR_POP"},
    {KX_BC_SETUP_WITH, "SETUP_WITH"},
    {KX_BC_SETUP_EXCEPT, "SETUP_EXCEPT"},
    {KX_BC_SETUP_FINALLY, "SETUP_FINALLY"},
    {KX_BC_POP_EXCEPT_JUMP, "POP_EXCEPT_JUMP"},
    {KX_BC_FOR_ITER, "FOR_ITER"},
    {KX_BC_LOAD_CONST_FALSE, "LOAD_CONST_FALSE"},
    {KX_BC_LOAD_CONST_NONE, "LOAD_CONST_NONE"},
    {KX_BC_LOAD_CONST_TRUE, "LOAD_CONST_TRUE"},
    {KX_BC_LOAD_NULL, "LOAD_NULL"},
    {KX_BC_LOAD_BUILD_CLASS, "LOAD_BUILD_CLASS"},
    {KX_BC_LOAD_SUBSCR, "LOAD_SUBSCR"},
    {KX_BC_STORE_SUBSCR, "STORE_SUBSCR"},
    {KX_BC_DUP_TOP, "DUP_TOP"},
    {KX_BC_DUP_TOP_TWO, "DUP_TOP_TWO"},
    {KX_BC_POP_TOP, "POP_TOP"},
    {KX_BC_ROT_TWO, "ROT_TWO"},
    {KX_BC_ROT_THREE, "ROT_THREE"},
    {KX_BC_WITH_CLEANUP, "WITH_CLEANUP"},
    {KX_BC_END_FINALLY, "END_FINALLY"},
    {KX_BC_GET_ITER, "GET_ITER"},
    {KX_BC_GET_ITER_STACK, "GET_ITER_STACK"},
    {KX_BC_STORE_MAP, "STORE_MAP"},
    {KX_BC_RETURN_VALUE, "RETURN_VALUE"},
    {KX_BC_RAISE_LAST, "RAISE_LAST"},
    {KX_BC_RAISE_OBJ, "RAISE_OBJ"},
    {KX_BC_RAISE_FROM, "RAISE_FROM"},
    {KX_BC_YIELD_VALUE, "YIELD_VALUE"},
    {KX_BC_YIELD_FROM, "YIELD_FROM"},
    {KX_BC_IMPORT_STAR, "IMPORT_STAR"},
};

// Indexed by the operation code: the names of the operations a MULTI opcode can carry.
constexpr const char *unary_op_names[KX_BC_UNARY_OP_MULTI_NUM] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};
// The position in the list is the operation code, so the order must follow the codes exactly. The
// declared size makes the compiler reject a list that is too long, but a short one would leave
// null names at the end.
constexpr const char *binary_op_names[KX_BC_BINARY_OP_MULTI_NUM] = {
    "LESS",
    "MORE",
    "EQUAL",
    "LESS_EQUAL",
    "MORE_EQUAL",
    "NOT_EQUAL",
    "IN",
    "IS",
    "EXCEPTION_MATCH",
    "INPLACE_OR",
    "INPLACE_XOR",
    "INPLACE_AND",
    "INPLACE_LSHIFT",
    "INPLACE_RSHIFT",
    "INPLACE_ADD",
    "INPLACE_SUBTRACT",
    "INPLACE_MULTIPLY",
    "INPLACE_MAT_MULTIPLY",
    "INPLACE_FLOOR_DIVIDE",
    "INPLACE_TRUE_DIVIDE",
    "INPLACE_MODULO",
    "INPLACE_POWER",
    "OR",
    "XOR",
    "AND",
    "LSHIFT",
    "RSHIFT",
    "ADD",
    "SUBTRACT",
    "MULTIPLY",
    "MAT_MULTIPLY",
    "FLOOR_DIVIDE",
    "TRUE_DIVIDE",
    "MODULO",
    "POWER",
};
// Indexed by the low two bits of the STORE_COMP operand, which can be 0 to 3; the fourth entry
// keeps the value 3 inside the array.
constexpr const char *comp_kind_names[] = {"list", "dict", "set", "?"};

// A linear search, with null for an opcode that has no entry; the caller uses that to print the
// INVALID line.
const char *opcode_name(uint8_t opcode) {
    for (const opcode_name_t &entry : opcode_names) {
        if (entry.opcode == opcode) {
            return entry.name;
        }
    }
    return nullptr;
}

// index is a position in the module's qstr table, not a qstr, so it has to go through the table
// before %q can print it.
void print_qstr_operand(const kx_print_t *print, kx_uint_t index, const kx_module_constants_t *constants) {
    if (constants == nullptr) {
        kx_printf(print, "#%u", unsigned(index));
    } else {
        kx_printf(print, "%q", qstr(constants->qstr_table[index]));
    }
}

// The operand of an opcode with one variable-length unsigned operand.
void print_uint_operand(const kx_print_t *print, uint8_t opcode, const uint8_t **ip,
                        const kx_module_constants_t *constants) {
    // Decoded once for all cases, which leaves *ip just behind the operand; the closure case
    // relies on that to find its extra byte.
    kx_uint_t u = kx_bc_decode_uint(ip);
    switch (opcode) {
    case KX_BC_LOAD_CONST_OBJ:
        if (constants == nullptr) {
            kx_printf(print, "#%u", unsigned(u));
        } else {
            kx_obj_print_helper(print, constants->obj_table[u], PRINT_REPR);
        }
        break;
    case KX_BC_MAKE_FUNCTION:
    case KX_BC_MAKE_FUNCTION_DEFARGS:
        kx_printf(print, "child %u", unsigned(u));
        break;
    case KX_BC_MAKE_CLOSURE:
    case KX_BC_MAKE_CLOSURE_DEFARGS:
        // The number of cells is a separate byte after the variable-length child index. It must be
        // consumed here, or the next instruction would start on it.
        kx_printf(print, "child %u cells=%u", unsigned(u), unsigned(*(*ip)++));
        break;
    case KX_BC_CALL_FUNCTION:
    case KX_BC_CALL_FUNCTION_VAR_KW:
    case KX_BC_CALL_METHOD:
    case KX_BC_CALL_METHOD_VAR_KW:
        // Two counts share one operand, positional in the low 8 bits and keyword above: 513
        // (0x201) prints n=1 nkw=2.
        kx_printf(print, "n=%u nkw=%u", unsigned(u & 0xff), unsigned(u >> 8));
        break;
    case KX_BC_UNPACK_EX:
        // Packed the same way: 257 (0x101) prints before=1 after=1.
        kx_printf(print, "before=%u after=%u", unsigned(u & 0xff), unsigned(u >> 8));
        break;
    case KX_BC_STORE_COMP:
        // The kind takes the low two bits and the position the rest: 9 gives position 2 and kind
        // 1, "dict".
        kx_printf(print, "position=%u %s", unsigned(u >> 2), comp_kind_names[u & 3]);
        break;
    default:
        kx_printf(print, "%u", unsigned(u));
        break;
    }
}

void print_jump_operand(const kx_print_t *print, uint8_t opcode, const uint8_t **ip, const uint8_t *opcodes) {
    // Whether the offset is signed depends on the opcode, and decoding also moves *ip to the end
    // of the offset.
    kx_int_t offset = kx_bc_decode_jump_offset(ip, kx_bc_is_signed_jump(opcode));
    // The offset counts from the end of its own encoding: if that ends at offset 12 and the jump
    // is -8, the target printed is 4. For UNWIND_JUMP this has to come before the extra byte is
    // read, since reading it would shift the target by one.
    kx_printf(print, "%d", int(*ip - opcodes + offset));
    if (opcode == KX_BC_UNWIND_JUMP) {
        // One byte carries both the number of blocks to unwind and a flag bit, so the flag is
        // masked out of the printed count.
        uint8_t b = *(*ip)++;
        kx_printf(print, " blocks=%u%s", unsigned(b & ~KX_BC_UNWIND_JUMP_POP_FOR_ITER),
                  (b & KX_BC_UNWIND_JUMP_POP_FOR_ITER) ? " iter" : "");
    }
}

// Instructions whose operand is folded into the opcode; false for any other opcode.
bool print_multi(const kx_print_t *print, uint8_t opcode) {
    // The first three families are each bounded by the base of the next one, so these tests depend
    // on the bases being in ascending order. For small integers the excess shifts the range to
    // include negatives: the first opcode prints minus the excess, and the one that lies the
    // excess further on prints 0.
    if (opcode >= KX_BC_LOAD_CONST_SMALL_INT_MULTI && opcode < KX_BC_LOAD_FAST_MULTI) {
        kx_printf(print, "LOAD_CONST_SMALL_INT_MULTI %d",
                  int(opcode) - KX_BC_LOAD_CONST_SMALL_INT_MULTI - KX_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS);
    } else if (opcode >= KX_BC_LOAD_FAST_MULTI && opcode < KX_BC_STORE_FAST_MULTI) {
        kx_printf(print, "LOAD_FAST_MULTI %u", unsigned(opcode - KX_BC_LOAD_FAST_MULTI));
    } else if (opcode >= KX_BC_STORE_FAST_MULTI && opcode < KX_BC_UNARY_OP_MULTI) {
        kx_printf(print, "STORE_FAST_MULTI %u", unsigned(opcode - KX_BC_STORE_FAST_MULTI));
    } else if (opcode >= KX_BC_UNARY_OP_MULTI && opcode < KX_BC_UNARY_OP_MULTI + KX_BC_UNARY_OP_MULTI_NUM) {
        kx_printf(print, "UNARY_OP_MULTI %s", unary_op_names[opcode - KX_BC_UNARY_OP_MULTI]);
    } else if (opcode >= KX_BC_BINARY_OP_MULTI &&
               opcode < KX_BC_BINARY_OP_MULTI + KX_BC_BINARY_OP_MULTI_NUM) {
        kx_printf(print, "BINARY_OP_MULTI %s", binary_op_names[opcode - KX_BC_BINARY_OP_MULTI]);
    } else {
        // Reached also by values between the end of one operation range and the start of the next,
        // so the name tables are not indexed beyond their sizes.
        return false;
    }
    return true;
}

// Entries hold increments, not absolute positions, so both totals run through the loop. Starting
// from 0:1, an entry of 2 bytes and 1 line prints 2:2. An empty table prints just 0:1.
void print_line_table(const kx_print_t *print, const uint8_t *ip, const uint8_t *top) {
    kx_uint_t offset = 0;
    kx_uint_t line = 1;
    kx_printf(print, "  lines: 0:1");
    while (ip < top) {
        kx_uint_t bytes;
        kx_uint_t lines;
        // The decoder moves ip past the entry, which is what brings the loop to its end.
        kx_bc_decode_line_entry(&ip, &bytes, &lines);
        offset += bytes;
        line += lines;
        kx_printf(print, " %u:%u", unsigned(offset), unsigned(line));
    }
    kx_printf(print, "\n");
}

} // namespace

const uint8_t *kx_bytecode_print_instruction(const kx_print_t *print, const uint8_t *ip,
                                             const uint8_t *opcodes, const kx_module_constants_t *constants) {
    uint8_t opcode = *ip;
    // The offset is taken before ip moves, so it names the opcode byte itself and can be matched
    // with the targets printed for jumps.
    kx_printf(print, "  %4u ", unsigned(ip - opcodes));
    ++ip;
    // A folded instruction is a single byte, so ip already stands on the next one.
    if (print_multi(print, opcode)) {
        kx_printf(print, "\n");
        return ip;
    }
    const char *name = opcode_name(opcode);
    if (name == nullptr) {
        // The operand length of an unknown opcode cannot be known, so just this byte is skipped.
        // The listing goes on, though the lines that follow may be out of step with the real
        // instructions.
        kx_printf(print, "INVALID 0x%02x\n", unsigned(opcode));
        return ip;
    }
    kx_printf(print, "%s", name);
    // The format decides how many operand bytes are read; opcodes of other formats take the
    // default branch and print the name alone.
    switch (kx_bc_opcode_format(opcode)) {
    case KX_BC_FORMAT_QSTR: {
        kx_uint_t index = kx_bc_decode_uint(&ip);
        kx_printf(print, " ");
        // A string constant is shown as a quoted literal, while the other qstr operands are names
        // and appear bare.
        if (opcode == KX_BC_LOAD_CONST_STRING && constants != nullptr) {
            kx_obj_print_helper(print, KX_OBJ_NEW_QSTR(constants->qstr_table[index]), PRINT_REPR);
        } else {
            print_qstr_operand(print, index, constants);
        }
        break;
    }
    case KX_BC_FORMAT_VAR_UINT:
        kx_printf(print, " ");
        // This operand is signed and has its own decoder, so it must be picked out before
        // print_uint_operand reads the bytes as unsigned.
        if (opcode == KX_BC_LOAD_CONST_SMALL_INT) {
            kx_printf(print, "%d", int(kx_bc_decode_int(&ip)));
        } else {
            print_uint_operand(print, opcode, &ip, constants);
        }
        break;
    case KX_BC_FORMAT_OFFSET:
        kx_printf(print, " ");
        print_jump_operand(print, opcode, &ip, opcodes);
        break;
    default:
        break;
    }
    kx_printf(print, "\n");
    return ip;
}

void kx_bytecode_print(const kx_print_t *print, const kx_raw_code_t *rc,
                       const kx_module_constants_t *constants) {
    kx_bytecode_prelude_t prelude;
    // The prelude supplies the header values and also the pointers that divide the data: argument
    // names, line table, cell list and opcodes.
    kx_bytecode_prelude_decode(rc->fun_data, &prelude);
    const kx_bc_prelude_sig_t &sig = prelude.sig;

    kx_printf(print, "function ");
    if (constants != nullptr) {
        // Entry 0 of the qstr table is printed as the source file name, whatever function is being
        // shown.
        kx_printf(print, "'%q' in '%q'", qstr(constants->qstr_table[prelude.name_index]),
                  qstr(constants->qstr_table[0]));
    } else {
        kx_printf(print, "#%u", unsigned(prelude.name_index));
    }
    // The length covers the whole function data including the prelude, so it is larger than the
    // last instruction offset suggests.
    kx_printf(print, ", %u bytes\n", unsigned(rc->fun_data_len));
    kx_printf(print, "  state %u, exception stack %u, flags 0x%02x\n", unsigned(sig.n_state),
              unsigned(sig.n_exc_stack), unsigned(sig.scope_flags));
    kx_printf(print,
              "  arguments %u positional (%u with default), %u keyword-only:", unsigned(sig.n_pos_args),
              unsigned(sig.n_def_pos_args), unsigned(sig.n_kwonly_args));
    // Name indices have variable length and lie back to back, positional arguments before
    // keyword-only ones, so they can only be read in sequence.
    const uint8_t *ip = prelude.arg_names;
    for (kx_uint_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; ++i) {
        kx_printf(print, " ");
        print_qstr_operand(print, kx_bc_decode_uint(&ip), constants);
    }
    kx_printf(print, "\n  cells:");
    if (prelude.n_cell == 0) {
        kx_printf(print, " none");
    }
    // The cell list fills the gap between the end of the line table and the first opcode, one byte
    // for each slot number. With no cells the two pointers meet and the loop does nothing.
    for (const uint8_t *cell = prelude.line_info_top; cell < prelude.opcodes; ++cell) {
        kx_printf(print, " %u", unsigned(*cell));
    }
    kx_printf(print, "\n");
    print_line_table(print, prelude.line_info, prelude.line_info_top);

    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    // Instructions differ in length, so the step is the pointer returned by the call. Offsets
    // count from prelude.opcodes, which makes the first instruction 0.
    for (ip = prelude.opcodes; ip < end;) {
        ip = kx_bytecode_print_instruction(print, ip, prelude.opcodes, constants);
    }
}
