// Scope records, identifier tables, closing over and slot numbering (interface in py/scope.h).
//
// Identifier tables are small (a function uses a handful of names), so lookups are linear scans
// in order of first appearance; that order is also what the slot numbering and the closure
// loads of the enclosing scope walk, so it must never change except for the one swap that puts
// `*name` behind the keyword-only parameters.
#include "py/scope.h"

#include "py/bc.h"
#include "py/misc.h"

namespace {

constexpr uint16_t ID_INFO_FIRST_ALLOC = 4;
constexpr uint16_t ID_INFO_GROWTH = 6;

// The scopes from `from` outwards up to, but not including, the module.
template <typename F> void for_each_enclosing_below_module(scope_t *from, F f) {
    for (scope_t *s = from; s != nullptr && s->parent != nullptr; s = s->parent) {
        if (!f(s)) {
            return;
        }
    }
}

// The binding `qst` was found in an enclosing scope: from the parent outwards, a scope that does
// not know the name passes it through as a free variable; the first one that knows it ends the
// walk, turning a plain local into a cell.
void close_over_in_parents(scope_t *scope, qstr qst) {
    for_each_enclosing_below_module(scope->parent, [qst](scope_t *s) {
        bool added;
        id_info_t *id = scope_find_or_add_id(s, qst, ID_INFO_KIND_FREE, &added);
        if (added) {
            return true;
        }
        if (id->kind == ID_INFO_KIND_LOCAL) {
            id->kind = ID_INFO_KIND_CELL;
        }
        return false;
    });
}

bool binds_locally(const id_info_t *id) {
    return id->kind == ID_INFO_KIND_LOCAL || id->kind == ID_INFO_KIND_CELL || id->kind == ID_INFO_KIND_FREE;
}

// `*name` goes behind every other parameter except `**name`: it is swapped with the last plain
// parameter (one with no other flag), if one follows it.
void move_star_param_last(scope_t *scope) {
    id_info_t *last_plain = nullptr;
    for (size_t i = scope->id_info_len; i-- > 0;) {
        id_info_t *id = &scope->id_info[i];
        if (id->flags & ID_FLAG_IS_STAR_PARAM) {
            if (last_plain != nullptr) {
                id_info_t tmp = *id;
                *id = *last_plain;
                *last_plain = tmp;
            }
            return;
        }
        if (last_plain == nullptr && id->flags == ID_FLAG_IS_PARAM) {
            last_plain = id;
        }
    }
}

// Closed-over cells get the first slots, in the order of the parent's identifiers (the order in
// which the parent loads them for MAKE_CLOSURE); everything else moves up by their number.
void number_free_variables(scope_t *scope) {
    const scope_t *parent = scope->parent;
    uint16_t n_free = 0;
    for (size_t i = 0; i < parent->id_info_len; ++i) {
        const id_info_t *pid = &parent->id_info[i];
        if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
            continue;
        }
        id_info_t *id = scope_find(scope, pid->qst);
        if (id != nullptr && id->kind == ID_INFO_KIND_FREE) {
            id->local_num = n_free++;
        }
    }
    if (n_free == 0) {
        return;
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind != ID_INFO_KIND_FREE) {
            id->local_num = static_cast<uint16_t>(id->local_num + n_free);
        }
    }
    scope->num_pos_args = static_cast<uint16_t>(scope->num_pos_args + n_free);
    scope->num_locals = static_cast<uint16_t>(scope->num_locals + n_free);
}

} // namespace

scope_t *scope_new(scope_kind_t kind, uintptr_t pn, qstr simple_name, uint16_t emit_options) {
    auto *scope = static_cast<scope_t *>(m_malloc(sizeof(scope_t)));
    scope->kind = kind;
    scope->pn = pn;
    scope->simple_name = static_cast<uint16_t>(simple_name);
    scope->emit_options = emit_options;
    scope->id_info = static_cast<id_info_t *>(m_malloc(ID_INFO_FIRST_ALLOC * sizeof(id_info_t)));
    scope->id_info_alloc = ID_INFO_FIRST_ALLOC;
    scope->raw_code = kx_emit_glue_new_raw_code();
    return scope;
}

void scope_free(scope_t *scope) {
    m_free(scope->id_info);
    m_free(scope);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, id_info_kind_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    *added = id == nullptr;
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len == scope->id_info_alloc) {
        size_t alloc = size_t(scope->id_info_alloc) + ID_INFO_GROWTH;
        if (alloc > UINT16_MAX) {
            m_malloc_fail(alloc * sizeof(id_info_t)); // more names than slot numbers
        }
        scope->id_info = static_cast<id_info_t *>(m_realloc(scope->id_info, alloc * sizeof(id_info_t)));
        scope->id_info_alloc = static_cast<uint16_t>(alloc);
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    qstr qst = id->qst;
    for_each_enclosing_below_module(scope->parent, [scope, id, qst](scope_t *s) {
        const id_info_t *binding = scope_find(s, qst);
        if (binding == nullptr) {
            return true; // keep looking outwards
        }
        if (binds_locally(binding)) {
            id->kind = ID_INFO_KIND_FREE;
            close_over_in_parents(scope, qst);
        }
        return false;
    });
}

void scope_compute_slots(scope_t *scope) {
    if (scope->scope_flags & KX_SCOPE_HAS_VARARGS) {
        move_star_param_last(scope);
    }

    // Parameters (cells or not) and locals in order of appearance, then the other cells. A class
    // keeps `__class__` out of the numbering unless a method made it a cell.
    const bool function_like = scope_is_function_like(scope);
    uint16_t n = 0;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (scope->kind == SCOPE_CLASS && id->qst == KX_QSTR___class__) {
            continue;
        }
        if (function_like && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = n++;
        }
    }
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = n++;
        }
    }
    scope->num_locals = n;

    if (scope->parent != nullptr) {
        number_free_variables(scope);
    }
}
