// Object handles and the type protocol.
//
// Every Python value is one 32-bit word, `kx_obj_t`. Small integers, interned strings, None,
// False, True and single-precision floats live inside the word; anything else is a pointer to a
// record that starts with `kx_obj_base_t`, whose `type` points at a `kx_obj_type_t`.
//
// Handle patterns (bit 31 ... bit 0), tested in this order where they overlap:
//   small int   xxxx...xxx1                 value = handle >> 1 (arithmetic), 31 bits
//   qstr        0000 0000 0qqq...qqqq 0110  q = handle >> 4 (19 bits)
//   immediate   0000 0000 0vvv...vvvv 1110  v: 0 None, 1 False, 3 True
//   pointer     pppp...pp00                 0 is the null handle
//   float       ...10 otherwise             bit image minus 2 low mantissa bits, + 0x80800000
//
// A type record has a fixed head (flags, name and one index byte per slot kind) followed by only
// the slots the type defines. Index 0 means "no such slot", index i means `slots[i - 1]`. Constant
// types are made with KX_DEFINE_CONST_OBJ_TYPE and live in read-only memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/qstr.h"

static_assert(sizeof(void *) == 4, "the firmware is built for a 32-bit machine");

typedef uintptr_t kx_obj_t;
typedef intptr_t kx_int_t;   // a signed machine word
typedef uintptr_t kx_uint_t; // an unsigned machine word
typedef float kx_float_t;

struct kx_obj_type_t;
struct kx_print_t;
struct kx_obj_dict_t;

// The header of every object that is not an immediate handle.
struct kx_obj_base_t {
    const kx_obj_type_t *type;
};

// ---------------------------------------------------------------------------------------------
// Reserved handles.
constexpr kx_obj_t KX_OBJ_NULL = 0;
constexpr kx_obj_t KX_OBJ_STOP_ITERATION = 0;
constexpr kx_obj_t KX_OBJ_SENTINEL = 4;

// Immediate objects.
constexpr kx_obj_t KX_OBJ_NONE = 0x0e;
constexpr kx_obj_t KX_OBJ_FALSE = 0x1e;
constexpr kx_obj_t KX_OBJ_TRUE = 0x3e;

// Small integers: 31-bit signed values.
constexpr kx_int_t KX_SMALL_INT_MIN = -1073741824;
constexpr kx_int_t KX_SMALL_INT_MAX = 1073741823;

constexpr bool kx_obj_is_small_int(kx_obj_t o) {
    return (o & 1) != 0;
}
constexpr kx_int_t KX_OBJ_SMALL_INT_VALUE(kx_obj_t o) {
    return static_cast<kx_int_t>(o) >> 1;
}
constexpr kx_obj_t KX_OBJ_NEW_SMALL_INT(kx_int_t v) {
    return (static_cast<kx_uint_t>(v) << 1) | 1;
}
constexpr bool KX_SMALL_INT_FITS(kx_int_t v) {
    return v >= KX_SMALL_INT_MIN && v <= KX_SMALL_INT_MAX;
}

constexpr bool kx_obj_is_qstr(kx_obj_t o) {
    return (o & 0xff80000f) == 0x6;
}
constexpr qstr KX_OBJ_QSTR_VALUE(kx_obj_t o) {
    return static_cast<qstr>(o >> 4);
}
constexpr kx_obj_t KX_OBJ_NEW_QSTR(qstr q) {
    return (static_cast<kx_obj_t>(q) << 4) | 0x6;
}

constexpr bool kx_obj_is_immediate_obj(kx_obj_t o) {
    return (o & 0xff80000f) == 0xe;
}
constexpr kx_uint_t KX_OBJ_IMMEDIATE_OBJ_VALUE(kx_obj_t o) {
    return o >> 4;
}
constexpr kx_obj_t KX_OBJ_NEW_IMMEDIATE_OBJ(kx_uint_t v) {
    return (v << 4) | 0xe;
}
constexpr kx_obj_t kx_obj_new_bool(bool b) {
    return b ? KX_OBJ_TRUE : KX_OBJ_FALSE;
}

constexpr bool kx_obj_is_obj(kx_obj_t o) {
    return (o & 3) == 0;
}
constexpr bool kx_obj_is_float(kx_obj_t o) {
    return (o & 3) == 2 && (o & 0xff800007) != 0x6;
}

