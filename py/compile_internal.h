// The compiler's shared state and the helpers its three parts call on one another.
//
// py/compile.cpp      the driver, scope bodies, names, definitions and the rule dispatch
// py/compile_stmt.cpp statements: assignment targets, flow control, imports, try, with, async
// py/compile_expr.cpp expressions: conditions, operators, displays, calls, comprehensions
//
// Every compile function runs in all four passes with the same decisions, so the code it makes
// in the last pass has the shape the earlier passes measured. In the scope pass the emitter
// writes nothing; the identifier helpers record names instead of emitting their operations.
// The first error is kept in the state and every compile function returns at once after it.
//
// Stack accounting: the emitter tracks the value-stack depth instruction by instruction, in
// code order. Where control joins with another depth (handler entries, short-circuit exits),
// the compile functions adjust the count so that it never falls below what the running code
// can hold; the maximum sizes the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emit.h"
#include "py/obj.h"
#include "py/parse.h"
#include "py/scope.h"
#include "supervisor/shared/messages.h"

// The compiler state, on the stack of kx_compile_to_raw_code.
struct compiler_t {
    uint8_t is_repl;
    uint8_t pass; // pass_kind_t
    uint8_t have_star;
    kx_obj_t compile_error; // the first error (SyntaxError or RuntimeError), null while none
    kx_uint_t compile_error_line;
    kx_uint_t next_label; // labels restart at 0 for every scope and pass
    uint16_t num_dict_params;
    uint16_t num_default_params;
    uint16_t break_label; // all ones outside loops; KX_EMIT_BREAK_FROM_FOR marks a for loop
    uint16_t continue_label;
    uint16_t cur_except_level;
    uint16_t break_continue_except_level;
    scope_t *scope_head;
    scope_t *scope_cur;
    emit_t *emit;
    kx_emit_common_t emit_common;
    // Line of the innermost struct node entered: where an error found at a leaf is reported.
    kx_uint_t source_line;
};

namespace compiler {

constexpr uint16_t NO_LABEL = 0xffff;
// Labels are 15-bit numbers: bit 15 of a break label marks a for loop.
constexpr kx_uint_t MAX_LABELS = 0x7fff;

// Operators by number: token kinds, rule ids and binary operations run parallel, so each is a
// fixed offset from the other.
constexpr int TOKEN_TO_BINARY_OP = int(KX_TOKEN_OP_PIPE) - int(KX_BINARY_OP_OR);                 // | ... **
constexpr int TOKEN_TO_INPLACE_OP = int(KX_TOKEN_DEL_PIPE_EQUAL) - int(KX_BINARY_OP_INPLACE_OR); // |= ... **=
constexpr int TOKEN_TO_COMPARE_OP = int(KX_TOKEN_OP_LESS) - int(KX_BINARY_OP_LESS);              // < ... !=
constexpr int RULE_TO_BINARY_OP = int(KX_RULE_expr) - int(KX_BINARY_OP_OR); // expr ... and_expr
static_assert(TOKEN_TO_BINARY_OP == 36 &&
              int(KX_TOKEN_OP_DBL_STAR) - TOKEN_TO_BINARY_OP == KX_BINARY_OP_POWER);
static_assert(TOKEN_TO_INPLACE_OP == 62 &&
              int(KX_TOKEN_DEL_DBL_STAR_EQUAL) - TOKEN_TO_INPLACE_OP == KX_BINARY_OP_INPLACE_POWER);
static_assert(TOKEN_TO_COMPARE_OP == 52 &&
              int(KX_TOKEN_OP_NOT_EQUAL) - TOKEN_TO_COMPARE_OP == KX_BINARY_OP_NOT_EQUAL);
static_assert(RULE_TO_BINARY_OP == 13 && int(KX_RULE_and_expr) - RULE_TO_BINARY_OP == KX_BINARY_OP_AND);

enum assign_kind_t : uint8_t {
    ASSIGN_STORE = 0,
    ASSIGN_AUG_LOAD = 1,  // load the target's value, keeping what is needed to store it again
    ASSIGN_AUG_STORE = 2, // store into what ASSIGN_AUG_LOAD kept
};

// ---- parse-node helpers -----------------------------------------------------------------

// The rule of a struct node, or 0xff for a leaf or null.
inline uint8_t struct_kind(kx_parse_node_t pn) {
    return KX_PARSE_NODE_IS_STRUCT(pn) ? KX_PARSE_NODE_STRUCT_KIND(KX_PARSE_NODE_STRUCT(pn)) : 0xff;
}
// The qstr of an identifier or string leaf.
inline qstr leaf_qstr(kx_parse_node_t pn) {
    return static_cast<qstr>(KX_PARSE_NODE_LEAF_ARG(pn));
}
// A testlist_comp (or similar) node holding one element and its comp_for.
inline bool is_comprehension(const kx_parse_node_struct_t *pns) {
    return KX_PARSE_NODE_STRUCT_NUM_NODES(pns) == 2 &&
           KX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], KX_RULE_comp_for);
}

