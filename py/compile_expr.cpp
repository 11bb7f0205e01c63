// The compiler's expressions: conditions with short-circuit jumps, the operators, comparison
// chains, conditional and assignment expressions, tuple/list/dict/set displays, trailers and
// calls (method calls, argument-less super(), OrderedDict literals), slices, yield and await,
// and comprehensions (shared state in py/compile_internal.h).
#include "py/compile_internal.h"
#include "py/stackctrl.h"

namespace compiler {

namespace {

// Starred arguments are marked in a small-int bitmap: positions 0 to 29.
constexpr kx_uint_t MAX_STAR_ARG_POSITIONS = 30;

// Pushes the values in source order and stops at the first compile error, so on failure fewer than
// n values may have been emitted.
void compile_items(compiler_t *comp, kx_parse_node_t *items, size_t n) {
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        compile_node(comp, items[i]);
    }
}

bool is_starred(kx_parse_node_t pn) {
    return KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_star_expr);
}

// A list or tuple display: the items and BUILD_LIST or BUILD_TUPLE. With starred items the
// list is built piece by piece: the items before the first star, then each later item added
// by the list's own append or extend (which nothing can replace), left to right; a tuple is
// made from that list by the tuple type, found as `().__class__` so that no name of the
// program's can stand in for it.
void compile_sequence_display(compiler_t *comp, kx_parse_node_t *items, size_t n, int kind) {
    // Counts the items before the first star: `[a, b, *c, d]` gives n_plain 2 with n 4. Without a
    // star n_plain equals n, and one build instruction takes every item from the stack.
    size_t n_plain = 0;
    while (n_plain < n && !is_starred(items[n_plain])) {
        ++n_plain;
    }
    emit_t *emit = comp->emit;
    if (n_plain == n) {
        compile_items(comp, items, n);
        kx_emit_bc_build(emit, n, kind);
        return;
    }
    // The tuple type goes onto the stack before the list, because the closing call expects the
    // callee below its argument. For `(a, *b)` the stack holds the type, then the list that starts
    // as [a] and is extended by b.
    if (kind == KX_EMIT_BUILD_TUPLE) {
        kx_emit_bc_build(emit, 0, KX_EMIT_BUILD_TUPLE);
        kx_emit_bc_attr(emit, KX_QSTR___class__, KX_EMIT_ATTR_LOAD);
    }
    compile_items(comp, items, n_plain);
    kx_emit_bc_build(emit, n_plain, KX_EMIT_BUILD_LIST);
    for (size_t i = n_plain; i < n && !compile_failed(comp); ++i) {
        const bool starred = is_starred(items[i]);
        // The method load uses up the object it looks at, so a copy of the list is given to it.
        // The call leaves the None of append or extend, which the pop removes, and the list is
        // back on top for the next item.
        kx_emit_bc_dup_top(emit);
        kx_emit_bc_load_method(emit, starred ? KX_QSTR_extend : KX_QSTR_append, false);
        compile_node(comp, starred ? KX_PARSE_NODE_STRUCT(items[i])->nodes[0] : items[i]);
        kx_emit_bc_call_method(emit, 1, 0, 0);
        kx_emit_bc_pop_top(emit);
    }
    if (kind == KX_EMIT_BUILD_TUPLE) {
        // Calls the type pushed at the start with the finished list as its one argument, leaving
        // just the tuple.
        kx_emit_bc_call_function(emit, 1, 0, 0);
    }
}

// A comprehension in the enclosing scope: its function, called with the first iterable (an
// iterator for a generator expression). pns holds the element and the first comp_for.
void compile_comprehension(compiler_t *comp, kx_parse_node_struct_t *pns, scope_kind_t kind) {
    // Indexed by kind - SCOPE_LIST_COMP, so the order here must match the order of the scope
    // kinds: list, dict, set, generator.
    static constexpr qstr names[] = {KX_QSTRX_listcomp, KX_QSTRX_dictcomp, KX_QSTRX_setcomp,
                                     KX_QSTRX_genexpr};
    kx_parse_node_struct_t *pns_comp_for = KX_PARSE_NODE_STRUCT(pns->nodes[1]);
    // The address of the comp_for's fourth child goes to scope_of_node, while the scope's own tree
    // is pns, the element together with its clauses. The new scope takes over the emit options of
    // the enclosing one.
    scope_t *cscope =
        scope_of_node(comp, &pns_comp_for->nodes[3], kind, reinterpret_cast<kx_parse_node_t>(pns),
                      names[kind - SCOPE_LIST_COMP], comp->scope_cur->emit_options);
    close_over_variables_etc(comp, cscope, 0, 0);
    // The first iterable is compiled here, in the enclosing scope, so its names are resolved
    // there. The iterables of nested loops are compiled inside the comprehension's own scope by
    // compile_scope_comp_iter.
    compile_node(comp, pns_comp_for->nodes[1]);
    if (kind == SCOPE_GEN_EXPR) {
        // A generator's body does not run until its first value is asked for. Making the iterator
        // now reports a non-iterable where the expression is evaluated.
        kx_emit_bc_get_iter(comp->emit, false);
    }
    kx_emit_bc_call_function(comp->emit, 1, 0, 0);
}

// An assignment expression inside a comprehension binds in the enclosing scope: as a global
// when that is the module (or declares it global), else as a closed-over variable.
void bind_in_enclosing_scope(compiler_t *comp, kx_parse_node_t pn, qstr name) {
    scope_t *scope = comp->scope_cur;
    scope_t *parent = scope->parent;
    bool added;
    // A name the parent has not seen yet is entered as an implicit global, the same state as a
    // name it has merely read, so the next test treats both alike. In `def f(): [y := x for x in
    // s]`, y becomes a local of f here and is then declared nonlocal in the list comprehension.
    id_info_t *pid = scope_find_or_add_id(parent, name, ID_INFO_KIND_GLOBAL_IMPLICIT, &added);
    if (pid->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        pid->kind =
            scope_is_function_like(parent) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    // Tested after the parent's entry has been settled, so this is true just for a name the parent
    // itself declares global. The comprehension's entry then becomes an explicit global as well,
    // and no closure is involved.
    const bool parent_global = pid->kind == ID_INFO_KIND_GLOBAL_EXPLICIT;
    id_info_t *id = scope_find_or_add_id(scope, name, ID_INFO_KIND_UNDECIDED, &added);
    if (parent_global) {
        id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        return;
    }
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
        id->kind = ID_INFO_KIND_UNDECIDED; // only read so far: free to be declared
    }
    // The declaration helpers are the ones that fix the kind of the comprehension's own entry, so
    // it must be undecided by now if it had been entered merely as a read.
    if (parent->kind == SCOPE_MODULE) {
        compile_declare_global(comp, pn, id);
    } else {
        compile_declare_nonlocal(comp, pn, id);
    }
}

