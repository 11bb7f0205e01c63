// The compiler's driver and everything that deals with scopes: the passes, the body of each
// kind of scope, identifier resolution and the operations it chooses, function, lambda and
// class definitions with their defaults and closures, decorators, and the dispatch from rule
// ids to compile functions (statements in py/compile_stmt.cpp, expressions in
// py/compile_expr.cpp; shared state in py/compile_internal.h).
//
// The driver runs the scope pass over every scope in discovery order (a definition met in the
// pass appends its scope to the list, so parents come first), closes over free names after
// each one, numbers every scope's slots, and then takes each scope through the stack-size, the
// code-size and the emit passes, repeating the emit pass until the emitter reports stable
// sizes. Errors are collected, not raised, until everything is freed.
#include <cstring>

#include "py/compile.h"
#include "py/compile_internal.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/stackctrl.h"

namespace compiler {

namespace {

// The emitter choice a scope records; bytecode is the only emitter of this firmware.
constexpr uint16_t EMIT_OPT_NONE = 0;
constexpr uint16_t EMIT_OPT_BYTECODE = 1;

enum id_op_t : uint8_t { ID_OP_LOAD, ID_OP_STORE, ID_OP_DELETE };

// The operation on a name follows its kind: fast slots for locals, cells for closed-over
// names, the global dictionary for explicit globals, and the local-then-global lookup of the
// NAME operations for the rest. Outside function-like scopes no plain local has a slot (the
// only one is a class's `__class__` that no method closes over), so such a name goes through
// the namespace as well.
void emit_id_op(compiler_t *comp, const id_info_t *id, qstr qst, id_op_t op) {
    emit_t *emit = comp->emit;
    id_info_kind_t kind =
        id == nullptr ? ID_INFO_KIND_GLOBAL_IMPLICIT : static_cast<id_info_kind_t>(id->kind);
    if (kind == ID_INFO_KIND_LOCAL && !scope_is_function_like(comp->scope_cur)) {
        kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
    }
    switch (kind) {
    case ID_INFO_KIND_LOCAL:
    case ID_INFO_KIND_CELL:
    case ID_INFO_KIND_FREE: {
        int local_kind = kind == ID_INFO_KIND_LOCAL ? KX_EMIT_IDOP_LOCAL_FAST : KX_EMIT_IDOP_LOCAL_DEREF;
        if (op == ID_OP_LOAD) {
            kx_emit_bc_load_local(emit, qst, id->local_num, local_kind);
        } else if (op == ID_OP_STORE) {
            kx_emit_bc_store_local(emit, qst, id->local_num, local_kind);
        } else {
            kx_emit_bc_delete_local(emit, qst, id->local_num, local_kind);
        }
        break;
    }
    default: {
        int global_kind =
            kind == ID_INFO_KIND_GLOBAL_EXPLICIT ? KX_EMIT_IDOP_GLOBAL_GLOBAL : KX_EMIT_IDOP_GLOBAL_NAME;
        if (op == ID_OP_LOAD) {
            kx_emit_bc_load_global(emit, qst, global_kind);
        } else if (op == ID_OP_STORE) {
            kx_emit_bc_store_global(emit, qst, global_kind);
        } else {
            kx_emit_bc_delete_global(emit, qst, global_kind);
        }
        break;
    }
    }
}

// A store or delete in the scope pass: a name only read so far becomes bound here.
void declare_assigned(compiler_t *comp, qstr qst) {
    scope_t *scope = comp->scope_cur;
    bool added;
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = scope_is_function_like(scope) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
}

void assign_id(compiler_t *comp, qstr qst, id_op_t op) {
    if (comp->pass == KX_PASS_SCOPE) {
        declare_assigned(comp, qst);
    } else {
        emit_id_op(comp, scope_find(comp->scope_cur, qst), qst, op);
    }
}

// ---- parameters -------------------------------------------------------------------------

// The rule ids of one kind of parameter list: `def` (typed) or `lambda`.
struct param_rules_t {
    uint8_t list;
    uint8_t name;
    uint8_t star;
    uint8_t dbl_star;
};
constexpr param_rules_t TYPED_PARAMS = {KX_RULE_typedargslist, KX_RULE_typedargslist_name,
                                        KX_RULE_typedargslist_star, KX_RULE_typedargslist_dbl_star};
constexpr param_rules_t LAMBDA_PARAMS = {KX_RULE_varargslist, KX_RULE_varargslist_name,
                                         KX_RULE_varargslist_star, KX_RULE_varargslist_dbl_star};

template <typename F> void for_each_param(kx_parse_node_t *pn_params, const param_rules_t &rules, F f) {
    kx_parse_node_t *params;
    size_t n = kx_parse_node_extract_list(pn_params, rules.list, &params);
    for (size_t i = 0; i < n; ++i) {
        f(params[i]);
    }
}

// One parameter of the scope being compiled, in its scope pass: counts it, sets the scope's
// `*` / `**` flags and declares the name as a local parameter.
void declare_param(compiler_t *comp, kx_parse_node_t pn, const param_rules_t &rules) {
    if (compile_failed(comp)) {
        return;
    }
    scope_t *scope = comp->scope_cur;
    if (scope->scope_flags & KX_SCOPE_HAS_VARKEYWORDS) {
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("invalid syntax")); // nothing may follow **name
        return;
    }
    qstr name = KX_QSTRnull;
    uint8_t flags = ID_FLAG_IS_PARAM;
    bool named_slot = false; // a positional or keyword-only parameter
    const uint8_t kind = struct_kind(pn);
    if (KX_PARSE_NODE_IS_ID(pn)) {
        name = leaf_qstr(pn);
        named_slot = true;
    } else if (kind == rules.name) {
        name = leaf_qstr(KX_PARSE_NODE_STRUCT(pn)->nodes[0]);
        named_slot = true;
    } else if (kind == rules.star) {
        if (comp->have_star) {
            compile_syntax_error(comp, pn, KX_ERROR_TEXT("invalid syntax"));
            return;
        }
        comp->have_star = true;
        kx_parse_node_t pn_star = KX_PARSE_NODE_STRUCT(pn)->nodes[0];
        if (!KX_PARSE_NODE_IS_NULL(pn_star)) { // *name; a bare * only starts the keyword-only part
            if (KX_PARSE_NODE_IS_STRUCT_KIND(pn_star, KX_RULE_tfpdef)) {
                pn_star = KX_PARSE_NODE_STRUCT(pn_star)->nodes[0];
            }
            name = leaf_qstr(pn_star);
            flags |= ID_FLAG_IS_STAR_PARAM;
            scope->scope_flags |= KX_SCOPE_HAS_VARARGS;
        }
    } else if (kind == rules.dbl_star) {
        name = leaf_qstr(KX_PARSE_NODE_STRUCT(pn)->nodes[0]);
        flags |= ID_FLAG_IS_DBL_STAR_PARAM;
        scope->scope_flags |= KX_SCOPE_HAS_VARKEYWORDS;
    }
    if (named_slot) {
        if (comp->have_star) {
            scope->num_kwonly_args++;
        } else {
            scope->num_pos_args++;
        }
    }
    if (name == KX_QSTRnull) {
        return;
    }
    bool added;
    id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_LOCAL, &added);
    if (!added) {
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("argument name reused"));
        return;
    }
    id->flags = flags;
}

