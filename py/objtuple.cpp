// The `tuple` type: creation, printing, length, item access and iteration.
//
// Slicing, comparison, concatenation, hashing and the methods join this file with the sequence
// helpers.
#include "py/objtuple.h"

#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/qstr.h"

const kx_obj_empty_tuple_t kx_const_empty_tuple_obj = {{&kx_type_tuple}, 0};

namespace {

size_t tuple_bytes(size_t n) {
    return sizeof(kx_obj_tuple_t) + n * sizeof(kx_obj_t);
}

void tuple_fill(kx_obj_tuple_t *t, size_t n, const kx_obj_t *items) {
    t->base.type = &kx_type_tuple;
    t->len = n;
    if (items != nullptr) {
        std::memcpy(t->items, items, n * sizeof(kx_obj_t));
    }
}

} // namespace

kx_obj_t kx_obj_new_tuple(size_t n, const kx_obj_t *items) {
    if (n == 0) {
        return KX_OBJ_EMPTY_TUPLE;
    }
    auto *t = static_cast<kx_obj_tuple_t *>(m_malloc(tuple_bytes(n)));
    tuple_fill(t, n, items);
    return KX_OBJ_FROM_PTR(t);
}

kx_obj_t kx_obj_new_tuple_maybe(size_t n, const kx_obj_t *items) {
    if (n == 0) {
        return KX_OBJ_EMPTY_TUPLE;
    }
    auto *t = static_cast<kx_obj_tuple_t *>(m_malloc_maybe(tuple_bytes(n)));
    if (t == nullptr) {
        return KX_OBJ_NULL;
    }
    tuple_fill(t, n, items);
    return KX_OBJ_FROM_PTR(t);
}

void kx_obj_tuple_get(kx_obj_t self, size_t *len, kx_obj_t **items) {
    auto *t = KX_OBJ_TO_PTR<kx_obj_tuple_t>(self);
    *len = t->len;
    *items = t->items;
}

void kx_obj_tuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const auto *t = KX_OBJ_TO_PTR<kx_obj_tuple_t>(self);
    const char *separator = ", ";
    if (kind == PRINT_JSON) {
        separator = reinterpret_cast<const kx_print_ext_t *>(print)->item_separator;
        kx_print_str(print, "[");
    } else {
        kx_print_str(print, "(");
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < t->len; ++i) {
        if (i > 0) {
            kx_print_str(print, separator);
        }
        kx_obj_print_helper(print, t->items[i], kind);
    }
    if (kind == PRINT_JSON) {
        kx_print_str(print, "]");
    } else {
        kx_print_str(print, t->len == 1 ? ",)" : ")");
    }
}

namespace {

kx_obj_t tuple_unary_op(kx_unary_op_t op, kx_obj_t self) {
    const auto *t = KX_OBJ_TO_PTR<kx_obj_tuple_t>(self);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(t->len != 0);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(t->len));
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t tuple_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    if (value != KX_OBJ_SENTINEL) {
        return KX_OBJ_NULL; // immutable
    }
    const auto *t = KX_OBJ_TO_PTR<kx_obj_tuple_t>(self);
    return t->items[kx_get_index(&kx_type_tuple, t->len, index, false)];
}

struct tuple_it_t {
    kx_obj_polymorph_iter_t base;
    kx_obj_t tuple;
    size_t cur;
};
static_assert(sizeof(tuple_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t tuple_it_iternext(kx_obj_t self) {
    auto *it = KX_OBJ_TO_PTR<tuple_it_t>(self);
    const auto *t = KX_OBJ_TO_PTR<kx_obj_tuple_t>(it->tuple);
    if (it->cur >= t->len) {
        return KX_OBJ_STOP_ITERATION;
    }
    return t->items[it->cur++];
}

} // namespace

kx_obj_t kx_obj_tuple_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    auto *it = reinterpret_cast<tuple_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    it->base.iternext = tuple_it_iternext;
    it->tuple = self;
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}

KX_DEFINE_CONST_OBJ_TYPE(kx_type_tuple, KX_QSTR_tuple, KX_TYPE_FLAG_JSON, print, kx_obj_tuple_print, unary_op,
                         tuple_unary_op, subscr, tuple_subscr, getiter, kx_obj_tuple_getiter);