// `name := value`: the value stays on the stack.
void compile_namedexpr_helper(compiler_t *comp, kx_parse_node_t pn_name, kx_parse_node_t pn_value) {
    // The target must be a plain name; an attribute, a subscript or a tuple is refused before any
    // code is emitted.
    if (!KX_PARSE_NODE_IS_ID(pn_name)) {
        compile_syntax_error(comp, pn_name, KX_ERROR_TEXT("can't assign to expression"));
        return;
    }
    compile_node(comp, pn_value);
    // The store takes one copy and the other remains as the value of the expression.
    kx_emit_bc_dup_top(comp->emit);
    const qstr name = leaf_qstr(pn_name);
    const scope_kind_t kind = comp->scope_cur->kind;
    // Name kinds are decided in the scope pass, so the enclosing binding is set up in that pass
    // and must precede the store, which would otherwise make the name local to the comprehension.
    // The range test relies on the comprehension kinds being adjacent.
    if (comp->pass == KX_PASS_SCOPE && kind >= SCOPE_LIST_COMP && kind <= SCOPE_GEN_EXPR) {
        bind_in_enclosing_scope(comp, pn_name, name);
    }
    compile_store_id(comp, name);
}

// ---- calls ------------------------------------------------------------------------------

bool is_keyword_argument(kx_parse_node_t pn) {
    if (!KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_argument)) {
        return false;
    }
    // An `argument` node stands for three forms: `name=value`, `x for x in s` and `name := value`.
    // The second child tells them apart; the last two are positional and are handled by
    // compile_positional_argument.
    const uint8_t kind = struct_kind(KX_PARSE_NODE_STRUCT(pn)->nodes[1]);
    return kind != KX_RULE_comp_for && kind != KX_RULE_argument_3;
}

// A positional argument: a plain value, a generator expression or `name := value`.
void compile_positional_argument(compiler_t *comp, kx_parse_node_t pn) {
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_argument)) {
        kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
        if (KX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], KX_RULE_comp_for)) {
            compile_comprehension(comp, pns, SCOPE_GEN_EXPR);
        } else {
            // The name is the first child, and the value is wrapped one level deeper, in the
            // argument_3 node.
            compile_namedexpr_helper(comp, pns->nodes[0], KX_PARSE_NODE_STRUCT(pns->nodes[1])->nodes[0]);
        }
        return;
    }
    compile_node(comp, pn);
}

// ---- displays ---------------------------------------------------------------------------

// The items of a `{...}` display after the first (dictorsetmaker node: first item, tail).
size_t display_tail(kx_parse_node_struct_t *pns, kx_parse_node_t **rest) {
    // For `{a, b, c}` the first item a stays in the maker node; rest is pointed at b and c, and
    // the result is 2.
    kx_parse_node_struct_t *pns_list = KX_PARSE_NODE_STRUCT(pns->nodes[1]);
    return kx_parse_node_extract_list(&pns_list->nodes[0], KX_RULE_dictorsetmaker_list2, rest);
}

// One `**mapping` of a dict display or `*iterable` of a set display: merged into the
// container on the stack by its own update (which nothing can replace).
void compile_display_merge(compiler_t *comp, kx_parse_node_t item) {
    emit_t *emit = comp->emit;
    // As with starred lists, update is loaded from a copy and its result dropped, so the container
    // is on top again afterwards. The item's child is the expression after the stars.
    kx_emit_bc_dup_top(emit);
    kx_emit_bc_load_method(emit, KX_QSTR_update, false);
    compile_node(comp, KX_PARSE_NODE_STRUCT(item)->nodes[0]);
    kx_emit_bc_call_method(emit, 1, 0, 0);
    kx_emit_bc_pop_top(emit);
}

// Dict items into the map on the stack: value, key, STORE_MAP each; `**mapping` by update.
void compile_dict_items(compiler_t *comp, kx_parse_node_t first, kx_parse_node_t *rest, size_t n_rest) {
    // The loop runs n_rest + 1 times, with index 0 standing for first and index i for rest[i - 1].
    // With n_rest 0, rest is not read, so callers with a single item pass null.
    for (size_t i = 0; i <= n_rest && !compile_failed(comp); ++i) {
        kx_parse_node_t item = i == 0 ? first : rest[i - 1];
        if (KX_PARSE_NODE_IS_STRUCT_KIND(item, KX_RULE_dictorsetmaker_dbl_star)) {
            compile_display_merge(comp, item);
            continue;
        }
        // The first item made this a dict, so a later bare value is an error: `{1: 2, 3}` is
        // refused at the 3.
        if (!KX_PARSE_NODE_IS_STRUCT_KIND(item, KX_RULE_dictorsetmaker_item)) {
            compile_syntax_error(comp, item, KX_ERROR_TEXT("expecting key:value for dict"));
            return;
        }
        // Leaves the value with the key above it; the store takes both and keeps the map on top
        // for the next item.
        compile_node(comp, item);
        kx_emit_bc_store_map(comp->emit);
    }
}