void declare_params(compiler_t *comp, kx_parse_node_t *pn_params, const param_rules_t &rules) {
    comp->have_star = false;
    for_each_param(pn_params, rules, [comp, &rules](kx_parse_node_t pn) { declare_param(comp, pn, rules); });
}

// One parameter's default value, compiled in the enclosing scope. Positional defaults are
// pushed as they come; at the first keyword-only default the positional ones are packed into a
// tuple (null when none) and the keyword-only defaults go into a new map.
void compile_param_default(compiler_t *comp, kx_parse_node_t pn, const param_rules_t &rules) {
    if (compile_failed(comp)) {
        return;
    }
    kx_parse_node_t pn_name = pn;
    kx_parse_node_t pn_default = KX_PARSE_NODE_NULL;
    const uint8_t kind = struct_kind(pn);
    if (kind == rules.star) {
        comp->have_star = true;
        return;
    }
    if (kind == rules.dbl_star) {
        return;
    }
    if (kind == rules.name) {
        kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
        pn_name = pns->nodes[0];
        pn_default = pns->nodes[rules.name == KX_RULE_typedargslist_name ? 2 : 1];
    } else if (!KX_PARSE_NODE_IS_ID(pn)) {
        return;
    }
    emit_t *emit = comp->emit;
    if (KX_PARSE_NODE_IS_NULL(pn_default)) {
        if (!comp->have_star && comp->num_default_params != 0) {
            compile_syntax_error(comp, pn, KX_ERROR_TEXT("non-default argument follows default argument"));
        }
        return;
    }
    if (!comp->have_star) {
        comp->num_default_params++;
        compile_node(comp, pn_default);
        return;
    }
    if (++comp->num_dict_params == 1) {
        if (comp->num_default_params != 0) {
            kx_emit_bc_build(emit, comp->num_default_params, KX_EMIT_BUILD_TUPLE);
        } else {
            kx_emit_bc_load_null(emit);
        }
        kx_emit_bc_build(emit, 0, KX_EMIT_BUILD_MAP);
    }
    compile_node(comp, pn_default);
    kx_emit_bc_load_const_str(emit, leaf_qstr(pn_name));
    kx_emit_bc_store_map(emit);
}

