// The `slice` type and slice normalisation.
//
// A slice has no unary operations (it is always true and can't be hashed), no binary operations
// (it equals only itself) and read-only attributes; the attr slot also answers the one method,
// `indices`, because the type has no method table.
#include "py/objslice.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

kx_obj_t kx_obj_new_slice(kx_obj_t start, kx_obj_t stop, kx_obj_t step) {
    auto *o = kx_obj_malloc(kx_obj_slice_t, &kx_type_slice);
    kx_obj_slice_init(o, start, stop, step);
    return KX_OBJ_FROM_PTR(o);
}

void kx_obj_slice_get(kx_obj_t self, kx_obj_t *start, kx_obj_t *stop, kx_obj_t *step) {
    const auto *o = KX_OBJ_TO_PTR<kx_obj_slice_t>(self);
    *start = o->start;
    *stop = o->stop;
    *step = o->step;
}

namespace {

// A bound for a positive step: counted from the end when negative, then clamped into 0 .. len.
kx_int_t forward_bound(kx_obj_t given, kx_int_t len, kx_int_t omitted) {
    if (given == KX_OBJ_NONE) {
        return omitted;
    }
    kx_int_t v = kx_obj_get_int(given);
    if (v < 0) {
        v += len;
        return v < 0 ? 0 : v;
    }
    return v > len ? len : v;
}

// A bound for a negative step: counted from the end when negative, then clamped into
// -1 .. len - 1, where -1 means "before the first item".
kx_int_t backward_bound(kx_obj_t given, kx_int_t len, kx_int_t omitted) {
    if (given == KX_OBJ_NONE) {
        return omitted;
    }
    kx_int_t v = kx_obj_get_int(given);
    if (v < 0) {
        v += len;
        return v < 0 ? -1 : v;
    }
    return v >= len ? len - 1 : v;
}

} // namespace

void kx_obj_slice_indices(kx_obj_t self, size_t length, kx_bound_slice_t *result) {
    const auto *o = KX_OBJ_TO_PTR<kx_obj_slice_t>(self);
    const kx_int_t len = static_cast<kx_int_t>(length);
    kx_int_t step = 1;
    if (o->step != KX_OBJ_NONE) {
        step = kx_obj_get_int(o->step);
        if (step == 0) {
            kx_raise_ValueError_varg(KX_ERROR_TEXT("%q step cannot be zero"), KX_QSTR_slice);
        }
    }
    if (step > 0) {
        result->start = forward_bound(o->start, len, 0);
        result->stop = forward_bound(o->stop, len, len);
    } else {
        result->start = backward_bound(o->start, len, len - 1);
        result->stop = backward_bound(o->stop, len, -1);
    }
    result->step = step;
}

namespace {

kx_obj_t slice_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    if (type != &kx_type_slice) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("Cannot subclass slice"));
    }
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 3, false));
    if (n_args == 1) {
        return kx_obj_new_slice(KX_OBJ_NONE, args[0], KX_OBJ_NONE);
    }
    return kx_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : KX_OBJ_NONE);
}

void slice_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    const auto *o = KX_OBJ_TO_PTR<kx_obj_slice_t>(self);
    kx_print_str(print, "slice(");
    kx_obj_print_helper(print, o->start, PRINT_REPR);
    kx_print_str(print, ", ");
    kx_obj_print_helper(print, o->stop, PRINT_REPR);
    kx_print_str(print, ", ");
    kx_obj_print_helper(print, o->step, PRINT_REPR);
    kx_print_str(print, ")");
}

kx_obj_t slice_unary_op(kx_unary_op_t op, kx_obj_t self) {
    (void)op;
    (void)self;
    return KX_OBJ_NULL;
}

kx_obj_t slice_indices(kx_obj_t self, kx_obj_t length) {
    const kx_int_t len = kx_obj_get_int(length);
    if (len < 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("length should not be negative"));
    }
    kx_bound_slice_t b;
    kx_obj_slice_indices(self, static_cast<size_t>(len), &b);
    const kx_obj_t items[3] = {kx_obj_new_int(b.start), kx_obj_new_int(b.stop), kx_obj_new_int(b.step)};
    return kx_obj_new_tuple(3, items);
}
KX_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

void slice_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return; // read only: a store or delete stays unhandled
    }
    const auto *o = KX_OBJ_TO_PTR<kx_obj_slice_t>(self);
    if (attr == KX_QSTR_start) {
        dest[0] = o->start;
    } else if (attr == KX_QSTR_stop) {
        dest[0] = o->stop;
    } else if (attr == KX_QSTR_step) {
        dest[0] = o->step;
    } else if (attr == KX_QSTR_indices) {
        dest[0] = KX_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self;
    }
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_slice, KX_QSTR_slice, KX_TYPE_FLAG_NONE, unary_op, slice_unary_op, attr,
                         slice_attr, make_new, slice_make_new, print, slice_print);
