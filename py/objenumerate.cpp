// The `enumerate` type: an iterator that pairs each item of another iterator with a count.
#include "py/objenumerate.h"

#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Wraps another iterator together with a running count: construction obtains the iterator and
// stores the start value, and each later step pulls one item and returns it in a tuple with the
// count, so nothing is read ahead.
struct kx_obj_enumerate_t {
    kx_obj_base_t base; // kx_type_enumerate
    kx_obj_t iter;
    kx_int_t cur; // the count of the next item
};

kx_obj_t enumerate_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    // These indices must keep the row order of the table below, because the parsed values are read
    // back by position.
    enum { ARG_iterable, ARG_start };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_iterable, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
        {KX_QSTR_start, KX_ARG_INT, {.u_int = 0}},
    };
    kx_arg_val_t vals[2];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, allowed, vals);
    auto *o = kx_obj_malloc(kx_obj_enumerate_t, &kx_type_enumerate);
    o->iter = kx_getiter(vals[ARG_iterable].u_obj, nullptr);
    o->cur = vals[ARG_start].u_int;
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t enumerate_iternext(kx_obj_t self) {
    auto *o = KX_OBJ_TO_PTR<kx_obj_enumerate_t>(self);
    kx_obj_t item = kx_iternext(o->iter);
    // Exhaustion returns before the count moves or a tuple is allocated.
    if (item == KX_OBJ_STOP_ITERATION) {
        return KX_OBJ_STOP_ITERATION;
    }
    const kx_obj_t pair[2] = {kx_obj_new_int(o->cur), item};
    // Stepped after the count is boxed, so start=5 over two items gives 5 and 6 and leaves 7 here.
    o->cur += 1;
    return kx_obj_new_tuple(2, pair);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_enumerate, KX_QSTR_enumerate, KX_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
                         enumerate_make_new, iternext, enumerate_iternext);