// The defaults of a def or lambda, then its function or closure. The parameter counters are
// saved because a default can itself contain a lambda.
void compile_defaults_and_make_function(compiler_t *comp, scope_t *fscope, kx_parse_node_t *pn_params,
                                        const param_rules_t &rules) {
    const uint8_t old_have_star = comp->have_star;
    const uint16_t old_num_dict_params = comp->num_dict_params;
    const uint16_t old_num_default_params = comp->num_default_params;
    comp->have_star = false;
    comp->num_dict_params = 0;
    comp->num_default_params = 0;
    for_each_param(pn_params, rules,
                   [comp, &rules](kx_parse_node_t pn) { compile_param_default(comp, pn, rules); });
    if (!compile_failed(comp)) {
        if (comp->num_default_params != 0 && comp->num_dict_params == 0) {
            kx_emit_bc_build(comp->emit, comp->num_default_params, KX_EMIT_BUILD_TUPLE);
            kx_emit_bc_load_null(comp->emit);
        }
        close_over_variables_etc(comp, fscope, comp->num_default_params, comp->num_dict_params);
    }
    comp->have_star = old_have_star;
    comp->num_dict_params = old_num_dict_params;
    comp->num_default_params = old_num_default_params;
}

// Leaves the class object's ingredients and the call of the class builder on the stack.
qstr compile_classdef_helper(compiler_t *comp, kx_parse_node_struct_t *pns, uint16_t emit_options) {
    emit_t *emit = comp->emit;
    const qstr name = leaf_qstr(pns->nodes[0]);
    kx_emit_bc_load_build_class(emit);
    scope_t *cscope = scope_of_node(comp, &pns->nodes[3], SCOPE_CLASS, reinterpret_cast<kx_parse_node_t>(pns),
                                    name, emit_options);
    close_over_variables_etc(comp, cscope, 0, 0);
    kx_emit_bc_load_const_str(emit, name);
    kx_parse_node_t pn_args = pns->nodes[1];
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn_args, KX_RULE_classdef_2)) {
        pn_args = KX_PARSE_NODE_STRUCT(pn_args)->nodes[0]; // empty parentheses: no bases
    }
    compile_trailer_paren_helper(comp, pn_args, false, 2);
    return name;
}

// A `@kestrix.` decorator: a compiler directive that selects the emitter.
void compile_built_in_decorator(compiler_t *comp, kx_parse_node_struct_t *pns_decorator,
                                kx_parse_node_t *name_nodes, size_t n_names, uint16_t *emit_options) {
    if (n_names == 2 && KX_PARSE_NODE_IS_ID(name_nodes[1]) &&
        KX_PARSE_NODE_LEAF_ARG(name_nodes[1]) == KX_QSTR_bytecode &&
        KX_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
        *emit_options = EMIT_OPT_BYTECODE;
        return;
    }
    compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns_decorator),
                         KX_ERROR_TEXT("invalid kestrix decorator"));
}

// ---- scope bodies -----------------------------------------------------------------------

void compile_function_body(compiler_t *comp, scope_t *scope) {
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(scope->pn);
    if (comp->pass == KX_PASS_SCOPE) {
        declare_params(comp, &pns->nodes[1], TYPED_PARAMS);
    }
    compile_node(comp, pns->nodes[3]);
    kx_emit_bc_load_const_tok(comp->emit, KX_TOKEN_KW_NONE);
}

void compile_lambda_body(compiler_t *comp, scope_t *scope) {
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(scope->pn);
    if (comp->pass == KX_PASS_SCOPE) {
        declare_params(comp, &pns->nodes[0], LAMBDA_PARAMS);
    }
    compile_node(comp, pns->nodes[1]);
    if (scope->scope_flags & KX_SCOPE_IS_GENERATOR) {
        // A lambda that yields is a generator: its expression's value is not the result.
        kx_emit_bc_pop_top(comp->emit);
        kx_emit_bc_load_const_tok(comp->emit, KX_TOKEN_KW_NONE);
    }
}

