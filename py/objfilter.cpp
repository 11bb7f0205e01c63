// The `filter` type: an iterator over the items of another iterator that pass a test.
#include "py/objfilter.h"

#include "py/argcheck.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

struct kx_obj_filter_t {
    kx_obj_base_t base; // kx_type_filter
    kx_obj_t fun;       // None: the item's own truth is the test
    kx_obj_t iter;
};

kx_obj_t filter_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(2, 2, false));
    auto *o = kx_obj_malloc(kx_obj_filter_t, &kx_type_filter);
    o->fun = args[0];
    o->iter = kx_getiter(args[1], nullptr);
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t filter_iternext(kx_obj_t self) {
    auto *o = KX_OBJ_TO_PTR<kx_obj_filter_t>(self);
    for (kx_obj_t item; (item = kx_iternext(o->iter)) != KX_OBJ_STOP_ITERATION;) {
        const kx_obj_t verdict = o->fun == KX_OBJ_NONE ? item : kx_call_function_1(o->fun, item);
        if (kx_obj_is_true(verdict)) {
            return item;
        }
    }
    return KX_OBJ_STOP_ITERATION;
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_filter, KX_QSTR_filter, KX_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
                         filter_make_new, iternext, filter_iternext);
