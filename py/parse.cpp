// The parser (see parse.h): one loop over an explicit rule stack and result stack.
//
// Each rule-stack entry is a rule and the index of its next argument to try. Popping an entry
// either consumes tokens, or pushes the entry back (with the index moved on) and the child rule
// on top of it, so the child runs next. A rule that fails without consuming anything sets
// `backtrack`, and the rule below decides: an OR tries its next alternative, an AND accepts a
// missing optional argument (or fails in turn when nothing was consumed yet), a LIST ends. A
// failure after tokens were consumed is a syntax error. Finished rules leave their result on the
// result stack, where push_result_rule builds the node and does all the folding.
#include "py/parse.h"
#include "py/parsenum.h"

#include <cmath>
#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The grammar tables, computed from py/grammar.h.

// rule_act_table: bits 4-5 the kind, bits 0-3 the argument count (OR, AND) or list form (LIST),
// bit 6 pass-through, bit 7 add blank.
constexpr uint8_t ACT_ARG_MASK = 0x0f;
constexpr uint8_t ACT_KIND_MASK = 0x30;
constexpr uint8_t ACT_OR = 0x10;
constexpr uint8_t ACT_AND = 0x20;
constexpr uint8_t ACT_LIST = 0x30;
constexpr uint8_t ACT_PASS = 0x40;
constexpr uint8_t ACT_BLANK = 0x80;
constexpr uint8_t LIST_SEPARATED = 1;
constexpr uint8_t LIST_ONE_OR_MORE = 2;
constexpr uint8_t LIST_SEPARATED_TRAILING = 3;

// rule_arg_combined_table: bits 12-15 the argument kind, bits 0-11 the token kind or rule id.
constexpr uint16_t ARG_KIND_MASK = 0xf000;
constexpr uint16_t ARG_VALUE_MASK = 0x0fff;
constexpr uint16_t ARG_TOK = 0x1000;
constexpr uint16_t ARG_RULE = 0x2000;
constexpr uint16_t ARG_OPT_RULE = 0x3000;

template <typename... Args> constexpr uint8_t count_args(Args...) {
    return sizeof...(Args);
}
// kind is one of the KIND_ values below; an OR or AND rule also records its argument count.
constexpr uint8_t rule_act(uint8_t kind, uint8_t flags, uint8_t n_args) {
    return static_cast<uint8_t>(kind | flags | ((kind & ACT_KIND_MASK) == ACT_LIST ? 0 : n_args));
}

// The spellings used in py/grammar.h.
constexpr uint8_t KIND_OR = ACT_OR;
constexpr uint8_t KIND_AND = ACT_AND;
constexpr uint8_t KIND_LIST = ACT_LIST | LIST_SEPARATED;
constexpr uint8_t KIND_LIST_TRAILING = ACT_LIST | LIST_SEPARATED_TRAILING;
constexpr uint8_t KIND_ONE_OR_MORE = ACT_LIST | LIST_ONE_OR_MORE;
constexpr uint8_t FLAGS_NONE = 0;
constexpr uint8_t FLAGS_PASS = ACT_PASS;
constexpr uint8_t FLAGS_BLANK = ACT_BLANK;

#define TOK(t) static_cast<uint16_t>(ARG_TOK | KX_TOKEN_##t)
#define RULE(r) static_cast<uint16_t>(ARG_RULE | KX_RULE_##r)
#define OPT(r) static_cast<uint16_t>(ARG_OPT_RULE | KX_RULE_##r)

#define ACT_ENTRY(name, kind, flags, ...) rule_act(KIND_##kind, FLAGS_##flags, count_args(__VA_ARGS__)),
constexpr uint8_t rule_act_table[] = {KX_GRAMMAR_RULES(ACT_ENTRY)};
#undef ACT_ENTRY

#define ARGS_ENTRY(name, kind, flags, ...) __VA_ARGS__ __VA_OPT__(, )
constexpr uint16_t rule_arg_combined_table[] = {KX_GRAMMAR_RULES(ARGS_ENTRY)};
#undef ARGS_ENTRY

#define COUNT_ENTRY(name, kind, flags, ...) count_args(__VA_ARGS__),
constexpr uint8_t rule_arg_count[] = {KX_GRAMMAR_RULES(COUNT_ENTRY)};
#undef COUNT_ENTRY

#undef TOK
#undef RULE
#undef OPT

static_assert(sizeof(rule_act_table) == KX_RULE_NUMBER_OF);
static_assert(sizeof(rule_arg_combined_table) / sizeof(uint16_t) == 457);

// Rules from this id on have their first argument at 256 or beyond: their offset byte is
// stored less 256.
constexpr size_t OFFSET_HIGH_RULE = KX_RULE_import_as_names_paren;

constexpr size_t first_arg_index(size_t rule) {
    size_t offset = 0;
    for (size_t r = 0; r < rule; ++r) {
        offset += rule_arg_count[r];
    }
    return offset;
}

constexpr bool offsets_fit_bytes() {
    for (size_t r = 0; r < KX_RULE_NUMBER_OF; ++r) {
        const size_t offset = first_arg_index(r);
        if ((r < OFFSET_HIGH_RULE && offset > 255) ||
            (r >= OFFSET_HIGH_RULE && (offset < 256 || offset > 511))) {
            return false;
        }
    }
    return true;
}
static_assert(offsets_fit_bytes());

