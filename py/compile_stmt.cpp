// The compiler's statements: expression statements and assignments with their targets, `del`,
// flow control, imports, `global` and `nonlocal`, `assert`, the compound statements with their
// loop and handler labels, and the async forms (shared state in py/compile_internal.h).
//
// Stack accounting around handler blocks (see py/compile_internal.h): an except handler starts
// with the exception above the depth at its SETUP; a finally handler starts with one value
// (None or the exception) or two (an unwinding jump's destination and count, or a return
// value and its marker), so its code is accounted two slots above the SETUP depth. An
// UNWIND_JUMP pushes those two slots before it reaches the first handler, and a return inside
// a handler block stores the marker above its value.
#include <cstring>

#include "py/compile_internal.h"
#include "py/misc.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace compiler {

namespace {

// A dotted name (one identifier or a dotted_name node) as one interned string "a.b.c".
qstr dotted_name_qstr(kx_parse_node_t pn) {
    // A lone identifier is already an interned string and is returned as it is. Only a dotted_name
    // node goes through the joining code below, which reads its children as identifier leaves.
    if (KX_PARSE_NODE_IS_ID(pn)) {
        return leaf_qstr(pn);
    }
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
    const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    // The length starts with the dots between the parts. For `a.b.c`, n is 3, so len starts at 2
    // and the three one-byte parts bring it to 5. The node must have at least one part, because n
    // is unsigned and n - 1 would wrap.
    size_t len = n - 1;
    for (size_t i = 0; i < n; ++i) {
        len += qstr_len(leaf_qstr(pns->nodes[i]));
    }
    // The buffer is scratch owned by this function. It has no room for a terminating zero, so the
    // name is interned by length, and it is freed only after that.
    auto *buf = static_cast<char *>(m_malloc_without_collect(len));
    char *p = buf;
    for (size_t i = 0; i < n; ++i) {
        if (i != 0) {
            *p++ = '.';
        }
        size_t part_len;
        const uint8_t *part = qstr_data(leaf_qstr(pns->nodes[i]), &part_len);
        std::memcpy(p, part, part_len);
        p += part_len;
    }
    qstr qst = qstr_from_strn(buf, len);
    m_free(buf);
    return qst;
}

// ---- assignment targets -----------------------------------------------------------------

void cannot_assign(compiler_t *comp, kx_parse_node_t pn) {
    compile_syntax_error(comp, pn, KX_ERROR_TEXT("can't assign to expression"));
}

// `o.a` and `o[i]` targets: the object (and index) stay on the stack between the augmented
// load and store.
void c_assign_atom_expr(compiler_t *comp, kx_parse_node_struct_t *pns, assign_kind_t kind) {
    emit_t *emit = comp->emit;
    kx_parse_node_t *trailers;
    // The last trailer decides what kind of store this is. The atom and the trailers before it
    // only compute the object, so `a.b[0].c = v` evaluates `a.b[0]` and then stores attribute `c`.
    const size_t n = kx_parse_node_extract_list(&pns->nodes[1], KX_RULE_atom_expr_trailers, &trailers);
    if (n == 0) {
        cannot_assign(comp, reinterpret_cast<kx_parse_node_t>(pns));
        return;
    }
    // The augmented store skips this step because the load left the object on the stack.
    // Evaluating it again would repeat side effects: `f().x += 1` must call `f` once.
    if (kind != ASSIGN_AUG_STORE) {
        compile_atom_expr_trailers(comp, pns->nodes[0], trailers, n - 1);
    }
    kx_parse_node_t pn_last = trailers[n - 1];
    switch (struct_kind(pn_last)) {
    case KX_RULE_trailer_bracket:
        if (kind == ASSIGN_AUG_STORE) {
            // The stack is (object, index, result) here, since the load kept the first two.
            // Rotating the top value below them gives (result, object, index), the same layout a
            // plain store has after it evaluates the index.
            kx_emit_bc_rot_three(emit);
            kx_emit_bc_subscr(emit, KX_EMIT_SUBSCR_STORE);
            return;
        }
        compile_node(comp, KX_PARSE_NODE_STRUCT(pn_last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            // The load consumes one copy of object and index. The other copy stays underneath for
            // the matching ASSIGN_AUG_STORE, so the two calls must come in pairs with exactly one
            // value left between them.
            kx_emit_bc_dup_top_two(emit);
            kx_emit_bc_subscr(emit, KX_EMIT_SUBSCR_LOAD);
        } else {
            kx_emit_bc_subscr(emit, KX_EMIT_SUBSCR_STORE);
        }
        return;
    case KX_RULE_trailer_period: {
        qstr attr = leaf_qstr(KX_PARSE_NODE_STRUCT(pn_last)->nodes[0]);
        if (kind == ASSIGN_AUG_LOAD) {
            // The load replaces the copy with the attribute's value, which leaves (object, value).
            // After the operator this is (object, result), and the store branch below swaps it
            // into (result, object).
            kx_emit_bc_dup_top(emit);
            kx_emit_bc_attr(emit, attr, KX_EMIT_ATTR_LOAD);
        } else {
            if (kind == ASSIGN_AUG_STORE) {
                kx_emit_bc_rot_two(emit);
            }
            kx_emit_bc_attr(emit, attr, KX_EMIT_ATTR_STORE);
        }
        return;
    }
    default:
        // The last trailer is a call, as in `f() = 1`, which names no place to store into. The
        // object's code was already emitted, but the recorded error makes that irrelevant.
        cannot_assign(comp, pn_last);
        return;
    }
}

// A tuple or list of targets: unpack (with at most one starred target) and store each item.
void c_assign_tuple(compiler_t *comp, kx_parse_node_t *items, size_t n) {
    // An index of n means that no starred target was found. The scan runs before anything is
    // emitted, since the choice of unpacking instruction depends on it.
    size_t star_index = n;
    for (size_t i = 0; i < n; ++i) {
        if (KX_PARSE_NODE_IS_STRUCT_KIND(items[i], KX_RULE_star_expr)) {
            if (star_index != n) {
                compile_syntax_error(comp, items[i], KX_ERROR_TEXT("multiple *x in assignment"));
                return;
            }
            star_index = i;
        }
    }
    if (star_index == n) {
        kx_emit_bc_unpack_sequence(comp->emit, n);
    } else {
        // The two counts are the targets before and after the star. For `a, *b, c` n is 3 and
        // star_index is 1, so one item is taken from each end and the rest goes to `b` as a list.
        kx_emit_bc_unpack_ex(comp->emit, star_index, n - star_index - 1);
    }
    // Unpacking leaves the leftmost item on top, so storing from left to right takes each value in
    // turn. An item may itself be a tuple or list, and c_assign then unpacks it again.
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        kx_parse_node_t item = items[i];
        if (i == star_index) {
            item = KX_PARSE_NODE_STRUCT(item)->nodes[0];
        }
        c_assign(comp, item, ASSIGN_STORE);
    }
}

// `(...)` and `[...]` targets: empty, a testlist_comp of targets, or (brackets) one target.
void c_assign_display(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t pn = pns->nodes[0];
    if (KX_PARSE_NODE_IS_NULL(pn)) {
        // An empty display still unpacks zero items, so the value is consumed and `() = v` fails
        // at run time when `v` is not empty.
        c_assign_tuple(comp, nullptr, 0);
    } else if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_testlist_comp)) {
        kx_parse_node_struct_t *pns_items = KX_PARSE_NODE_STRUCT(pn);
        if (is_comprehension(pns_items)) {
            // `[x for x in y]` parses to the same testlist_comp node as a list of two items.
            // Without this test the comp_for child would be taken for a second target.
            cannot_assign(comp, pn);
            return;
        }
        c_assign_tuple(comp, pns_items->nodes, KX_PARSE_NODE_STRUCT_NUM_NODES(pns_items));
    } else if (KX_PARSE_NODE_STRUCT_KIND(pns) == KX_RULE_atom_bracket) {
        // `[x] = v` unpacks exactly one item. The parentheses case falls through to the error,
        // because parentheses around one expression do not make a tuple.
        c_assign_tuple(comp, &pns->nodes[0], 1);
    } else {
        cannot_assign(comp, reinterpret_cast<kx_parse_node_t>(pns));
    }
}