// The comprehension's function takes the (first) iterable as its one argument, named by the
// empty qstr, and builds its collection from it; a generator expression receives an iterator
// and yields.
void compile_comprehension_body(compiler_t *comp, scope_t *scope) {
    emit_t *emit = comp->emit;
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(scope->pn);
    if (comp->pass == KX_PASS_SCOPE) {
        bool added;
        id_info_t *id = scope_find_or_add_id(scope, KX_QSTRX_empty, ID_INFO_KIND_LOCAL, &added);
        id->flags = ID_FLAG_IS_PARAM;
        scope->num_pos_args = 1;
    }
    switch (scope->kind) {
    case SCOPE_LIST_COMP:
        kx_emit_bc_build(emit, 0, KX_EMIT_BUILD_LIST);
        break;
    case SCOPE_DICT_COMP:
        kx_emit_bc_build(emit, 0, KX_EMIT_BUILD_MAP);
        break;
    case SCOPE_SET_COMP:
        kx_emit_bc_build(emit, 0, KX_EMIT_BUILD_SET);
        break;
    default:
        break;
    }
    if (scope->kind == SCOPE_GEN_EXPR) {
        // The argument is already an iterator: it goes into the four-slot form as is.
        kx_emit_bc_load_null(emit);
        compile_load_id(comp, KX_QSTRX_empty);
        kx_emit_bc_load_null(emit);
        kx_emit_bc_load_null(emit);
    } else {
        compile_load_id(comp, KX_QSTRX_empty);
        kx_emit_bc_get_iter(emit, true);
    }
    compile_scope_comp_iter(comp, KX_PARSE_NODE_STRUCT(pns->nodes[1]), pns->nodes[0], 0);
    if (scope->kind == SCOPE_GEN_EXPR) {
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    }
}

// A class body runs with the class namespace as its locals. It records `__module__` and
// `__qualname__` and returns the `__class__` cell when a method closes over it (the class
// builder fills the cell with the new class), else None.
void compile_class_body(compiler_t *comp, scope_t *scope) {
    emit_t *emit = comp->emit;
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(scope->pn);
    if (comp->pass == KX_PASS_SCOPE) {
        bool added;
        scope_find_or_add_id(scope, KX_QSTR___class__, ID_INFO_KIND_LOCAL, &added);
    }
    compile_load_id(comp, KX_QSTR___name__);
    compile_store_id(comp, KX_QSTR___module__);
    kx_emit_bc_load_const_str(emit, leaf_qstr(pns->nodes[0]));
    compile_store_id(comp, KX_QSTR___qualname__);
    compile_node(comp, pns->nodes[2]);
    const id_info_t *id = scope_find(scope, KX_QSTR___class__);
    if (id == nullptr || id->kind != ID_INFO_KIND_CELL) {
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    } else {
        kx_emit_bc_load_local(emit, KX_QSTR___class__, id->local_num, KX_EMIT_IDOP_LOCAL_FAST);
    }
}

void compile_module_body(compiler_t *comp, scope_t *scope) {
    kx_parse_node_t pn = scope->pn;
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_eval_input)) {
        compile_node(comp, KX_PARSE_NODE_STRUCT(pn)->nodes[0]);
    } else {
        compile_node(comp, pn);
        kx_emit_bc_load_const_tok(comp->emit, KX_TOKEN_KW_NONE);
    }
}

// Ends a pass. The emit pass can fail with RuntimeError "bytecode overflow", which becomes the
// compile error; anything else (MemoryError) goes on up.
bool end_pass(compiler_t *comp) {
    if (comp->pass != KX_PASS_EMIT) {
        return kx_emit_bc_end_pass(comp->emit);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bool done = kx_emit_bc_end_pass(comp->emit);
        nlr_pop();
        return done;
    }
    kx_obj_t exc = reinterpret_cast<kx_obj_t>(nlr.ret_val);
    if (kx_obj_get_type(exc) != &kx_type_RuntimeError) {
        nlr_jump(nlr.ret_val);
    }
    comp->compile_error = exc;
    return true;
}

// One pass over one scope; true when the pass is complete (the emit pass may ask to be run
// again) or an error stopped it.
bool compile_scope(compiler_t *comp, scope_t *scope, pass_kind_t pass) {
    comp->pass = pass;
    comp->scope_cur = scope;
    comp->source_line = KX_PARSE_NODE_IS_STRUCT(scope->pn) ? KX_PARSE_NODE_STRUCT(scope->pn)->source_line : 0;
    comp->next_label = 0;
    comp->break_label = NO_LABEL;
    comp->continue_label = NO_LABEL;
    comp->cur_except_level = 0;
    comp->break_continue_except_level = 0;
    kx_emit_bc_start_pass(comp->emit, pass, scope);
    switch (scope->kind) {
    case SCOPE_MODULE:
        compile_module_body(comp, scope);
        break;
    case SCOPE_CLASS:
        compile_class_body(comp, scope);
        break;
    case SCOPE_LAMBDA:
        compile_lambda_body(comp, scope);
        break;
    case SCOPE_FUNCTION:
        compile_function_body(comp, scope);
        break;
    default:
        compile_comprehension_body(comp, scope);
        break;
    }
    if (compile_failed(comp)) {
        return true;
    }
    kx_emit_bc_return_value(comp->emit);
    if (comp->cur_except_level != 0) {
        __builtin_trap(); // every handler block opened in the scope was closed
    }
    return end_pass(comp);
}

