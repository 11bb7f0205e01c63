// Iterators that call a function. The index-calling iterator keeps the bound `__getitem__` and
// the next index in the three payload words of an iteration buffer, so a `for` loop over such an
// object allocates nothing; the callable iterator is a small heap object.
#include "py/objgetitemiter.h"

#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// args[0] the function, args[1] self or null, args[2] the next index (a small int): exactly the
// method-call block of one positional argument.
struct kx_obj_getitem_iter_t {
    kx_obj_base_t base;
    kx_obj_t args[3];
};
static_assert(sizeof(kx_obj_getitem_iter_t) == sizeof(kx_obj_iter_buf_t));

// Only these two exact types end the iteration; a subclass of either is a real error.
bool ends_iteration(kx_obj_t exc) {
    const kx_obj_type_t *type = kx_obj_get_type(exc);
    return type == &kx_type_IndexError || type == &kx_type_StopIteration;
}

kx_obj_t getitem_iternext(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<kx_obj_getitem_iter_t>(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kx_obj_t value = kx_call_method_n_kw(1, 0, self->args);
        self->args[2] = KX_OBJ_NEW_SMALL_INT(KX_OBJ_SMALL_INT_VALUE(self->args[2]) + 1);
        nlr_pop();
        return value;
    }
    kx_obj_t exc = reinterpret_cast<kx_obj_t>(nlr.ret_val);
    if (ends_iteration(exc)) {
        return KX_OBJ_STOP_ITERATION;
    }
    nlr_jump(nlr.ret_val);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_getitem_iter, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         getitem_iternext);

kx_obj_t kx_obj_new_getitem_iter(const kx_obj_t *args, kx_obj_iter_buf_t *iter_buf) {
    auto *o = reinterpret_cast<kx_obj_getitem_iter_t *>(iter_buf);
    o->base.type = &kx_type_getitem_iter;
    o->args[0] = args[0];
    o->args[1] = args[1];
    o->args[2] = KX_OBJ_NEW_SMALL_INT(0);
    return KX_OBJ_FROM_PTR(o);
}

namespace {

struct kx_obj_callable_iter_t {
    kx_obj_base_t base;
    kx_obj_t fun; // null once the sentinel came
    kx_obj_t sentinel;
};

kx_obj_t callable_iternext(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<kx_obj_callable_iter_t>(self_in);
    if (self->fun == KX_OBJ_NULL) {
        return KX_OBJ_STOP_ITERATION;
    }
    kx_obj_t value = kx_call_function_0(self->fun);
    if (kx_obj_equal(value, self->sentinel)) {
        self->fun = KX_OBJ_NULL;
        return KX_OBJ_STOP_ITERATION;
    }
    return value;
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_callable_iter, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         callable_iternext);

kx_obj_t kx_obj_new_callable_iter(kx_obj_t fun, kx_obj_t sentinel) {
    auto *o = kx_obj_malloc(kx_obj_callable_iter_t, &kx_type_callable_iter);
    o->fun = fun;
    o->sentinel = sentinel;
    return KX_OBJ_FROM_PTR(o);
}
