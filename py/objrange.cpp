// The `range` type: arithmetic progressions of machine ints, with their length, indexing,
// slicing, attributes and an iterator that fits in a caller's iteration buffer.
//
// Ranges compare as the sequences they stand for (equal length, and equal start and step where
// they matter) and hash to match; `in` is answered arithmetically for ints of any size and by
// iterating for anything else (a float may equal an element). Arithmetic on the bounds is done
// in 64 bits, so a range spanning the whole int range never overflows; values are returned
// through kx_obj_new_int because they need not be small ints.
#include "py/objrange.h"

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// The number of values (0 when the progression is empty).
int64_t range_len(const kx_obj_range_t *r) {
    const int64_t span = static_cast<int64_t>(r->stop) - r->start;
    const int64_t n = r->step > 0 ? (span + r->step - 1) / r->step : (span + r->step + 1) / r->step;
    return n < 0 ? 0 : n;
}

kx_int_t checked_int32(int64_t v) {
    if (v < INT32_MIN || v > INT32_MAX) {
        kx_raise_OverflowError_varg(KX_ERROR_TEXT("small int overflow"));
    }
    return static_cast<kx_int_t>(v);
}

kx_obj_t new_range(kx_int_t start, kx_int_t stop, kx_int_t step) {
    auto *r = kx_obj_malloc(kx_obj_range_t, &kx_type_range);
    r->start = start;
    r->stop = stop;
    r->step = step;
    return KX_OBJ_FROM_PTR(r);
}

kx_obj_t range_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 3, false));
    kx_int_t start = 0;
    kx_int_t stop;
    kx_int_t step = 1;
    if (n_args == 1) {
        stop = kx_obj_get_int(args[0]);
    } else {
        start = kx_obj_get_int(args[0]);
        stop = kx_obj_get_int(args[1]);
        if (n_args == 3) {
            step = kx_obj_get_int(args[2]);
            if (step == 0) {
                kx_raise_ValueError_varg(KX_ERROR_TEXT("%q step cannot be zero"), KX_QSTR_range);
            }
        }
    }
    return new_range(start, stop, step);
}

void range_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    const auto *r = KX_OBJ_TO_PTR<kx_obj_range_t>(self);
    kx_printf(print, "range(%d, %d", static_cast<int>(r->start), static_cast<int>(r->stop));
    if (r->step == 1) {
        kx_print_str(print, ")");
    } else {
        kx_printf(print, ", %d)", static_cast<int>(r->step));
    }
}

kx_obj_t range_unary_op(kx_unary_op_t op, kx_obj_t self) {
    const auto *r = KX_OBJ_TO_PTR<kx_obj_range_t>(self);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(range_len(r) > 0);
    case KX_UNARY_OP_LEN: {
        const int64_t n = range_len(r);
        if (n > KX_SMALL_INT_MAX) {
            kx_raise_OverflowError_varg(KX_ERROR_TEXT("small int overflow"));
        }
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(n));
    }
    case KX_UNARY_OP_HASH: {
        // Equal ranges hash alike: an empty range by its length alone, a range of one value by
        // that value too, any other by its length, start and step.
        const int64_t n = range_len(r);
        uint32_t h = static_cast<uint32_t>(n) * 1000003u;
        if (n > 0) {
            h = (h ^ static_cast<uint32_t>(r->start)) * 1000003u;
        }
        if (n > 1) {
            h ^= static_cast<uint32_t>(r->step);
        }
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(h >> 2));
    }
    default:
        return KX_OBJ_NULL;
    }
}

// Whether the int v is one of the range's values.
bool range_contains(const kx_obj_range_t *r, kx_obj_t v) {
    if (!kx_obj_is_small_int(v)) {
        // A long int: the same test with the int operations.
        auto test = [](kx_binary_op_t op, kx_obj_t a, kx_obj_t b) {
            return kx_obj_is_true(kx_binary_op(op, a, b));
        };
        const kx_obj_t start = kx_obj_new_int(r->start);
        const kx_obj_t stop = kx_obj_new_int(r->stop);
        const kx_obj_t step = kx_obj_new_int(r->step);
        const bool inside = r->step > 0
                                ? test(KX_BINARY_OP_MORE_EQUAL, v, start) && test(KX_BINARY_OP_LESS, v, stop)
                                : test(KX_BINARY_OP_LESS_EQUAL, v, start) && test(KX_BINARY_OP_MORE, v, stop);
        return inside && kx_binary_op(KX_BINARY_OP_MODULO, kx_binary_op(KX_BINARY_OP_SUBTRACT, v, start),
                                      step) == KX_OBJ_NEW_SMALL_INT(0);
    }
    const kx_int_t x = KX_OBJ_SMALL_INT_VALUE(v);
    if (r->step > 0 ? (x < r->start || x >= r->stop) : (x > r->start || x <= r->stop)) {
        return false;
    }
    return (static_cast<int64_t>(x) - r->start) % r->step == 0;
}