// ---- expression statements ----------------------------------------------------------------

void compile_expression_statement(compiler_t *comp, kx_parse_node_t pn) {
    emit_t *emit = comp->emit;
    // At the prompt, the value of a top-level expression is passed to `__repl_print__`, and the
    // call's own result is then dropped. Constants take this path too, so typing `5` prints it.
    // Expressions inside functions typed at the prompt are compiled as usual.
    if (comp->is_repl && comp->scope_cur->kind == SCOPE_MODULE) {
        kx_emit_bc_load_global(emit, KX_QSTR___repl_print__, KX_EMIT_IDOP_GLOBAL_GLOBAL);
        compile_node(comp, pn);
        kx_emit_bc_call_function(emit, 1, 0, 0);
        kx_emit_bc_pop_top(emit);
    } else if (!kx_parse_node_is_const(pn)) {
        // The value is computed for its side effects and popped, which keeps the stack level
        // between statements. A constant, such as a docstring, has no side effects and emits
        // nothing.
        compile_node(comp, pn);
        kx_emit_bc_pop_top(emit);
    }
}

// Two plain (unstarred) items separated by a comma.
bool is_plain_pair(kx_parse_node_t pn) {
    if (!KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_testlist_star_expr)) {
        return false;
    }
    const kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
    // The exact count matters, because the caller replaces the tuple with a single swap of two
    // values. A starred item can stand for any number of values, so it rules the shortcut out on
    // either side.
    return KX_PARSE_NODE_STRUCT_NUM_NODES(pns) == 2 &&
           !KX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], KX_RULE_star_expr) &&
           !KX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], KX_RULE_star_expr);
}

// Compiles `x: T` and `x: T = v`. The second form is an ordinary assignment of the value,
// evaluated before the target's object or index. The annotation in the node's first child is not
// compiled in either form.
void compile_annotated_assign(compiler_t *comp, kx_parse_node_t pn_target, kx_parse_node_struct_t *pns_ann) {
    kx_parse_node_t pn_value = pns_ann->nodes[1];
    if (KX_PARSE_NODE_IS_NULL(pn_value)) {
        // `x: T` only makes x local in a function; the annotation is never evaluated.
        if (comp->pass == KX_PASS_SCOPE && KX_PARSE_NODE_IS_ID(pn_target) &&
            scope_is_function_like(comp->scope_cur)) {
            compile_store_id(comp, leaf_qstr(pn_target));
        }
        return;
    }
    compile_node(comp, pn_value);
    c_assign(comp, pn_target, ASSIGN_STORE);
}

// Loads the target, evaluates the right side, applies the operator and stores the result. Both
// c_assign calls get the same target node: the first leaves on the stack what the second needs.
// For a plain name nothing extra is kept, so only the value lies below the right operand.
void compile_aug_assign(compiler_t *comp, kx_parse_node_t pn_target, kx_parse_node_struct_t *pns_aug) {
    c_assign(comp, pn_target, ASSIGN_AUG_LOAD);
    compile_node(comp, pns_aug->nodes[1]);
    const kx_uint_t tok = KX_PARSE_NODE_LEAF_ARG(pns_aug->nodes[0]);
    // The assignment tokens run parallel to the in-place operators, as the static assertions in
    // the header check. Subtracting the fixed offset therefore maps `|=` to
    // KX_BINARY_OP_INPLACE_OR, and the others likewise.
    kx_emit_bc_binary_op(comp->emit, static_cast<kx_binary_op_t>(int(tok) - TOKEN_TO_INPLACE_OP));
    c_assign(comp, pn_target, ASSIGN_AUG_STORE);
}

// `a = b = v`: the value once, duplicated for every target but the last, stored left to right.
void compile_chained_assign(compiler_t *comp, kx_parse_node_t pn_first, kx_parse_node_struct_t *pns_list) {
    const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns_list); // targets after the first, then the value
    // For `a = b = v` n is 2 and the nodes are (b, v). The value is pushed once; round 0
    // duplicates it and stores `a`, round 1 stores `b` from the last copy. With the first target
    // counted in, n is also the number of targets.
    compile_node(comp, pns_list->nodes[n - 1]);
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        if (i + 1 < n) {
            kx_emit_bc_dup_top(comp->emit);
        }
        c_assign(comp, i == 0 ? pn_first : pns_list->nodes[i - 1], ASSIGN_STORE);
    }
}

// ---- del --------------------------------------------------------------------------------

void c_del_stmt(compiler_t *comp, kx_parse_node_t pn);

// Deletes the items from left to right and stops at the first recorded error.
void c_del_items(compiler_t *comp, kx_parse_node_t *items, size_t n) {
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        c_del_stmt(comp, items[i]);
    }
}

void cannot_delete(compiler_t *comp, kx_parse_node_t pn) {
    compile_syntax_error(comp, pn, KX_ERROR_TEXT("can't delete expression"));
}

// Deletes an attribute or an item. As in assignment, everything before the last trailer is
// evaluated to get the object, and the last trailer selects the delete instruction. `del f()` ends
// in a call and is an error.
void c_del_atom_expr(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t *trailers;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[1], KX_RULE_atom_expr_trailers, &trailers);
    if (n == 0) {
        cannot_delete(comp, reinterpret_cast<kx_parse_node_t>(pns));
        return;
    }
    compile_atom_expr_trailers(comp, pns->nodes[0], trailers, n - 1);
    kx_parse_node_t pn_last = trailers[n - 1];
    switch (struct_kind(pn_last)) {
    case KX_RULE_trailer_bracket:
        compile_node(comp, KX_PARSE_NODE_STRUCT(pn_last)->nodes[0]);
        kx_emit_bc_subscr(comp->emit, KX_EMIT_SUBSCR_DELETE);
        break;
    case KX_RULE_trailer_period:
        kx_emit_bc_attr(comp->emit, leaf_qstr(KX_PARSE_NODE_STRUCT(pn_last)->nodes[0]), KX_EMIT_ATTR_DELETE);
        break;
    default:
        cannot_delete(comp, pn_last);
        break;
    }
}

// Deletes a name, an attribute, an item or, by recursion, every target in a list, tuple or
// parenthesised group. Other leaves and struct nodes are errors. An empty `()` or `[]` emits
// nothing. The stack check guards the recursion on nested groups, whose depth the source text
// controls.
void c_del_stmt(compiler_t *comp, kx_parse_node_t pn) {
    if (KX_PARSE_NODE_IS_ID(pn)) {
        compile_delete_id(comp, leaf_qstr(pn));
        return;
    }
    if (!KX_PARSE_NODE_IS_STRUCT(pn)) {
        cannot_delete(comp, pn);
        return;
    }
    kx_cstack_check();
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
    switch (KX_PARSE_NODE_STRUCT_KIND(pns)) {
    case KX_RULE_atom_expr_normal:
        c_del_atom_expr(comp, pns);
        return;
    case KX_RULE_exprlist:
    case KX_RULE_testlist_star_expr:
        c_del_items(comp, pns->nodes, KX_PARSE_NODE_STRUCT_NUM_NODES(pns));
        return;
    case KX_RULE_atom_paren:
    case KX_RULE_atom_bracket: {
        kx_parse_node_t pn_items = pns->nodes[0];
        if (KX_PARSE_NODE_IS_STRUCT_KIND(pn_items, KX_RULE_testlist_comp)) {
            kx_parse_node_struct_t *pns_items = KX_PARSE_NODE_STRUCT(pn_items);
            if (is_comprehension(pns_items)) {
                cannot_delete(comp, pn_items);
                return;
            }
            c_del_items(comp, pns_items->nodes, KX_PARSE_NODE_STRUCT_NUM_NODES(pns_items));
        } else if (!KX_PARSE_NODE_IS_NULL(pn_items)) {
            c_del_stmt(comp, pn_items); // [x]
        }
        return;
    }
    default:
        cannot_delete(comp, pn);
        return;
    }
}

// ---- loops ------------------------------------------------------------------------------