template <typename T> inline T *KX_OBJ_TO_PTR(kx_obj_t o) {
    return reinterpret_cast<T *>(o);
}
inline void *KX_OBJ_TO_PTR(kx_obj_t o) {
    return reinterpret_cast<void *>(o);
}
template <typename T> inline kx_obj_t KX_OBJ_FROM_PTR(const T *p) {
    return reinterpret_cast<kx_obj_t>(p);
}

// ---------------------------------------------------------------------------------------------
// Floats inside the handle. The two lowest mantissa bits are dropped and refilled on decoding
// from mantissa bits 2-3; every NaN becomes the one canonical handle, because a NaN with mantissa
// bit 2 set would otherwise look like a qstr or immediate object.
constexpr kx_obj_t KX_OBJ_FLOAT_BIAS = 0x80800000;
constexpr kx_obj_t KX_OBJ_FLOAT_NAN = 0x00400002;

inline kx_obj_t kx_obj_new_float(kx_float_t f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    if ((b & 0x7f800000) == 0x7f800000 && (b & 0x007fffff) != 0) {
        return KX_OBJ_FLOAT_NAN;
    }
    return ((b & ~3u) | 2u) + KX_OBJ_FLOAT_BIAS;
}

inline kx_float_t kx_obj_float_get(kx_obj_t o) {
    uint32_t b = ((o - KX_OBJ_FLOAT_BIAS) & ~3u) | ((o >> 2) & 3u);
    kx_float_t f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// ---------------------------------------------------------------------------------------------
// Operation codes received by the unary_op and binary_op slots.
enum kx_unary_op_t : uint8_t {
    KX_UNARY_OP_POSITIVE,
    KX_UNARY_OP_NEGATIVE,
    KX_UNARY_OP_INVERT,
    KX_UNARY_OP_NOT,
    KX_UNARY_OP_BOOL,
    KX_UNARY_OP_LEN,
    KX_UNARY_OP_HASH,
    KX_UNARY_OP_ABS,
    KX_UNARY_OP_INT_MAYBE,
    KX_UNARY_OP_FLOAT_MAYBE,
    KX_UNARY_OP_COMPLEX_MAYBE,
    KX_UNARY_OP_SIZEOF,
    KX_UNARY_OP_NUM_RUNTIME = KX_UNARY_OP_SIZEOF + 1,
};

enum kx_binary_op_t : uint8_t {
    KX_BINARY_OP_LESS,
    KX_BINARY_OP_MORE,
    KX_BINARY_OP_EQUAL,
    KX_BINARY_OP_LESS_EQUAL,
    KX_BINARY_OP_MORE_EQUAL,
    KX_BINARY_OP_NOT_EQUAL,
    KX_BINARY_OP_IN,
    KX_BINARY_OP_IS,
    KX_BINARY_OP_EXCEPTION_MATCH,
    KX_BINARY_OP_INPLACE_OR,
    KX_BINARY_OP_INPLACE_XOR,
    KX_BINARY_OP_INPLACE_AND,
    KX_BINARY_OP_INPLACE_LSHIFT,
    KX_BINARY_OP_INPLACE_RSHIFT,
    KX_BINARY_OP_INPLACE_ADD,
    KX_BINARY_OP_INPLACE_SUBTRACT,
    KX_BINARY_OP_INPLACE_MULTIPLY,
    KX_BINARY_OP_INPLACE_MAT_MULTIPLY,
    KX_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    KX_BINARY_OP_INPLACE_TRUE_DIVIDE,
    KX_BINARY_OP_INPLACE_MODULO,
    KX_BINARY_OP_INPLACE_POWER,
    KX_BINARY_OP_OR,
    KX_BINARY_OP_XOR,
    KX_BINARY_OP_AND,
    KX_BINARY_OP_LSHIFT,
    KX_BINARY_OP_RSHIFT,
    KX_BINARY_OP_ADD,
    KX_BINARY_OP_SUBTRACT,
    KX_BINARY_OP_MULTIPLY,
    KX_BINARY_OP_MAT_MULTIPLY,
    KX_BINARY_OP_FLOOR_DIVIDE,
    KX_BINARY_OP_TRUE_DIVIDE,
    KX_BINARY_OP_MODULO,
    KX_BINARY_OP_POWER,
    KX_BINARY_OP_DIVMOD,
    KX_BINARY_OP_CONTAINS,
    KX_BINARY_OP_REVERSE_OR,
    KX_BINARY_OP_REVERSE_XOR,
    KX_BINARY_OP_REVERSE_AND,
    KX_BINARY_OP_REVERSE_LSHIFT,
    KX_BINARY_OP_REVERSE_RSHIFT,
    KX_BINARY_OP_REVERSE_ADD,
    KX_BINARY_OP_REVERSE_SUBTRACT,
    KX_BINARY_OP_REVERSE_MULTIPLY,
    KX_BINARY_OP_REVERSE_MAT_MULTIPLY,
    KX_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    KX_BINARY_OP_REVERSE_TRUE_DIVIDE,
    KX_BINARY_OP_REVERSE_MODULO,
    KX_BINARY_OP_REVERSE_POWER,
    KX_BINARY_OP_NOT_IN,
    KX_BINARY_OP_IS_NOT,
    KX_BINARY_OP_NUM_RUNTIME = KX_BINARY_OP_REVERSE_POWER + 1,
};

// In-place codes are the plain codes minus 13; reverse codes the plain codes plus 15.
constexpr uint8_t KX_BINARY_OP_INPLACE_DISTANCE = KX_BINARY_OP_OR - KX_BINARY_OP_INPLACE_OR;
constexpr uint8_t KX_BINARY_OP_REVERSE_DISTANCE = KX_BINARY_OP_REVERSE_OR - KX_BINARY_OP_OR;
static_assert(KX_BINARY_OP_INPLACE_DISTANCE == 13 && KX_BINARY_OP_REVERSE_DISTANCE == 15);
static_assert(KX_BINARY_OP_IS_NOT == 51);

// Special-method names of each operation (0 where a run-time class can't implement it).
extern const uint8_t kx_unary_op_method_name[KX_UNARY_OP_NUM_RUNTIME];
extern const uint8_t kx_binary_op_method_name[KX_BINARY_OP_NUM_RUNTIME];

enum kx_print_kind_t : uint8_t {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

// ---------------------------------------------------------------------------------------------
// Slot functions.
typedef kx_obj_t (*kx_make_new_fun_t)(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                      const kx_obj_t *args);
typedef void (*kx_print_fun_t)(const kx_print_t *print, kx_obj_t o, kx_print_kind_t kind);
typedef kx_obj_t (*kx_call_fun_t)(kx_obj_t fun, size_t n_args, size_t n_kw, const kx_obj_t *args);
typedef kx_obj_t (*kx_unary_op_fun_t)(kx_unary_op_t op, kx_obj_t o);
typedef kx_obj_t (*kx_binary_op_fun_t)(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);
typedef void (*kx_attr_fun_t)(kx_obj_t self, qstr attr, kx_obj_t *dest);
typedef kx_obj_t (*kx_subscr_fun_t)(kx_obj_t self, kx_obj_t index, kx_obj_t value);

// Scratch space a caller may give a getiter function so that a small iterator needs no heap.
struct kx_obj_iter_buf_t {
    kx_obj_base_t base;
    kx_obj_t buf[3];
};
typedef kx_obj_t (*kx_getiter_fun_t)(kx_obj_t self, kx_obj_iter_buf_t *iter_buf);
typedef kx_obj_t (*kx_iternext_fun_t)(kx_obj_t self);
struct kx_getiter_iternext_custom_t {
    kx_getiter_fun_t getiter;
    kx_iternext_fun_t iternext;
};

struct kx_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
constexpr unsigned KX_BUFFER_READ = 1;
constexpr unsigned KX_BUFFER_WRITE = 2;
constexpr unsigned KX_BUFFER_RW = KX_BUFFER_READ | KX_BUFFER_WRITE;
constexpr unsigned KX_BUFFER_RAISE_IF_UNSUPPORTED = 4;
typedef int (*kx_buffer_fun_t)(kx_obj_t obj, kx_buffer_info_t *bufinfo, unsigned flags);

// One slot value. The type's index byte says which member a slot holds, and that is the member
// that is read, so no slot is ever reinterpreted.
union kx_obj_type_slot_t {
    kx_make_new_fun_t make_new;
    kx_print_fun_t print;
    kx_call_fun_t call;
    kx_unary_op_fun_t unary_op;
    kx_binary_op_fun_t binary_op;
    kx_attr_fun_t attr;
    kx_subscr_fun_t subscr;
    kx_getiter_fun_t getiter;
    kx_iternext_fun_t iternext;
    const kx_getiter_iternext_custom_t *iter_custom;
    kx_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;
    const kx_obj_dict_t *locals_dict;
};

// Type flags.
constexpr uint16_t KX_TYPE_FLAG_NONE = 0x0000;
constexpr uint16_t KX_TYPE_FLAG_HAS_SUBCLASS = 0x0001;
constexpr uint16_t KX_TYPE_FLAG_SPECIAL_ACCESSORS = 0x0002;
constexpr uint16_t KX_TYPE_FLAG_EQ_IRREFLEXIVE = 0x0004;
constexpr uint16_t KX_TYPE_FLAG_EQ_ANY_TYPE = 0x0008;
constexpr uint16_t KX_TYPE_FLAG_EQ_OWN_NE = 0x0010;
constexpr uint16_t KX_TYPE_FLAG_METHOD_BINDS = 0x0020;
constexpr uint16_t KX_TYPE_FLAG_NATIVE_FUN = 0x0040;
constexpr uint16_t KX_TYPE_FLAG_ITER_NEXT = 0x0080;
constexpr uint16_t KX_TYPE_FLAG_ITER_CUSTOM = 0x0100;
constexpr uint16_t KX_TYPE_FLAG_USER_CLASS = 0x0200;
constexpr uint16_t KX_TYPE_FLAG_STACK_SLICE = 0x0400;
constexpr uint16_t KX_TYPE_FLAG_JSON = 0x0800;

// Iterator kind: the two bits 0x0180 read as a number.
constexpr uint16_t KX_TYPE_FLAG_ITER_MASK = KX_TYPE_FLAG_ITER_NEXT | KX_TYPE_FLAG_ITER_CUSTOM;
constexpr uint16_t KX_TYPE_FLAG_ITER_IS_GETITER = 0;
constexpr uint16_t KX_TYPE_FLAG_ITER_IS_ITERNEXT = KX_TYPE_FLAG_ITER_NEXT;
constexpr uint16_t KX_TYPE_FLAG_ITER_IS_CUSTOM = KX_TYPE_FLAG_ITER_CUSTOM;
constexpr uint16_t KX_TYPE_FLAG_ITER_IS_STREAM = KX_TYPE_FLAG_ITER_NEXT | KX_TYPE_FLAG_ITER_CUSTOM;

// Slot kinds, in the order of the index bytes of the type record.
enum kx_slot_kind_t : uint8_t {
    KX_SLOT_make_new,
    KX_SLOT_print,
    KX_SLOT_call,
    KX_SLOT_unary_op,
    KX_SLOT_binary_op,
    KX_SLOT_attr,
    KX_SLOT_subscr,
    KX_SLOT_iter,
    KX_SLOT_buffer,
    KX_SLOT_protocol,
    KX_SLOT_parent,
    KX_SLOT_locals_dict,
    KX_SLOT_COUNT,
    // Spellings of the iter slot that name what it holds.
    KX_SLOT_getiter = KX_SLOT_iter,
    KX_SLOT_iternext = KX_SLOT_iter,
    KX_SLOT_iter_custom = KX_SLOT_iter,
};

struct kx_obj_type_t {
    kx_obj_base_t base; // always the `type` type
    uint16_t flags;
    uint16_t name; // qstr
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    kx_obj_type_slot_t slots[];
};
static_assert(offsetof(kx_obj_type_t, slots) == 20);

#define KX_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define KX_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
#define KX_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (KX_OBJ_TYPE_HAS_SLOT(t, f) ? KX_OBJ_TYPE_GET_SLOT(t, f) : nullptr)
// The iter slot holds one of three things, chosen by the iterator-kind flags; member names which.
#define KX_OBJ_TYPE_GET_ITER_SLOT(t, member) ((t)->slots[(t)->slot_index_iter - 1].member)

// Position (1-based) of a slot kind in the list a constant type names, 0 when absent.
template <size_t N>
constexpr uint8_t kx_slot_position(kx_slot_kind_t kind, const kx_slot_kind_t (&kinds)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (kinds[i] == kind) {
            return static_cast<uint8_t>(i + 1);
        }
    }
    return 0;
}

// KX_DEFINE_CONST_OBJ_TYPE(symbol, name_qstr, flags, slot, value, slot, value, ...)
// defines a constant type record holding exactly the named slots, in the order given.
#define KX_TYPE_PAIR_KIND(kind, value) KX_SLOT_##kind
#define KX_TYPE_PAIR_VALUE(kind, value)                                                                      \
    kx_obj_type_slot_t {                                                                                     \
        .kind = (value)                                                                                      \
    }
#define KX_TYPE_EXPAND(x) x
#define KX_TYPE_PAIRS_0(M)
#define KX_TYPE_PAIRS_2(M, k, v) M(k, v)
#define KX_TYPE_PAIRS_4(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_2(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_6(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_4(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_8(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_6(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_10(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_8(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_12(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_10(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_14(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_12(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_16(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_14(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_18(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_16(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_20(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_18(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_22(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_20(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_24(M, k, v, ...) M(k, v), KX_TYPE_EXPAND(KX_TYPE_PAIRS_22(M, __VA_ARGS__))
#define KX_TYPE_PAIRS_SELECT(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17,     \
                             _18, _19, _20, _21, _22, _23, _24, NAME, ...)                                   \
    NAME