// A set display: BUILD_SET of the items, or, with starred items, of those before the first
// star, the later ones added one by one (add) or merged (update), left to right.
void compile_set_items(compiler_t *comp, kx_parse_node_t first, kx_parse_node_t *rest, size_t n_rest) {
    // The first loop checks every item and emits nothing. n_plain advances while it equals the
    // index, so it stops for good at the first star: for `{a, *b, c}` it becomes 1 at a, stays 1
    // at b, and stays 1 at c since the index is then 2.
    size_t n_plain = 0;
    for (size_t i = 0; i <= n_rest && !compile_failed(comp); ++i) {
        kx_parse_node_t item = i == 0 ? first : rest[i - 1];
        if (KX_PARSE_NODE_IS_STRUCT_KIND(item, KX_RULE_dictorsetmaker_item) ||
            KX_PARSE_NODE_IS_STRUCT_KIND(item, KX_RULE_dictorsetmaker_dbl_star)) {
            compile_syntax_error(comp, item, KX_ERROR_TEXT("expecting just a value for set"));
            return;
        }
        if (n_plain == i && !is_starred(item)) {
            n_plain = i + 1;
        }
    }
    emit_t *emit = comp->emit;
    for (size_t i = 0; i < n_plain && !compile_failed(comp); ++i) {
        compile_node(comp, i == 0 ? first : rest[i - 1]);
    }
    // When the first item is starred n_plain is 0 and this builds an empty set for the later loop
    // to fill.
    kx_emit_bc_build(emit, n_plain, KX_EMIT_BUILD_SET);
    for (size_t i = n_plain; i <= n_rest && !compile_failed(comp); ++i) {
        kx_parse_node_t item = i == 0 ? first : rest[i - 1];
        if (is_starred(item)) {
            compile_display_merge(comp, item);
            continue;
        }
        // A plain item after a star is added through the set's add method, because BUILD_SET has
        // already run. Copy and pop keep the set on top, as in compile_display_merge.
        kx_emit_bc_dup_top(emit);
        kx_emit_bc_load_method(emit, KX_QSTR_add, false);
        compile_node(comp, item);
        kx_emit_bc_call_method(emit, 1, 0, 0);
        kx_emit_bc_pop_top(emit);
    }
}

// The content of `{...}` is a dict display (or nothing): it can be stored into any map.
bool is_dict_display(kx_parse_node_t pn_content) {
    // Empty braces and a single `key: value` have no maker node around them, so they are
    // recognised first.
    if (KX_PARSE_NODE_IS_NULL(pn_content) ||
        KX_PARSE_NODE_IS_STRUCT_KIND(pn_content, KX_RULE_dictorsetmaker_item)) {
        return true;
    }
    if (!KX_PARSE_NODE_IS_STRUCT_KIND(pn_content, KX_RULE_dictorsetmaker)) {
        return false;
    }
    const kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn_content);
    // Looks at the first item and at the shape of the tail, which rules out dict comprehensions
    // and displays that begin with `**`. Later items are not examined here; compile_dict_items
    // reports one that does not fit.
    return KX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[0], KX_RULE_dictorsetmaker_item) &&
           KX_PARSE_NODE_IS_STRUCT_KIND(pns->nodes[1], KX_RULE_dictorsetmaker_list);
}

// The items of a dict display stored into the map on top of the stack (which the caller made).
void compile_dict_display_into(compiler_t *comp, kx_parse_node_t pn_content) {
    // Empty braces add nothing, so the map stays as the caller made it.
    if (KX_PARSE_NODE_IS_NULL(pn_content)) {
        return;
    }
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn_content, KX_RULE_dictorsetmaker_item)) {
        compile_dict_items(comp, pn_content, nullptr, 0);
        return;
    }
    kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn_content);
    kx_parse_node_t *rest;
    const size_t n_rest = display_tail(pns, &rest);
    compile_dict_items(comp, pns->nodes[0], rest, n_rest);
}

// ---- trailers ---------------------------------------------------------------------------

bool is_call_without_args(kx_parse_node_t pn) {
    return KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_trailer_paren) &&
           KX_PARSE_NODE_IS_NULL(KX_PARSE_NODE_STRUCT(pn)->nodes[0]);
}

bool is_method_call(kx_parse_node_t *trailers, size_t i, size_t n) {
    // The bound on i + 1 comes first, so the last trailer is not paired with something past the
    // end. An attribute followed by a call is compiled as one method load and method call.
    return i + 1 < n && KX_PARSE_NODE_IS_STRUCT_KIND(trailers[i], KX_RULE_trailer_period) &&
           KX_PARSE_NODE_IS_STRUCT_KIND(trailers[i + 1], KX_RULE_trailer_paren);
}

// `super()` in a method: the class cell and the first parameter make it argument-less. With
// `.name(...)` after it the method is looked up directly; returns the trailers consumed.
size_t compile_super_call(compiler_t *comp, kx_parse_node_t pn_atom, kx_parse_node_t *trailers, size_t n) {
    // Pushes super, then the class, and further down the first parameter, the layout of a
    // two-argument call. Loading `__class__` by name is what makes the method refer to the class
    // cell.
    compile_node(comp, pn_atom);
    compile_load_id(comp, KX_QSTR___class__);
    const scope_t *scope = comp->scope_cur;
    qstr self = KX_QSTRnull;
    // The first entry flagged as a parameter is taken as self, whatever its name, so this depends
    // on parameters being entered in the scope in declaration order.
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].flags & ID_FLAG_IS_PARAM) {
            self = scope->id_info[i].qst;
            break;
        }
    }
    if (self == KX_QSTRnull) {
        compile_syntax_error(comp, trailers[0], KX_ERROR_TEXT("super() can't find self"));
        // Reporting every trailer as consumed keeps the caller's loop from compiling the rest of
        // the expression.
        return n;
    }
    compile_load_id(comp, self);
    // In `super().f(x)` the trailers are `()`, `.f` and `(x)`, so the pair to test starts at index
    // 1. The method load with its last argument true takes the place of the call to super, and
    // three trailers are used up.
    if (n >= 3 && is_method_call(trailers, 1, n)) {
        kx_emit_bc_load_method(comp->emit, leaf_qstr(KX_PARSE_NODE_STRUCT(trailers[1])->nodes[0]), true);
        compile_trailer_paren_helper(comp, KX_PARSE_NODE_STRUCT(trailers[2])->nodes[0], true, 0);
        return 3;
    }
    // No method call follows, so a real super object is made from the class and self. Just the
    // `()` is consumed, and the caller goes on with the next trailer.
    kx_emit_bc_call_function(comp->emit, 2, 0, 0);
    return 1;
}

