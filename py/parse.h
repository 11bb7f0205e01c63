// The parser: tokens to a parse tree.
//
// A table-driven parser (the rules are in py/grammar.h) with explicit rule and result stacks and
// limited backtracking, so deeply nested source cannot overflow the machine stack. While it builds
// nodes it folds constant arithmetic, constant tuples and logical operations on constants,
// resolves `NAME = const(value)` declarations and drops doc strings and other lonely constant
// statements of modules. Every syntax error is raised as SyntaxError or IndentationError with
// the source name and line in its traceback.
//
// A parse node is one word:
//   0                 null (an absent optional part)
//   ...xxx1           small integer (the same bits as a small-int object handle)
//   ...xx00, not 0    pointer to a struct node
//   ...0010           identifier, qstr in bits 4 and up
//   ...0110           string, qstr of its value in bits 4 and up
//   ...1010           token, token kind in bits 4 and up
// Struct nodes live in a few large memory chunks owned by the tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"

// Rule ids, in grammar order.
#define KX_RULE_ENUM_ENTRY(name, ...) KX_RULE_##name,
enum kx_parse_rule_t : uint8_t { KX_GRAMMAR_RULES(KX_RULE_ENUM_ENTRY) KX_RULE_NUMBER_OF };
#undef KX_RULE_ENUM_ENTRY

static_assert(KX_RULE_NUMBER_OF == 178);
static_assert(KX_RULE_yield_expr == 57 && KX_RULE_const_object == 58 && KX_RULE_generic_colon_test == 59);
static_assert(KX_RULE_import_as_names_paren == 100 && KX_RULE_yield_arg_from == 175 &&
              KX_RULE_dictorsetmaker_dbl_star == 177);

typedef kx_uint_t kx_parse_node_t;

// A rule node: its line (0 for nodes made by constant folding), the rule id in bits 0-7 and the
// number of children in bits 8-31, then the children in source order. A const_object node has
// exactly one child word, an object handle.
struct kx_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;
    kx_parse_node_t nodes[];
};

// String literals up to this length are interned; longer ones only when they already are, so
// that a discarded doc string costs no interned memory. (Precompiled files follow the same rule.)
constexpr size_t KX_PARSE_INTERN_STRING_MAX_LEN = 10;

constexpr kx_parse_node_t KX_PARSE_NODE_NULL = 0;
constexpr kx_uint_t KX_PARSE_NODE_SMALL_INT = 0x1;
constexpr kx_uint_t KX_PARSE_NODE_ID = 0x02;
constexpr kx_uint_t KX_PARSE_NODE_STRING = 0x06;
constexpr kx_uint_t KX_PARSE_NODE_TOKEN = 0x0a;

constexpr bool KX_PARSE_NODE_IS_NULL(kx_parse_node_t pn) {
    return pn == KX_PARSE_NODE_NULL;
}
constexpr bool KX_PARSE_NODE_IS_LEAF(kx_parse_node_t pn) {
    return (pn & 3) != 0;
}
constexpr bool KX_PARSE_NODE_IS_STRUCT(kx_parse_node_t pn) {
    return pn != KX_PARSE_NODE_NULL && (pn & 3) == 0;
}
constexpr bool KX_PARSE_NODE_IS_SMALL_INT(kx_parse_node_t pn) {
    return (pn & 1) != 0;
}
constexpr kx_int_t KX_PARSE_NODE_SMALL_INT_VALUE(kx_parse_node_t pn) {
    return static_cast<kx_int_t>(pn) >> 1;
}
// The leaf kind (one of the constants above) and argument of a leaf that is not a small int.
constexpr kx_uint_t KX_PARSE_NODE_LEAF_KIND(kx_parse_node_t pn) {
    return pn & 0x0f;
}
constexpr kx_uint_t KX_PARSE_NODE_LEAF_ARG(kx_parse_node_t pn) {
    return pn >> 4;
}
constexpr bool KX_PARSE_NODE_IS_LEAF_KIND(kx_parse_node_t pn, kx_uint_t kind) {
    return !KX_PARSE_NODE_IS_SMALL_INT(pn) && KX_PARSE_NODE_LEAF_KIND(pn) == kind;
}
constexpr bool KX_PARSE_NODE_IS_ID(kx_parse_node_t pn) {
    return KX_PARSE_NODE_IS_LEAF_KIND(pn, KX_PARSE_NODE_ID);
}
constexpr bool KX_PARSE_NODE_IS_TOKEN(kx_parse_node_t pn) {
    return KX_PARSE_NODE_IS_LEAF_KIND(pn, KX_PARSE_NODE_TOKEN);
}
constexpr bool KX_PARSE_NODE_IS_TOKEN_KIND(kx_parse_node_t pn, kx_token_kind_t kind) {
    return pn == ((static_cast<kx_uint_t>(kind) << 4) | KX_PARSE_NODE_TOKEN);
}
constexpr kx_parse_node_t kx_parse_node_new_leaf(kx_uint_t kind, kx_uint_t arg) {
    return (arg << 4) | kind;
}

inline kx_parse_node_struct_t *KX_PARSE_NODE_STRUCT(kx_parse_node_t pn) {
    return reinterpret_cast<kx_parse_node_struct_t *>(pn);
}
inline uint8_t KX_PARSE_NODE_STRUCT_KIND(const kx_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
inline size_t KX_PARSE_NODE_STRUCT_NUM_NODES(const kx_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
inline bool KX_PARSE_NODE_IS_STRUCT_KIND(kx_parse_node_t pn, uint8_t rule) {
    return KX_PARSE_NODE_IS_STRUCT(pn) && KX_PARSE_NODE_STRUCT_KIND(KX_PARSE_NODE_STRUCT(pn)) == rule;
}

// A memory chunk of struct nodes. `used` counts the bytes taken while the chunk is the current
// one; once retired (shrunk to its used size) the same word links to the next retired chunk.
struct kx_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        kx_parse_chunk_t *next;
    } union_;
    uint8_t data[];
};

// A parse tree: the root node and the chunks that hold every struct node of it.
struct kx_parse_tree_t {
    kx_parse_node_t root;
    kx_parse_chunk_t *chunk;
};

enum kx_parse_input_kind_t : uint8_t {
    KX_PARSE_SINGLE_INPUT = 0, // one interactive statement
    KX_PARSE_FILE_INPUT = 1,   // a module
    KX_PARSE_EVAL_INPUT = 2,   // an expression
};

// Parses everything the lexer delivers. Takes ownership of the lexer and frees it on every
// exit, by return or by exception.
kx_parse_tree_t kx_parse(kx_lexer_t *lex, kx_parse_input_kind_t input_kind);
// Frees every chunk of the tree and leaves the record empty.
void kx_parse_tree_clear(kx_parse_tree_t *tree);

// The items of a list rule that may have collapsed to its single item: 0 for a null node, the
// children of a struct node of rule_id, otherwise 1 with *nodes pointing at *pn itself.
size_t kx_parse_node_extract_list(kx_parse_node_t *pn, size_t rule_id, kx_parse_node_t **nodes);

// Constants: small ints, strings, ..., None, True, False, const_object nodes and the empty tuple.
bool kx_parse_node_is_const(kx_parse_node_t pn);
bool kx_parse_node_is_const_false(kx_parse_node_t pn);
bool kx_parse_node_is_const_true(kx_parse_node_t pn);
// The object of a constant node.
kx_obj_t kx_parse_node_convert_to_obj(kx_parse_node_t pn);
// A small int or a const_object holding an int or a float: true and its object in *o.
bool kx_parse_node_get_number_maybe(kx_parse_node_t pn, kx_obj_t *o);