struct offset_table_t {
    uint8_t offset[KX_RULE_NUMBER_OF];
};
constexpr offset_table_t make_offset_table() {
    offset_table_t t{};
    for (size_t r = 0; r < KX_RULE_NUMBER_OF; ++r) {
        t.offset[r] = static_cast<uint8_t>(first_arg_index(r) & 0xff);
    }
    return t;
}
constexpr offset_table_t rule_arg_offset_table = make_offset_table();

const uint16_t *rule_args(uint8_t rule_id) {
    size_t offset = rule_arg_offset_table.offset[rule_id];
    if (rule_id >= OFFSET_HIGH_RULE) {
        offset += 256;
    }
    return &rule_arg_combined_table[offset];
}

// ---------------------------------------------------------------------------------------------
// Parser state.

constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;
constexpr size_t CHUNK_INIT = 16;

struct rule_stack_t {
    size_t src_line : 24;
    size_t rule_id : 8;
    size_t arg_i; // the next argument (or list position) to try
};

struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    kx_parse_node_t *result_stack;

    kx_lexer_t *lexer;
    kx_parse_tree_t tree;
    kx_parse_chunk_t *cur_chunk;
    kx_map_t consts; // name qstr -> value of each `NAME = const(value)`
};

void push_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t arg_i) {
    if (parser->rule_stack_top >= parser->rule_stack_alloc) {
        const size_t alloc = parser->rule_stack_alloc + STACK_GROW;
        parser->rule_stack =
            static_cast<rule_stack_t *>(m_realloc(parser->rule_stack, alloc * sizeof(rule_stack_t)));
        parser->rule_stack_alloc = alloc;
    }
    rule_stack_t *rs = &parser->rule_stack[parser->rule_stack_top++];
    rs->src_line = src_line;
    rs->rule_id = rule_id;
    rs->arg_i = arg_i;
}

// A child rule starts at the current token.
void push_rule_from_arg(parser_t *parser, uint16_t arg) {
    push_rule(parser, parser->lexer->tok_line, static_cast<uint8_t>(arg & ARG_VALUE_MASK), 0);
}