// The loop context that break and continue see; saved around a loop body.
struct loop_context_t {
    uint16_t break_label;
    uint16_t continue_label;
    uint16_t break_continue_except_level;
};

// Makes a loop the target of break and continue and returns the context it replaces. The current
// handler level is recorded too, so that a jump from inside the body knows how many blocks it
// leaves. The caller must hand the returned value to leave_loop before it compiles an `else`
// clause, whose break belongs to the outer loop.
loop_context_t enter_loop(compiler_t *comp, kx_uint_t break_label, kx_uint_t continue_label) {
    loop_context_t saved = {comp->break_label, comp->continue_label, comp->break_continue_except_level};
    comp->break_label = static_cast<uint16_t>(break_label);
    comp->continue_label = static_cast<uint16_t>(continue_label);
    comp->break_continue_except_level = comp->cur_except_level;
    return saved;
}

// Restores the context that enter_loop returned. Calls pair up like brackets, so nested loops need
// no separate stack: each saved context lives in the C++ frame of its loop's function.
void leave_loop(compiler_t *comp, const loop_context_t &saved) {
    comp->break_label = saved.break_label;
    comp->continue_label = saved.continue_label;
    comp->break_continue_except_level = saved.break_continue_except_level;
}

// Emits the jump for both statements; the caller passes the label that applies. The label may
// carry the for-loop bit, which goes on to the emitter unchanged.
void compile_break_continue(compiler_t *comp, kx_parse_node_struct_t *pns, uint16_t label) {
    if (label == NO_LABEL) {
        compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                             KX_ERROR_TEXT("'break'/'continue' outside loop"));
        return;
    }
    // Counts the handler blocks opened since the loop body began. For a loop entered at level 1
    // with a `break` inside two nested `try` blocks, this is 3 - 1 = 2 handlers to unwind. Blocks
    // around the loop itself are not counted.
    const kx_uint_t depth = comp->cur_except_level - comp->break_continue_except_level;
    if (depth == 0) {
        kx_emit_bc_unwind_jump(comp->emit, label, 0);
        return;
    }
    // The unwinding pushes its destination and count before it enters the first handler.
    kx_emit_bc_adjust_stack_size(comp->emit, 2);
    kx_emit_bc_unwind_jump(comp->emit, label, depth);
    kx_emit_bc_adjust_stack_size(comp->emit, -2);
}

// `range(...)` with 1 to 3 plain arguments, the step (if any) a non-zero small-int literal:
// true with its start, end and step.
bool match_counted_range(kx_parse_node_t pn_iter, kx_parse_node_t *start, kx_parse_node_t *end,
                         kx_parse_node_t *step) {
    // The start, end and step are passed on as unevaluated parse nodes, and nothing is emitted
    // here, so a failed match leaves compile_for_stmt free to use the general form.
    if (!KX_PARSE_NODE_IS_STRUCT_KIND(pn_iter, KX_RULE_atom_expr_normal)) {
        return false;
    }
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn_iter);
    // A second child that is itself a trailer_paren means that the call is the only trailer.
    // `range(3).x` or `range(3)[0]` has a trailer list there and is rejected.
    if (!KX_PARSE_NODE_IS_ID(pns->nodes[0]) || leaf_qstr(pns->nodes[0]) != KX_QSTR_range ||
        !KX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], KX_RULE_trailer_paren)) {
        return false;
    }
    kx_parse_node_t *args;
    const size_t n =
        kx_parse_node_extract_list(&KX_PARSE_NODE_STRUCT(pns->nodes[1])->nodes[0], KX_RULE_arglist, &args);
    if (n < 1 || n > 3) {
        return false;
    }
    // Star arguments hide how many values there are, and an `argument` node is not a plain
    // positional expression, so each of them needs the real call.
    for (size_t i = 0; i < n; ++i) {
        const uint8_t kind = struct_kind(args[i]);
        if (kind == KX_RULE_arglist_star || kind == KX_RULE_arglist_dbl_star || kind == KX_RULE_argument) {
            return false;
        }
    }
    *start = n == 1 ? KX_OBJ_NEW_SMALL_INT(0) : args[0];
    *end = n == 1 ? args[0] : args[1];
    *step = n == 3 ? args[2] : KX_OBJ_NEW_SMALL_INT(1);
    // The sign of the step chooses the comparison at compile time, so it has to be a known number.
    // A zero step is left to the real `range`, which raises ValueError. `range(5)` yields start 0,
    // end 5, step 1.
    return KX_PARSE_NODE_IS_SMALL_INT(*step) && KX_PARSE_NODE_SMALL_INT_VALUE(*step) != 0;
}

// `for x in range(start, end, step)` as a counter on the stack: no range object, no iterator.
// The end stays on the stack below the counter unless it is a small-int literal.
void compile_for_stmt_counted(compiler_t *comp, kx_parse_node_struct_t *pns, kx_parse_node_t pn_start,
                              kx_parse_node_t pn_end, kx_parse_node_t pn_step) {
    emit_t *emit = comp->emit;
    const kx_uint_t l_break = comp_next_label(comp);
    const kx_uint_t l_continue = comp_next_label(comp);
    const kx_uint_t l_top = comp_next_label(comp);
    const kx_uint_t l_cond = comp_next_label(comp);
    // A literal end can be pushed again cheaply at each test. Any other end must be evaluated only
    // once, so it keeps a stack slot for the whole loop.
    const bool end_on_stack = !KX_PARSE_NODE_IS_SMALL_INT(pn_end);
    const int n_slots = end_on_stack ? 2 : 1;
    const bool has_else = !KX_PARSE_NODE_IS_NULL(pns->nodes[3]);

    // The end goes on first so that the counter is on top, where the duplicate for the target and
    // the step addition reach it directly.
    if (end_on_stack) {
        compile_node(comp, pn_end);
    }
    compile_node(comp, pn_start);
    // The test comes before the first pass through the body, so `range(0)` runs it zero times and
    // leaves the target untouched.
    kx_emit_bc_jump(emit, l_cond);
    kx_emit_bc_label_assign(emit, l_top);
    // The target gets a copy and the counter stays hidden on the stack. Assigning to the loop
    // variable in the body therefore does not change the number of iterations.
    kx_emit_bc_dup_top(emit);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    loop_context_t saved = enter_loop(comp, l_break, l_continue);
    compile_node(comp, pns->nodes[2]);
    leave_loop(comp, saved);
    kx_emit_bc_label_assign(emit, l_continue);
    // `continue` lands here, ahead of the addition, so that it also advances the counter. Jumping
    // to the test instead would repeat the same value for ever.
    compile_node(comp, pn_step);
    kx_emit_bc_binary_op(emit, KX_BINARY_OP_INPLACE_ADD);
    kx_emit_bc_label_assign(emit, l_cond);
    if (end_on_stack) {
        // From (end, counter) the duplicate and swap give (end, counter, counter, end). The
        // comparison then has the counter on the left, and the original pair survives for the next
        // round.
        kx_emit_bc_dup_top_two(emit);
        kx_emit_bc_rot_two(emit);
    } else {
        kx_emit_bc_dup_top(emit);
        compile_node(comp, pn_end);
    }
    // A falling range continues while the counter is above the end, a rising one while it is
    // below. `range(0, 5, 2)` stores 0, 2 and 4; the counter then becomes 6, and 6 < 5 ends the
    // loop.
    const bool descending = KX_PARSE_NODE_SMALL_INT_VALUE(pn_step) < 0;
    kx_emit_bc_binary_op(emit, descending ? KX_BINARY_OP_MORE : KX_BINARY_OP_LESS);
    kx_emit_bc_pop_jump_if(emit, true, l_top);

    kx_uint_t l_end = 0;
    if (has_else) {
        l_end = comp_next_label(comp);
        // The slots are dropped before the `else` body, because a break or continue in it belongs
        // to an outer loop, whose label expects a stack without this loop's values.
        for (int i = 0; i < n_slots; ++i) {
            kx_emit_bc_pop_top(emit);
        }
        compile_node(comp, pns->nodes[3]);
        kx_emit_bc_jump(emit, l_end);
        kx_emit_bc_adjust_stack_size(emit, n_slots); // a break arrives with the counter
    }
    // A break arrives here with the loop's slots still on the stack. Without an `else`, the normal
    // end falls through to the same pops; with one, it has already popped and jumps past them to
    // l_end.
    kx_emit_bc_label_assign(emit, l_break);
    for (int i = 0; i < n_slots; ++i) {
        kx_emit_bc_pop_top(emit);
    }
    if (has_else) {
        kx_emit_bc_label_assign(emit, l_end);
    }
}

