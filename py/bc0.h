// The opcode numbers of the bytecode.
//
// Opcodes are grouped by operand kind, 16 to a row, so that the operand decoder and the
// disassembler can classify an opcode by its high nibble:
//   0x10-0x1C  one qstr operand (an index into the module's qstr table)
//   0x20-0x37  one unsigned variable-length operand (MAKE_CLOSURE* add one raw byte; the
//              small-int load takes a signed one)
//   0x40-0x4B  a jump offset: 0x40-0x44 signed, 0x45-0x4B unsigned (UNWIND_JUMP adds one byte)
//   0x50-0x69  no operand
//   0x70-0xF9  operand folded into the opcode: small ints, fast locals, unary and binary ops
// Every other byte value is invalid.
#pragma once

#include <cstdint>

// Operand: q (qstr-table index).
constexpr uint8_t KX_BC_LOAD_CONST_STRING = 0x10;
constexpr uint8_t KX_BC_LOAD_NAME = 0x11;
constexpr uint8_t KX_BC_LOAD_GLOBAL = 0x12;
constexpr uint8_t KX_BC_LOAD_ATTR = 0x13;
constexpr uint8_t KX_BC_LOAD_METHOD = 0x14;
constexpr uint8_t KX_BC_LOAD_SUPER_METHOD = 0x15;
constexpr uint8_t KX_BC_STORE_NAME = 0x16;
constexpr uint8_t KX_BC_STORE_GLOBAL = 0x17;
constexpr uint8_t KX_BC_STORE_ATTR = 0x18;
constexpr uint8_t KX_BC_DELETE_NAME = 0x19;
constexpr uint8_t KX_BC_DELETE_GLOBAL = 0x1a;
constexpr uint8_t KX_BC_IMPORT_NAME = 0x1b;
constexpr uint8_t KX_BC_IMPORT_FROM = 0x1c;

// Operand: u (unsigned variable-length), s for the small-int load.
constexpr uint8_t KX_BC_MAKE_CLOSURE = 0x20;         // u child, b number of cells
constexpr uint8_t KX_BC_MAKE_CLOSURE_DEFARGS = 0x21; // u child, b number of cells
constexpr uint8_t KX_BC_LOAD_CONST_SMALL_INT = 0x22; // s
constexpr uint8_t KX_BC_LOAD_CONST_OBJ = 0x23;
constexpr uint8_t KX_BC_LOAD_FAST_N = 0x24;
constexpr uint8_t KX_BC_LOAD_DEREF = 0x25;
constexpr uint8_t KX_BC_STORE_FAST_N = 0x26;
constexpr uint8_t KX_BC_STORE_DEREF = 0x27;
constexpr uint8_t KX_BC_DELETE_FAST = 0x28;
constexpr uint8_t KX_BC_DELETE_DEREF = 0x29;
constexpr uint8_t KX_BC_BUILD_TUPLE = 0x2a;
constexpr uint8_t KX_BC_BUILD_LIST = 0x2b;
constexpr uint8_t KX_BC_BUILD_MAP = 0x2c;
constexpr uint8_t KX_BC_BUILD_SET = 0x2d;
constexpr uint8_t KX_BC_BUILD_SLICE = 0x2e;
constexpr uint8_t KX_BC_STORE_COMP = 0x2f;
constexpr uint8_t KX_BC_UNPACK_SEQUENCE = 0x30;
constexpr uint8_t KX_BC_UNPACK_EX = 0x31;
constexpr uint8_t KX_BC_MAKE_FUNCTION = 0x32;
constexpr uint8_t KX_BC_MAKE_FUNCTION_DEFARGS = 0x33;
constexpr uint8_t KX_BC_CALL_FUNCTION = 0x34;
constexpr uint8_t KX_BC_CALL_FUNCTION_VAR_KW = 0x35;
constexpr uint8_t KX_BC_CALL_METHOD = 0x36;
constexpr uint8_t KX_BC_CALL_METHOD_VAR_KW = 0x37;