#define KX_TYPE_PAIRS(M, ...)                                                                                \
    KX_TYPE_EXPAND(KX_TYPE_PAIRS_SELECT(__VA_ARGS__ __VA_OPT__(, ) KX_TYPE_PAIRS_24, _, KX_TYPE_PAIRS_22, _, \
                                        KX_TYPE_PAIRS_20, _, KX_TYPE_PAIRS_18, _, KX_TYPE_PAIRS_16, _,       \
                                        KX_TYPE_PAIRS_14, _, KX_TYPE_PAIRS_12, _, KX_TYPE_PAIRS_10, _,       \
                                        KX_TYPE_PAIRS_8, _, KX_TYPE_PAIRS_6, _, KX_TYPE_PAIRS_4, _,          \
                                        KX_TYPE_PAIRS_2, _, KX_TYPE_PAIRS_0)(M __VA_OPT__(, ) __VA_ARGS__))

#define KX_TYPE_INDEX(kind, kinds) kx_slot_position(KX_SLOT_##kind, kinds)

#define KX_DEFINE_CONST_OBJ_TYPE(symbol, type_name, type_flags, ...)                                         \
    constexpr kx_slot_kind_t symbol##_slot_kinds[] = {KX_TYPE_PAIRS(KX_TYPE_PAIR_KIND, __VA_ARGS__)          \
                                                          __VA_OPT__(, ) KX_SLOT_COUNT};                     \
    const kx_obj_type_t symbol = {{&kx_type_type},                                                           \
                                  (type_flags),                                                              \
                                  (type_name),                                                               \
                                  KX_TYPE_INDEX(make_new, symbol##_slot_kinds),                              \
                                  KX_TYPE_INDEX(print, symbol##_slot_kinds),                                 \
                                  KX_TYPE_INDEX(call, symbol##_slot_kinds),                                  \
                                  KX_TYPE_INDEX(unary_op, symbol##_slot_kinds),                              \
                                  KX_TYPE_INDEX(binary_op, symbol##_slot_kinds),                             \
                                  KX_TYPE_INDEX(attr, symbol##_slot_kinds),                                  \
                                  KX_TYPE_INDEX(subscr, symbol##_slot_kinds),                                \
                                  KX_TYPE_INDEX(iter, symbol##_slot_kinds),                                  \
                                  KX_TYPE_INDEX(buffer, symbol##_slot_kinds),                                \
                                  KX_TYPE_INDEX(protocol, symbol##_slot_kinds),                              \
                                  KX_TYPE_INDEX(parent, symbol##_slot_kinds),                                \
                                  KX_TYPE_INDEX(locals_dict, symbol##_slot_kinds),                           \
                                  {KX_TYPE_PAIRS(KX_TYPE_PAIR_VALUE, __VA_ARGS__)}}

// ---------------------------------------------------------------------------------------------
// Built-in types and singletons defined in the core.
extern const kx_obj_type_t kx_type_type;
extern const kx_obj_type_t kx_type_object;
extern const kx_obj_type_t kx_type_NoneType;
extern const kx_obj_type_t kx_type_bool;
extern const kx_obj_type_t kx_type_int;
extern const kx_obj_type_t kx_type_float;
extern const kx_obj_type_t kx_type_str;
extern const kx_obj_type_t kx_type_singleton;

// Ellipsis and NotImplemented: constant records holding the qstr of their name.
struct kx_obj_singleton_t {
    kx_obj_base_t base;
    qstr name;
};
extern const kx_obj_singleton_t kx_const_ellipsis_obj;
extern const kx_obj_singleton_t kx_const_notimplemented_obj;
#define KX_OBJ_ELLIPSIS (KX_OBJ_FROM_PTR(&kx_const_ellipsis_obj))
#define KX_OBJ_NOTIMPLEMENTED (KX_OBJ_FROM_PTR(&kx_const_notimplemented_obj))

// The polymorphic iterator: an iterator object that carries its own next function, so a type can
// iterate with one function and no iterator type of its own. Records that extend it (the generic
// subscript iterator, the tuple iterator, ...) fit in a kx_obj_iter_buf_t.
struct kx_obj_polymorph_iter_t {
    kx_obj_base_t base; // kx_type_polymorph_iter
    kx_iternext_fun_t iternext;
};
extern const kx_obj_type_t kx_type_polymorph_iter;

// ---------------------------------------------------------------------------------------------
// Type inspection.

// The types of qstr and immediate handles, indexed by bits 3-4 of the handle: a qstr has bit 3
// clear, an immediate object has it set and its value's bit 0 in bit 4 (None even, bools odd).
extern const kx_obj_type_t *const kx_obj_immediate_types[4];

inline const kx_obj_type_t *kx_obj_get_type(kx_obj_t o) {
    if (kx_obj_is_small_int(o)) {
        return &kx_type_int;
    }
    if ((o & 0xff800007) == 0x6) {
        return kx_obj_immediate_types[(o >> 3) & 3];
    }
    if (kx_obj_is_obj(o)) {
        return KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type;
    }
    return &kx_type_float;
}
const char *kx_obj_get_type_str(kx_obj_t o);
qstr kx_obj_get_type_qstr(kx_obj_t o);
// Exactly of type t: a pointer whose type field is t (immediate handles never are).
inline bool kx_obj_is_exact_type(kx_obj_t o, const kx_obj_type_t *t) {
    return kx_obj_is_obj(o) && o != KX_OBJ_NULL && KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type == t;
}
inline bool kx_obj_is_type(kx_obj_t o, const kx_obj_type_t *t) {
    return kx_obj_get_type(o) == t;
}
bool kx_obj_is_callable(kx_obj_t o);
kx_obj_t kx_obj_id(kx_obj_t o);

// Allocation of a new object of a type (raises MemoryError).
void *kx_obj_malloc_helper(size_t num_bytes, const kx_obj_type_t *type);
void *kx_obj_malloc_with_finaliser_helper(size_t num_bytes, const kx_obj_type_t *type);
#define kx_obj_malloc(struct_type, obj_type)                                                                 \
    (static_cast<struct_type *>(kx_obj_malloc_helper(sizeof(struct_type), (obj_type))))
kx_obj_t kx_identity(kx_obj_t x);

// Printing.
void kx_obj_print_helper(const kx_print_t *print, kx_obj_t o, kx_print_kind_t kind);
void kx_obj_print(kx_obj_t o, kx_print_kind_t kind);
// An exception with its chained exceptions and traceback, then a line feed (py/objexcept.cpp).
void kx_obj_print_exception(const kx_print_t *print, kx_obj_t exc);

// Truth, equality, length and subscription.
bool kx_obj_is_true(kx_obj_t o);
kx_obj_t kx_obj_equal_not_equal(kx_binary_op_t op, kx_obj_t o1, kx_obj_t o2);
bool kx_obj_equal(kx_obj_t o1, kx_obj_t o2);
kx_obj_t kx_obj_len_maybe(kx_obj_t o);
kx_obj_t kx_obj_len(kx_obj_t o);
kx_obj_t kx_obj_subscr(kx_obj_t o, kx_obj_t index, kx_obj_t value);
size_t kx_get_index(const kx_obj_type_t *type, size_t len, kx_obj_t index, bool is_slice);
kx_obj_t kx_obj_generic_subscript_getiter(kx_obj_t o, kx_obj_iter_buf_t *iter_buf);
kx_obj_t kx_obj_hash(kx_obj_t o);

// Conversions.
kx_int_t kx_obj_get_int(kx_obj_t o);
bool kx_obj_get_int_maybe(kx_obj_t o, kx_int_t *value);
kx_int_t kx_obj_get_int_truncated(kx_obj_t o);
kx_float_t kx_obj_get_float(kx_obj_t o);
bool kx_obj_get_float_maybe(kx_obj_t o, kx_float_t *value);
void kx_obj_get_complex(kx_obj_t o, kx_float_t *real, kx_float_t *imag);
bool kx_obj_get_complex_maybe(kx_obj_t o, kx_float_t *real, kx_float_t *imag);
void kx_obj_get_array(kx_obj_t o, size_t *len, kx_obj_t **items);
void kx_obj_get_array_fixed_n(kx_obj_t o, size_t n, kx_obj_t **items);
bool kx_get_buffer(kx_obj_t o, kx_buffer_info_t *bufinfo, unsigned flags);