uint8_t pop_rule(parser_t *parser, size_t *arg_i, size_t *src_line) {
    const rule_stack_t *rs = &parser->rule_stack[--parser->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return static_cast<uint8_t>(rs->rule_id);
}

// The rule of the n-th pending entry from the top; an entry that isn't there reads as rule 0
// (file_input), which no caller asks about.
uint8_t peek_rule(const parser_t *parser, size_t n) {
    if (n >= parser->rule_stack_top) {
        return 0;
    }
    return static_cast<uint8_t>(parser->rule_stack[parser->rule_stack_top - 1 - n].rule_id);
}

void push_result_node(parser_t *parser, kx_parse_node_t pn) {
    if (parser->result_stack_top >= parser->result_stack_alloc) {
        const size_t alloc = parser->result_stack_alloc + STACK_GROW;
        parser->result_stack =
            static_cast<kx_parse_node_t *>(m_realloc(parser->result_stack, alloc * sizeof(kx_parse_node_t)));
        parser->result_stack_alloc = alloc;
    }
    parser->result_stack[parser->result_stack_top++] = pn;
}

kx_parse_node_t pop_result(parser_t *parser) {
    return parser->result_stack[--parser->result_stack_top];
}

// The n-th result from the top.
kx_parse_node_t peek_result(const parser_t *parser, size_t n) {
    return parser->result_stack[parser->result_stack_top - 1 - n];
}

// Stacks are first tried at their full size, then at halves of it down to 2 entries.
void *alloc_stack(size_t *alloc, size_t entry_size) {
    for (size_t n = *alloc; n > 1; n /= 2) {
        void *stack = m_malloc_maybe(n * entry_size);
        if (stack != nullptr) {
            *alloc = n;
            return stack;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Node memory.

void retire_chunk(parser_t *parser) {
    kx_parse_chunk_t *chunk = parser->cur_chunk;
    (void)m_realloc_maybe(chunk, sizeof(kx_parse_chunk_t) + chunk->union_.used, false);
    chunk->alloc = chunk->union_.used;
    chunk->union_.next = parser->tree.chunk;
    parser->tree.chunk = chunk;
    parser->cur_chunk = nullptr;
}

void *parser_alloc(parser_t *parser, size_t num_bytes) {
    kx_parse_chunk_t *chunk = parser->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // Grow the chunk in place by exactly the request, or retire it.
        if (m_realloc_maybe(chunk, sizeof(kx_parse_chunk_t) + chunk->alloc + num_bytes, false) != nullptr) {
            chunk->alloc += num_bytes;
        } else {
            retire_chunk(parser);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        const size_t alloc = num_bytes > CHUNK_INIT ? num_bytes : CHUNK_INIT;
        chunk = static_cast<kx_parse_chunk_t *>(m_malloc(sizeof(kx_parse_chunk_t) + alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        parser->cur_chunk = chunk;
    }
    uint8_t *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

size_t struct_node_bytes(size_t num_nodes) {
    return sizeof(kx_parse_node_struct_t) + num_nodes * sizeof(kx_parse_node_t);
}

// Gives back the bytes of a struct node that is no longer referenced. Only ever called for the
// nodes of a constant tuple just built, which are all younger than every node still in use, so
// the bytes reclaimed from the end of the chunk never cover a live node.
void parser_free_parse_node_struct(parser_t *parser, kx_parse_node_struct_t *pns) {
    kx_parse_chunk_t *chunk = parser->cur_chunk;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(pns);
    if (chunk != nullptr && chunk->data <= p && p < chunk->data + chunk->union_.used) {
        chunk->union_.used -= struct_node_bytes(KX_PARSE_NODE_STRUCT_NUM_NODES(pns));
    }
}

kx_parse_node_t make_node_const_object(parser_t *parser, size_t src_line, kx_obj_t obj) {
    auto *pn = static_cast<kx_parse_node_struct_t *>(parser_alloc(parser, struct_node_bytes(1)));
    pn->source_line = static_cast<uint32_t>(src_line);
    pn->kind_num_nodes = KX_RULE_const_object | (1 << 8);
    pn->nodes[0] = obj;
    return reinterpret_cast<kx_parse_node_t>(pn);
}

// A small int is its own leaf (the encodings agree); anything else needs a const_object node.
kx_parse_node_t make_node_const_object_optimised(parser_t *parser, size_t src_line, kx_obj_t obj) {
    if (kx_obj_is_small_int(obj)) {
        return obj;
    }
    return make_node_const_object(parser, src_line, obj);
}

// ---------------------------------------------------------------------------------------------
// Errors.

[[noreturn]] void raise_with_position(kx_obj_t exc, qstr source_name, size_t line) {
    kx_obj_exception_add_traceback(exc, source_name, line, KX_QSTRnull);
    nlr_raise(exc);
}

[[noreturn]] void raise_syntax_error(parser_t *parser) {
    const kx_lexer_t *lex = parser->lexer;
    kx_obj_t exc;
    switch (lex->tok_kind) {
    case KX_TOKEN_INDENT:
        exc = kx_obj_new_exception_msg(&kx_type_IndentationError, KX_ERROR_TEXT("unexpected indent"));
        break;
    case KX_TOKEN_DEDENT_MISMATCH:
        exc = kx_obj_new_exception_msg(&kx_type_IndentationError,
                                       KX_ERROR_TEXT("unindent doesn't match any outer indent level"));
        break;
    case KX_TOKEN_MALFORMED_FSTRING:
        exc = kx_obj_new_exception_msg(&kx_type_SyntaxError, KX_ERROR_TEXT("malformed f-string"));
        break;
    default:
        exc = kx_obj_new_exception_msg(&kx_type_SyntaxError, KX_ERROR_TEXT("invalid syntax"));
        break;
    }
    raise_with_position(exc, lex->source_name, lex->tok_line);
}

// ---------------------------------------------------------------------------------------------
// Number literals: the texts the lexer found, converted as int() and float()/complex() convert
// text, with a malformed literal reported as a SyntaxError at its position.

kx_obj_t integer_literal(parser_t *parser) {
    kx_lexer_t *lex = const_cast<kx_lexer_t *>(parser->lexer);
    return kx_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
}

kx_obj_t float_literal(parser_t *parser) {
    kx_lexer_t *lex = const_cast<kx_lexer_t *>(parser->lexer);
    return kx_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
}

// ---------------------------------------------------------------------------------------------
// Leaves.

void push_result_token(parser_t *parser, uint8_t rule_id) {
    const kx_lexer_t *lex = parser->lexer;
    kx_parse_node_t pn;
    switch (lex->tok_kind) {
    case KX_TOKEN_NAME: {
        const qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
        const kx_map_elem_t *elem = nullptr;
        if (rule_id == KX_RULE_atom && parser->consts.used != 0) {
            elem = kx_map_lookup(&parser->consts, KX_OBJ_NEW_QSTR(id), KX_MAP_LOOKUP);
        }
        if (elem != nullptr) {
            pn = make_node_const_object_optimised(parser, lex->tok_line, elem->value);
        } else {
            pn = kx_parse_node_new_leaf(KX_PARSE_NODE_ID, id);
        }
        break;
    }
    case KX_TOKEN_INTEGER:
        pn = make_node_const_object_optimised(parser, lex->tok_line, integer_literal(parser));
        break;
    case KX_TOKEN_FLOAT_OR_IMAG:
        pn = make_node_const_object(parser, lex->tok_line, float_literal(parser));
        break;
    case KX_TOKEN_STRING: {
        // Short strings are interned; long ones (doc strings above all) only when they already
        // are, so that a discarded doc string costs no interned memory.
        const qstr q = lex->vstr.len <= KX_PARSE_INTERN_STRING_MAX_LEN
                           ? qstr_from_strn(lex->vstr.buf, lex->vstr.len)
                           : qstr_find_strn(lex->vstr.buf, lex->vstr.len);
        if (q != KX_QSTRnull) {
            pn = kx_parse_node_new_leaf(KX_PARSE_NODE_STRING, q);
        } else {
            const kx_obj_t o = kx_obj_new_str_copy(
                &kx_type_str, reinterpret_cast<const uint8_t *>(lex->vstr.buf), lex->vstr.len);
            pn = make_node_const_object(parser, lex->tok_line, o);
        }
        break;
    }
    case KX_TOKEN_BYTES:
        pn = make_node_const_object(
            parser, lex->tok_line,
            kx_obj_new_bytes(reinterpret_cast<const uint8_t *>(lex->vstr.buf), lex->vstr.len));
        break;
    default:
        pn = kx_parse_node_new_leaf(KX_PARSE_NODE_TOKEN, lex->tok_kind);
        break;
    }
    push_result_node(parser, pn);
}

// ---------------------------------------------------------------------------------------------
// Folding.

// `a or b ...` / `a and b ...` with constant operands: a constant that decides the result ends
// the expression, one that cannot decide it is dropped (unless it is the last operand). Returns
// true when a single operand is left as the result; otherwise *num_args is the operands kept.
bool fold_logical_constants(parser_t *parser, uint8_t rule_id, size_t *num_args) {
    if (rule_id == KX_RULE_or_test || rule_id == KX_RULE_and_test) {
        const bool is_or = rule_id == KX_RULE_or_test;
        const size_t n = *num_args;
        kx_parse_node_t *args = &parser->result_stack[parser->result_stack_top - n];
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            const kx_parse_node_t pn = args[i];
            const bool last = i + 1 == n;
            if (is_or ? kx_parse_node_is_const_true(pn) : kx_parse_node_is_const_false(pn)) {
                args[kept++] = pn; // decides the result: the rest is never evaluated
                break;
            }
            if (!last && (is_or ? kx_parse_node_is_const_false(pn) : kx_parse_node_is_const_true(pn))) {
                continue; // cannot decide the result
            }
            args[kept++] = pn;
        }
        parser->result_stack_top -= n - kept;
        *num_args = kept;
        return kept == 1;
    }
    if (rule_id == KX_RULE_not_test_2) {
        const kx_parse_node_t pn = peek_result(parser, 0);
        kx_token_kind_t value;
        if (kx_parse_node_is_const_false(pn)) {
            value = KX_TOKEN_KW_TRUE;
        } else if (kx_parse_node_is_const_true(pn)) {
            value = KX_TOKEN_KW_FALSE;
        } else {
            return false;
        }
        pop_result(parser);
        push_result_node(parser, kx_parse_node_new_leaf(KX_PARSE_NODE_TOKEN, value));
        return true;
    }
    return false;
}

// A folding step: the operation's result if it neither raises nor leaves the numbers.
bool fold_step(kx_obj_t *result, bool binary, uint8_t op, kx_obj_t lhs, kx_obj_t rhs) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        const kx_obj_t value = binary ? kx_binary_op(static_cast<kx_binary_op_t>(op), lhs, rhs)
                                      : kx_unary_op(static_cast<kx_unary_op_t>(op), lhs);
        nlr_pop();
        if (!kx_obj_is_int(value) && !kx_obj_is_float(value)) {
            return false;
        }
        *result = value;
        return true;
    }
    return false; // division by zero, a negative shift, overflow, an unsupported type, ...
}

// Modules whose number attributes are read at compile time: `errno.ENOENT` compiles to its
// number, whatever the name `errno` is bound to when the code runs.
const kx_rom_map_elem_t const_modules_table[] = {
    {KX_ROM_QSTR(KX_QSTR_errno), KX_ROM_PTR(&kx_module_errno)},
};
const kx_map_t const_modules = KX_CONST_MAP_INIT(const_modules_table);

bool fold_module_constant(kx_parse_node_t base, kx_parse_node_t trailer, kx_obj_t *result) {
    const kx_map_elem_t *module =
        kx_map_lookup(&const_modules, KX_OBJ_NEW_QSTR(KX_PARSE_NODE_LEAF_ARG(base)));
    if (module == nullptr) {
        return false;
    }
    const auto attr = static_cast<qstr>(KX_PARSE_NODE_LEAF_ARG(KX_PARSE_NODE_STRUCT(trailer)->nodes[0]));
    kx_obj_t dest[2];
    kx_load_method_maybe(module->value, attr, dest);
    if (dest[0] == KX_OBJ_NULL || dest[1] != KX_OBJ_NULL) {
        return false; // no such attribute, or a method
    }
    if (!kx_obj_is_int(dest[0]) && !kx_obj_is_float(dest[0])) {
        return false;
    }
    *result = dest[0];
    return true;
}

// Arithmetic on constant numbers. Only whole expressions fold: `1 + 2 + x` stays as it is.
bool fold_constants(parser_t *parser, uint8_t rule_id, size_t num_args) {
    kx_obj_t acc;
    switch (rule_id) {
    case KX_RULE_expr:
    case KX_RULE_xor_expr:
    case KX_RULE_and_expr:
    case KX_RULE_power: {
        const kx_binary_op_t op = rule_id == KX_RULE_expr       ? KX_BINARY_OP_OR
                                  : rule_id == KX_RULE_xor_expr ? KX_BINARY_OP_XOR
                                  : rule_id == KX_RULE_and_expr ? KX_BINARY_OP_AND
                                                                : KX_BINARY_OP_POWER;
        if (!kx_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &acc)) {
            return false;
        }
        for (size_t i = num_args - 1; i > 0; --i) {
            kx_obj_t rhs;
            if (!kx_parse_node_get_number_maybe(peek_result(parser, i - 1), &rhs) ||
                !fold_step(&acc, true, op, acc, rhs)) {
                return false;
            }
        }
        break;
    }
    case KX_RULE_shift_expr:
    case KX_RULE_arith_expr:
    case KX_RULE_term: {
        // Operand, operator token, operand, ...: the operator's binary operation is its token
        // kind less 36 (`<<` is LSHIFT ... `%` is MODULO).
        if (!kx_parse_node_get_number_maybe(peek_result(parser, num_args - 1), &acc)) {
            return false;
        }
        for (size_t i = num_args - 1; i >= 2; i -= 2) {
            kx_obj_t rhs;
            if (!kx_parse_node_get_number_maybe(peek_result(parser, i - 2), &rhs)) {
                return false;
            }
            const auto tok = static_cast<kx_token_kind_t>(KX_PARSE_NODE_LEAF_ARG(peek_result(parser, i - 1)));
            const auto op = static_cast<kx_binary_op_t>(
                int(tok) - (int(KX_TOKEN_OP_DBL_LESS) - int(KX_BINARY_OP_LSHIFT)));
            if (!fold_step(&acc, true, op, acc, rhs)) {
                return false;
            }
        }
        break;
    }
    case KX_RULE_factor_2: {
        // Operator token and operand. A result that leaves the small-int range stays unfolded
        // like the binary operations, so the program sees the error, not the compiler.
        if (!kx_parse_node_get_number_maybe(peek_result(parser, 0), &acc)) {
            return false;
        }
        const auto tok = static_cast<kx_token_kind_t>(KX_PARSE_NODE_LEAF_ARG(peek_result(parser, 1)));
        kx_unary_op_t op;
        if (tok == KX_TOKEN_OP_TILDE) {
            if (!kx_obj_is_int(acc)) {
                return false;
            }
            op = KX_UNARY_OP_INVERT;
        } else {
            op = tok == KX_TOKEN_OP_PLUS ? KX_UNARY_OP_POSITIVE : KX_UNARY_OP_NEGATIVE;
        }
        if (!fold_step(&acc, false, op, acc, KX_OBJ_NULL)) {
            return false;
        }
        break;
    }
    case KX_RULE_atom_expr_normal: {
        const kx_parse_node_t base = peek_result(parser, 1);
        const kx_parse_node_t trailer = peek_result(parser, 0);
        if (num_args != 2 || !KX_PARSE_NODE_IS_ID(base) ||
            !KX_PARSE_NODE_IS_STRUCT_KIND(trailer, KX_RULE_trailer_period) ||
            !fold_module_constant(base, trailer, &acc)) {
            return false;
        }
        break;
    }
    default:
        return false;
    }

    for (size_t i = 0; i < num_args; ++i) {
        pop_result(parser);
    }
    push_result_node(parser, make_node_const_object_optimised(parser, 0, acc));
    return true;
}

void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args);

// `NAME = const(value)`: records the value for later atoms NAME. Returns true when the whole
// statement was replaced (a private name), false when the expr_stmt is still to be built (with
// const(value) replaced by value).
bool fold_const_declaration(parser_t *parser) {
    const kx_parse_node_t rhs = peek_result(parser, 0);
    const kx_parse_node_t lhs = peek_result(parser, 1);
    if (!KX_PARSE_NODE_IS_ID(lhs) || !KX_PARSE_NODE_IS_STRUCT_KIND(rhs, KX_RULE_atom_expr_normal)) {
        return false; // this also excludes augmented and chained assignments
    }
    const kx_parse_node_struct_t *call = KX_PARSE_NODE_STRUCT(rhs);
    if (KX_PARSE_NODE_STRUCT_NUM_NODES(call) != 2 || !KX_PARSE_NODE_IS_ID(call->nodes[0]) ||
        KX_PARSE_NODE_LEAF_ARG(call->nodes[0]) != KX_QSTR_const ||
        !KX_PARSE_NODE_IS_STRUCT_KIND(call->nodes[1], KX_RULE_trailer_paren)) {
        return false;
    }
    const kx_parse_node_t value_node = KX_PARSE_NODE_STRUCT(call->nodes[1])->nodes[0];
    if (!kx_parse_node_is_const(value_node)) {
        kx_obj_t exc = kx_obj_new_exception_msg(&kx_type_SyntaxError, KX_ERROR_TEXT("not a constant"));
        raise_with_position(exc, parser->lexer->source_name, call->source_line);
    }

    const qstr id = static_cast<qstr>(KX_PARSE_NODE_LEAF_ARG(lhs));
    kx_map_lookup(&parser->consts, KX_OBJ_NEW_QSTR(id), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        kx_parse_node_convert_to_obj(value_node);

    pop_result(parser);
    if (qstr_str(id)[0] == '_') {
        // A private constant: nothing is stored at run time.
        pop_result(parser);
        push_result_rule(parser, 0, KX_RULE_pass_stmt, 0);
        return true;
    }
    push_result_node(parser, value_node);
    return false;
}

// Replaces the n topmost results with one constant tuple when all of them are constants.
bool build_tuple_from_stack(parser_t *parser, size_t src_line, size_t num_args) {
    for (size_t i = 0; i < num_args; ++i) {
        if (!kx_parse_node_is_const(peek_result(parser, i))) {
            return false;
        }
    }
    kx_obj_tuple_t *tuple = KX_OBJ_TO_PTR<kx_obj_tuple_t>(kx_obj_new_tuple(num_args, nullptr));
    for (size_t i = num_args; i > 0; --i) {
        const kx_parse_node_t pn = pop_result(parser);
        tuple->items[i - 1] = kx_parse_node_convert_to_obj(pn);
        if (KX_PARSE_NODE_IS_STRUCT(pn)) {
            parser_free_parse_node_struct(parser, KX_PARSE_NODE_STRUCT(pn));
        }
    }
    push_result_node(parser, make_node_const_object(parser, src_line, KX_OBJ_FROM_PTR(tuple)));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Building a rule's node from its num_args results on the result stack.

void push_result_rule(parser_t *parser, size_t src_line, uint8_t rule_id, size_t num_args) {
    switch (rule_id) {
    case KX_RULE_atom_paren: {
        // Parentheses stay only for () and for tuples and generators (a testlist_comp).
        const kx_parse_node_t pn = peek_result(parser, 0);
        if (!KX_PARSE_NODE_IS_NULL(pn) && !KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_testlist_comp)) {
            return;
        }
        break;
    }
    case KX_RULE_testlist_comp: {
        const kx_parse_node_t pn = peek_result(parser, 0);
        if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_testlist_comp_3b)) {
            pop_result(parser); // `x,`: a tuple of one
            num_args -= 1;
        } else if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_testlist_comp_3c)) {
            // The items after the first comma were built (first item included) by
            // testlist_comp_3c, which left its node twice: that node becomes this one.
            pop_result(parser);
            kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(peek_result(parser, 0));
            pns->kind_num_nodes = KX_RULE_testlist_comp | (pns->kind_num_nodes & ~0xffu);
            return;
        }
        if (peek_rule(parser, 0) == KX_RULE_atom_paren &&
            build_tuple_from_stack(parser, src_line, num_args)) {
            return;
        }
        break;
    }
    case KX_RULE_testlist_comp_3c:
        // Pending: testlist_comp_3b, then testlist_comp, whose first item lies below ours on
        // the result stack and is taken in.
        num_args += 1;
        if (peek_rule(parser, 2) == KX_RULE_atom_paren &&
            build_tuple_from_stack(parser, src_line, num_args)) {
            parser->rule_stack_top -= 2; // the tuple is the whole parenthesised expression
            return;
        }
        break;
    case KX_RULE_or_test:
    case KX_RULE_and_test:
    case KX_RULE_not_test_2:
        if (fold_logical_constants(parser, rule_id, &num_args)) {
            return;
        }
        break;
    case KX_RULE_expr_stmt:
        if (fold_const_declaration(parser)) {
            return;
        }
        break;
    case KX_RULE_testlist_star_expr:
    case KX_RULE_testlist:
    case KX_RULE_subscriptlist:
        if (build_tuple_from_stack(parser, src_line, num_args)) {
            return;
        }
        break;
    default:
        if (fold_constants(parser, rule_id, num_args)) {
            return;
        }
        break;
    }

    auto *pn = static_cast<kx_parse_node_struct_t *>(parser_alloc(parser, struct_node_bytes(num_args)));
    pn->source_line = static_cast<uint32_t>(src_line);
    pn->kind_num_nodes = static_cast<uint32_t>(rule_id | (num_args << 8));
    for (size_t i = num_args; i > 0; --i) {
        pn->nodes[i - 1] = pop_result(parser);
    }
    if (rule_id == KX_RULE_testlist_comp_3c) {
        // Stands in for the first item taken from testlist_comp.
        push_result_node(parser, reinterpret_cast<kx_parse_node_t>(pn));
    }
    push_result_node(parser, reinterpret_cast<kx_parse_node_t>(pn));
}

