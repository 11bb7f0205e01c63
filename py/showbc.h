// The disassembler: function data printed for people (tests, and the host tools).
//
// Without module constants (null `constants`) qstr and constant operands are shown as indices
// (#n); with them, as names, string literals and constant values.
#pragma once

#include <cstdint>

#include "py/emitglue.h"
#include "py/print.h"

// Prints the prelude, the cell list, the line table and every instruction of a raw code.
void kx_bytecode_print(const kx_print_t *print, const kx_raw_code_t *rc,
                       const kx_module_constants_t *constants);

// Prints one instruction ("  offset NAME operands", one line); offsets count from `opcodes`.
// Returns the next instruction.
const uint8_t *kx_bytecode_print_instruction(const kx_print_t *print, const uint8_t *ip,
                                             const uint8_t *opcodes, const kx_module_constants_t *constants);
