// The bytecode emitter: what the compiler calls to turn a scope into function data.
//
// The compiler walks each scope four times and calls the same kx_emit_bc_* operations in every
// pass; the emitter behaves per pass:
//   1 scope      nothing is written or counted; `yield` marks the scope as a generator.
//   2 stack size offsets are counted with every jump as its long form, labels record their
//                offsets, and the value-stack depth is tracked; its maximum goes into the scope.
//   3 code size  offsets are counted with the real jump forms, and at the end a buffer of exactly
//                the measured size is allocated.
//   4 emit       the same code is written into the buffer; if the code-info part came out a
//                different size (its size bytes hold the previous pass's measure), the pass
//                reports that it is not finished and the compiler runs it again.
//
// Jump forms are decided once, in the code-size pass: a backward jump by its exact distance, a
// forward jump by the distance to where the stack-size pass put its label, which can only be
// further away. The emit pass repeats exactly those decisions, so its label offsets equal the
// code-size pass's and every forward offset it writes is exact. (Deciding afresh in every pass
// would let one jump shrink while a later one grows, leaving stale offsets behind with
// unchanged sizes.)
//
// After JUMP, UNWIND_JUMP, POP_EXCEPT_JUMP, RETURN_VALUE and the RAISE instructions the code is
// unreachable: output is suppressed (written to scratch bytes, offsets do not advance) until the
// next label is assigned, while stack accounting continues.
//
// The scope and identifier records that the emitter reads (argument names, cells, sizes, flags)
// are in py/scope.h; the compiler fills them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/scope.h"

// ---------------------------------------------------------------------------------------------
// Passes and operation kinds.

enum pass_kind_t : uint8_t {
    KX_PASS_SCOPE = 1,
    KX_PASS_STACK_SIZE = 2,
    KX_PASS_CODE_SIZE = 3,
    KX_PASS_EMIT = 4,
};

enum : int {
    KX_EMIT_IDOP_LOCAL_FAST = 0,
    KX_EMIT_IDOP_LOCAL_DEREF = 1,
};
enum : int {
    KX_EMIT_IDOP_GLOBAL_NAME = 0,
    KX_EMIT_IDOP_GLOBAL_GLOBAL = 1,
};
enum : int {
    KX_EMIT_ATTR_LOAD = 0,
    KX_EMIT_ATTR_STORE = 1,
    KX_EMIT_ATTR_DELETE = 2,
};
enum : int {
    KX_EMIT_SUBSCR_LOAD = 0,
    KX_EMIT_SUBSCR_STORE = 1,
    KX_EMIT_SUBSCR_DELETE = 2,
};
enum : int {
    KX_EMIT_IMPORT_NAME = 0,
    KX_EMIT_IMPORT_FROM = 1,
    KX_EMIT_IMPORT_STAR = 2,
};
enum : int {
    KX_EMIT_BUILD_TUPLE = 0,
    KX_EMIT_BUILD_LIST = 1,
    KX_EMIT_BUILD_MAP = 2,
    KX_EMIT_BUILD_SET = 3,
    KX_EMIT_BUILD_SLICE = 4,
};
enum : int {
    KX_EMIT_SETUP_BLOCK_WITH = 0,
    KX_EMIT_SETUP_BLOCK_EXCEPT = 1,
    KX_EMIT_SETUP_BLOCK_FINALLY = 2,
};
enum : int {
    KX_EMIT_YIELD_VALUE = 0,
    KX_EMIT_YIELD_FROM = 1,
};

// A break label with this bit leaves a for loop: its four-slot iterator is dropped on the way.
constexpr kx_uint_t KX_EMIT_BREAK_FROM_FOR = 0x8000;

// ---------------------------------------------------------------------------------------------
// State shared by all scopes of one compilation (py/emitcommon.cpp).

// The module's constant objects in order of first use.
struct kx_emit_const_list_t {
    kx_obj_t *items;
    size_t len;
    size_t alloc;
};

struct kx_emit_common_t {
    uint8_t pass;
    uint16_t ct_cur_child;    // children met so far in the current pass of the scope
    kx_raw_code_t **children; // the scope's child array, allocated in the code-size pass
    kx_map_t qstr_map;        // qstr handle -> small-int index, in order of first use
    kx_emit_const_list_t const_obj_list;
};