// After a scope's first pass, each name it only reads may belong to an enclosing function.
void close_over_free_names(scope_t *scope) {
    if (scope->parent == nullptr) {
        return;
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            scope_check_to_close_over(scope, id);
        }
    }
}

void run_scope_pass(compiler_t *comp) {
    kx_uint_t max_num_labels = 0;
    for (scope_t *s = comp->scope_head; s != nullptr && !compile_failed(comp); s = s->next) {
        compile_scope(comp, s, KX_PASS_SCOPE);
        close_over_free_names(s);
        if (comp->next_label > max_num_labels) {
            max_num_labels = comp->next_label;
        }
    }
    if (compile_failed(comp)) {
        return;
    }
    for (scope_t *s = comp->scope_head; s != nullptr; s = s->next) {
        scope_compute_slots(s);
    }
    kx_emit_bc_set_max_num_labels(comp->emit, max_num_labels);
}

void run_code_passes(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr && !compile_failed(comp); s = s->next) {
        compile_scope(comp, s, KX_PASS_STACK_SIZE);
        if (!compile_failed(comp)) {
            compile_scope(comp, s, KX_PASS_CODE_SIZE);
        }
        while (!compile_failed(comp) && !compile_scope(comp, s, KX_PASS_EMIT)) {
        }
    }
}

// Qstr operands and names are 16-bit table entries: a module that uses a qstr beyond that (only
// possible after tens of thousands of interned names) cannot be encoded.
constexpr qstr MAX_TABLE_QSTR = UINT16_MAX;

// Something does not fit the bytecode's encodings (labels, qstr table entries).
void record_bytecode_overflow(compiler_t *comp) {
    if (!compile_failed(comp)) {
        comp->compile_error =
            kx_obj_new_exception_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("bytecode overflow"));
    }
}

void check_qstr_table(compiler_t *comp) {
    size_t cur = 0;
    while (const kx_map_elem_t *elem = kx_map_iter_next(&comp->emit_common.qstr_map, &cur)) {
        if (KX_OBJ_QSTR_VALUE(elem->key) > MAX_TABLE_QSTR) {
            record_bytecode_overflow(comp);
            return;
        }
    }
}

void free_compiler(compiler_t *comp) {
    for (scope_t *s = comp->scope_head; s != nullptr;) {
        scope_t *next = s->next;
        scope_free(s);
        s = next;
    }
    comp->scope_head = nullptr;
    if (comp->emit != nullptr) {
        kx_emit_bc_free(comp->emit);
        comp->emit = nullptr;
    }
    kx_map_deinit(&comp->emit_common.qstr_map);
    m_free(comp->emit_common.const_obj_list.items);
    comp->emit_common.const_obj_list.items = nullptr;
}

// Frees the compiler's records and the tree when a raise (MemoryError, the recursion limit)
// leaves the compilation.
struct compile_guard_t {
    nlr_jump_callback_node_t node; // first, so the callback's node is the guard
    compiler_t *comp;
    kx_parse_tree_t *tree;
};

void free_on_raise(void *node) {
    auto *guard = static_cast<compile_guard_t *>(node);
    free_compiler(guard->comp);
    kx_parse_tree_clear(guard->tree);
}

} // namespace

// ---- shared helpers ---------------------------------------------------------------------

void compile_syntax_error(compiler_t *comp, kx_parse_node_t pn, kx_rom_error_text_t msg) {
    if (compile_failed(comp)) {
        return;
    }
    comp->compile_error = kx_obj_new_exception_msg(&kx_type_SyntaxError, msg);
    kx_uint_t line = KX_PARSE_NODE_IS_STRUCT(pn) ? KX_PARSE_NODE_STRUCT(pn)->source_line : 0;
    comp->compile_error_line = line != 0 ? line : comp->source_line;
}

kx_uint_t comp_next_label(compiler_t *comp) {
    if (comp->next_label >= MAX_LABELS) {
        record_bytecode_overflow(comp);
        return 0;
    }
    return comp->next_label++;
}

void compile_open_except_block(compiler_t *comp, kx_uint_t label, int kind) {
    kx_emit_bc_setup_block(comp->emit, label, kind);
    comp->cur_except_level++;
    if (comp->cur_except_level > comp->scope_cur->exc_stack_size) {
        comp->scope_cur->exc_stack_size = comp->cur_except_level;
    }
}

void compile_close_except_block(compiler_t *comp) {
    kx_emit_bc_end_finally(comp->emit);
    comp->cur_except_level--;
}

void compile_generic_all_nodes(compiler_t *comp, kx_parse_node_struct_t *pns) {
    const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        compile_node(comp, pns->nodes[i]);
    }
}

