// Raw code and module contexts: the records that tie compiled functions together.
//
// Every compiled scope (function, lambda, class body, comprehension, module) gets a raw code
// record holding its function data (layout in py/bc.h) and the raw codes of the scopes defined
// directly inside it, which MAKE_FUNCTION and MAKE_CLOSURE name by index. All functions compiled
// from one source share one module context: the module's globals and its constant tables, into
// which qstr and constant operands of the bytecode are indices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

enum kx_raw_code_kind_t : uint8_t {
    KX_CODE_UNUSED = 0,
    KX_CODE_RESERVED = 1, // created, not yet filled
    KX_CODE_BYTECODE = 2,
    KX_CODE_NATIVE_PY = 3,
    KX_CODE_NATIVE_VIPER = 4,
    KX_CODE_NATIVE_ASM = 5,
};

// A raw code record, on the heap. A new one is zero-filled with kind RESERVED; only RESERVED and
// BYTECODE occur in this firmware.
struct kx_raw_code_t {
    uint8_t proto_fun_indicator[2]; // always zero: tells a raw code from bare function data
    uint8_t kind;                   // kx_raw_code_kind_t
    uint8_t is_generator : 1;
    uint8_t is_async : 1;
    const uint8_t *fun_data;
    kx_raw_code_t *const *children; // indexed by the child operand of MAKE_FUNCTION / MAKE_CLOSURE
    // Sizes, for whoever walks or saves the code (the disassembler, the cross compiler).
    size_t fun_data_len;
    size_t n_children;
};

// What a function object is made from: a raw code record (both indicator bytes zero).
typedef const void *kx_proto_fun_t;
inline bool kx_proto_fun_is_raw_code(kx_proto_fun_t proto_fun) {
    const auto *b = static_cast<const uint8_t *>(proto_fun);
    return b[0] == 0 && b[1] == 0;
}

// The module object record: object header and globals dictionary. A module context embeds one.
struct kx_obj_module_t {
    kx_obj_base_t base;
    kx_obj_dict_t *globals;
};

// The module's constant tables. Entry 0 of qstr_table is always the source file name. The
// counts are for whoever saves the tables (the cross compiler); the interpreter needs none.
struct kx_module_constants_t {
    uint16_t *qstr_table;
    kx_obj_t *obj_table;
    size_t n_qstr;
    size_t n_obj;
};

// Allocates both tables in one block (the qstr table rounded up to whole words, then the object
// table, all zero) and sets the counts; raises MemoryError, also for counts whose size overflows.
void kx_module_constants_alloc(kx_module_constants_t *constants, size_t n_qstr, size_t n_obj);

struct kx_module_context_t {
    kx_obj_module_t module;
    kx_module_constants_t constants;
};

// A module loaded from a precompiled file: its context and its top-level raw code.
struct kx_compiled_module_t {
    kx_module_context_t *context;
    const kx_raw_code_t *rc;
};

// A new zero-filled raw code of kind RESERVED (raises MemoryError).
kx_raw_code_t *kx_emit_glue_new_raw_code();

// Fills a raw code: kind BYTECODE, the function data of len bytes, the n_children child raw
// codes, and the generator and async bits from the scope flags.
void kx_emit_glue_assign_bytecode(kx_raw_code_t *rc, const uint8_t *code, size_t len,
                                  kx_raw_code_t *const *children, size_t n_children, uint16_t scope_flags);

// Function objects from raw code, defined with the function objects. def_args is null or a pair
// (positional-defaults tuple or null, keyword-defaults dict or null). For a closure, bits 0-7 of
// n_closed_over are the number of cells and bit 8 says that args starts with the two default
// slots.
kx_obj_t kx_make_function_from_proto_fun(kx_proto_fun_t proto_fun, const kx_module_context_t *context,
                                         const kx_obj_t *def_args);
kx_obj_t kx_make_closure_from_proto_fun(kx_proto_fun_t proto_fun, const kx_module_context_t *context,
                                        kx_uint_t n_closed_over, const kx_obj_t *args);