// The slice part after the first colon; the start is already on the stack.
void compile_subscript_3_helper(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    // Each branch pushes exactly one value for the stop, with None for a missing one, and sets
    // pn_step if the source has a second colon with something after it.
    kx_parse_node_t pn = pns->nodes[0];
    kx_parse_node_t pn_step = KX_PARSE_NODE_NULL;
    if (KX_PARSE_NODE_IS_NULL(pn)) {
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE); // x[a:]
    } else if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_subscript_3c)) {
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE); // x[a::c]
        pn_step = KX_PARSE_NODE_STRUCT(pn)->nodes[0];
    } else if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_subscript_3d)) {
        compile_node(comp, KX_PARSE_NODE_STRUCT(pn)->nodes[0]); // x[a:b:c]
        pn_step = KX_PARSE_NODE_STRUCT(KX_PARSE_NODE_STRUCT(pn)->nodes[1])->nodes[0];
    } else {
        compile_node(comp, pn); // x[a:b]
    }
    // An empty step, as in `x[a:b:]`, leaves pn_step null and gives the same two-part slice as
    // `x[a:b]`.
    if (KX_PARSE_NODE_IS_NULL(pn_step)) {
        kx_emit_bc_build(emit, 2, KX_EMIT_BUILD_SLICE);
    } else {
        compile_node(comp, pn_step);
        kx_emit_bc_build(emit, 3, KX_EMIT_BUILD_SLICE);
    }
}

} // namespace

// ---- conditions -------------------------------------------------------------------------

void c_if_cond(compiler_t *comp, kx_parse_node_t pn, bool jump_if, kx_uint_t label) {
    // Emits code that jumps to label when the truth of pn equals jump_if and falls through
    // otherwise, leaving nothing on the stack either way. Operands are reached by recursion, so a
    // failed compile is tested on entry.
    if (compile_failed(comp)) {
        return;
    }
    emit_t *emit = comp->emit;
    // A constant condition needs no test at run time. It becomes an unconditional jump when it
    // matches jump_if, and no code at all when it does not.
    if (kx_parse_node_is_const_false(pn)) {
        if (!jump_if) {
            kx_emit_bc_jump(emit, label);
        }
        return;
    }
    if (kx_parse_node_is_const_true(pn)) {
        if (jump_if) {
            kx_emit_bc_jump(emit, label);
        }
        return;
    }
    const uint8_t kind = struct_kind(pn);
    if (kind == KX_RULE_or_test || kind == KX_RULE_and_test) {
        // Nested conditions recurse straight into this function without passing through
        // compile_node, so the machine stack is checked here.
        kx_cstack_check();
        kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
        const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
        // `or` jumping when true (and `and` jumping when false) jumps on the first operand
        // that decides; the other way round, every operand but the last skips the jump.
        const bool deciding = kind == KX_RULE_or_test;
        if (jump_if == deciding) {
            // `if a and b` comes here with jump_if false: a false a jumps to the label at once,
            // and so does a false b. When neither jumps, the code falls through into the body.
            for (size_t i = 0; i < n; ++i) {
                c_if_cond(comp, pns->nodes[i], jump_if, label);
            }
        } else {
            // `if a or b` comes here with jump_if false: a true a jumps to l_skip, which is the
            // start of the body, and the last operand b alone decides the jump to label.
            const kx_uint_t l_skip = comp_next_label(comp);
            for (size_t i = 0; i + 1 < n; ++i) {
                c_if_cond(comp, pns->nodes[i], deciding, l_skip);
            }
            c_if_cond(comp, pns->nodes[n - 1], jump_if, label);
            kx_emit_bc_label_assign(emit, l_skip);
        }
        return;
    }
    if (kind == KX_RULE_not_test_2) {
        kx_cstack_check();
        // Negation costs no instruction: the operand is tested with the jump sense reversed.
        c_if_cond(comp, KX_PARSE_NODE_STRUCT(pn)->nodes[0], !jump_if, label);
        return;
    }
    // Any other expression is evaluated to a value, which the conditional jump takes off the stack
    // on both paths.
    compile_node(comp, pn);
    kx_emit_bc_pop_jump_if(emit, jump_if, label);
}

// ---- calls ------------------------------------------------------------------------------

// Positional and starred values are pushed first, then keyword pairs and `**` mappings (a null
// key), each group in source order: starred values after a keyword argument are evaluated
// before it, as the call's stack layout needs them below the keyword pairs.
void compile_trailer_paren_helper(compiler_t *comp, kx_parse_node_t pn_arglist, bool is_method_call,
                                  kx_uint_t n_positional_extra) {
    emit_t *emit = comp->emit;
    kx_parse_node_t *args;
    const size_t n = kx_parse_node_extract_list(&pn_arglist, KX_RULE_arglist, &args);
    // Starts at the number of positional values the caller has already pushed, so that bit
    // positions in the star bitmap count from the first real argument on the stack.
    kx_uint_t n_positional = n_positional_extra;
    kx_uint_t n_keyword = 0;
    kx_uint_t star_bitmap = 0;
    bool seen_keyword = false;
    bool seen_dbl_star = false;

    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        kx_parse_node_t arg = args[i];
        const uint8_t kind = struct_kind(arg);
        if (kind == KX_RULE_arglist_star) {
            if (seen_dbl_star) {
                compile_syntax_error(comp, arg, KX_ERROR_TEXT("* arg after **"));
            } else if (n_positional >= MAX_STAR_ARG_POSITIONS) {
                compile_syntax_error(comp, arg, KX_ERROR_TEXT("too many args"));
            } else {
                // Bit k marks positional value k as one to unpack: `f(a, *b, c, *d)` sets bits 1
                // and 3, giving 10. The position is at most 29 here; unstarred arguments are not
                // bound by that limit, as they set no bit.
                star_bitmap |= kx_uint_t(1) << n_positional++;
                compile_node(comp, KX_PARSE_NODE_STRUCT(arg)->nodes[0]);
            }
        } else if (kind == KX_RULE_arglist_dbl_star) {
            // Noted for the order checks now; its value is pushed by the second loop.
            seen_dbl_star = true;
        } else if (is_keyword_argument(arg)) {
            // Checked in this loop so that the second one can read the name without testing it
            // again: any error found here keeps the second loop from running.
            if (!KX_PARSE_NODE_IS_ID(KX_PARSE_NODE_STRUCT(arg)->nodes[0])) {
                compile_syntax_error(comp, arg, KX_ERROR_TEXT("LHS of keyword arg must be an id"));
            }
            seen_keyword = true;
        } else if (seen_dbl_star) {
            compile_syntax_error(comp, arg, KX_ERROR_TEXT("positional arg after **"));
        } else if (seen_keyword) {
            compile_syntax_error(comp, arg, KX_ERROR_TEXT("positional arg after keyword arg"));
        } else {
            // Reached just while no keyword and no `**` has been seen, so plain positional values
            // keep their source order.
            compile_positional_argument(comp, arg);
            ++n_positional;
        }
    }
    // Each entry of this pass pushes two values, a key and a value, and counts once in n_keyword.
    // For `f(a, k=1, **m)` the stack gets a, then 'k' and 1, then null and m, with n_keyword 2.
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        kx_parse_node_t arg = args[i];
        if (KX_PARSE_NODE_IS_STRUCT_KIND(arg, KX_RULE_arglist_dbl_star)) {
            kx_emit_bc_load_null(emit);
            compile_node(comp, KX_PARSE_NODE_STRUCT(arg)->nodes[0]);
            ++n_keyword;
        } else if (is_keyword_argument(arg)) {
            kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(arg);
            kx_emit_bc_load_const_str(emit, leaf_qstr(pns->nodes[0]));
            compile_node(comp, pns->nodes[1]);
            ++n_keyword;
        }
    }
    if (compile_failed(comp)) {
        return;
    }
    kx_uint_t star_flags = 0;
    // The bitmap goes on top of all the arguments. It is pushed for a lone `**` as well, with the
    // value 0, because the flag that makes the call handle unpacking also promises that a bitmap
    // is there.
    if (star_bitmap != 0 || seen_dbl_star) {
        kx_emit_bc_load_const_small_int(emit, static_cast<kx_int_t>(star_bitmap));
        star_flags = 1;
    }
    // A method load leaves a different layout below the arguments than a plain callee does, so the
    // call instruction must match the load that came before.
    if (is_method_call) {
        kx_emit_bc_call_method(emit, n_positional, n_keyword, star_flags);
    } else {
        kx_emit_bc_call_function(emit, n_positional, n_keyword, star_flags);
    }
}

