// Scopes and identifiers: which names a function, class, lambda, comprehension or module uses,
// and where each one lives.
//
// The compiler's first pass records every identifier a scope loads, stores, deletes or declares,
// in order of first appearance. When a scope's first pass is over, each name it only reads is
// looked up in the enclosing functions (closing over): a binding found there makes the name a
// free variable here and a cell there, passing through every scope in between. Once all scopes
// have been through the first pass, each scope numbers its slots: closed-over cells first (they
// arrive as leading positional arguments), then parameters and locals, then the other cells.
// The emitter reads the result (argument names, the cell list, the counts) when it writes the
// prelude.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/emitglue.h"
#include "py/qstr.h"

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2, // this and the kinds after it run in their own frame with fast locals
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};

enum id_info_kind_t : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,          // only read so far, or read in a module or class
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2, // assigned in a module or class
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,          // declared global, or a global read in a function
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5, // a local that an inner scope closes over
    ID_INFO_KIND_FREE = 6, // a variable of an enclosing function
};

constexpr uint8_t ID_FLAG_IS_PARAM = 1;
constexpr uint8_t ID_FLAG_IS_STAR_PARAM = 2;
constexpr uint8_t ID_FLAG_IS_DBL_STAR_PARAM = 4;

struct id_info_t {
    uint8_t kind; // id_info_kind_t
    uint8_t flags;
    uint16_t local_num; // slot number (locals, cells and free variables)
    qstr qst;
};

// One function, class, lambda, comprehension or module. Scopes form one list in discovery order
// (the module first), so a parent always comes before its children.
struct scope_t {
    scope_kind_t kind;
    scope_t *parent; // null for the module
    scope_t *next;   // next scope in discovery order
    uintptr_t pn;    // the defining parse node (a kx_parse_node_t)
    kx_raw_code_t *raw_code;
    uint16_t simple_name; // qstr
    uint16_t scope_flags; // KX_SCOPE_* (py/bc.h)
    uint16_t emit_options;
    uint16_t num_pos_args; // includes the closed-over cells passed in front
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size; // maximum value-stack depth, measured by the stack-size pass
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info; // in order of first appearance
};

inline bool scope_is_function_like(const scope_t *scope) {
    return scope->kind >= SCOPE_LAMBDA;
}

// A new scope with an empty identifier table and a new (reserved) raw code; raises MemoryError.
scope_t *scope_new(scope_kind_t kind, uintptr_t pn, qstr simple_name, uint16_t emit_options);
// Frees the scope and its identifier table (not its raw code, which is the compiler's result).
void scope_free(scope_t *scope);

// The identifier record of qst, or null.
id_info_t *scope_find(scope_t *scope, qstr qst);
// The record of qst, appended with kind `kind` when the scope does not know the name yet (then
// *added is true). Appending may move the table: earlier record pointers of this scope become
// stale.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added);
// The module scope's record of qst, or null.
id_info_t *scope_find_global(scope_t *scope, qstr qst);

// Closing over: a name `id` that `scope` only reads (GLOBAL_IMPLICIT) becomes FREE when the
// nearest enclosing scope below the module that knows the name binds it (LOCAL, CELL or FREE);
// a local binding becomes a cell and every scope in between passes it on as a free variable.
// Class scopes take part like any other: a name a class body assigns stays a class attribute.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);

// Slot numbering, once every scope has had its first pass (parents before children).
void scope_compute_slots(scope_t *scope);