bool range_equal(const kx_obj_range_t *a, const kx_obj_range_t *b) {
    const int64_t n = range_len(a);
    if (n != range_len(b)) {
        return false;
    }
    return n == 0 || (a->start == b->start && (n == 1 || a->step == b->step));
}

kx_obj_t range_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const auto *r = KX_OBJ_TO_PTR<kx_obj_range_t>(lhs);
    if (op == KX_BINARY_OP_CONTAINS && (kx_obj_is_int(rhs) || rhs == KX_OBJ_FALSE || rhs == KX_OBJ_TRUE)) {
        return kx_obj_new_bool(range_contains(r, rhs == KX_OBJ_TRUE    ? KX_OBJ_NEW_SMALL_INT(1)
                                                 : rhs == KX_OBJ_FALSE ? KX_OBJ_NEW_SMALL_INT(0)
                                                                       : rhs));
    }
    if (op == KX_BINARY_OP_EQUAL && kx_obj_is_exact_type(rhs, &kx_type_range)) {
        return kx_obj_new_bool(range_equal(r, KX_OBJ_TO_PTR<kx_obj_range_t>(rhs)));
    }
    return KX_OBJ_NULL; // other operands: `in` iterates, `==` compares identity
}

kx_obj_t range_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    if (value != KX_OBJ_SENTINEL) {
        return KX_OBJ_NULL; // immutable
    }
    const auto *r = KX_OBJ_TO_PTR<kx_obj_range_t>(self);
    // Index normalisation works on machine ints: a range longer than that can't be indexed.
    const int64_t len = checked_int32(range_len(r));
    if (kx_obj_is_slice(index)) {
        kx_bound_slice_t b;
        kx_obj_slice_indices(index, static_cast<size_t>(len), &b);
        const int64_t step = r->step;
        return new_range(checked_int32(r->start + step * b.start), checked_int32(r->start + step * b.stop),
                         checked_int32(step * b.step));
    }
    const size_t i = kx_get_index(&kx_type_range, static_cast<size_t>(len), index, false);
    // Between start and stop, so within the machine int range.
    return kx_obj_new_int(static_cast<kx_int_t>(r->start + static_cast<int64_t>(i) * r->step));
}

void range_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return; // read only
    }
    const auto *r = KX_OBJ_TO_PTR<kx_obj_range_t>(self);
    if (attr == KX_QSTR_start) {
        dest[0] = kx_obj_new_int(r->start);
    } else if (attr == KX_QSTR_stop) {
        dest[0] = kx_obj_new_int(r->stop);
    } else if (attr == KX_QSTR_step) {
        dest[0] = kx_obj_new_int(r->step);
    }
}

// The iterator fills the three payload words of an iteration buffer.
struct kx_obj_range_it_t {
    kx_obj_base_t base; // kx_type_range_it
    kx_int_t cur;
    kx_int_t stop;
    kx_int_t step;
};
static_assert(sizeof(kx_obj_range_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t range_it_iternext(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_range_it_t>(self);
    if (!((it->step > 0 && it->cur < it->stop) || (it->step < 0 && it->cur > it->stop))) {
        return KX_OBJ_STOP_ITERATION;
    }
    const kx_int_t value = it->cur;
    const int64_t next = static_cast<int64_t>(value) + it->step;
    // A step past the end of the int range ends the progression instead of wrapping round.
    it->cur = next < INT32_MIN || next > INT32_MAX ? it->stop : static_cast<kx_int_t>(next);
    return kx_obj_new_int(value);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_range_it, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         range_it_iternext);

namespace {

kx_obj_t range_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    const auto *r = KX_OBJ_TO_PTR<kx_obj_range_t>(self);
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_range_it_t *>(iter_buf);
    it->base.type = &kx_type_range_it;
    it->cur = r->start;
    it->stop = r->stop;
    it->step = r->step;
    return KX_OBJ_FROM_PTR(it);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_range, KX_QSTR_range, KX_TYPE_FLAG_NONE, make_new, range_make_new, attr,
                         range_attr, print, range_print, unary_op, range_unary_op, binary_op, range_binary_op,
                         subscr, range_subscr, getiter, range_getiter);