// ---------------------------------------------------------------------------------------------
// The three rule kinds. Each returns false for a syntax error.

struct rule_step_t {
    uint8_t rule_id;
    size_t arg_i;
    size_t src_line;
    size_t n; // arguments (OR, AND) or list form (LIST)
    const uint16_t *arg;
};

bool step_or(parser_t *parser, const rule_step_t &r, bool *backtrack) {
    size_t i = r.arg_i;
    if (i > 0 && !*backtrack) {
        return true; // the alternative tried last matched: so did this rule
    }
    *backtrack = false;
    kx_lexer_t *lex = parser->lexer;
    for (; i < r.n; ++i) {
        const uint16_t arg = r.arg[i];
        if ((arg & ARG_KIND_MASK) == ARG_TOK) {
            if (lex->tok_kind == (arg & ARG_VALUE_MASK)) {
                push_result_token(parser, r.rule_id);
                kx_lexer_to_next(lex);
                return true;
            }
        } else {
            if (i + 1 < r.n) {
                push_rule(parser, r.src_line, r.rule_id, i + 1);
            }
            push_rule_from_arg(parser, arg);
            return true;
        }
    }
    *backtrack = true;
    return true;
}

bool step_and(parser_t *parser, const rule_step_t &r, bool *backtrack, kx_parse_input_kind_t input_kind) {
    size_t i = r.arg_i;
    if (*backtrack) {
        // The argument before i failed.
        if ((r.arg[i - 1] & ARG_KIND_MASK) == ARG_OPT_RULE) {
            push_result_node(parser, KX_PARSE_NODE_NULL);
            *backtrack = false;
        } else {
            return i == 1; // the first argument: fail quietly; later: tokens were consumed
        }
    }

    kx_lexer_t *lex = parser->lexer;
    for (; i < r.n; ++i) {
        const uint16_t arg = r.arg[i];
        if ((arg & ARG_KIND_MASK) == ARG_TOK) {
            const auto tok = static_cast<kx_token_kind_t>(arg & ARG_VALUE_MASK);
            if (lex->tok_kind != tok) {
                if (i > 0) {
                    return false;
                }
                *backtrack = true;
                return true;
            }
            if (tok == KX_TOKEN_NAME) {
                push_result_token(parser, r.rule_id);
            }
            kx_lexer_to_next(lex);
        } else {
            push_rule(parser, r.src_line, r.rule_id, i + 1);
            push_rule_from_arg(parser, arg);
            return true;
        }
    }

    // Every argument matched.
    if (input_kind != KX_PARSE_SINGLE_INPUT && r.rule_id == KX_RULE_expr_stmt &&
        peek_result(parser, 0) == KX_PARSE_NODE_NULL) {
        // A lonely constant statement (a doc string above all) does nothing in a module.
        const kx_parse_node_t pn = peek_result(parser, 1);
        if ((KX_PARSE_NODE_IS_LEAF(pn) && !KX_PARSE_NODE_IS_ID(pn)) ||
            KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_const_object)) {
            pop_result(parser);
            pop_result(parser);
            push_result_rule(parser, r.src_line, KX_RULE_pass_stmt, 0);
            return true;
        }
    }

    // Results: one per rule argument and one per NAME token.
    size_t count = 0;
    size_t non_null = 0;
    for (size_t x = r.n; x > 0; --x) {
        const uint16_t arg = r.arg[x - 1];
        if ((arg & ARG_KIND_MASK) == ARG_TOK) {
            if ((arg & ARG_VALUE_MASK) == KX_TOKEN_NAME) {
                count += 1;
                non_null += 1;
            }
        } else {
            if (peek_result(parser, count) != KX_PARSE_NODE_NULL) {
                non_null += 1;
            }
            count += 1;
        }
    }

    const uint8_t act = rule_act_table[r.rule_id];
    if (non_null == 1 && (act & ACT_PASS)) {
        kx_parse_node_t keep = KX_PARSE_NODE_NULL;
        for (size_t x = 0; x < count; ++x) {
            const kx_parse_node_t pn = pop_result(parser);
            if (pn != KX_PARSE_NODE_NULL) {
                keep = pn;
            }
        }
        push_result_node(parser, keep);
    } else {
        if (act & ACT_BLANK) {
            push_result_node(parser, KX_PARSE_NODE_NULL);
            count += 1;
        }
        push_result_rule(parser, r.src_line, r.rule_id, count);
    }
    return true;
}