// Starts a compilation: no constants, and the source file as qstr index 0.
void kx_emit_common_init(kx_emit_common_t *common, qstr source_file);
// The index of qst in the module's qstr table, given the next index when new.
size_t kx_emit_common_use_qstr(kx_emit_common_t *common, qstr qst);
// The index of a constant strictly equal to obj (same type, same value, tuples item by item,
// float zeros of the two signs kept apart), appending obj when there is none.
size_t kx_emit_common_use_const_obj(kx_emit_common_t *common, kx_obj_t obj);
inline size_t kx_emit_common_num_qstrs(const kx_emit_common_t *common) {
    return common->qstr_map.used;
}
inline size_t kx_emit_common_num_consts(const kx_emit_common_t *common) {
    return common->const_obj_list.len;
}
// The module's tables, in one new block: the 16-bit qstr table (rounded up to whole words)
// followed by the object table.
void kx_emit_common_make_constants(const kx_emit_common_t *common, kx_module_constants_t *constants);

// ---------------------------------------------------------------------------------------------
// The emitter.

struct emit_t {
    uint8_t dummy_data[5]; // receives suppressed output
    uint8_t pass;
    bool suppress; // the code here is unreachable
    int stack_size;
    kx_emit_common_t *emit_common;
    scope_t *scope;
    kx_uint_t last_source_line_offset;
    kx_uint_t last_source_line;
    size_t max_num_labels;
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    uint8_t *code_base;
    bool overflow;
    size_t n_info;
    size_t n_cell;
    // Label offsets of the stack-size pass: they decide the forward jump forms.
    size_t *label_offsets_sizing;
    size_t code_info_name_offset; // where the name starts: n_info is measured from here
    size_t code_alloc;            // bytes of code_base
    size_t children_alloc;        // entries of emit_common->children
};

emit_t *kx_emit_bc_new(kx_emit_common_t *emit_common);
// Sizes the label table for the scope with the most labels; call before the stack-size pass.
void kx_emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels);
void kx_emit_bc_free(emit_t *emit);

// Starts a pass over scope and, from the stack-size pass on, writes the prelude. It also resets
// the child counter and, in the code-size pass, allocates the scope's child array for the
// children the stack-size pass counted. An emit pass that must run again is started again
// with the same arguments; it writes into the same buffer.
void kx_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope);
// True when the pass is complete. An emit pass returns false when it must be run again; when it
// is complete it fills the scope's raw code, or raises RuntimeError "bytecode overflow" if a
// jump or an operand did not fit.
bool kx_emit_bc_end_pass(emit_t *emit);

void kx_emit_bc_adjust_stack_size(emit_t *emit, int delta);
void kx_emit_bc_set_source_line(emit_t *emit, kx_uint_t line);
void kx_emit_bc_label_assign(emit_t *emit, kx_uint_t label);

// Constants. tok is KX_TOKEN_KW_FALSE, KX_TOKEN_KW_NONE, KX_TOKEN_KW_TRUE or KX_TOKEN_ELLIPSIS.
void kx_emit_bc_load_const_tok(emit_t *emit, kx_token_kind_t tok);
void kx_emit_bc_load_const_small_int(emit_t *emit, kx_int_t value);
void kx_emit_bc_load_const_str(emit_t *emit, qstr qst);
void kx_emit_bc_load_const_obj(emit_t *emit, kx_obj_t obj);
void kx_emit_bc_load_null(emit_t *emit);
void kx_emit_bc_load_build_class(emit_t *emit);

// Names. kind is KX_EMIT_IDOP_LOCAL_* for locals, KX_EMIT_IDOP_GLOBAL_* for globals.
void kx_emit_bc_load_local(emit_t *emit, qstr qst, kx_uint_t local_num, int kind);
void kx_emit_bc_store_local(emit_t *emit, qstr qst, kx_uint_t local_num, int kind);
void kx_emit_bc_delete_local(emit_t *emit, qstr qst, kx_uint_t local_num, int kind);
void kx_emit_bc_load_global(emit_t *emit, qstr qst, int kind);
void kx_emit_bc_store_global(emit_t *emit, qstr qst, int kind);
void kx_emit_bc_delete_global(emit_t *emit, qstr qst, int kind);