// ---- handler blocks ---------------------------------------------------------------------

// try/except: the handler tests the clauses in order with the exception on the stack; an
// `as` name is bound for the clause body and cleared and deleted however the body ends.
void compile_try_except(compiler_t *comp, kx_parse_node_t pn_body, kx_parse_node_t *excepts, size_t n_excepts,
                        kx_parse_node_t pn_else) {
    emit_t *emit = comp->emit;
    const kx_uint_t l_handler = comp_next_label(comp);
    const kx_uint_t l_else = comp_next_label(comp);
    const kx_uint_t l_end = comp_next_label(comp);

    compile_open_except_block(comp, l_handler, KX_EMIT_SETUP_BLOCK_EXCEPT);
    compile_node(comp, pn_body);
    // A body that ends normally closes the handler block and skips the clauses. The `else` part at
    // l_else is thus outside the block, and its exceptions are not caught by these clauses.
    kx_emit_bc_pop_except_jump(emit, l_else);
    kx_emit_bc_label_assign(emit, l_handler);
    kx_emit_bc_adjust_stack_size(emit, 1); // the exception

    for (size_t i = 0; i < n_excepts && !compile_failed(comp); ++i) {
        kx_parse_node_struct_t *pns_except = KX_PARSE_NODE_STRUCT(excepts[i]);
        const kx_uint_t l_next = comp_next_label(comp);
        kx_parse_node_t pn_class = pns_except->nodes[0];
        qstr name = KX_QSTRnull;
        if (KX_PARSE_NODE_IS_NULL(pn_class)) {
            // A bare `except` has no test, so a clause after it could never be reached. The check
            // therefore accepts it in the last position only.
            if (i + 1 != n_excepts) {
                compile_syntax_error(comp, excepts[i], KX_ERROR_TEXT("default 'except' must be last"));
                return;
            }
        } else {
            if (KX_PARSE_NODE_IS_STRUCT_KIND(pn_class, KX_RULE_try_stmt_as_name)) {
                name = leaf_qstr(KX_PARSE_NODE_STRUCT(pn_class)->nodes[1]);
                pn_class = KX_PARSE_NODE_STRUCT(pn_class)->nodes[0];
            }
            // The match consumes a copy, because the exception itself is still needed: for the
            // next clause if this one fails, or for binding to the name if it succeeds.
            kx_emit_bc_dup_top(emit);
            compile_node(comp, pn_class);
            kx_emit_bc_binary_op(emit, KX_BINARY_OP_EXCEPTION_MATCH);
            kx_emit_bc_pop_jump_if(emit, false, l_next);
        }
        if (name == KX_QSTRnull) {
            // Without a name, the exception is dropped before the body runs. In the named branch,
            // storing it into the name pops it in the same way, so both bodies start at the same
            // depth.
            kx_emit_bc_pop_top(emit);
            compile_node(comp, pns_except->nodes[1]);
        } else {
            const kx_uint_t l_del = comp_next_label(comp);
            compile_store_id(comp, name);
            // The finally block opens only after the name is bound. It covers the clause body, so
            // the name is removed after a normal end, an exception, a return, or a break out of
            // the body.
            compile_open_except_block(comp, l_del, KX_EMIT_SETUP_BLOCK_FINALLY);
            compile_node(comp, pns_except->nodes[1]);
            // A body that ends normally falls into the finally code with None on top, which tells
            // END_FINALLY that there is nothing to resume.
            kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
            kx_emit_bc_label_assign(emit, l_del);
            kx_emit_bc_adjust_stack_size(emit, 1); // room for an unwinding or return marker
            kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
            // None is stored before the delete because the body may have deleted the name itself.
            // The delete would then fail on an unbound name; after the store it always has
            // something to remove.
            compile_store_id(comp, name);
            compile_delete_id(comp, name);
            kx_emit_bc_adjust_stack_size(emit, -1);
            compile_close_except_block(comp);
        }
        // A finished clause leaves the handler and jumps past both the remaining clauses and the
        // `else` body, since `else` runs only when the `try` body raised nothing.
        kx_emit_bc_pop_except_jump(emit, l_end);
        kx_emit_bc_label_assign(emit, l_next);
        kx_emit_bc_adjust_stack_size(emit, 1); // the unmatched exception is still there
    }
    if (compile_failed(comp)) {
        return;
    }
    compile_close_except_block(comp); // re-raises an exception no clause matched
    kx_emit_bc_label_assign(emit, l_else);
    compile_node(comp, pn_else);
    kx_emit_bc_label_assign(emit, l_end);
}

// Wraps the body in a finally block. When there are except clauses, the whole try/except, with its
// `else`, is compiled inside that block, so the finally code also runs after exceptions raised in
// the clauses or in `else`.
void compile_try_finally(compiler_t *comp, kx_parse_node_t pn_body, kx_parse_node_t *excepts,
                         size_t n_excepts, kx_parse_node_t pn_else, kx_parse_node_struct_t *pns_finally) {
    emit_t *emit = comp->emit;
    const kx_uint_t l_finally = comp_next_label(comp);
    compile_open_except_block(comp, l_finally, KX_EMIT_SETUP_BLOCK_FINALLY);
    if (n_excepts == 0) {
        compile_node(comp, pn_body);
    } else {
        compile_try_except(comp, pn_body, excepts, n_excepts, pn_else);
    }
    if (compile_failed(comp)) {
        return;
    }
    // Normal completion supplies None where an exception would be. With the extra slot below, the
    // finally body is counted from two values above the SETUP depth. One slot is then given back,
    // and END_FINALLY accounts for the other.
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_label_assign(emit, l_finally);
    kx_emit_bc_adjust_stack_size(emit, 1); // room for an unwinding or return marker
    compile_node(comp, pns_finally->nodes[0]);
    kx_emit_bc_adjust_stack_size(emit, -1);
    compile_close_except_block(comp);
}

// `with a as x, b:` nests one block per item.
void compile_with_items(compiler_t *comp, kx_parse_node_t *items, size_t n, kx_parse_node_t pn_body) {
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    // Each item adds a level of recursion, so a long item list uses C stack in proportion to its
    // length.
    kx_cstack_check();
    emit_t *emit = comp->emit;
    const kx_uint_t l_end = comp_next_label(comp);
    const bool has_target = KX_PARSE_NODE_IS_STRUCT_KIND(items[0], KX_RULE_with_item);
    compile_node(comp, has_target ? KX_PARSE_NODE_STRUCT(items[0])->nodes[0] : items[0]);
    // The block opens before the target is stored, so an exception raised by that assignment still
    // runs the manager's exit. The value stored or popped next is the result of entering the
    // manager.
    compile_open_except_block(comp, l_end, KX_EMIT_SETUP_BLOCK_WITH);
    if (has_target) {
        c_assign(comp, KX_PARSE_NODE_STRUCT(items[0])->nodes[1], ASSIGN_STORE);
    } else {
        kx_emit_bc_pop_top(emit);
    }
    // The remaining items are compiled inside this item's block. For `with a, b:` the manager `b`
    // is entered after `a` and left before it, and an exception from entering `b` passes through
    // `a`.
    compile_with_items(comp, items + 1, n - 1, pn_body);
    if (compile_failed(comp)) {
        return;
    }
    kx_emit_bc_with_cleanup(emit, l_end);
    compile_close_except_block(comp);
}

// ---- async forms ------------------------------------------------------------------------