bool step_list(parser_t *parser, const rule_step_t &r, bool *backtrack) {
    // Positions count the elements consumed; in a separated list even positions are items and
    // odd ones separators.
    const bool separated = r.n != LIST_ONE_OR_MORE;
    size_t i = r.arg_i;
    kx_lexer_t *lex = parser->lexer;
    if (!*backtrack) {
        for (;;) {
            const bool at_separator = separated && (i & 1) != 0;
            const uint16_t arg = r.arg[at_separator ? 1 : 0];
            if ((arg & ARG_KIND_MASK) != ARG_TOK) {
                push_rule(parser, r.src_line, r.rule_id, i + 1);
                push_rule_from_arg(parser, arg);
                return true;
            }
            i += 1;
            if (lex->tok_kind != (arg & ARG_VALUE_MASK)) {
                break;
            }
            if (!at_separator) {
                push_result_token(parser, r.rule_id);
            }
            kx_lexer_to_next(lex);
        }
    }

    // The element at position i - 1 did not match: the list ends.
    if (i == 1) {
        *backtrack = true; // nothing matched
        return true;
    }
    bool trailing_separator = false;
    if (separated && (i & 1) != 0) {
        if (r.n != LIST_SEPARATED_TRAILING) {
            return false; // ended after a separator
        }
        trailing_separator = true;
    }
    *backtrack = false;

    size_t num = i - 1;
    if (separated && (r.arg[1] & ARG_KIND_MASK) == ARG_TOK) {
        num = i / 2; // token separators were not kept
    }
    if (num == 1 && !trailing_separator) {
        return true; // the single item is the result
    }
    push_result_rule(parser, r.src_line, r.rule_id, num);
    return true;
}