void compile_load_id(compiler_t *comp, qstr qst) {
    if (comp->pass == KX_PASS_SCOPE) {
        bool added;
        scope_find_or_add_id(comp->scope_cur, qst, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    } else {
        emit_id_op(comp, scope_find(comp->scope_cur, qst), qst, ID_OP_LOAD);
    }
}

void compile_store_id(compiler_t *comp, qstr qst) {
    assign_id(comp, qst, ID_OP_STORE);
}

void compile_delete_id(compiler_t *comp, qstr qst) {
    assign_id(comp, qst, ID_OP_DELETE);
}

void compile_declare_global(compiler_t *comp, kx_parse_node_t pn, id_info_t *id) {
    if (id->kind != ID_INFO_KIND_UNDECIDED && id->kind != ID_INFO_KIND_GLOBAL_EXPLICIT) {
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("identifier redefined as global"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *module_id = scope_find_global(comp->scope_cur, id->qst);
    if (module_id != nullptr) {
        module_id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
    }
}

void compile_declare_nonlocal(compiler_t *comp, kx_parse_node_t pn, id_info_t *id) {
    if (comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    if (id->kind == ID_INFO_KIND_FREE) {
        return;
    }
    if (id->kind != ID_INFO_KIND_UNDECIDED) {
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("identifier redefined as nonlocal"));
        return;
    }
    id->kind = ID_INFO_KIND_GLOBAL_IMPLICIT;
    scope_check_to_close_over(comp->scope_cur, id);
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("no binding for nonlocal found"));
    }
}

void close_over_variables_etc(compiler_t *comp, scope_t *this_scope, kx_uint_t n_pos_defaults,
                              kx_uint_t n_kw_defaults) {
    this_scope->num_def_pos_args = static_cast<uint16_t>(n_pos_defaults);
    if (n_kw_defaults != 0) {
        this_scope->scope_flags |= KX_SCOPE_HAS_DEFKWARGS;
    }
    // The cells the new function closes over, in the order of this scope's identifiers (the
    // order the new scope numbered its free variables in).
    emit_t *emit = comp->emit;
    const scope_t *cur = comp->scope_cur;
    kx_uint_t n_closed = 0;
    if (cur->kind != SCOPE_MODULE) {
        for (size_t i = 0; i < cur->id_info_len; ++i) {
            const id_info_t *id = &cur->id_info[i];
            if (id->kind != ID_INFO_KIND_CELL && id->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            const id_info_t *inner = scope_find(this_scope, id->qst);
            if (inner != nullptr && inner->kind == ID_INFO_KIND_FREE) {
                kx_emit_bc_load_local(emit, id->qst, id->local_num, KX_EMIT_IDOP_LOCAL_FAST);
                ++n_closed;
            }
        }
    }
    if (n_closed != 0) {
        kx_emit_bc_make_closure(emit, this_scope, n_closed, n_pos_defaults, n_kw_defaults);
    } else {
        kx_emit_bc_make_function(emit, this_scope, n_pos_defaults, n_kw_defaults);
    }
}

scope_t *scope_of_node(compiler_t *comp, kx_parse_node_t *slot, scope_kind_t kind, kx_parse_node_t pn,
                       qstr name, uint16_t emit_options) {
    if (comp->pass != KX_PASS_SCOPE) {
        return reinterpret_cast<scope_t *>(*slot);
    }
    if (name > MAX_TABLE_QSTR) {
        record_bytecode_overflow(comp);
    }
    scope_t *scope = scope_new(kind, pn, name, emit_options);
    scope->parent = comp->scope_cur;
    scope_t *last = comp->scope_cur;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = scope;
    *slot = reinterpret_cast<kx_parse_node_t>(scope);
    return scope;
}

// ---- definitions ------------------------------------------------------------------------

qstr compile_funcdef_helper(compiler_t *comp, kx_parse_node_struct_t *pns, uint16_t emit_options) {
    const qstr name = leaf_qstr(pns->nodes[0]);
    scope_t *fscope = scope_of_node(comp, &pns->nodes[4], SCOPE_FUNCTION,
                                    reinterpret_cast<kx_parse_node_t>(pns), name, emit_options);
    compile_defaults_and_make_function(comp, fscope, &pns->nodes[1], TYPED_PARAMS);
    return name;
}

void compile_funcdef(compiler_t *comp, kx_parse_node_struct_t *pns) {
    qstr name = compile_funcdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

void compile_lambdef(compiler_t *comp, kx_parse_node_struct_t *pns) {
    scope_t *fscope =
        scope_of_node(comp, &pns->nodes[2], SCOPE_LAMBDA, reinterpret_cast<kx_parse_node_t>(pns),
                      KX_QSTRX_lambda, comp->scope_cur->emit_options);
    compile_defaults_and_make_function(comp, fscope, &pns->nodes[0], LAMBDA_PARAMS);
}

void compile_classdef(compiler_t *comp, kx_parse_node_struct_t *pns) {
    qstr name = compile_classdef_helper(comp, pns, comp->scope_cur->emit_options);
    compile_store_id(comp, name);
}

// Decorators are evaluated before the definition and applied to it innermost first.
void compile_decorated(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t *decorators;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[0], KX_RULE_decorators, &decorators);
    uint16_t emit_options = comp->scope_cur->emit_options;
    size_t n_applied = 0;
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        kx_parse_node_struct_t *pns_decorator = KX_PARSE_NODE_STRUCT(decorators[i]);
        kx_parse_node_t *names;
        const size_t n_names =
            kx_parse_node_extract_list(&pns_decorator->nodes[0], KX_RULE_dotted_name, &names);
        if (KX_PARSE_NODE_IS_ID(names[0]) && KX_PARSE_NODE_LEAF_ARG(names[0]) == KX_QSTR_kestrix) {
            compile_built_in_decorator(comp, pns_decorator, names, n_names, &emit_options);
            continue;
        }
        compile_node(comp, names[0]);
        for (size_t j = 1; j < n_names; ++j) {
            kx_emit_bc_attr(comp->emit, leaf_qstr(names[j]), KX_EMIT_ATTR_LOAD);
        }
        if (!KX_PARSE_NODE_IS_NULL(pns_decorator->nodes[1])) {
            compile_trailer_paren_helper(comp, KX_PARSE_NODE_STRUCT(pns_decorator->nodes[1])->nodes[0], false,
                                         0);
        }
        ++n_applied;
    }
    if (compile_failed(comp)) {
        return;
    }

    kx_parse_node_struct_t *pns_body = KX_PARSE_NODE_STRUCT(pns->nodes[1]);
    qstr name;
    switch (KX_PARSE_NODE_STRUCT_KIND(pns_body)) {
    case KX_RULE_classdef:
        name = compile_classdef_helper(comp, pns_body, emit_options);
        break;
    case KX_RULE_funcdef:
        name = compile_funcdef_helper(comp, pns_body, emit_options);
        break;
    default: { // async_funcdef
        kx_parse_node_struct_t *pns_funcdef = KX_PARSE_NODE_STRUCT(pns_body->nodes[0]);
        name = compile_funcdef_helper(comp, pns_funcdef, emit_options);
        reinterpret_cast<scope_t *>(pns_funcdef->nodes[4])->scope_flags |=
            KX_SCOPE_IS_GENERATOR | KX_SCOPE_IS_ASYNC;
        break;
    }
    }
    for (size_t i = 0; i < n_applied; ++i) {
        kx_emit_bc_call_function(comp->emit, 1, 0, 0);
    }
    compile_store_id(comp, name);
}

void compile_const_object(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_emit_bc_load_const_obj(comp->emit, pns->nodes[0]);
}

// ---- dispatch ---------------------------------------------------------------------------

namespace {

typedef void (*compile_function_t)(compiler_t *comp, kx_parse_node_struct_t *pns);

// Indexed by rule id: the compile function of each rule the compiler handles.
constexpr compile_function_t compile_function[KX_RULE_const_object + 1] = {
    compile_generic_all_nodes, // file_input
    compile_generic_all_nodes, // file_input_2
    compile_decorated,
    compile_funcdef,
    compile_generic_all_nodes, // simple_stmt_2
    compile_expr_stmt,
    compile_testlist, // testlist_star_expr
    compile_del_stmt,
    compile_pass_stmt,
    compile_break_stmt,
    compile_continue_stmt,
    compile_return_stmt,
    compile_yield_stmt,
    compile_raise_stmt,
    compile_import_name,
    compile_import_from,
    compile_global_stmt,
    compile_nonlocal_stmt,
    compile_assert_stmt,
    compile_async_stmt,
    compile_if_stmt,
    compile_while_stmt,
    compile_for_stmt,
    compile_try_stmt,
    compile_with_stmt,
    compile_generic_all_nodes, // suite_block_stmts
    compile_namedexpr_test,
    compile_test_if_expr,
    compile_lambdef,
    compile_lambdef, // lambdef_nocond
    compile_or_and_test,
    compile_or_and_test,
    compile_not_test_2,
    compile_comparison,
    compile_star_expr,
    compile_binary_op, // expr
    compile_binary_op, // xor_expr
    compile_binary_op, // and_expr
    compile_term,      // shift_expr
    compile_term,      // arith_expr
    compile_term,
    compile_factor_2,
    compile_power,
    compile_atom_expr_await,
    compile_atom_expr_normal,
    compile_atom_paren,
    compile_atom_bracket,
    compile_atom_brace,
    compile_trailer_paren,
    compile_trailer_bracket,
    compile_trailer_period,
    compile_testlist, // subscriptlist
    compile_subscript_2,
    compile_subscript_3,
    compile_testlist,
    compile_dictorsetmaker_item,
    compile_classdef,
    compile_yield_expr,
    compile_const_object,
};
static_assert(KX_RULE_yield_expr == 57 && KX_RULE_classdef == 56 && KX_RULE_dictorsetmaker_item == 55 &&
              KX_RULE_testlist == 54 && KX_RULE_star_expr == 34 && KX_RULE_namedexpr_test == 26 &&
              KX_RULE_suite_block_stmts == 25 && KX_RULE_expr_stmt == 5);

void compile_leaf(compiler_t *comp, kx_parse_node_t pn) {
    emit_t *emit = comp->emit;
    if (KX_PARSE_NODE_IS_SMALL_INT(pn)) {
        kx_emit_bc_load_const_small_int(emit, KX_PARSE_NODE_SMALL_INT_VALUE(pn));
        return;
    }
    const kx_uint_t arg = KX_PARSE_NODE_LEAF_ARG(pn);
    switch (KX_PARSE_NODE_LEAF_KIND(pn)) {
    case KX_PARSE_NODE_ID:
        compile_load_id(comp, static_cast<qstr>(arg));
        return;
    case KX_PARSE_NODE_STRING:
        kx_emit_bc_load_const_str(emit, static_cast<qstr>(arg));
        return;
    default:
        break;
    }
    switch (arg) {
    case KX_TOKEN_NEWLINE:
        return;
    case KX_TOKEN_KW_FALSE:
    case KX_TOKEN_KW_NONE:
    case KX_TOKEN_KW_TRUE:
    case KX_TOKEN_ELLIPSIS:
        kx_emit_bc_load_const_tok(emit, static_cast<kx_token_kind_t>(arg));
        return;
    default:
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("invalid syntax"));
        return;
    }
}

} // namespace

