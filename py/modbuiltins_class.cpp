// __build_class__: runs a class body and makes the class from the namespace it filled.
//
// The body is a function of no arguments whose code stores the class's names with STORE_NAME,
// that is into the current locals: it runs with a fresh dictionary as the locals, which are put
// back on every way out, an exception included. A body that refers to __class__ (as a bare
// super() does) returns the class cell, which receives the new class.
#include "py/builtin.h"

#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

struct saved_locals_t {
    nlr_jump_callback_node_t node; // first, so the node's address is the record's
    kx_obj_dict_t *locals;
};

void restore_locals(void *node) {
    KX_STATE_THREAD(dict_locals) = static_cast<saved_locals_t *>(node)->locals;
}

// Runs the class body with class_locals as the namespace; returns what the body returned.
kx_obj_t run_class_body(kx_obj_t body, kx_obj_t class_locals) {
    saved_locals_t saved;
    saved.locals = KX_STATE_THREAD(dict_locals);
    nlr_push_jump_callback(&saved.node, restore_locals);
    KX_STATE_THREAD(dict_locals) = KX_OBJ_TO_PTR<kx_obj_dict_t>(class_locals);
    kx_obj_t result = kx_call_function_0(body);
    nlr_pop_jump_callback(true);
    return result;
}

// __build_class__(body, name, *bases, **keywords): the keywords of the class statement, other
// than `metaclass`, go to the metaclass call (and from there to the bases' __init_subclass__).
kx_obj_t builtin___build_class__(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    const size_t n_kw = kw_args == nullptr ? 0 : kw_args->used;
    // name, bases, namespace, then the keyword pairs.
    kx_obj_t *meta_args = static_cast<kx_obj_t *>(m_malloc((3 + 2 * n_kw) * sizeof(kx_obj_t)));
    size_t n_pairs = 0;
    // The metaclass is the `metaclass` keyword, else the type of the first base.
    kx_obj_t metaclass =
        n_args > 2 ? KX_OBJ_FROM_PTR(kx_obj_get_type(args[2])) : KX_OBJ_FROM_PTR(&kx_type_type);
    for (size_t i = 0; i < (kw_args == nullptr ? 0 : kw_args->alloc); ++i) {
        const kx_map_elem_t &elem = kw_args->table[i];
        if (elem.key == KX_OBJ_NEW_QSTR(KX_QSTR_metaclass)) {
            metaclass = elem.value;
        } else if (elem.key != KX_OBJ_NULL && elem.key != KX_OBJ_SENTINEL) {
            meta_args[3 + 2 * n_pairs] = elem.key;
            meta_args[4 + 2 * n_pairs] = elem.value;
            n_pairs += 1;
        }
    }
    const kx_obj_t class_locals = kx_obj_new_dict(0);
    const kx_obj_t cell = run_class_body(args[0], class_locals);

    meta_args[0] = args[1];
    meta_args[1] = kx_obj_new_tuple(n_args - 2, args + 2);
    meta_args[2] = class_locals;
    const kx_obj_t new_class = kx_call_function_n_kw(metaclass, 3, n_pairs, meta_args);
    m_free(meta_args);

    if (kx_obj_is_exact_type(cell, &kx_type_cell)) {
        kx_obj_cell_set(cell, new_class);
    }
    return new_class;
}

} // namespace

KX_DEFINE_CONST_FUN_OBJ_KW(kx_builtin___build_class___obj, 2, builtin___build_class__);