// Frees the lexer when a raise leaves kx_parse.
struct parse_guard_t {
    nlr_jump_callback_node_t node; // first, so the callback's node is the guard
    kx_lexer_t *lex;
};

void free_guarded_lexer(void *node) {
    kx_lexer_free(static_cast<parse_guard_t *>(node)->lex);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Node queries.

size_t kx_parse_node_extract_list(kx_parse_node_t *pn, size_t rule_id, kx_parse_node_t **nodes) {
    if (KX_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (KX_PARSE_NODE_IS_STRUCT_KIND(*pn, static_cast<uint8_t>(rule_id))) {
        kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(*pn);
        *nodes = pns->nodes;
        return KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
    }
    *nodes = pn;
    return 1;
}

bool kx_parse_node_is_const(kx_parse_node_t pn) {
    return KX_PARSE_NODE_IS_SMALL_INT(pn) || KX_PARSE_NODE_IS_LEAF_KIND(pn, KX_PARSE_NODE_STRING) ||
           KX_PARSE_NODE_IS_TOKEN_KIND(pn, KX_TOKEN_ELLIPSIS) ||
           KX_PARSE_NODE_IS_TOKEN_KIND(pn, KX_TOKEN_KW_FALSE) ||
           KX_PARSE_NODE_IS_TOKEN_KIND(pn, KX_TOKEN_KW_NONE) ||
           KX_PARSE_NODE_IS_TOKEN_KIND(pn, KX_TOKEN_KW_TRUE) ||
           KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_const_object) ||
           (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_atom_paren) &&
            KX_PARSE_NODE_IS_NULL(KX_PARSE_NODE_STRUCT(pn)->nodes[0]));
}

