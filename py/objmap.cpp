// The `map` type: an iterator that calls a function with one item from each source iterator.
//
// The arguments of each call are gathered in a fresh heap array, which is freed when a source
// turns out exhausted; after a call it is left to the collector, since the callee may still
// refer to it.
#include "py/objmap.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

struct kx_obj_map_t {
    kx_obj_base_t base; // kx_type_map
    size_t n_iters;
    kx_obj_t fun;
    kx_obj_t iters[];
};

kx_obj_t map_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(2, KX_OBJ_FUN_ARGS_MAX, false));
    const size_t n_iters = n_args - 1;
    auto *o = static_cast<kx_obj_map_t *>(
        kx_obj_malloc_helper(sizeof(kx_obj_map_t) + n_iters * sizeof(kx_obj_t), &kx_type_map));
    o->n_iters = n_iters;
    o->fun = args[0];
    for (size_t i = 0; i < n_iters; ++i) {
        o->iters[i] = kx_getiter(args[i + 1], nullptr);
    }
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t map_iternext(kx_obj_t self) {
    auto *o = KX_OBJ_TO_PTR<kx_obj_map_t>(self);
    auto *call_args = static_cast<kx_obj_t *>(m_malloc(o->n_iters * sizeof(kx_obj_t)));
    for (size_t i = 0; i < o->n_iters; ++i) {
        kx_obj_t item = kx_iternext(o->iters[i]);
        if (item == KX_OBJ_STOP_ITERATION) {
            m_free(call_args);
            return KX_OBJ_STOP_ITERATION;
        }
        call_args[i] = item;
    }
    return kx_call_function_n_kw(o->fun, o->n_iters, 0, call_args);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_map, KX_QSTR_map, KX_TYPE_FLAG_ITER_IS_ITERNEXT, make_new, map_make_new,
                         iternext, map_iternext);