void compile_atom_expr_trailers(compiler_t *comp, kx_parse_node_t pn_atom, kx_parse_node_t *trailers,
                                size_t n_trailers) {
    emit_t *emit = comp->emit;
    size_t i = 0;
    // This short form applies in a function scope, since it needs a parameter to use as self.
    // Elsewhere, as in a lambda or a comprehension, `super()` is compiled like any other call.
    if (n_trailers > 0 && KX_PARSE_NODE_IS_ID(pn_atom) && is_call_without_args(trailers[0]) &&
        leaf_qstr(pn_atom) == KX_QSTR_super && comp->scope_cur->kind == SCOPE_FUNCTION) {
        i = compile_super_call(comp, pn_atom, trailers, n_trailers);
    } else if (n_trailers > 0 && KX_PARSE_NODE_IS_ID(pn_atom) && leaf_qstr(pn_atom) == KX_QSTR_OrderedDict &&
               KX_PARSE_NODE_IS_STRUCT_KIND(trailers[0], KX_RULE_trailer_paren) &&
               KX_PARSE_NODE_IS_STRUCT_KIND(KX_PARSE_NODE_STRUCT(trailers[0])->nodes[0],
                                            KX_RULE_atom_brace) &&
               is_dict_display(KX_PARSE_NODE_STRUCT(KX_PARSE_NODE_STRUCT(trailers[0])->nodes[0])->nodes[0])) {
        // OrderedDict({...}): the items go into the new OrderedDict in source order.
        compile_node(comp, pn_atom);
        // The container is made by a call without arguments and filled afterwards, so the items do
        // not pass through a plain dict, which need not keep their order. An argument list with
        // more than the braces has a different node kind and takes the ordinary path.
        kx_emit_bc_call_function(emit, 0, 0, 0);
        compile_dict_display_into(
            comp, KX_PARSE_NODE_STRUCT(KX_PARSE_NODE_STRUCT(trailers[0])->nodes[0])->nodes[0]);
        i = 1;
    } else {
        compile_node(comp, pn_atom);
    }
    // Each step replaces the value on the stack with the result of one trailer, or of two for a
    // method call. `a.b.c(x)[0]` loads attribute b, then takes `.c` and `(x)` together, then the
    // subscript.
    while (i < n_trailers && !compile_failed(comp)) {
        if (is_method_call(trailers, i, n_trailers)) {
            kx_emit_bc_load_method(emit, leaf_qstr(KX_PARSE_NODE_STRUCT(trailers[i])->nodes[0]), false);
            compile_trailer_paren_helper(comp, KX_PARSE_NODE_STRUCT(trailers[i + 1])->nodes[0], true, 0);
            i += 2;
        } else {
            compile_node(comp, trailers[i]);
            i += 1;
        }
    }
}

// ---- comprehensions ---------------------------------------------------------------------