kx_obj_t kx_parse_node_convert_to_obj(kx_parse_node_t pn) {
    if (KX_PARSE_NODE_IS_SMALL_INT(pn)) {
        return pn;
    }
    if (KX_PARSE_NODE_IS_LEAF_KIND(pn, KX_PARSE_NODE_STRING)) {
        return KX_OBJ_NEW_QSTR(static_cast<qstr>(KX_PARSE_NODE_LEAF_ARG(pn)));
    }
    if (KX_PARSE_NODE_IS_TOKEN(pn)) {
        switch (KX_PARSE_NODE_LEAF_ARG(pn)) {
        case KX_TOKEN_ELLIPSIS:
            return KX_OBJ_ELLIPSIS;
        case KX_TOKEN_KW_FALSE:
            return KX_OBJ_FALSE;
        case KX_TOKEN_KW_TRUE:
            return KX_OBJ_TRUE;
        default:
            return KX_OBJ_NONE;
        }
    }
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_const_object)) {
        return KX_PARSE_NODE_STRUCT(pn)->nodes[0];
    }
    return KX_OBJ_EMPTY_TUPLE; // the only other constant: ()
}

bool kx_parse_node_is_const_false(kx_parse_node_t pn) {
    return kx_parse_node_is_const(pn) && !kx_obj_is_true(kx_parse_node_convert_to_obj(pn));
}