void compile_node(compiler_t *comp, kx_parse_node_t pn) {
    if (compile_failed(comp) || KX_PARSE_NODE_IS_NULL(pn)) {
        return;
    }
    if (KX_PARSE_NODE_IS_LEAF(pn)) {
        compile_leaf(comp, pn);
        return;
    }
    kx_cstack_check(); // the tree is walked recursively: deep nesting needs a stack check
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
    if (pns->source_line != 0) {
        comp->source_line = pns->source_line;
        kx_emit_bc_set_source_line(comp->emit, pns->source_line);
    }
    const uint8_t kind = KX_PARSE_NODE_STRUCT_KIND(pns);
    if (kind > KX_RULE_const_object) {
        compile_syntax_error(comp, pn, KX_ERROR_TEXT("invalid syntax"));
        return;
    }
    compile_function[kind](comp, pns);
}

} // namespace compiler

// ---- the driver -------------------------------------------------------------------------

kx_raw_code_t *kx_compile_to_raw_code(kx_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      kx_module_context_t *context) {
    using namespace compiler;
    compiler_t comp;
    std::memset(&comp, 0, sizeof comp);
    comp.is_repl = is_repl;
    comp.compile_error = KX_OBJ_NULL;
    compile_guard_t guard;
    guard.comp = &comp;
    guard.tree = parse_tree;
    nlr_push_jump_callback(&guard.node, free_on_raise);

    kx_emit_common_init(&comp.emit_common, source_file);
    comp.scope_head = scope_new(SCOPE_MODULE, parse_tree->root, KX_QSTRX_module, EMIT_OPT_NONE);
    comp.scope_cur = comp.scope_head;
    comp.emit = kx_emit_bc_new(&comp.emit_common);
    run_scope_pass(&comp);
    if (!compile_failed(&comp)) {
        run_code_passes(&comp);
    }
    if (!compile_failed(&comp)) {
        check_qstr_table(&comp);
    }

    kx_raw_code_t *rc = comp.scope_head->raw_code;
    kx_obj_t error = comp.compile_error;
    if (error != KX_OBJ_NULL) {
        const scope_t *scope = comp.scope_cur;
        kx_uint_t line = comp.compile_error_line;
        if (line == 0 && KX_PARSE_NODE_IS_STRUCT(scope->pn)) {
            line = KX_PARSE_NODE_STRUCT(scope->pn)->source_line;
        }
        kx_obj_exception_add_traceback(error, source_file, line, scope->simple_name);
    } else {
        kx_emit_common_make_constants(&comp.emit_common, &context->constants);
    }
    nlr_pop_jump_callback(true); // frees the records and the tree
    if (error != KX_OBJ_NULL) {
        nlr_raise(error);
    }
    return rc;
}