// Calls the object's method without arguments, and awaits the result.
void compile_await_object_method(compiler_t *comp, qstr method) {
    emit_t *emit = comp->emit;
    // The object on top is consumed and the awaited result takes its place. A caller that needs
    // the object afterwards has to duplicate it first.
    kx_emit_bc_load_method(emit, method, false);
    kx_emit_bc_call_method(emit, 0, 0, 0);
    kx_emit_bc_get_iter(emit, false);
    // This None is the first value sent into the awaited iterator. YIELD_FROM then passes values
    // through until the iterator finishes and leaves its result.
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_yield(emit, KX_EMIT_YIELD_FROM);
}

// `async for`: each `__anext__()` is awaited inside an except block that turns
// StopAsyncIteration into the end of the loop. The async iterator stays on the stack.
void compile_async_for_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    const kx_uint_t l_continue = comp_next_label(comp);
    const kx_uint_t l_handler = comp_next_label(comp);
    const kx_uint_t l_reraise = comp_next_label(comp);
    const kx_uint_t l_body = comp_next_label(comp);
    const kx_uint_t l_else = comp_next_label(comp);
    const kx_uint_t l_break = comp_next_label(comp);

    compile_node(comp, pns->nodes[1]);
    kx_emit_bc_load_method(emit, KX_QSTR___aiter__, false);
    kx_emit_bc_call_method(emit, 0, 0, 0);
    // Each round starts here and opens the except block anew, since leaving it through either exit
    // below closes it. `continue` jumps here too, at the depth of the async iterator alone.
    kx_emit_bc_label_assign(emit, l_continue);
    compile_open_except_block(comp, l_handler, KX_EMIT_SETUP_BLOCK_EXCEPT);
    // `__anext__` is looked up on a copy, so the iterator itself stays for the next round.
    kx_emit_bc_dup_top(emit);
    compile_await_object_method(comp, KX_QSTR___anext__);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    kx_emit_bc_pop_except_jump(emit, l_body);

    kx_emit_bc_label_assign(emit, l_handler);
    kx_emit_bc_adjust_stack_size(emit, 1); // the exception
    kx_emit_bc_dup_top(emit);
    kx_emit_bc_load_global(emit, KX_QSTR_StopAsyncIteration, KX_EMIT_IDOP_GLOBAL_GLOBAL);
    kx_emit_bc_binary_op(emit, KX_BINARY_OP_EXCEPTION_MATCH);
    kx_emit_bc_pop_jump_if(emit, false, l_reraise);
    kx_emit_bc_pop_top(emit);
    // The exception was popped just above, so the `else` code starts with only the async iterator,
    // as it would at l_continue. Any other exception goes to l_reraise, where closing the block
    // raises it again.
    kx_emit_bc_pop_except_jump(emit, l_else);
    kx_emit_bc_label_assign(emit, l_reraise);
    kx_emit_bc_adjust_stack_size(emit, 1); // the exception, again
    compile_close_except_block(comp);

    kx_emit_bc_label_assign(emit, l_body);
    // The loop context starts after the except block is closed, so a plain `break` in the body has
    // no handler to unwind. It also means that a StopAsyncIteration raised by the body is not
    // taken for the end of the loop.
    loop_context_t saved = enter_loop(comp, l_break, l_continue);
    compile_node(comp, pns->nodes[2]);
    kx_emit_bc_jump(emit, l_continue);
    leave_loop(comp, saved);
    kx_emit_bc_label_assign(emit, l_else);
    compile_node(comp, pns->nodes[3]);
    kx_emit_bc_label_assign(emit, l_break);
    // The normal end, after any `else` body, and a break both arrive with the async iterator on
    // the stack, so one pop serves both. The break label needs no for-loop mark, because this pop
    // is explicit.
    kx_emit_bc_pop_top(emit);
}

// `async with a as x:` per item. The manager stays on the stack through the body; `__aexit__`
// is looked up when it is needed. At the finally handler the stack holds the manager and either
// an exception (passed to `__aexit__`, which may suppress it) or an unwinding jump's or a
// return's two values (kept below while `__aexit__` runs).
void compile_async_with_items(compiler_t *comp, kx_parse_node_t *items, size_t n, kx_parse_node_t pn_body) {
    if (n == 0) {
        compile_node(comp, pn_body);
        return;
    }
    kx_cstack_check();
    emit_t *emit = comp->emit;
    const kx_uint_t l_finally = comp_next_label(comp);
    const kx_uint_t l_unwind = comp_next_label(comp);
    const kx_uint_t l_no_exc = comp_next_label(comp);
    const kx_uint_t l_end = comp_next_label(comp);

    const bool has_target = KX_PARSE_NODE_IS_STRUCT_KIND(items[0], KX_RULE_with_item);
    compile_node(comp, has_target ? KX_PARSE_NODE_STRUCT(items[0])->nodes[0] : items[0]);
    // One copy is consumed by calling `__aenter__`; the other is the manager that stays below the
    // body for the later `__aexit__` lookup.
    kx_emit_bc_dup_top(emit);
    compile_await_object_method(comp, KX_QSTR___aenter__);
    if (has_target) {
        c_assign(comp, KX_PARSE_NODE_STRUCT(items[0])->nodes[1], ASSIGN_STORE);
    } else {
        kx_emit_bc_pop_top(emit);
    }
    // The block opens after `__aenter__` has been awaited, so a failure to enter does not call
    // `__aexit__`. The remaining items and the body are all inside it.
    compile_open_except_block(comp, l_finally, KX_EMIT_SETUP_BLOCK_FINALLY);
    compile_async_with_items(comp, items + 1, n - 1, pn_body);
    if (compile_failed(comp)) {
        return;
    }
    // Normal end: (manager) becomes (None, manager).
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    // The None ends up below the manager, where END_FINALLY finds it once the call has consumed
    // the manager. This gives the normal end the same layout as the unwinding case, with the
    // pending state underneath, so both can share the code at l_no_exc.
    kx_emit_bc_rot_two(emit);
    kx_emit_bc_jump(emit, l_no_exc);

    // (manager, exception) or (manager, X, count).
    kx_emit_bc_label_assign(emit, l_finally);
    // Falling out of the code above, the count is one over the SETUP depth. One more slot covers
    // the larger of the two layouts, with two values above the manager.
    kx_emit_bc_adjust_stack_size(emit, 1);
    kx_emit_bc_dup_top(emit);
    kx_emit_bc_load_global(emit, KX_QSTR_BaseException, KX_EMIT_IDOP_GLOBAL_GLOBAL);
    kx_emit_bc_binary_op(emit, KX_BINARY_OP_EXCEPTION_MATCH);
    kx_emit_bc_pop_jump_if(emit, false, l_unwind);
    // (manager, exc) -> (exc, __aexit__, manager, type(exc), exc, None), awaited.
    kx_emit_bc_dup_top(emit);
    // Traced from (manager, exc, exc): the rotation gives (exc, manager, exc), and the swap gives
    // (exc, exc, manager). The method lookup then turns the manager into the pair (__aexit__,
    // manager), and two more rotations bring the second exc above that pair.
    kx_emit_bc_rot_three(emit);
    kx_emit_bc_rot_two(emit);
    kx_emit_bc_load_method(emit, KX_QSTR___aexit__, false);
    kx_emit_bc_rot_three(emit);
    kx_emit_bc_rot_three(emit);
    kx_emit_bc_dup_top(emit);
    // The type argument is read from a copy of the exception and then swapped below it, to give
    // the order type, value, traceback. None stands in for the traceback.
    kx_emit_bc_attr(emit, KX_QSTR___class__, KX_EMIT_ATTR_LOAD);
    kx_emit_bc_rot_two(emit);
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_call_method(emit, 3, 0, 0);
    kx_emit_bc_get_iter(emit, false);
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_yield(emit, KX_EMIT_YIELD_FROM);
    kx_emit_bc_pop_jump_if(emit, false, l_end); // not suppressed: END_FINALLY re-raises exc
    // A true result means the exception is suppressed. It is replaced by None, so that END_FINALLY
    // carries on after the statement instead of raising.
    kx_emit_bc_pop_top(emit);
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_jump(emit, l_end);

    // (manager, X, count) -> (X, count, manager).
    kx_emit_bc_label_assign(emit, l_unwind);
    kx_emit_bc_adjust_stack_size(emit, 1);
    // Two rotations move the manager from third place to the top and keep X and the count in
    // order: (manager, X, count), (count, manager, X), (X, count, manager).
    kx_emit_bc_rot_three(emit);
    kx_emit_bc_rot_three(emit);
    // __aexit__(None, None, None), awaited, its result dropped.
    kx_emit_bc_label_assign(emit, l_no_exc);
    // The lookup consumes the manager and pushes the method with its object. The call takes both
    // along with the three None arguments, so only the pending state remains below its result.
    kx_emit_bc_load_method(emit, KX_QSTR___aexit__, false);
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_dup_top(emit);
    kx_emit_bc_dup_top(emit);
    kx_emit_bc_call_method(emit, 3, 0, 0);
    kx_emit_bc_get_iter(emit, false);
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_yield(emit, KX_EMIT_YIELD_FROM);
    kx_emit_bc_pop_top(emit);

    kx_emit_bc_label_assign(emit, l_end);
    kx_emit_bc_adjust_stack_size(emit, -1); // one value left for END_FINALLY (two when unwinding)
    compile_close_except_block(comp);
}