void kx_emit_bc_attr(emit_t *emit, qstr qst, int kind);
void kx_emit_bc_subscr(emit_t *emit, int kind);
void kx_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super);
void kx_emit_bc_import(emit_t *emit, qstr qst, int kind);

// Stack shuffles.
void kx_emit_bc_dup_top(emit_t *emit);
void kx_emit_bc_dup_top_two(emit_t *emit);
void kx_emit_bc_pop_top(emit_t *emit);
void kx_emit_bc_rot_two(emit_t *emit);
void kx_emit_bc_rot_three(emit_t *emit);

// Control flow.
void kx_emit_bc_jump(emit_t *emit, kx_uint_t label);
void kx_emit_bc_pop_jump_if(emit_t *emit, bool cond, kx_uint_t label);
void kx_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, kx_uint_t label);
// A break or continue that leaves except_depth handler blocks; label may carry
// KX_EMIT_BREAK_FROM_FOR. With no blocks to leave it is a plain JUMP (after four POP_TOPs when
// leaving a for loop).
void kx_emit_bc_unwind_jump(emit_t *emit, kx_uint_t label, kx_uint_t except_depth);
void kx_emit_bc_setup_block(emit_t *emit, kx_uint_t label, int kind);
// LOAD_CONST_NONE, the label, WITH_CLEANUP.
void kx_emit_bc_with_cleanup(emit_t *emit, kx_uint_t label);
void kx_emit_bc_end_finally(emit_t *emit);
void kx_emit_bc_pop_except_jump(emit_t *emit, kx_uint_t label);
void kx_emit_bc_get_iter(emit_t *emit, bool use_stack);
void kx_emit_bc_for_iter(emit_t *emit, kx_uint_t label);
void kx_emit_bc_for_iter_end(emit_t *emit);
void kx_emit_bc_start_except_handler(emit_t *emit);
void kx_emit_bc_end_except_handler(emit_t *emit);

// Operators. NOT_IN and IS_NOT are written as IN or IS followed by UNARY_OP NOT.
void kx_emit_bc_unary_op(emit_t *emit, kx_unary_op_t op);
void kx_emit_bc_binary_op(emit_t *emit, kx_binary_op_t op);

// Collections. For a map, n is the size hint.
void kx_emit_bc_build(emit_t *emit, kx_uint_t n, int kind);
void kx_emit_bc_store_map(emit_t *emit);
// Adds the element(s) on top to the comprehension's collection; collection_stack_index is its
// position below the top for a list or set (a dict's is one more: key and value are on top).
void kx_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, kx_uint_t collection_stack_index);
void kx_emit_bc_unpack_sequence(emit_t *emit, kx_uint_t n);
void kx_emit_bc_unpack_ex(emit_t *emit, kx_uint_t n_left, kx_uint_t n_right);

// Functions and calls. The child operand is the next child index of the scope being emitted.
void kx_emit_bc_make_function(emit_t *emit, scope_t *scope, kx_uint_t n_pos_defaults,
                              kx_uint_t n_kw_defaults);
void kx_emit_bc_make_closure(emit_t *emit, scope_t *scope, kx_uint_t n_closed_over, kx_uint_t n_pos_defaults,
                             kx_uint_t n_kw_defaults);
void kx_emit_bc_call_function(emit_t *emit, kx_uint_t n_positional, kx_uint_t n_keyword,
                              kx_uint_t star_flags);
void kx_emit_bc_call_method(emit_t *emit, kx_uint_t n_positional, kx_uint_t n_keyword, kx_uint_t star_flags);
void kx_emit_bc_return_value(emit_t *emit);
// n = 0 re-raises, 1 raises TOS, 2 raises with a cause.
void kx_emit_bc_raise_varargs(emit_t *emit, kx_uint_t n_args);
void kx_emit_bc_yield(emit_t *emit, int kind);