// ---- compile.cpp ------------------------------------------------------------------------

inline bool compile_failed(const compiler_t *comp) {
    return comp->compile_error != KX_OBJ_NULL;
}
// Records a SyntaxError at pn (its line when it is a struct node) unless an error is recorded.
void compile_syntax_error(compiler_t *comp, kx_parse_node_t pn, kx_rom_error_text_t msg);
kx_uint_t comp_next_label(compiler_t *comp);
// A handler block: SETUP_WITH / SETUP_EXCEPT / SETUP_FINALLY (kind KX_EMIT_SETUP_BLOCK_*) opens
// it and counts it (the scope records the deepest nesting); END_FINALLY closes it.
void compile_open_except_block(compiler_t *comp, kx_uint_t label, int kind);
void compile_close_except_block(compiler_t *comp);

void compile_node(compiler_t *comp, kx_parse_node_t pn);
// Each child of a list node (or pn itself when it is not one) in turn.
void compile_generic_all_nodes(compiler_t *comp, kx_parse_node_struct_t *pns);

void compile_load_id(compiler_t *comp, qstr qst);
void compile_store_id(compiler_t *comp, qstr qst);
void compile_delete_id(compiler_t *comp, qstr qst);
// `global NAME` / `nonlocal NAME` in the scope pass; pn locates an error.
void compile_declare_global(compiler_t *comp, kx_parse_node_t pn, id_info_t *id);
void compile_declare_nonlocal(compiler_t *comp, kx_parse_node_t pn, id_info_t *id);

// Makes the function (or closure) of `this_scope` from the defaults already on the stack.
void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, kx_uint_t n_pos_defaults,
                              kx_uint_t n_kw_defaults);
// A scope created in the scope pass and remembered in the node's scratch child.
scope_t *scope_of_node(compiler_t *comp, kx_parse_node_t *slot, scope_kind_t kind, kx_parse_node_t pn,
                       qstr name, uint16_t emit_options);

// ---- compile_stmt.cpp -------------------------------------------------------------------

void c_assign(compiler_t *comp, kx_parse_node_t pn, assign_kind_t kind);

// ---- compile_expr.cpp -------------------------------------------------------------------

// Jumps to label when pn's truth is jump_if, short-circuiting `and`, `or` and `not` and
// folding constant tests.
void c_if_cond(compiler_t *comp, kx_parse_node_t pn, bool jump_if, kx_uint_t label);
// The arguments of a call (pn_arglist: an arglist, one argument or null) and the call itself;
// n_positional_extra counts values already pushed as leading positional arguments.
void compile_trailer_paren_helper(compiler_t *comp, kx_parse_node_t pn_arglist, bool is_method_call,
                                  kx_uint_t n_positional_extra);
// The atom followed by n_trailers of its trailers (attributes, subscripts and calls, with
// method calls and argument-less super() made direct).
void compile_atom_expr_trailers(compiler_t *comp, kx_parse_node_t pn_atom, kx_parse_node_t *trailers,
                                size_t n_trailers);
// The loop of a comprehension scope, at nesting depth for_depth; the iterator is on the stack.
void compile_scope_comp_iter(compiler_t *comp, kx_parse_node_struct_t *pns_comp_for,
                             kx_parse_node_t pn_inner_expr, kx_uint_t for_depth);

// ---- the compile functions of the rules, by file ------------------------------------------

// compile.cpp
void compile_decorated(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_funcdef(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_lambdef(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_classdef(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_const_object(compiler_t *comp, kx_parse_node_struct_t *pns);
// Leaves the function object on the stack; returns the function's name.
qstr compile_funcdef_helper(compiler_t *comp, kx_parse_node_struct_t *pns, uint16_t emit_options);

// compile_stmt.cpp
void compile_expr_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_del_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_pass_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_break_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_continue_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_return_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_yield_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_raise_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_import_name(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_import_from(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_global_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_nonlocal_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_assert_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_async_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_if_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_while_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_for_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_try_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_with_stmt(compiler_t *comp, kx_parse_node_struct_t *pns);

// compile_expr.cpp
void compile_testlist(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_namedexpr_test(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_test_if_expr(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_or_and_test(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_not_test_2(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_comparison(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_star_expr(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_binary_op(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_term(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_factor_2(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_power(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_atom_expr_await(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_atom_expr_normal(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_atom_paren(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_atom_bracket(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_atom_brace(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_trailer_paren(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_trailer_bracket(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_trailer_period(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_subscript_2(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_subscript_3(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_dictorsetmaker_item(compiler_t *comp, kx_parse_node_struct_t *pns);
void compile_yield_expr(compiler_t *comp, kx_parse_node_struct_t *pns);

} // namespace compiler
