// Test types whose slots answer what the test sets and count how often they are asked, for
// checking which slots the generic operations call and how they combine the answers.
#pragma once

#include "py/obj.h"
#include "py/qstr.h"

namespace obj_test {

struct probe_t {
    kx_obj_base_t base;
    kx_obj_t bool_answer = KX_OBJ_NULL; // unary_op BOOL
    kx_obj_t len_answer = KX_OBJ_NULL;  // unary_op LEN
    kx_obj_t eq_answer = KX_OBJ_NULL;   // binary_op EQUAL
    kx_obj_t ne_answer = KX_OBJ_NULL;   // binary_op NOT_EQUAL
    kx_obj_t items[4] = {};             // subscr loads, for the first len_answer items
    int eq_calls = 0;
    int ne_calls = 0;
    kx_obj_t last_rhs = KX_OBJ_NULL;

    explicit probe_t(const kx_obj_type_t *type) : base{type} {}
    kx_obj_t handle() const { return KX_OBJ_FROM_PTR(this); }
};

inline kx_obj_t probe_unary_op(kx_unary_op_t op, kx_obj_t self) {
    auto *p = KX_OBJ_TO_PTR<probe_t>(self);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return p->bool_answer;
    case KX_UNARY_OP_LEN:
        return p->len_answer;
    default:
        return KX_OBJ_NULL; // unhashable, no conversions
    }
}

inline kx_obj_t probe_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    auto *p = KX_OBJ_TO_PTR<probe_t>(lhs);
    p->last_rhs = rhs;
    if (op == KX_BINARY_OP_EQUAL) {
        p->eq_calls++;
        return p->eq_answer;
    }
    if (op == KX_BINARY_OP_NOT_EQUAL) {
        p->ne_calls++;
        return p->ne_answer;
    }
    return KX_OBJ_NULL;
}

inline kx_obj_t probe_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    auto *p = KX_OBJ_TO_PTR<probe_t>(self);
    if (value != KX_OBJ_SENTINEL) {
        return KX_OBJ_NULL;
    }
    return p->items[KX_OBJ_SMALL_INT_VALUE(index)];
}

// Compares only with its own type.
KX_DEFINE_CONST_OBJ_TYPE(probe_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, unary_op, probe_unary_op, binary_op,
                         probe_binary_op, subscr, probe_subscr);
// Asked for equality whatever the other operand's type.
KX_DEFINE_CONST_OBJ_TYPE(probe_any_type, KX_QSTR_kestrix, KX_TYPE_FLAG_EQ_ANY_TYPE, unary_op, probe_unary_op,
                         binary_op, probe_binary_op);
// Answers not-equal itself.
KX_DEFINE_CONST_OBJ_TYPE(probe_own_ne_type, KX_QSTR_kestrix,
                         KX_TYPE_FLAG_EQ_ANY_TYPE | KX_TYPE_FLAG_EQ_OWN_NE, binary_op, probe_binary_op);
// Need not equal itself.
KX_DEFINE_CONST_OBJ_TYPE(probe_irreflexive_type, KX_QSTR_kestrix, KX_TYPE_FLAG_EQ_IRREFLEXIVE, binary_op,
                         probe_binary_op);

} // namespace obj_test
