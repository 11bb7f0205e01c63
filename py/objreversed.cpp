// The `reversed` type: an iterator that walks a sequence backwards through its subscription.
//
// An object with its own `__reversed__` method is asked for its reverse iterator instead. The
// length is taken once, when the iterator is made; each step loads seq[count - 1] through the
// runtime, so a sequence that shrinks meanwhile raises its own IndexError rather than being read
// out of bounds.
#include "py/objreversed.h"

#include "py/argcheck.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

struct kx_obj_reversed_t {
    kx_obj_base_t base; // kx_type_reversed
    kx_obj_t seq;
    size_t cur_index; // the number of items still to yield
};

kx_obj_t reversed_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    kx_obj_t dest[2];
    kx_load_method_maybe(args[0], KX_QSTR___reversed__, dest);
    if (dest[0] != KX_OBJ_NULL) {
        return kx_call_method_n_kw(0, 0, dest);
    }
    const kx_int_t len = kx_obj_get_int(kx_obj_len(args[0]));
    auto *o = kx_obj_malloc(kx_obj_reversed_t, &kx_type_reversed);
    o->seq = args[0];
    o->cur_index = len < 0 ? 0 : static_cast<size_t>(len);
    return KX_OBJ_FROM_PTR(o);
}

kx_obj_t reversed_iternext(kx_obj_t self) {
    auto *o = KX_OBJ_TO_PTR<kx_obj_reversed_t>(self);
    if (o->cur_index == 0) {
        return KX_OBJ_STOP_ITERATION;
    }
    o->cur_index -= 1;
    return kx_obj_subscr(o->seq, KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(o->cur_index)), KX_OBJ_SENTINEL);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_reversed, KX_QSTR_reversed, KX_TYPE_FLAG_ITER_IS_ITERNEXT, make_new,
                         reversed_make_new, iternext, reversed_iternext);