void compile_scope_comp_iter(compiler_t *comp, kx_parse_node_struct_t *pns_comp_for,
                             kx_parse_node_t pn_inner_expr, kx_uint_t for_depth) {
    // Recurses once for each nested `for`, so the machine stack is checked at every level.
    kx_cstack_check();
    emit_t *emit = comp->emit;
    const scope_kind_t kind = comp->scope_cur->kind;
    const kx_uint_t l_top = comp_next_label(comp);
    const kx_uint_t l_end = comp_next_label(comp);
    // The iterator is already on the stack at this point. Each round fetches the next item, or
    // leaves for l_end when there are none, and the loop target takes the item off before the
    // clauses are compiled.
    kx_emit_bc_label_assign(emit, l_top);
    kx_emit_bc_for_iter(emit, l_end);
    c_assign(comp, pns_comp_for->nodes[0], ASSIGN_STORE);
    // The third child links to the next clause: null, an `if`, or another `for`. The loop below
    // walks along consecutive `if` clauses and stops at either of the other two.
    kx_parse_node_t pn_iter = pns_comp_for->nodes[2];
    while (!compile_failed(comp)) {
        if (KX_PARSE_NODE_IS_NULL(pn_iter)) {
            // The innermost level: the element joins the result.
            compile_node(comp, pn_inner_expr);
            if (kind == SCOPE_GEN_EXPR) {
                kx_emit_bc_yield(emit, KX_EMIT_YIELD_VALUE);
                // The yield expression leaves the value sent into the generator, which a generator
                // expression has no use for.
                kx_emit_bc_pop_top(emit);
            } else {
                // The number tells the store how far down the container lies. Every loop level
                // keeps four slots above it, so the distance is 5 in a single loop and 9 inside a
                // second one.
                kx_emit_bc_store_comp(emit, kind, 4 * for_depth + 5);
            }
            break;
        }
        kx_parse_node_struct_t *pns_iter = KX_PARSE_NODE_STRUCT(pn_iter);
        if (KX_PARSE_NODE_STRUCT_KIND(pns_iter) == KX_RULE_comp_if) {
            // A false filter goes back to this level's own top, which fetches the next item of the
            // nearest loop and not of an outer one.
            c_if_cond(comp, pns_iter->nodes[0], false, l_top);
            pn_iter = pns_iter->nodes[1];
            continue;
        }
        compile_node(comp, pns_iter->nodes[1]); // a nested for: its own four-slot iterator
        kx_emit_bc_get_iter(emit, true);
        // The recursive call compiles the remaining clauses and the element, so this level is
        // finished and just closes its loop.
        compile_scope_comp_iter(comp, pns_iter, pn_inner_expr, for_depth + 1);
        break;
    }
    kx_emit_bc_jump(emit, l_top);
    kx_emit_bc_label_assign(emit, l_end);
    kx_emit_bc_for_iter_end(emit);
}

// ---- the compile functions --------------------------------------------------------------

void compile_testlist(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_sequence_display(comp, pns->nodes, KX_PARSE_NODE_STRUCT_NUM_NODES(pns), KX_EMIT_BUILD_TUPLE);
}

void compile_namedexpr_test(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_namedexpr_helper(comp, pns->nodes[0], pns->nodes[1]);
}

void compile_test_if_expr(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kx_parse_node_struct_t *pns_else = KX_PARSE_NODE_STRUCT(pns->nodes[1]);
    const kx_uint_t l_fail = comp_next_label(comp);
    const kx_uint_t l_end = comp_next_label(comp);
    // In `x if c else y` the condition is in the second node although it is written after x. It is
    // evaluated first, and one of the two values is evaluated after it.
    c_if_cond(comp, pns_else->nodes[0], false, l_fail);
    compile_node(comp, pns->nodes[0]);
    kx_emit_bc_jump(emit, l_end);
    kx_emit_bc_label_assign(emit, l_fail);
    kx_emit_bc_adjust_stack_size(emit, -1); // the other branch's value is not there
    compile_node(comp, pns_else->nodes[1]);
    kx_emit_bc_label_assign(emit, l_end);
}

void compile_or_and_test(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    const bool is_or = KX_PARSE_NODE_STRUCT_KIND(pns) == KX_RULE_or_test;
    const kx_uint_t l_end = comp_next_label(comp);
    const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    for (size_t i = 0; i < n && !compile_failed(comp); ++i) {
        // Here the result is a value and not a jump as in c_if_cond. An operand that decides stays
        // on the stack while control goes to l_end; otherwise it is popped and the next one takes
        // its place. The last operand needs no test, so every path reaches l_end with one value.
        compile_node(comp, pns->nodes[i]);
        if (i + 1 < n) {
            kx_emit_bc_jump_if_or_pop(emit, is_or, l_end);
        }
    }
    kx_emit_bc_label_assign(emit, l_end);
}

void compile_not_test_2(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    kx_emit_bc_unary_op(comp->emit, KX_UNARY_OP_NOT);
}

namespace {

kx_binary_op_t comparison_op(kx_parse_node_t pn_op) {
    if (KX_PARSE_NODE_IS_TOKEN(pn_op)) {
        const kx_uint_t tok = KX_PARSE_NODE_LEAF_ARG(pn_op);
        // `in` is a keyword token and is mapped by hand. The other comparison tokens are turned
        // into operators by subtracting a fixed offset, so the two enumerations must list them in
        // the same order.
        if (tok == KX_TOKEN_KW_IN) {
            return KX_BINARY_OP_IN;
        }
        return static_cast<kx_binary_op_t>(int(tok) - TOKEN_TO_COMPARE_OP);
    }
    // Operators of the two-word kind have nodes of their own. `is` and `is not` share one rule,
    // and a non-null child means the `not` is present.
    const kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn_op);
    if (KX_PARSE_NODE_STRUCT_KIND(pns) == KX_RULE_comp_op_not_in) {
        return KX_BINARY_OP_NOT_IN;
    }
    return KX_PARSE_NODE_IS_NULL(pns->nodes[0]) ? KX_BINARY_OP_IS : KX_BINARY_OP_IS_NOT; // comp_op_is
}

} // namespace

// `a < b < c` evaluates b once: it is kept below the first result, and dropped when the chain
// fails early.
void compile_comparison(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    // Children alternate between operands and operators: `a < b` has 3 and `a < b < c` has 5, so
    // more than 3 means there is a middle operand to keep.
    const bool chained = n > 3;
    const kx_uint_t l_fail = chained ? comp_next_label(comp) : 0;
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i + 1 < n && !compile_failed(comp); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        const bool more = i + 2 < n;
        if (more) {
            // With a and b on the stack, the copy gives a b b and the rotation b a b, so the
            // comparison leaves b below its result. If the result is true it is popped and b
            // becomes the left operand of the next comparison; if false, both are still there at
            // l_fail.
            kx_emit_bc_dup_top(emit);
            kx_emit_bc_rot_three(emit);
        }
        kx_emit_bc_binary_op(emit, comparison_op(pns->nodes[i]));
        if (more) {
            kx_emit_bc_jump_if_or_pop(emit, false, l_fail);
        }
    }
    if (chained) {
        // The last comparison keeps no operand, so the path that reaches the end of the chain must
        // jump over the cleanup.
        const kx_uint_t l_end = comp_next_label(comp);
        kx_emit_bc_jump(emit, l_end);
        kx_emit_bc_label_assign(emit, l_fail);
        // The emitter's count follows the successful path, which holds one value, while a jump to
        // l_fail arrives with two. The swap brings the middle operand to the top and the pop drops
        // it, so both paths meet at l_end with one result.
        kx_emit_bc_adjust_stack_size(emit, 1); // the kept middle value is below the result
        kx_emit_bc_rot_two(emit);
        kx_emit_bc_pop_top(emit);
        kx_emit_bc_label_assign(emit, l_end);
    }
}

