// Precompiled modules: `.kxb` files, which carry a module's constant tables and its tree of raw
// codes so that import can run it without compiling source.
//
// File layout (numbers are unsigned variable-length integers, big-endian 7-bit groups):
//
//   header     'T', version 6, features (bits 0-1 sub-version, bits 2-5 and 7 the native
//              architecture, 0 for none; bit 6 clear), small-int bits of the compiler
//   n_qstr, n_obj
//   qstrs      n_qstr entries: v odd = static qstr v >> 1; v even = length v >> 1, the text, a 0
//   objects    n_obj constants: a type byte (KX_KXB_CONST_*) and its content
//   raw code   k (bits 0-1 kind, 0 = bytecode; bit 2 has children; k >> 3 data length), the
//              function data, then when it has children their count and the children
//
// A file ties itself to the static qstr numbering (which never changes) and to the small-int
// width of the compiler that wrote it: a wider one may have left values as small-int operands
// that this firmware's small ints can't hold.
//
// The loader reads through a byte reader and trusts nothing about the stream's structure: a
// truncated or corrupted file, a count that would need more memory than there is, or nesting
// deeper than the machine stack allows raises ValueError, MemoryError or the recursion
// RuntimeError, and the reader is closed either way. The function data is checked as far as
// making functions and tracebacks from it reads it (the prelude); the instructions themselves
// are trusted, like any program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/reader.h"

constexpr uint8_t KX_KXB_MAGIC = 'T';
constexpr uint8_t KX_KXB_OTHER_FAMILY_MAGIC = 'K';
constexpr uint8_t KX_KXB_VERSION = 6;
constexpr uint8_t KX_KXB_SUB_VERSION = 3;
constexpr uint8_t KX_KXB_FEATURE_SUB_VERSION_MASK = 0x03;
constexpr uint8_t KX_KXB_FEATURE_RESERVED = 0x40;
// Bits of a small int as the compiler sees them: sign and value.
constexpr uint8_t KX_KXB_SMALL_INT_BITS = 31;
static_assert(KX_SMALL_INT_MAX == (kx_int_t(1) << (KX_KXB_SMALL_INT_BITS - 1)) - 1);

// Constant object type bytes.
enum kx_kxb_const_t : uint8_t {
    KX_KXB_CONST_NONE = 1,
    KX_KXB_CONST_FALSE = 2,
    KX_KXB_CONST_TRUE = 3,
    KX_KXB_CONST_ELLIPSIS = 4,
    KX_KXB_CONST_STR = 5,
    KX_KXB_CONST_BYTES = 6,
    KX_KXB_CONST_INT = 7,
    KX_KXB_CONST_FLOAT = 8,
    KX_KXB_CONST_COMPLEX = 9,
    KX_KXB_CONST_TUPLE = 10,
};

// Loads a module from the reader: allocates and fills cm->context->constants (the caller has set
// the context's module) and sets cm->rc to the module's top-level raw code. The reader is
// closed on success and on error.
void kx_raw_code_load(kx_reader_t *reader, kx_compiled_module_t *cm);
// The same for a file, opened with the filesystem's reader (OSError when it can't be opened).
void kx_raw_code_load_file(qstr filename, kx_compiled_module_t *cm);

// Writes a compiled module as a `.kxb` file to print: the cross compiler's half. Raises
// ValueError for a constant that has no form in the file.
void kx_raw_code_save(const kx_compiled_module_t *cm, const kx_print_t *print);
