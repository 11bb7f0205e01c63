// __build_class__: runs a class body and makes the class from the namespace it filled.
//
// The body is a function of no arguments whose code stores the class's names with STORE_NAME,
// that is into the current locals: it runs with a fresh dictionary as the locals, which are put
// back on every way out, an exception included. A body that refers to __class__ (as a bare
// super() does) returns the class cell, which receives the new class.
#include "py/builtin.h"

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

// __build_class__(body, name, *bases)
kx_obj_t builtin___build_class__(size_t n_args, const kx_obj_t *args) {
    const kx_obj_t class_locals = kx_obj_new_dict(0);
    const kx_obj_t cell = run_class_body(args[0], class_locals);

    // The metaclass is the type of the first base.
    const kx_obj_t metaclass =
        n_args > 2 ? KX_OBJ_FROM_PTR(kx_obj_get_type(args[2])) : KX_OBJ_FROM_PTR(&kx_type_type);
    const kx_obj_t meta_args[3] = {args[1], kx_obj_new_tuple(n_args - 2, args + 2), class_locals};
    const kx_obj_t new_class = kx_call_function_n_kw(metaclass, 3, 0, meta_args);

    if (kx_obj_is_exact_type(cell, &kx_type_cell)) {
        kx_obj_cell_set(cell, new_class);
    }
    return new_class;
}

} // namespace

KX_DEFINE_CONST_FUN_OBJ_VAR(kx_builtin___build_class___obj, 2, builtin___build_class__);