bool kx_parse_node_is_const_true(kx_parse_node_t pn) {
    return kx_parse_node_is_const(pn) && kx_obj_is_true(kx_parse_node_convert_to_obj(pn));
}

bool kx_parse_node_get_number_maybe(kx_parse_node_t pn, kx_obj_t *o) {
    if (KX_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = pn;
        return true;
    }
    if (KX_PARSE_NODE_IS_STRUCT_KIND(pn, KX_RULE_const_object)) {
        const kx_obj_t obj = KX_PARSE_NODE_STRUCT(pn)->nodes[0];
        if (kx_obj_is_int(obj) || kx_obj_is_float(obj)) {
            *o = obj;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------

kx_parse_tree_t kx_parse(kx_lexer_t *lex, kx_parse_input_kind_t input_kind) {
    parse_guard_t guard;
    guard.lex = lex;
    nlr_push_jump_callback(&guard.node, free_guarded_lexer);

    parser_t parser;
    parser.rule_stack_alloc = RULE_STACK_INIT;
    parser.rule_stack =
        static_cast<rule_stack_t *>(alloc_stack(&parser.rule_stack_alloc, sizeof(rule_stack_t)));
    parser.result_stack_alloc = RESULT_STACK_INIT;
    parser.result_stack =
        static_cast<kx_parse_node_t *>(alloc_stack(&parser.result_stack_alloc, sizeof(kx_parse_node_t)));
    if (parser.rule_stack == nullptr || parser.result_stack == nullptr) {
        kx_raise_msg(&kx_type_MemoryError, KX_ERROR_TEXT("Unable to init parser"));
    }
    parser.rule_stack_top = 0;
    parser.result_stack_top = 0;
    parser.lexer = lex;
    parser.tree.root = KX_PARSE_NODE_NULL;
    parser.tree.chunk = nullptr;
    parser.cur_chunk = nullptr;
    kx_map_init(&parser.consts, 0);

    const uint8_t top_rule = input_kind == KX_PARSE_SINGLE_INPUT ? KX_RULE_single_input
                             : input_kind == KX_PARSE_EVAL_INPUT ? KX_RULE_eval_input
                                                                 : KX_RULE_file_input;
    push_rule(&parser, lex->tok_line, top_rule, 0);

    bool backtrack = false;
    while (parser.rule_stack_top > 0) {
        rule_step_t r;
        r.rule_id = pop_rule(&parser, &r.arg_i, &r.src_line);
        const uint8_t act = rule_act_table[r.rule_id];
        r.n = act & ACT_ARG_MASK;
        r.arg = rule_args(r.rule_id);
        bool ok;
        switch (act & ACT_KIND_MASK) {
        case ACT_OR:
            ok = step_or(&parser, r, &backtrack);
            break;
        case ACT_AND:
            ok = step_and(&parser, r, &backtrack, input_kind);
            break;
        default:
            ok = step_list(&parser, r, &backtrack);
            break;
        }
        if (!ok) {
            raise_syntax_error(&parser);
        }
    }

    kx_map_deinit(&parser.consts);
    if (parser.cur_chunk != nullptr) {
        retire_chunk(&parser);
    }
    if (lex->tok_kind != KX_TOKEN_END || backtrack || parser.result_stack_top != 1) {
        raise_syntax_error(&parser);
    }
    parser.tree.root = parser.result_stack[0];

    m_free(parser.rule_stack);
    m_free(parser.result_stack);
    nlr_pop_jump_callback(true); // frees the lexer
    return parser.tree;
}

void kx_parse_tree_clear(kx_parse_tree_t *tree) {
    kx_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        kx_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    // The record often outlives the tree (it is a local of whoever runs the code compiled from
    // it): a root left pointing into a freed chunk would keep whatever the heap puts there next
    // alive for the conservative scan.
    tree->root = KX_PARSE_NODE_NULL;
    tree->chunk = nullptr;
}