void compile_star_expr(compiler_t *comp, kx_parse_node_struct_t *pns) {
    // Displays and call arguments unwrap their starred items before compile_node sees them, so a
    // star that gets here stands where no unpacking is possible.
    compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                         KX_ERROR_TEXT("*x must be assignment target"));
}

// `|`, `^`, `&`: every child is an operand.
void compile_binary_op(compiler_t *comp, kx_parse_node_struct_t *pns) {
    // The operator comes from the rule number by a fixed offset, so these rules and their
    // operators must keep the same order. One node holds one operator, however many operands it
    // has.
    const auto op = static_cast<kx_binary_op_t>(int(KX_PARSE_NODE_STRUCT_KIND(pns)) - RULE_TO_BINARY_OP);
    const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    for (size_t i = 1; i < n && !compile_failed(comp); ++i) {
        compile_node(comp, pns->nodes[i]);
        kx_emit_bc_binary_op(comp->emit, op);
    }
}

// Shifts, `+ -` and `* @ / // %`: operands alternate with operator tokens.
void compile_term(compiler_t *comp, kx_parse_node_struct_t *pns) {
    const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    compile_node(comp, pns->nodes[0]);
    // Operators sit at odd indexes. For `a - b + c` the children number 5: i = 1 emits a - b and i
    // = 3 adds c to that result, which gives the left-to-right grouping.
    for (size_t i = 1; i + 1 < n && !compile_failed(comp); i += 2) {
        compile_node(comp, pns->nodes[i + 1]);
        const kx_uint_t tok = KX_PARSE_NODE_LEAF_ARG(pns->nodes[i]);
        // Like the comparison tokens, these map to operators by a fixed offset, so the token order
        // and the operator order have to change together.
        kx_emit_bc_binary_op(comp->emit, static_cast<kx_binary_op_t>(int(tok) - TOKEN_TO_BINARY_OP));
    }
}

void compile_factor_2(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    const kx_uint_t tok = KX_PARSE_NODE_LEAF_ARG(pns->nodes[0]);
    // `~` is the default, as the operator token of this rule is otherwise plus or minus.
    kx_unary_op_t op = KX_UNARY_OP_INVERT;
    if (tok == KX_TOKEN_OP_PLUS) {
        op = KX_UNARY_OP_POSITIVE;
    } else if (tok == KX_TOKEN_OP_MINUS) {
        op = KX_UNARY_OP_NEGATIVE;
    }
    kx_emit_bc_unary_op(comp->emit, op);
}

void compile_power(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[0]);
    compile_node(comp, pns->nodes[1]);
    kx_emit_bc_binary_op(comp->emit, KX_BINARY_OP_POWER);
}

void compile_atom_expr_await(compiler_t *comp, kx_parse_node_struct_t *pns) {
    const scope_kind_t kind = comp->scope_cur->kind;
    // The test also refuses await directly inside a comprehension or a class body, since those
    // have scope kinds of their own.
    if (kind != SCOPE_FUNCTION && kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                             KX_ERROR_TEXT("'await' outside function"));
        return;
    }
    kx_parse_node_t *trailers;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[1], KX_RULE_atom_expr_trailers, &trailers);
    compile_atom_expr_trailers(comp, pns->nodes[0], trailers, n);
    emit_t *emit = comp->emit;
    // The value of the whole operand, trailers included, is asked for its awaitable iterator,
    // which is then run as by `yield from`. The None on top is the first value sent into it, and
    // the iterator's result is left as the value of the await.
    kx_emit_bc_load_method(emit, KX_QSTR___await__, false);
    kx_emit_bc_call_method(emit, 0, 0, 0);
    kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
    kx_emit_bc_yield(emit, KX_EMIT_YIELD_FROM);
}

void compile_atom_expr_normal(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t *trailers;
    const size_t n = kx_parse_node_extract_list(&pns->nodes[1], KX_RULE_atom_expr_trailers, &trailers);
    compile_atom_expr_trailers(comp, pns->nodes[0], trailers, n);
}

void compile_atom_paren(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t pn = pns->nodes[0];
    // Without a testlist_comp node there is at most one item and no comma: `()` is the empty
    // tuple, and `(x)` is just x, since the parentheses have done their work in the parser.
    if (!KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_testlist_comp)) {
        if (KX_PARSE_NODE_IS_NULL(pn)) {
            kx_emit_bc_build(comp->emit, 0, KX_EMIT_BUILD_TUPLE);
        } else {
            compile_node(comp, pn);
        }
        return;
    }
    kx_parse_node_struct_t *pns_items = KX_PARSE_NODE_STRUCT(pn);
    // The same node kind serves `(x for x in s)` and `(a, b)`, so its content has to be inspected.
    if (is_comprehension(pns_items)) {
        compile_comprehension(comp, pns_items, SCOPE_GEN_EXPR);
    } else {
        compile_testlist(comp, pns_items);
    }
}

void compile_atom_bracket(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_parse_node_t pn = pns->nodes[0];
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_testlist_comp)) {
        kx_parse_node_struct_t *pns_items = KX_PARSE_NODE_STRUCT(pn);
        if (is_comprehension(pns_items)) {
            compile_comprehension(comp, pns_items, SCOPE_LIST_COMP);
            return;
        }
        compile_sequence_display(comp, pns_items->nodes, KX_PARSE_NODE_STRUCT_NUM_NODES(pns_items),
                                 KX_EMIT_BUILD_LIST);
    } else if (KX_PARSE_NODE_IS_NULL(pn)) {
        kx_emit_bc_build(comp->emit, 0, KX_EMIT_BUILD_LIST);
    } else {
        // A single item is passed as an array of one, so that `[*x]` goes through the starred
        // handling in place of reaching compile_star_expr.
        compile_sequence_display(comp, &pns->nodes[0], 1, KX_EMIT_BUILD_LIST);
    }
}