// Operand: j (jump offset), signed.
constexpr uint8_t KX_BC_UNWIND_JUMP = 0x40; // j, b (blocks to leave; bit 7: drop a for iterator)
constexpr uint8_t KX_BC_JUMP = 0x42;
constexpr uint8_t KX_BC_POP_JUMP_IF_TRUE = 0x43;
constexpr uint8_t KX_BC_POP_JUMP_IF_FALSE = 0x44;
// Operand: j, unsigned (forward only).
constexpr uint8_t KX_BC_JUMP_IF_TRUE_OR_POP = 0x45;
constexpr uint8_t KX_BC_JUMP_IF_FALSE_OR_POP = 0x46;
constexpr uint8_t KX_BC_SETUP_WITH = 0x47;
constexpr uint8_t KX_BC_SETUP_EXCEPT = 0x48;
constexpr uint8_t KX_BC_SETUP_FINALLY = 0x49;
constexpr uint8_t KX_BC_POP_EXCEPT_JUMP = 0x4a;
constexpr uint8_t KX_BC_FOR_ITER = 0x4b;

// No operand.
constexpr uint8_t KX_BC_LOAD_CONST_FALSE = 0x50;
constexpr uint8_t KX_BC_LOAD_CONST_NONE = 0x51;
constexpr uint8_t KX_BC_LOAD_CONST_TRUE = 0x52;
constexpr uint8_t KX_BC_LOAD_NULL = 0x53;
constexpr uint8_t KX_BC_LOAD_BUILD_CLASS = 0x54;
constexpr uint8_t KX_BC_LOAD_SUBSCR = 0x55;
constexpr uint8_t KX_BC_STORE_SUBSCR = 0x56;
constexpr uint8_t KX_BC_DUP_TOP = 0x57;
constexpr uint8_t KX_BC_DUP_TOP_TWO = 0x58;
constexpr uint8_t KX_BC_POP_TOP = 0x59;
constexpr uint8_t KX_BC_ROT_TWO = 0x5a;
constexpr uint8_t KX_BC_ROT_THREE = 0x5b;
constexpr uint8_t KX_BC_WITH_CLEANUP = 0x5c;
constexpr uint8_t KX_BC_END_FINALLY = 0x5d;
constexpr uint8_t KX_BC_GET_ITER = 0x5e;
constexpr uint8_t KX_BC_GET_ITER_STACK = 0x5f;
constexpr uint8_t KX_BC_STORE_MAP = 0x62;
constexpr uint8_t KX_BC_RETURN_VALUE = 0x63;
constexpr uint8_t KX_BC_RAISE_LAST = 0x64;
constexpr uint8_t KX_BC_RAISE_OBJ = 0x65;
constexpr uint8_t KX_BC_RAISE_FROM = 0x66;
constexpr uint8_t KX_BC_YIELD_VALUE = 0x67;
constexpr uint8_t KX_BC_YIELD_FROM = 0x68;
constexpr uint8_t KX_BC_IMPORT_STAR = 0x69;

// Operand folded into the opcode.
constexpr uint8_t KX_BC_LOAD_CONST_SMALL_INT_MULTI = 0x70; // pushes opcode - 0x80: -16 ... 47
constexpr int KX_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS = 16;
constexpr int KX_BC_LOAD_CONST_SMALL_INT_MULTI_MIN = -16;
constexpr int KX_BC_LOAD_CONST_SMALL_INT_MULTI_MAX = 47;
constexpr uint8_t KX_BC_LOAD_FAST_MULTI = 0xb0;  // slot = opcode - 0xB0
constexpr uint8_t KX_BC_STORE_FAST_MULTI = 0xc0; // slot = opcode - 0xC0
constexpr unsigned KX_BC_FAST_MULTI_SLOTS = 16;
constexpr uint8_t KX_BC_UNARY_OP_MULTI = 0xd0; // POSITIVE, NEGATIVE, INVERT, NOT
constexpr unsigned KX_BC_UNARY_OP_MULTI_NUM = 4;
constexpr uint8_t KX_BC_BINARY_OP_MULTI = 0xd7; // LESS ... POWER
constexpr unsigned KX_BC_BINARY_OP_MULTI_NUM = 35;

// Bit 7 of UNWIND_JUMP's byte operand: the unwinding also drops a for loop's four-slot iterator.
constexpr uint8_t KX_BC_UNWIND_JUMP_POP_FOR_ITER = 0x80;
