// Named tuples: classes made by `collections.namedtuple(name, fields)`, and the firmware's own
// record types (time.struct_time), whose instances are tuples that also answer their items by
// field name.
//
// A named-tuple type is a type record with room for its slots, followed by its field names: on
// the heap for classes made at run time, in read-only memory for the firmware's records. Its
// slots, in index order: make_new, print, unary_op, binary_op, attr, subscr, iter, parent
// (tuple) and locals_dict (the tuple methods count and index). unary_op, binary_op, subscr and
// iter behave as tuple's, so instances index, slice, iterate, compare, hash and concatenate as
// tuples, and KX_TYPE_FLAG_EQ_ANY_TYPE makes one equal to a plain tuple with the same items.
// Instances are ordinary tuple records whose type is the named-tuple type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objtuple.h"

constexpr size_t KX_NAMEDTUPLE_SLOT_COUNT = 9;

// The head of a kx_obj_type_t laid out as it is there, its slots, then the fields.
#define KX_NAMEDTUPLE_TYPE_HEAD                                                                              \
    kx_obj_base_t base;                                                                                      \
    uint16_t flags;                                                                                          \
    uint16_t name;                                                                                           \
    uint8_t slot_index[KX_SLOT_COUNT];                                                                       \
    kx_obj_type_slot_t slots[KX_NAMEDTUPLE_SLOT_COUNT];                                                      \
    size_t n_fields

struct kx_obj_namedtuple_type_t {
    KX_NAMEDTUPLE_TYPE_HEAD;
    qstr fields[];
};
static_assert(offsetof(kx_obj_namedtuple_type_t, flags) == offsetof(kx_obj_type_t, flags));
static_assert(offsetof(kx_obj_namedtuple_type_t, slot_index) == offsetof(kx_obj_type_t, slot_index_make_new));
static_assert(offsetof(kx_obj_namedtuple_type_t, slots) == offsetof(kx_obj_type_t, slots));

// A constant named-tuple type of N fields:
//   constexpr qstr record_fields[] = {KX_QSTR_tm_year, KX_QSTR_tm_mon};
//   constexpr kx_rom_namedtuple_type_t<2> record_type = kx_rom_namedtuple_type(KX_QSTR_record,
//   record_fields);
// and kx_obj_namedtuple_as_type(&record_type) is the type.
template <size_t N> struct kx_rom_namedtuple_type_t {
    KX_NAMEDTUPLE_TYPE_HEAD;
    qstr fields[N];
};

inline const kx_obj_type_t *kx_obj_namedtuple_as_type(const kx_obj_namedtuple_type_t *nt) {
    return reinterpret_cast<const kx_obj_type_t *>(nt);
}
template <size_t N> const kx_obj_type_t *kx_obj_namedtuple_as_type(const kx_rom_namedtuple_type_t<N> *nt) {
    return reinterpret_cast<const kx_obj_type_t *>(nt);
}

// The slot functions of named-tuple types.
kx_obj_t namedtuple_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args);
void namedtuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind);
void namedtuple_attr(kx_obj_t self, qstr attr, kx_obj_t *dest);
kx_obj_t namedtuple_unary_op(kx_unary_op_t op, kx_obj_t self);
kx_obj_t namedtuple_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);
kx_obj_t namedtuple_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value);
// count and index, as for tuples.
extern const kx_obj_dict_t kx_obj_namedtuple_locals_dict;

// Fills the head and slots of a named-tuple type record (heap or constant); make_new may be a
// record type's own constructor.
template <typename T>
constexpr void kx_namedtuple_fill_head(T &t, qstr name, size_t n_fields, kx_make_new_fun_t make_new) {
    t.base.type = &kx_type_type;
    t.flags = KX_TYPE_FLAG_EQ_ANY_TYPE;
    t.name = static_cast<uint16_t>(name);
    // Slot indexes in the order of kx_slot_kind_t: make_new, print, call, unary_op, binary_op,
    // attr, subscr, iter, buffer, protocol, parent, locals_dict.
    constexpr uint8_t indexes[KX_SLOT_COUNT] = {1, 2, 0, 3, 4, 5, 6, 7, 0, 0, 8, 9};
    for (size_t i = 0; i < KX_SLOT_COUNT; ++i) {
        t.slot_index[i] = indexes[i];
    }
    t.slots[0].make_new = make_new;
    t.slots[1].print = namedtuple_print;
    t.slots[2].unary_op = namedtuple_unary_op;
    t.slots[3].binary_op = namedtuple_binary_op;
    t.slots[4].attr = namedtuple_attr;
    t.slots[5].subscr = namedtuple_subscr;
    t.slots[6].getiter = kx_obj_tuple_getiter;
    t.slots[7].parent = &kx_type_tuple;
    t.slots[8].locals_dict = &kx_obj_namedtuple_locals_dict;
    t.n_fields = n_fields;
}

template <size_t N>
constexpr kx_rom_namedtuple_type_t<N>
kx_rom_namedtuple_type(qstr name, const qstr (&fields)[N], kx_make_new_fun_t make_new = namedtuple_make_new) {
    kx_rom_namedtuple_type_t<N> t{};
    kx_namedtuple_fill_head(t, name, N, make_new);
    for (size_t i = 0; i < N; ++i) {
        t.fields[i] = fields[i];
    }
    return t;
}

// A new heap named-tuple type over the n field names (str objects), named by the empty string
// until the caller names it.
kx_obj_namedtuple_type_t *kx_obj_new_namedtuple_base(size_t n_fields, const kx_obj_t *fields);
// The index of the field called name, or -1.
kx_int_t kx_obj_namedtuple_find_field(const kx_obj_namedtuple_type_t *type, qstr name);

// collections.namedtuple(name, fields): fields is a str of names separated by white space, or
// any sequence of str.
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_namedtuple_obj);
