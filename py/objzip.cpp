// The `zip` type: an iterator over tuples made of one item from each of its source iterators.
//
// A step that finds one source exhausted frees the partly filled tuple and ends the iteration;
// items already taken from the earlier sources in that step are lost, as the sources can't give
// them back. The sources stay exhausted, so every later step ends again.
#include "py/objzip.h"

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

struct kx_obj_zip_t {
    kx_obj_base_t base; // kx_type_zip
    size_t n_iters;
    kx_obj_t iters[];
};

kx_obj_t zip_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, KX_OBJ_FUN_ARGS_MAX, false));
    auto *o = static_cast<kx_obj_zip_t *>(
        kx_obj_malloc_helper(sizeof(kx_obj_zip_t) + n_args * sizeof(kx_obj_t), &kx_type_zip));
    o->n_iters = n_args;
    for (size_t i = 0; i < n_args; ++i) {
        o->iters[i] = kx_getiter(args[i], nullptr);
    }
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t zip_iternext(kx_obj_t self) {
    auto *o = KX_OBJ_TO_PTR<kx_obj_zip_t>(self);
    if (o->n_iters == 0) {
        return KX_OBJ_STOP_ITERATION;
    }
    kx_obj_t tuple = kx_obj_new_tuple(o->n_iters, nullptr);
    auto *t = KX_OBJ_TO_PTR<kx_obj_tuple_t>(tuple);
    for (size_t i = 0; i < o->n_iters; ++i) {
        kx_obj_t item = kx_iternext(o->iters[i]);
        if (item == KX_OBJ_STOP_ITERATION) {
            kx_obj_tuple_del(tuple);
            return KX_OBJ_STOP_ITERATION;
        }
        t->items[i] = item;
    }
    return tuple;
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_zip, KX_QSTR_zip, KX_TYPE_FLAG_ITER_IS_ITERNEXT, make_new, zip_make_new,
                         iternext, zip_iternext);