// Reports an error and returns false unless the current scope is marked async. That mark is set on
// the function's scope by compile_async_stmt when it handles `async def`.
bool check_async_allowed(compiler_t *comp, kx_parse_node_struct_t *pns) {
    if (comp->scope_cur->scope_flags & KX_SCOPE_IS_ASYNC) {
        return true;
    }
    compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                         KX_ERROR_TEXT("async for/with outside async function"));
    return false;
}

} // namespace

// ---- assignment -------------------------------------------------------------------------

void c_assign(compiler_t *comp, kx_parse_node_t pn, assign_kind_t kind) {
    // Callers may come straight from compiling a value that failed. Returning here lets them skip
    // their own test and keeps the first error.
    if (compile_failed(comp)) {
        return;
    }
    if (KX_PARSE_NODE_IS_ID(pn)) {
        // Only a load reads the name. ASSIGN_STORE and ASSIGN_AUG_STORE are the same for a name,
        // because the load kept nothing but the value.
        if (kind == ASSIGN_AUG_LOAD) {
            compile_load_id(comp, leaf_qstr(pn));
        } else {
            compile_store_id(comp, leaf_qstr(pn));
        }
        return;
    }
    if (!KX_PARSE_NODE_IS_STRUCT(pn)) {
        cannot_assign(comp, pn);
        return;
    }
    // Nested targets such as `((a, b), c)` come back here through c_assign_tuple, so the depth of
    // recursion follows the source text.
    kx_cstack_check();
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
    const uint8_t rule = KX_PARSE_NODE_STRUCT_KIND(pns);
    if (rule == KX_RULE_atom_expr_normal) {
        c_assign_atom_expr(comp, pns, kind);
        return;
    }
    if (kind != ASSIGN_STORE) {
        cannot_assign(comp, pn); // only a name, attribute or item takes an augmented assignment
        return;
    }
    switch (rule) {
    case KX_RULE_testlist_star_expr:
    case KX_RULE_exprlist:
        c_assign_tuple(comp, pns->nodes, KX_PARSE_NODE_STRUCT_NUM_NODES(pns));
        return;
    case KX_RULE_atom_paren:
    case KX_RULE_atom_bracket:
        c_assign_display(comp, pns);
        return;
    default:
        cannot_assign(comp, pn);
        return;
    }
}

// ---- simple statements ------------------------------------------------------------------

void compile_expr_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t pn_target = pns->nodes[0];
    kx_parse_node_t pn_rhs = pns->nodes[1];
    // The second child tells the forms apart: an annotation, an augmented operator or a chain of
    // several `=`. Anything else is a single right-hand side, or null for a bare expression.
    switch (struct_kind(pn_rhs)) {
    case KX_RULE_annassign:
        compile_annotated_assign(comp, pn_target, KX_PARSE_NODE_STRUCT(pn_rhs));
        return;
    case KX_RULE_expr_stmt_augassign:
        compile_aug_assign(comp, pn_target, KX_PARSE_NODE_STRUCT(pn_rhs));
        return;
    case KX_RULE_expr_stmt_assign_list:
        compile_chained_assign(comp, pn_target, KX_PARSE_NODE_STRUCT(pn_rhs));
        return;
    default:
        break;
    }
    if (KX_PARSE_NODE_IS_NULL(pn_rhs)) {
        compile_expression_statement(comp, pn_target);
    } else if (is_plain_pair(pn_target) && is_plain_pair(pn_rhs)) {
        // a, b = c, d: no tuple is built.
        kx_parse_node_struct_t *pns_target = KX_PARSE_NODE_STRUCT(pn_target);
        kx_parse_node_struct_t *pns_rhs = KX_PARSE_NODE_STRUCT(pn_rhs);
        compile_node(comp, pns_rhs->nodes[0]);
        compile_node(comp, pns_rhs->nodes[1]);
        // After `c` and `d` are pushed, the swap leaves `c` on top for the first target. Both
        // values are read before either store, so `a, b = b, a` exchanges them correctly.
        kx_emit_bc_rot_two(comp->emit);
        c_assign(comp, pns_target->nodes[0], ASSIGN_STORE);
        c_assign(comp, pns_target->nodes[1], ASSIGN_STORE);
    } else {
        compile_node(comp, pn_rhs);
        c_assign(comp, pn_target, ASSIGN_STORE);
    }
}

void compile_del_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    c_del_stmt(comp, pns->nodes[0]);
}

void compile_pass_stmt(compiler_t *, kx_parse_node_struct_t *) {}

void compile_break_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_break_continue(comp, pns, comp->break_label);
}

void compile_continue_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_break_continue(comp, pns, comp->continue_label);
}

// Pushes the value, or None for a bare `return`, and emits the return. Only function scopes may
// contain one; a class body, the module and lambdas have other scope kinds.
void compile_return_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    if (comp->scope_cur->kind != SCOPE_FUNCTION) {
        compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                             KX_ERROR_TEXT("'return' outside function"));
        return;
    }
    emit_t *emit = comp->emit;
    if (KX_PARSE_NODE_IS_NULL(pns->nodes[0])) {
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    } else {
        compile_node(comp, pns->nodes[0]);
    }
    if (comp->cur_except_level == 0) {
        kx_emit_bc_return_value(emit);
        return;
    }
    // Through a finally or with block the value goes below a marker.
    kx_emit_bc_adjust_stack_size(emit, 1);
    // The handler code entered on the way out sees the value with a marker above it. The slot is
    // added before the instruction so that the maximum depth includes it, and taken back
    // afterwards so that the code that follows is counted correctly.
    kx_emit_bc_return_value(emit);
    kx_emit_bc_adjust_stack_size(emit, -1);
}

// A yield used as a statement leaves the value sent back into the generator on the stack; nobody
// uses it, so it is popped.
void compile_yield_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    kx_emit_bc_pop_top(comp->emit);
}

// The number given to the instruction is the count of values pushed: 0 re-raises the active
// exception, 1 is `raise e`, and 2 is `raise e from cause`, with the cause on top.
void compile_raise_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t pn = pns->nodes[0];
    if (KX_PARSE_NODE_IS_NULL(pn)) {
        kx_emit_bc_raise_varargs(comp->emit, 0);
    } else if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_raise_stmt_arg)) {
        compile_node(comp, KX_PARSE_NODE_STRUCT(pn)->nodes[0]);
        compile_node(comp, KX_PARSE_NODE_STRUCT(pn)->nodes[1]);
        kx_emit_bc_raise_varargs(comp->emit, 2);
    } else {
        compile_node(comp, pn);
        kx_emit_bc_raise_varargs(comp->emit, 1);
    }
}