void compile_atom_brace(compiler_t *comp, kx_parse_node_struct_t *pns) {
    emit_t *emit = comp->emit;
    kx_parse_node_t pn = pns->nodes[0];
    if (KX_PARSE_NODE_IS_NULL(pn)) {
        kx_emit_bc_build(emit, 0, KX_EMIT_BUILD_MAP);
        return;
    }
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_dictorsetmaker_item) ||
        KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_dictorsetmaker_dbl_star)) {
        // The count is a size for the new map and takes nothing from the stack, as the items are
        // stored afterwards. A `**mapping` counts as one here however many keys it brings.
        kx_emit_bc_build(emit, 1, KX_EMIT_BUILD_MAP);
        compile_dict_items(comp, pn, nullptr, 0);
        return;
    }
    if (!KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_dictorsetmaker)) {
        // A lone item that is neither `key: value` nor `**mapping` makes a one-item set display,
        // starred or not.
        compile_set_items(comp, pn, nullptr, 0); // {x}
        return;
    }
    kx_parse_node_struct_t *pns_maker = KX_PARSE_NODE_STRUCT(pn);
    // The first item decides between dict and set. Items of the wrong sort further on are reported
    // by compile_dict_items or compile_set_items, so `{1: 2, 3}` and `{1, 2: 3}` give different
    // messages.
    const bool is_dict = KX_PARSE_NODE_IS_STRUCT_KIND(pns_maker->nodes[0], KX_RULE_dictorsetmaker_item) ||
                         KX_PARSE_NODE_IS_STRUCT_KIND(pns_maker->nodes[0], KX_RULE_dictorsetmaker_dbl_star);
    // A comprehension has a comp_for where a display has its tail, so this test must come before
    // display_tail reads that child as a list.
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pns_maker->nodes[1], KX_RULE_comp_for)) {
        compile_comprehension(comp, pns_maker, is_dict ? SCOPE_DICT_COMP : SCOPE_SET_COMP);
        return;
    }
    kx_parse_node_t *rest;
    const size_t n_rest = display_tail(pns_maker, &rest);
    if (is_dict) {
        kx_emit_bc_build(emit, n_rest + 1, KX_EMIT_BUILD_MAP);
        compile_dict_items(comp, pns_maker->nodes[0], rest, n_rest);
    } else {
        compile_set_items(comp, pns_maker->nodes[0], rest, n_rest);
    }
}

void compile_trailer_paren(compiler_t *comp, kx_parse_node_struct_t *pns) {
    // The callee is already on the stack. Calls that follow an attribute are taken in pairs by
    // compile_atom_expr_trailers and do not come here.
    compile_trailer_paren_helper(comp, pns->nodes[0], false, 0);
}

void compile_trailer_bracket(compiler_t *comp, kx_parse_node_struct_t *pns) {
    // The object is already on the stack. A slice such as `x[a:b]` is compiled by this call too,
    // through compile_subscript_2 or compile_subscript_3, and leaves one slice object as the
    // index.
    compile_node(comp, pns->nodes[0]);
    kx_emit_bc_subscr(comp->emit, KX_EMIT_SUBSCR_LOAD);
}

void compile_trailer_period(compiler_t *comp, kx_parse_node_struct_t *pns) {
    kx_emit_bc_attr(comp->emit, leaf_qstr(pns->nodes[0]), KX_EMIT_ATTR_LOAD);
}

void compile_subscript_2(compiler_t *comp, kx_parse_node_struct_t *pns) {
    // The slice has a start expression. It is pushed first, as the helper requires, and the second
    // child holds everything from the first colon on.
    compile_node(comp, pns->nodes[0]);
    compile_subscript_3_helper(comp, KX_PARSE_NODE_STRUCT(pns->nodes[1]));
}

void compile_subscript_3(compiler_t *comp, kx_parse_node_struct_t *pns) {
    // `x[:b]` has no start, so None is pushed in its place and the helper finds the same stack as
    // for `x[a:b]`.
    kx_emit_bc_load_const_tok(comp->emit, KX_TOKEN_KW_NONE);
    compile_subscript_3_helper(comp, pns);
}

// A dict item pushes its value, then its key, for STORE_MAP.
void compile_dictorsetmaker_item(compiler_t *comp, kx_parse_node_struct_t *pns) {
    compile_node(comp, pns->nodes[1]);
    compile_node(comp, pns->nodes[0]);
}

void compile_yield_expr(compiler_t *comp, kx_parse_node_struct_t *pns) {
    const scope_t *scope = comp->scope_cur;
    // As with await, comprehension scopes are refused along with modules and classes, although a
    // generator expression yields internally through compile_scope_comp_iter.
    if (scope->kind != SCOPE_FUNCTION && scope->kind != SCOPE_LAMBDA) {
        compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                             KX_ERROR_TEXT("'yield' outside function"));
        return;
    }
    emit_t *emit = comp->emit;
    kx_parse_node_t pn = pns->nodes[0];
    // A bare `yield` still has to hand out a value, so None is pushed for it. Each accepted form
    // leaves one value on the stack, as any expression must.
    if (KX_PARSE_NODE_IS_NULL(pn)) {
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
        kx_emit_bc_yield(emit, KX_EMIT_YIELD_VALUE);
    } else if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_yield_arg_from)) {
        if (scope->scope_flags & KX_SCOPE_IS_ASYNC) {
            compile_syntax_error(comp, reinterpret_cast<kx_parse_node_t>(pns),
                                 KX_ERROR_TEXT("'yield from' inside async function"));
            return;
        }
        compile_node(comp, KX_PARSE_NODE_STRUCT(pn)->nodes[0]);
        // Delegation works on an iterator, so the operand is converted first. The None above it is
        // the first value sent in, the same layout that await prepares.
        kx_emit_bc_get_iter(emit, false);
        kx_emit_bc_load_const_tok(emit, KX_TOKEN_KW_NONE);
        kx_emit_bc_yield(emit, KX_EMIT_YIELD_FROM);
    } else {
        compile_node(comp, pn);
        kx_emit_bc_yield(emit, KX_EMIT_YIELD_VALUE);
    }
}

} // namespace compiler