// `import a.b.c` binds `a`; `import a.b.c as n` binds the innermost module to n.
void compile_import_name(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kx_parse_node_t *items;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[0], KX_RULE_dotted_as_names, &items);
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        kx_parse_node_t pn_name = items[i];
        kx_parse_node_t pn_alias = KX_PARSE_NODE_NULL;
        if (KX_PARSE_NODE_IS_STRUCT_KIND(pn_name, KX_RULE_dotted_as_name)) {
            pn_alias = KX_PARSE_NODE_STRUCT(pn_name)->nodes[1];
            pn_name = KX_PARSE_NODE_STRUCT(pn_name)->nodes[0];
        }
        // The import instruction takes a level and a list of names. Level 0 makes the import
        // absolute, and None as the list makes it return the outermost package rather than the
        // innermost module.
        kx_emit_bc_load_const_small_int(emit, 0);
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
        kx_emit_bc_import(emit, dotted_name_qstr(pn_name), KX_EMIT_IMPORT_NAME);
        kx_parse_node_t *parts;
        const size_t n_parts = kx_parse_node_extract_list(&pn_name, KX_RULE_dotted_name, &parts);
        if (KX_PARSE_NODE_IS_NULL(pn_alias)) {
            compile_store_id(comp, leaf_qstr(parts[0]));
            continue;
        }
        // The import returned the module of the first part, so the alias is reached by attribute
        // loads. For `import a.b.c as n` the stack goes from `a` to `a.b` to `a.b.c`, which is
        // then stored. A name without dots skips the loop.
        for (size_t j = 1; j < n_parts; ++j) {
            kx_emit_bc_attr(emit, leaf_qstr(parts[j]), KX_EMIT_ATTR_LOAD);
        }
        compile_store_id(comp, leaf_qstr(pn_alias));
    }
}

// `from m import a as b, c`, `from .. import x`, `from m import *`.
void compile_import_from(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kx_parse_node_t pn_source = pns->nodes[0];
    kx_parse_node_t pn_dots = KX_PARSE_NODE_NULL;
    kx_parse_node_t pn_module = pn_source;
    // The source has three shapes: dots alone, dots followed by a module (import_from_2b), or a
    // module alone. In the last case pn_dots stays null and the level stays 0.
    if (KX_PARSE_NODE_IS_TOKEN(pn_source) ||
        KX_PARSE_NODE_IS_STRUCT_KIND(pn_source, KX_RULE_one_or_more_period_or_ellipsis)) {
        pn_dots = pn_source;
        pn_module = KX_PARSE_NODE_NULL;
    } else if (KX_PARSE_NODE_IS_STRUCT_KIND(pn_source, KX_RULE_import_from_2b)) {
        pn_dots = KX_PARSE_NODE_STRUCT(pn_source)->nodes[0];
        pn_module = KX_PARSE_NODE_STRUCT(pn_source)->nodes[1];
    }
    kx_int_t level = 0;
    kx_parse_node_t *dots;
    const size_t n_dots = kx_parse_node_extract_list(&pn_dots, KX_RULE_one_or_more_period_or_ellipsis, &dots);
    for (size_t i = 0; i < n_dots; ++i) {
        // The tokenizer joins three dots into one ellipsis token. `from .... import x` therefore
        // has an ellipsis and a period, and its level is 3 + 1 = 4.
        level += KX_PARSE_NODE_IS_TOKEN_KIND(dots[i], KX_TOKEN_ELLIPSIS) ? 3 : 1;
    }
    const qstr module = KX_PARSE_NODE_IS_NULL(pn_module) ? KX_QSTRX_empty : dotted_name_qstr(pn_module);

    if (KX_PARSE_NODE_IS_TOKEN_KIND(pns->nodes[1], KX_TOKEN_OP_STAR)) {
        // The names a star import binds are known only at run time, while a function's locals are
        // fixed by the compiler. It is therefore accepted in the module scope alone.
        if (comp->scope_cur->kind != SCOPE_MODULE) {
            compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                                 KX_ERROR_TEXT("import * not at module level"));
            return;
        }
        kx_emit_bc_load_const_small_int(emit, level);
        kx_emit_bc_load_const_str(emit, KX_QSTRX_star);
        kx_emit_bc_build(emit, 1, KX_EMIT_BUILD_TUPLE);
        kx_emit_bc_import(emit, module, KX_EMIT_IMPORT_NAME);
        kx_emit_bc_import(emit, KX_QSTRnull, KX_EMIT_IMPORT_STAR);
        return;
    }
    kx_parse_node_t *names;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[1], KX_RULE_import_as_names, &names);
    // The level lies below the tuple of names, in the order the import instruction expects. The
    // tuple holds the original names, not the aliases, since these are what the module is asked
    // for.
    kx_emit_bc_load_const_small_int(emit, level);
    for (size_t i = 0; i < n; ++i) {
        kx_emit_bc_load_const_str(emit, leaf_qstr(KX_PARSE_NODE_STRUCT(names[i])->nodes[0]));
    }
    kx_emit_bc_build(emit, n, KX_EMIT_BUILD_TUPLE);
    kx_emit_bc_import(emit, module, KX_EMIT_IMPORT_NAME);
    for (size_t i = 0; i < n; ++i) {
        const kx_parse_node_struct_t *pns_name = KX_PARSE_NODE_STRUCT(names[i]);
        const qstr name = leaf_qstr(pns_name->nodes[0]);
        // Each step fetches one name while the module stays below it for the next. The store takes
        // the fetched value, so after the last name only the module is left, and it is popped.
        kx_emit_bc_import(emit, name, KX_EMIT_IMPORT_FROM);
        compile_store_id(comp,
                         KX_PARSE_NODE_IS_NULL(pns_name->nodes[1]) ? name : leaf_qstr(pns_name->nodes[1]));
    }
    kx_emit_bc_pop_top(emit);
}

namespace {

// Runs `declare` on the current scope's entry for each listed name. Declarations only classify
// names and emit no code, so the scope pass alone does the work. A name not seen before is added
// as undecided, and the callback settles its kind or reports a conflict at the whole statement.
template <typename F> void declare_names(compiler_t *comp, kx_parse_node_struct_t *pns, F declare) {
    if (comp->pass != KX_PASS_SCOPE) {
        return;
    }
    kx_parse_node_t *names;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[0], KX_RULE_name_list, &names);
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        bool added;
        id_info_t *id =
            scope_find_or_add_id(comp->scope_cur, leaf_qstr(names[i]), ID_INFO_KIND_UNDECIDED, &added);
        declare(comp, reinterpret_cast<kx_parse_node_t>(pns), id);
    }
}

} // namespace

void compile_global_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    declare_names(comp, pns, compile_declare_global);
}

void compile_nonlocal_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    // The module has no enclosing function whose variable could be meant. This check comes before
    // declare_names because it concerns the statement and not a particular name.
    if (comp->scope_cur->kind == SCOPE_MODULE) {
        compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                             KX_ERROR_TEXT("can't declare nonlocal in outer code"));
        return;
    }
    declare_names(comp, pns, compile_declare_nonlocal);
}

// Emits nothing when the optimisation level is not zero, so neither the test nor the message is
// evaluated then.
void compile_assert_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    if (KX_STATE_VM(kx_optimise_value) != 0) {
        return;
    }
    emit_t *emit = comp->emit;
    const kx_uint_t l_end = comp_next_label(comp);
    // A true test jumps past the raise. The message is compiled after this jump and so is
    // evaluated only when the assertion fails.
    c_if_cond(comp, pns->nodes[0], true, l_end);
    kx_emit_bc_load_global(emit, KX_QSTR_AssertionError, KX_EMIT_IDOP_GLOBAL_GLOBAL);
    if (!KX_PARSE_NODE_IS_NULL(pns->nodes[1])) {
        compile_node(comp, pns->nodes[1]);
        // With a message, the class is called with it to make the instance. Without one, the class
        // itself is raised and the runtime creates the instance.
        kx_emit_bc_call_function(emit, 1, 0, 0);
    }
    kx_emit_bc_raise_varargs(emit, 1);
    kx_emit_bc_label_assign(emit, l_end);
}

// ---- compound statements ----------------------------------------------------------------

void compile_if_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    const kx_uint_t l_end = comp_next_label(comp);
    kx_parse_node_t *elifs;
    const size_t n_elifs = kx_parse_node_extract_list(&pns->nodes[2], KX_RULE_if_stmt_elif_list, &elifs);
    const bool has_else = !KX_PARSE_NODE_IS_NULL(pns->nodes[3]);
    // Branch 0 is the `if`, branch i the (i-1)th `elif`. A constant-false test drops its
    // branch; a constant-true one drops everything after it.
    for (size_t i = 0; i <= n_elifs && !compile_failed(comp); ++i) {
        kx_parse_node_struct_t *pns_branch = i == 0 ? pns : KX_PARSE_NODE_STRUCT(elifs[i - 1]);
        kx_parse_node_t pn_test = pns_branch->nodes[0];
        // The branch body is not compiled in any pass, so names assigned only inside it are not
        // recorded for the scope. Its label is not allocated either, and as the test is constant,
        // the numbering is the same in every pass.
        if (kx_parse_node_is_const_false(pn_test)) {
            continue;
        }
        const kx_uint_t l_fail = comp_next_label(comp);
        c_if_cond(comp, pn_test, false, l_fail);
        compile_node(comp, pns_branch->nodes[1]);
        // With a constant-true test no jump to l_fail is needed, so that label can stay
        // unassigned. Only l_end is still due, for jumps from earlier branches.
        if (kx_parse_node_is_const_true(pn_test)) {
            kx_emit_bc_label_assign(emit, l_end);
            return;
        }
        // The last branch needs no jump when nothing follows it, because l_fail and l_end then
        // mark the same place.
        if (i < n_elifs || has_else) {
            kx_emit_bc_jump(emit, l_end);
        }
        kx_emit_bc_label_assign(emit, l_fail);
    }
    compile_node(comp, pns->nodes[3]);
    kx_emit_bc_label_assign(emit, l_end);
}

// The test is placed after the body, so each round costs one conditional jump. The `else` clause
// lies between the test and the break label: it runs when the test turns false and is skipped by a
// break.
void compile_while_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kx_parse_node_t pn_test = pns->nodes[0];
    // The body can never run, so only the `else` clause is compiled, as plain code. No loop
    // context is entered, and a break in it applies to the loop outside.
    if (kx_parse_node_is_const_false(pn_test)) {
        compile_node(comp, pns->nodes[2]);
        return;
    }
    const kx_uint_t l_break = comp_next_label(comp);
    const kx_uint_t l_continue = comp_next_label(comp);
    const kx_uint_t l_top = comp_next_label(comp);
    loop_context_t saved = enter_loop(comp, l_break, l_continue);
    // The first test is made by jumping to the bottom. A constant-true loop omits this jump and
    // falls straight into the body.
    if (!kx_parse_node_is_const_true(pn_test)) {
        kx_emit_bc_jump(emit, l_continue);
    }
    kx_emit_bc_label_assign(emit, l_top);
    compile_node(comp, pns->nodes[1]);
    kx_emit_bc_label_assign(emit, l_continue);
    c_if_cond(comp, pn_test, true, l_top);
    leave_loop(comp, saved);
    compile_node(comp, pns->nodes[2]);
    kx_emit_bc_label_assign(emit, l_break);
}

void compile_for_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t pn_start;
    kx_parse_node_t pn_end;
    kx_parse_node_t pn_step;
    // The counted form is limited to a plain name as target. Attribute, item and tuple targets use
    // the iterator form below.
    if (KX_PARSE_NODE_IS_ID(pns->nodes[0]) &&
        match_counted_range(pns->nodes[1], &pn_start, &pn_end, &pn_step)) {
        compile_for_stmt_counted(comp, pns, pn_start, pn_end, pn_step);
        return;
    }
    emit_t *emit = comp->emit;
    const kx_uint_t l_break = comp_next_label(comp);
    const kx_uint_t l_continue = comp_next_label(comp);
    const kx_uint_t l_exhausted = comp_next_label(comp);
    compile_node(comp, pns->nodes[1]);
    kx_emit_bc_get_iter(emit, true);
    kx_emit_bc_label_assign(emit, l_continue);
    // An exhausted iterator jumps to l_exhausted, and for_iter_end brings the depth count down to
    // match. Otherwise the next item is pushed and stored straight away, so the body runs with
    // just the iterator on the stack.
    kx_emit_bc_for_iter(emit, l_exhausted);
    c_assign(comp, pns->nodes[0], ASSIGN_STORE);
    // The mark tells the emitter that a break leaves a for loop whose iterator is still on the
    // stack. The code after l_break expects it to be gone, as it is after exhaustion. `continue`
    // carries no mark, since the next round needs the iterator.
    loop_context_t saved = enter_loop(comp, l_break | KX_EMIT_BREAK_FROM_FOR, l_continue);
    compile_node(comp, pns->nodes[2]);
    leave_loop(comp, saved);
    kx_emit_bc_jump(emit, l_continue);
    kx_emit_bc_label_assign(emit, l_exhausted);
    kx_emit_bc_for_iter_end(emit);
    compile_node(comp, pns->nodes[3]);
    kx_emit_bc_label_assign(emit, l_break);
}

// Chooses the form from the second child: a finally clause alone, except clauses with an `else` or
// `finally`, or except clauses only. In the last form that child is a single clause or a list of
// them, and the list extraction treats both alike.
void compile_try_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t pn_body = pns->nodes[0];
    kx_parse_node_t pn_rest = pns->nodes[1];
    kx_parse_node_t *excepts;
    switch (struct_kind(pn_rest)) {
    case KX_RULE_try_stmt_finally:
        compile_try_finally(comp, pn_body, nullptr, 0, KX_PARSE_NODE_NULL, KX_PARSE_NODE_STRUCT(pn_rest));
        return;
    case KX_RULE_try_stmt_except_and_more: {
        kx_parse_node_struct_t *pns_rest = KX_PARSE_NODE_STRUCT(pn_rest);
        const size_t n =
            kx_parse_node_extract_list(&pns_rest->nodes[0], KX_RULE_try_stmt_except_list, &excepts);
        if (KX_PARSE_NODE_IS_NULL(pns_rest->nodes[2])) {
            compile_try_except(comp, pn_body, excepts, n, pns_rest->nodes[1]);
        } else {
            compile_try_finally(comp, pn_body, excepts, n, pns_rest->nodes[1],
                                KX_PARSE_NODE_STRUCT(pns_rest->nodes[2]));
        }
        return;
    }
    default: {
        const size_t n = kx_parse_node_extract_list(&pns->nodes[1], KX_RULE_try_stmt_except_list, &excepts);
        compile_try_except(comp, pn_body, excepts, n, KX_PARSE_NODE_NULL);
        return;
    }
    }
}

// Collects the items, one or several, and lets compile_with_items nest them around the body.
void compile_with_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t *items;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[0], KX_RULE_with_stmt_list, &items);
    compile_with_items(comp, items, n, pns->nodes[1]);
}

void compile_async_stmt(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_struct_t *pns_stmt = KX_PARSE_NODE_STRUCT(pns->nodes[0]);
    switch (KX_PARSE_NODE_STRUCT_KIND(pns_stmt)) {
    case KX_RULE_funcdef:
        compile_funcdef(comp, pns_stmt);
        if (!compile_failed(comp)) {
            // After compile_funcdef the node's fifth child holds the function's scope. The flags
            // make it a generator, which lets `await` suspend it, and mark it async for
            // check_async_allowed. If compiling failed, the scope may not exist, so it is not
            // touched.
            reinterpret_cast<scope_t *>(pns_stmt->nodes[4])->scope_flags |=
                KX_SCOPE_IS_GENERATOR | KX_SCOPE_IS_ASYNC;
        }
        return;
    case KX_RULE_with_stmt: {
        if (!check_async_allowed(comp, pns)) {
            return;
        }
        kx_parse_node_t *items;
        const size_t n = kx_parse_node_extract_list(&pns_stmt->nodes[0], KX_RULE_with_stmt_list, &items);
        compile_async_with_items(comp, items, n, pns_stmt->nodes[1]);
        return;
    }
    default:
        // What remains is `async for`. Like `async with`, it is checked against the scope that
        // contains the statement before any of its code is emitted.
        if (check_async_allowed(comp, pns)) {
            compile_async_for_stmt(comp, pns_stmt);
        }
        return;
    }
}

} // namespace compiler
