// The typed buffers `array`, `bytearray` and `memoryview`: construction, growth, subscription
// with slices, the operators, printing, iteration and the buffer protocol (see py/objarray.h
// for the record and its storage rules).
//
// Growth: append adds room for 8 elements when it runs out; extend, slice growth and `*=`
// allocate exactly what they need. Every size that is a product is checked before it is
// allocated, so a size beyond the machine word is a MemoryError, never a short block.
//
// Values to store are converted to a plain int or float before anything about the target is
// read: the conversion may run Python code (`__int__`, `__float__`) that changes the target.
#include "py/objarray.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/binary.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace {

// Slots that append adds when the storage is full.
constexpr size_t APPEND_GROWTH = 8;

kx_obj_array_t *array_of(kx_obj_t o) {
    return KX_OBJ_TO_PTR<kx_obj_array_t>(o);
}

bool is_memoryview(const kx_obj_array_t *a) {
    return a->base.type == &kx_type_memoryview;
}

char code_of(const kx_obj_array_t *a) {
    return static_cast<char>(a->typecode & ~KX_MEMORYVIEW_WRITABLE);
}

size_t item_size(char typecode) {
    return kx_binary_get_size(KX_BINARY_NATIVE, typecode, nullptr);
}

size_t item_size(const kx_obj_array_t *a) {
    return item_size(code_of(a));
}

// Where the bytes of an object without storage are: never null, so that no byte function is
// handed a null pointer.
uint8_t no_storage[1];

// The first element: a memoryview starts `free` elements into its storage.
uint8_t *first_byte(const kx_obj_array_t *a) {
    if (a->items == nullptr) {
        return no_storage;
    }
    const size_t start = is_memoryview(a) ? a->free : 0;
    return static_cast<uint8_t *>(a->items) + start * item_size(a);
}

// memmove for n bytes of which there may be none (when either pointer may be null).
void move_bytes(void *dest, const void *src, size_t n) {
    if (n != 0) {
        std::memmove(dest, src, n);
    }
}

[[noreturn]] void raise_bad_typecode() {
    kx_raise_ValueError(KX_ERROR_TEXT("bad typecode"));
}

[[noreturn]] void raise_incompatible() {
    kx_raise_ValueError(KX_ERROR_TEXT("lhs and rhs should be compatible"));
}

[[noreturn]] void raise_offset_too_large() {
    kx_raise_msg(&kx_type_OverflowError, KX_ERROR_TEXT("memoryview offset too large"));
}

// n × size, or MemoryError when it can't be represented.
size_t checked_product(size_t n, size_t size) {
    if (size != 0 && n > SIZE_MAX / size) {
        m_malloc_fail(SIZE_MAX);
    }
    return n * size;
}

size_t checked_sum(size_t a, size_t b) {
    if (a > SIZE_MAX - b) {
        m_malloc_fail(SIZE_MAX);
    }
    return a + b;
}

// Records the spare room; a count beyond the field is recorded as the field's maximum, which
// only forgets some room that is there.
void set_free(kx_obj_array_t *a, size_t free) {
    a->free = free > KX_OBJ_ARRAY_FREE_MAX ? KX_OBJ_ARRAY_FREE_MAX : free;
}

// Makes room for n elements. The block grows in place when the heap allows; otherwise the
// elements move to a new block and the old one stays for any memoryview still pointing at it.
// Never shrinks.
void grow_storage(kx_obj_array_t *a, size_t n) {
    const size_t size = item_size(a);
    const size_t needed = checked_product(n, size);
    if (needed <= (a->len + a->free) * size) {
        return;
    }
    void *items = a->items == nullptr ? nullptr : m_realloc_maybe(a->items, needed, false);
    if (items == nullptr) {
        items = m_malloc_without_collect(needed);
        if (a->len != 0) {
            std::memcpy(items, a->items, a->len * size);
        }
    }
    a->items = items;
}

// The value as a plain int or float for the typecode, so that storing it runs no Python code.
kx_obj_t plain_value(char typecode, kx_obj_t value) {
    if (typecode == 'f' || typecode == 'd' || typecode == 'e') {
        return kx_obj_is_float(value) ? value : kx_obj_new_float(kx_obj_get_float(value));
    }
    if (kx_obj_is_int(value)) {
        return value;
    }
    return kx_obj_new_int(kx_obj_get_int(value));
}

kx_obj_array_t *new_memoryview(uint8_t typecode, size_t n, void *items, size_t start) {
    if (start > KX_OBJ_ARRAY_FREE_MAX) {
        raise_offset_too_large();
    }
    auto *v = kx_obj_malloc(kx_obj_array_t, &kx_type_memoryview);
    v->typecode = typecode;
    v->free = start;
    v->len = n;
    v->items = items;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Construction.

// The object for array(typecode, initializer) and bytearray(initializer): the raw bytes of a
// readable buffer (any buffer for a bytearray, only bytes and bytearray for an array),
// otherwise the items of the iteration.
kx_obj_t array_construct(char typecode, kx_obj_t initializer) {
    kx_buffer_info_t bufinfo;
    if ((typecode == BYTEARRAY_TYPECODE || kx_obj_is_exact_type(initializer, &kx_type_bytes) ||
         kx_obj_is_bytearray(initializer)) &&
        kx_get_buffer(initializer, &bufinfo, KX_BUFFER_READ)) {
        const size_t size = item_size(typecode);
        if (bufinfo.len % size != 0) {
            kx_raise_ValueError(KX_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        kx_obj_array_t *a = array_new(typecode, bufinfo.len / size);
        if (bufinfo.len != 0) {
            std::memcpy(a->items, bufinfo.buf, bufinfo.len);
        }
        return KX_OBJ_FROM_PTR(a);
    }
    // Sized by the length the initializer reports; items beyond it are appended, and the
    // elements of missing items stay zero.
    size_t n = 0;
    const kx_obj_t len_in = kx_obj_len_maybe(initializer);
    if (len_in != KX_OBJ_NULL && kx_obj_is_small_int(len_in) && KX_OBJ_SMALL_INT_VALUE(len_in) > 0) {
        n = static_cast<size_t>(KX_OBJ_SMALL_INT_VALUE(len_in));
    }
    kx_obj_array_t *a = array_new(typecode, n);
    const kx_obj_t self = KX_OBJ_FROM_PTR(a);
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(initializer, &iter_buf);
    size_t i = 0;
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        if (i < n) {
            kx_binary_set_val_array(typecode, a->items, i++, plain_value(typecode, item));
        } else {
            array_append(self, item);
        }
    }
    return self;
}

kx_obj_t bytearray_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 3, false));
    if (n_args == 0) {
        return KX_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, 0));
    }
    const kx_obj_t source = args[0];
    if (kx_obj_is_int(source)) {
        if (n_args > 1) {
            kx_raise_TypeError(KX_ERROR_TEXT("wrong number of arguments"));
        }
        const kx_int_t n = kx_obj_get_int(source);
        if (n < 0) {
            m_malloc_fail(SIZE_MAX);
        }
        return kx_obj_new_bytearray_of_zeros(static_cast<size_t>(n));
    }
    if (kx_obj_is_str(source) && n_args == 1) {
        kx_raise_TypeError(KX_ERROR_TEXT("string argument without an encoding"));
    }
    // The encoding and errors arguments are accepted and ignored: text is always UTF-8.
    return array_construct(BYTEARRAY_TYPECODE, source);
}

kx_obj_t array_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 2, false));
    if (!kx_obj_is_str(args[0])) {
        kx_raise_bad_implicit_conversion(args[0], &kx_type_str);
    }
    size_t len;
    const uint8_t *text = kx_obj_str_get_data(args[0], &len);
    const char typecode = len == 0 ? 0 : static_cast<char>(text[0]);
    if (n_args == 1) {
        return KX_OBJ_FROM_PTR(array_new(typecode, 0));
    }
    return array_construct(typecode, args[1]);
}

kx_obj_t memoryview_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    const kx_obj_t source = args[0];
    kx_buffer_info_t bufinfo;
    kx_get_buffer(source, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    const char typecode = static_cast<char>(bufinfo.typecode);
    const size_t len = bufinfo.len / item_size(typecode);
    void *items = bufinfo.buf;
    size_t start = 0;
    if (kx_obj_is_exact_type(source, &kx_type_memoryview)) {
        // A view of a view shares the base storage and carries the same offset.
        items = array_of(source)->items;
        start = array_of(source)->free;
    }
    kx_buffer_info_t writable;
    const bool can_write = kx_get_buffer(source, &writable, KX_BUFFER_WRITE);
    const auto code =
        static_cast<uint8_t>(static_cast<uint8_t>(typecode) | (can_write ? KX_MEMORYVIEW_WRITABLE : 0));
    return KX_OBJ_FROM_PTR(new_memoryview(code, len, items, start));
}

// ---------------------------------------------------------------------------------------------
// Printing, unary and binary operations.

void array_print(const kx_print_t *print, kx_obj_t self_in, kx_print_kind_t kind) {
    const kx_obj_array_t *self = array_of(self_in);
    if (kx_obj_is_bytearray(self_in)) {
        kx_print_str(print, "bytearray(");
        kx_str_print_quoted(print, first_byte(self), self->len, true);
        kx_print_str(print, ")");
        return;
    }
    const char typecode = code_of(self);
    kx_printf(print, "array('%c'", typecode);
    if (self->len != 0) {
        kx_print_str(print, ", [");
        for (size_t i = 0; i < self->len; ++i) {
            if (i > 0) {
                kx_print_str(print, ", ");
            }
            kx_obj_print_helper(print, kx_binary_get_val_array(typecode, self->items, i), PRINT_REPR);
        }
        kx_print_str(print, "]");
    }
    kx_print_str(print, ")");
}

kx_obj_t array_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    const kx_obj_array_t *self = array_of(self_in);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(self->len != 0);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(self->len));
    default:
        return KX_OBJ_NULL; // unhashable
    }
}

// A typecode as comparisons see it: the lower-case letter, and whether it counts as unsigned.
char comparison_code(int typecode, bool *is_unsigned) {
    if (typecode == BYTEARRAY_TYPECODE) {
        *is_unsigned = true;
        return 'b';
    }
    *is_unsigned = typecode >= 'A' && typecode <= 'Z';
    return static_cast<char>(*is_unsigned ? typecode - 'A' + 'a' : typecode);
}

kx_obj_t array_compare(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_buffer_info_t rhs_buf;
    if (!kx_get_buffer(rhs, &rhs_buf, KX_BUFFER_READ)) {
        return KX_OBJ_FALSE;
    }
    kx_buffer_info_t lhs_buf;
    array_get_buffer(lhs, &lhs_buf, KX_BUFFER_READ);
    bool lhs_unsigned;
    bool rhs_unsigned;
    const char lhs_code = comparison_code(lhs_buf.typecode, &lhs_unsigned);
    const char rhs_code = comparison_code(rhs_buf.typecode, &rhs_unsigned);
    if (lhs_code != rhs_code || lhs_code == 'd' || lhs_code == 'f' ||
        (op != KX_BINARY_OP_EQUAL && !lhs_unsigned && !rhs_unsigned)) {
        kx_raise_msg_str(&kx_type_NotImplementedError, nullptr);
    }
    return kx_obj_new_bool(kx_seq_cmp_bytes(op, static_cast<const uint8_t *>(lhs_buf.buf), lhs_buf.len,
                                            static_cast<const uint8_t *>(rhs_buf.buf), rhs_buf.len));
}

kx_obj_t array_contains(kx_obj_t lhs, kx_obj_t rhs) {
    kx_buffer_info_t rhs_buf;
    if (kx_get_buffer(rhs, &rhs_buf, KX_BUFFER_READ)) {
        if (!kx_obj_is_bytearray(lhs)) {
            return KX_OBJ_FALSE;
        }
        const kx_obj_array_t *self = array_of(lhs);
        return kx_obj_new_bool(find_subbytes(first_byte(self), self->len,
                                             static_cast<const uint8_t *>(rhs_buf.buf), rhs_buf.len,
                                             1) != nullptr);
    }
    if (kx_obj_is_int(rhs) || kx_obj_is_float(rhs)) {
        kx_raise_msg_str(&kx_type_NotImplementedError, nullptr);
    }
    return KX_OBJ_FALSE;
}

// The bytes of len elements repeated times times; MemoryError for a negative count of a
// non-empty operand and for a size beyond the machine word.
size_t repeated_bytes(size_t bytes, kx_int_t times) {
    if (times < 0) {
        if (bytes == 0) {
            return 0;
        }
        m_malloc_fail(SIZE_MAX);
    }
    return checked_product(bytes, static_cast<size_t>(times));
}

kx_obj_t array_repeat(kx_obj_array_t *self, kx_int_t times) {
    const size_t size = item_size(self);
    const size_t len = self->len;
    const size_t total = repeated_bytes(len * size, times);
    kx_obj_array_t *result = array_new(code_of(self), total / size);
    if (total != 0) {
        kx_seq_multiply(first_byte(self), size, len, static_cast<size_t>(times), result->items);
    }
    return KX_OBJ_FROM_PTR(result);
}

// `*=` on an array or bytearray: n copies in place.
void array_repeat_in_place(kx_obj_array_t *self, kx_int_t times) {
    const size_t size = item_size(self);
    const size_t len_bytes = self->len * size;
    const size_t total = repeated_bytes(len_bytes, times);
    if (total == 0) {
        self->len = 0;
        self->free = 0;
        return;
    }
    grow_storage(self, total / size);
    auto *items = static_cast<uint8_t *>(self->items);
    for (size_t offset = len_bytes; offset < total; offset += len_bytes) {
        std::memcpy(items + offset, items, len_bytes);
    }
    self->len = total / size;
    self->free = 0;
}

kx_obj_t array_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    kx_obj_array_t *self = array_of(lhs);
    switch (op) {
    case KX_BINARY_OP_LESS:
    case KX_BINARY_OP_MORE:
    case KX_BINARY_OP_EQUAL:
    case KX_BINARY_OP_LESS_EQUAL:
    case KX_BINARY_OP_MORE_EQUAL:
        return array_compare(op, lhs, rhs);
    case KX_BINARY_OP_CONTAINS:
        return array_contains(lhs, rhs);
    case KX_BINARY_OP_ADD: {
        if (is_memoryview(self)) {
            return KX_OBJ_NULL;
        }
        kx_buffer_info_t rhs_buf;
        kx_get_buffer(rhs, &rhs_buf, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
        const size_t size = item_size(self);
        const size_t len = self->len;
        const size_t rhs_len = rhs_buf.len / size; // whole elements only
        kx_obj_array_t *result = array_new(code_of(self), checked_sum(len, rhs_len));
        auto *out = static_cast<uint8_t *>(result->items);
        if (len != 0) {
            std::memcpy(out, self->items, len * size);
        }
        if (rhs_len != 0) {
            std::memcpy(out + len * size, rhs_buf.buf, rhs_len * size);
        }
        return KX_OBJ_FROM_PTR(result);
    }
    case KX_BINARY_OP_INPLACE_ADD:
        if (is_memoryview(self)) {
            return KX_OBJ_NULL;
        }
        array_extend(lhs, rhs);
        return lhs;
    case KX_BINARY_OP_MULTIPLY:
    case KX_BINARY_OP_INPLACE_MULTIPLY: {
        if (!kx_obj_is_int(rhs)) {
            return KX_OBJ_NULL;
        }
        const kx_int_t times = kx_obj_get_int(rhs);
        if (op == KX_BINARY_OP_MULTIPLY) {
            return array_repeat(self, times);
        }
        if (is_memoryview(self)) {
            return KX_OBJ_NULL; // the runtime falls back to `*`
        }
        array_repeat_in_place(self, times);
        return lhs;
    }
    default:
        return KX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// Subscription.

kx_obj_t array_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value);

// The elements a slice store takes from value: another typed buffer of the same item size, or a
// bytes object when the target's items are bytes.
const uint8_t *slice_source(const kx_obj_array_t *target, kx_obj_t value, size_t *n) {
    const kx_obj_type_t *type = kx_obj_get_type(value);
    if (KX_OBJ_TYPE_HAS_SLOT(type, subscr) && KX_OBJ_TYPE_GET_SLOT(type, subscr) == array_subscr) {
        const kx_obj_array_t *source = array_of(value);
        if (item_size(source) != item_size(target)) {
            raise_incompatible();
        }
        *n = source->len;
        return first_byte(source);
    }
    if (kx_obj_is_exact_type(value, &kx_type_bytes)) {
        if (item_size(target) != 1) {
            raise_incompatible();
        }
        return kx_obj_str_get_data_no_check(value, n);
    }
    kx_raise_NotImplementedError(KX_ERROR_TEXT("array/bytes required on right side"));
}

kx_obj_t load_slice(kx_obj_array_t *self, size_t start, size_t stop) {
    if (is_memoryview(self)) {
        // Shares the storage; the start field must hold the new offset.
        return KX_OBJ_FROM_PTR(new_memoryview(static_cast<uint8_t>(self->typecode), stop - start, self->items,
                                              self->free + start));
    }
    const size_t size = item_size(self);
    kx_obj_array_t *result = array_new(code_of(self), stop - start);
    if (stop > start) {
        std::memcpy(result->items, static_cast<uint8_t *>(self->items) + start * size, (stop - start) * size);
    }
    return KX_OBJ_FROM_PTR(result);
}

// Replaces the slice [start, stop) by the source elements, in place with overlapping moves.
void store_slice(kx_obj_array_t *self, size_t start, size_t stop, kx_obj_t value) {
    size_t n;
    const uint8_t *source = slice_source(self, value, &n);
    const size_t size = item_size(self);
    if (is_memoryview(self)) {
        if (n != stop - start) {
            raise_incompatible();
        }
        move_bytes(first_byte(self) + start * size, source, n * size);
        return;
    }
    auto *items = static_cast<uint8_t *>(self->items);
    if (n != 0 && source >= items && source < items + (self->len + self->free) * size) {
        // The source lies in the target's own storage, which the moves below rearrange.
        auto *copy = static_cast<uint8_t *>(m_malloc_without_collect(n * size));
        std::memcpy(copy, source, n * size);
        source = copy;
    }
    const size_t len = self->len;
    const size_t tail = (len - stop) * size;
    if (n > stop - start) {
        const size_t growth = n - (stop - start);
        size_t free = self->free;
        if (free < growth) {
            grow_storage(self, checked_sum(len, growth));
            free = growth;
        }
        items = static_cast<uint8_t *>(self->items);
        move_bytes(items + (start + n) * size, items + stop * size, tail);
        move_bytes(items + start * size, source, n * size);
        self->len = len + growth;
        set_free(self, free - growth);
        return;
    }
    const size_t shrink = (stop - start) - n;
    move_bytes(items + start * size, source, n * size);
    move_bytes(items + (start + n) * size, items + stop * size, tail);
    self->len = len - shrink;
    set_free(self, self->free + shrink);
}

// Removes the elements a slice (with any step) selects; the storage keeps its size.
void delete_slice(kx_obj_array_t *self, const kx_bound_slice_t *b) {
    const size_t len = self->len;
    self->len = kx_seq_delete_slice(self->items, item_size(self), len, b);
    set_free(self, self->free + (len - self->len));
}

// A slice with a step other than 1 of an array or bytearray: a copy of its elements, or their
// replacement by exactly as many source elements.
kx_obj_t extended_slice(kx_obj_array_t *self, const kx_bound_slice_t *b, kx_obj_t value) {
    const size_t n = kx_seq_slice_len(b);
    const size_t size = item_size(self);
    if (value == KX_OBJ_SENTINEL) {
        kx_obj_array_t *result = array_new(code_of(self), n);
        if (n != 0) {
            kx_seq_gather_slice(self->items, size, b, n, result->items);
        }
        return KX_OBJ_FROM_PTR(result);
    }
    size_t source_len;
    const uint8_t *source = slice_source(self, value, &source_len);
    kx_seq_check_extended_assign(self->base.type == &kx_type_bytearray ? "bytes" : "array", source_len, n);
    if (n == 0) {
        return KX_OBJ_NONE;
    }
    // The source may be the target itself (b[::-1] = b): its elements as they were.
    auto *copy = static_cast<uint8_t *>(m_malloc_without_collect(n * size));
    std::memcpy(copy, source, n * size);
    kx_seq_scatter_slice(self->items, size, b, n, copy);
    m_free(copy);
    return KX_OBJ_NONE;
}

kx_obj_t array_subscr(kx_obj_t self_in, kx_obj_t index, kx_obj_t value) {
    kx_obj_array_t *self = array_of(self_in);
    if (value == KX_OBJ_NULL && is_memoryview(self)) {
        return KX_OBJ_NULL; // a view can't change the length of what it views
    }
    const bool read_only = is_memoryview(self) && !(self->typecode & KX_MEMORYVIEW_WRITABLE);
    if (kx_obj_is_slice(index)) {
        kx_bound_slice_t b;
        const bool contiguous = kx_seq_get_fast_slice_indexes(self->len, index, &b);
        kx_seq_clamp_slice(&b, self->len);
        if (value == KX_OBJ_NULL) {
            delete_slice(self, &b);
            return KX_OBJ_NONE;
        }
        if (!contiguous) {
            if (is_memoryview(self)) {
                kx_raise_NotImplementedError(
                    KX_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
            }
            return extended_slice(self, &b, value);
        }
        const auto start = static_cast<size_t>(b.start);
        const auto stop = static_cast<size_t>(b.stop);
        if (value == KX_OBJ_SENTINEL) {
            return load_slice(self, start, stop);
        }
        if (read_only) {
            return KX_OBJ_NULL;
        }
        store_slice(self, start, stop, value);
        return KX_OBJ_NONE;
    }
    if (value == KX_OBJ_NULL) {
        const size_t i = kx_get_index(self->base.type, self->len, index, false);
        if (i >= self->len) {
            // The index's conversion ran Python code that shortened the object.
            kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_index);
        }
        kx_bound_slice_t one = {static_cast<kx_int_t>(i), static_cast<kx_int_t>(i + 1), 1};
        delete_slice(self, &one);
        return KX_OBJ_NONE;
    }
    const char typecode = code_of(self);
    if (value != KX_OBJ_SENTINEL) {
        if (read_only) {
            return KX_OBJ_NULL;
        }
        value = plain_value(typecode, value);
    }
    size_t i = kx_get_index(self->base.type, self->len, index, false);
    if (i >= self->len) {
        // The index's conversion ran Python code that shortened the object.
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_index);
    }
    if (is_memoryview(self)) {
        i += self->free;
    }
    if (value == KX_OBJ_SENTINEL) {
        return kx_binary_get_val_array(typecode, self->items, i);
    }
    kx_binary_set_val_array(typecode, self->items, i, value);
    return KX_OBJ_NONE;
}

// ---------------------------------------------------------------------------------------------
// Iteration: the length is read at every step, so elements appended meanwhile are visited.

struct kx_obj_array_it_t {
    kx_obj_base_t base; // kx_type_array_it
    kx_obj_array_t *array;
    size_t offset; // the view start of a memoryview when the iterator was made, else 0
    size_t cur;
};
static_assert(sizeof(kx_obj_array_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t array_it_iternext(kx_obj_t self_in) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_array_it_t>(self_in);
    const kx_obj_array_t *a = it->array;
    if (it->cur >= a->len) {
        return KX_OBJ_STOP_ITERATION;
    }
    return kx_binary_get_val_array(code_of(a), a->items, it->offset + it->cur++);
}

KX_DEFINE_CONST_OBJ_TYPE(kx_type_array_it, KX_QSTR_iterator, KX_TYPE_FLAG_ITER_IS_ITERNEXT, iternext,
                         array_it_iternext);

kx_obj_t array_getiter(kx_obj_t self_in, kx_obj_iter_buf_t *iter_buf) {
    kx_obj_array_t *self = array_of(self_in);
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_array_it_t *>(iter_buf);
    it->base.type = &kx_type_array_it;
    it->array = self;
    it->offset = is_memoryview(self) ? self->free : 0;
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------------------------
// memoryview methods.

kx_obj_t memoryview_cast(kx_obj_t self_in, kx_obj_t typecode_in) {
    const kx_obj_array_t *self = array_of(self_in);
    if (!kx_obj_is_str(typecode_in)) {
        kx_raise_bad_implicit_conversion(typecode_in, &kx_type_str);
    }
    size_t text_len;
    const uint8_t *text = kx_obj_str_get_data(typecode_in, &text_len);
    const char typecode = text_len == 0 ? 0 : static_cast<char>(text[0]);
    if (typecode == 'x') {
        raise_bad_typecode(); // pad bytes are no elements
    }
    const size_t new_size = item_size(typecode);
    const size_t old_size = item_size(self);
    const size_t total = old_size * self->len;
    if (total % new_size != 0) {
        kx_raise_TypeError(KX_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // The start is kept in elements of the new size, so it must be a whole number of them.
    const size_t start_bytes = old_size * self->free;
    if (start_bytes % new_size != 0) {
        kx_raise_TypeError(KX_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    const auto code =
        static_cast<uint8_t>(static_cast<uint8_t>(typecode) | (self->typecode & KX_MEMORYVIEW_WRITABLE));
    return KX_OBJ_FROM_PTR(new_memoryview(code, total / new_size, self->items, start_bytes / new_size));
}
KX_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

const kx_rom_map_elem_t memoryview_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_cast), KX_ROM_PTR(&memoryview_cast_obj)},
    {KX_ROM_QSTR(KX_QSTR_hex), KX_ROM_PTR(&kx_obj_bytes_hex_obj)},
};
KX_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_dict_table);

} // namespace

// ---------------------------------------------------------------------------------------------
// The types.

KX_DEFINE_CONST_OBJ_TYPE(kx_type_array, KX_QSTR_array, KX_TYPE_FLAG_NONE, make_new, array_make_new, print,
                         array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr,
                         array_subscr, getiter, array_getiter, buffer, array_get_buffer, locals_dict,
                         &kx_obj_array_locals_dict);

KX_DEFINE_CONST_OBJ_TYPE(kx_type_bytearray, KX_QSTR_bytearray,
                         KX_TYPE_FLAG_EQ_ANY_TYPE | KX_TYPE_FLAG_STACK_SLICE, make_new, bytearray_make_new,
                         print, array_print, unary_op, array_unary_op, binary_op, array_binary_op, subscr,
                         array_subscr, getiter, array_getiter, buffer, array_get_buffer, locals_dict,
                         &kx_obj_bytearray_locals_dict);

KX_DEFINE_CONST_OBJ_TYPE(kx_type_memoryview, KX_QSTR_memoryview,
                         KX_TYPE_FLAG_EQ_ANY_TYPE | KX_TYPE_FLAG_STACK_SLICE, make_new, memoryview_make_new,
                         unary_op, array_unary_op, binary_op, array_binary_op, subscr, array_subscr, getiter,
                         array_getiter, buffer, array_get_buffer, locals_dict, &memoryview_locals_dict);

// ---------------------------------------------------------------------------------------------
// Native interface.

kx_obj_array_t *array_new(char typecode, size_t n) {
    if (typecode == 'x') {
        raise_bad_typecode();
    }
    const size_t bytes = checked_product(n, item_size(typecode));
    auto *a =
        kx_obj_malloc(kx_obj_array_t, typecode == BYTEARRAY_TYPECODE ? &kx_type_bytearray : &kx_type_array);
    a->typecode = static_cast<uint8_t>(typecode);
    a->free = 0;
    a->len = n;
    a->items = m_malloc_without_collect(bytes);
    return a;
}

kx_obj_t kx_obj_new_bytearray(size_t n, const void *data) {
    kx_obj_array_t *a = array_new(BYTEARRAY_TYPECODE, n);
    if (data != nullptr && n != 0) {
        std::memcpy(a->items, data, n);
    }
    return KX_OBJ_FROM_PTR(a);
}

kx_obj_t kx_obj_new_bytearray_of_zeros(size_t n) {
    return kx_obj_new_bytearray(n, nullptr);
}

kx_obj_t kx_obj_new_bytearray_by_ref(size_t n, void *data) {
    auto *a = kx_obj_malloc(kx_obj_array_t, &kx_type_bytearray);
    a->typecode = BYTEARRAY_TYPECODE;
    a->free = 0;
    a->len = n;
    a->items = data;
    return KX_OBJ_FROM_PTR(a);
}

kx_obj_t kx_obj_new_memoryview(uint8_t typecode, size_t n, void *items) {
    return KX_OBJ_FROM_PTR(new_memoryview(typecode, n, items, 0));
}

int array_get_buffer(kx_obj_t o, kx_buffer_info_t *bufinfo, unsigned flags) {
    const kx_obj_array_t *a = array_of(o);
    if (is_memoryview(a) && (flags & KX_BUFFER_WRITE) && !(a->typecode & KX_MEMORYVIEW_WRITABLE)) {
        return 1;
    }
    bufinfo->buf = first_byte(a);
    bufinfo->len = a->len * item_size(a);
    bufinfo->typecode = code_of(a);
    return 0;
}

kx_obj_t array_append(kx_obj_t self_in, kx_obj_t arg) {
    kx_obj_array_t *self = array_of(self_in);
    const char typecode = code_of(self);
    arg = plain_value(typecode, arg);
    if (self->free == 0) {
        const size_t size = item_size(self);
        grow_storage(self, checked_sum(self->len, APPEND_GROWTH));
        std::memset(static_cast<uint8_t *>(self->items) + self->len * size, 0, APPEND_GROWTH * size);
        self->free = APPEND_GROWTH;
    }
    kx_binary_set_val_array(typecode, self->items, self->len, arg);
    self->len += 1;
    self->free -= 1;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(kx_obj_array_append_obj, array_append);

kx_obj_t array_extend(kx_obj_t self_in, kx_obj_t arg) {
    kx_obj_array_t *self = array_of(self_in);
    kx_buffer_info_t bufinfo;
    if (!kx_get_buffer(arg, &bufinfo, KX_BUFFER_READ)) {
        kx_obj_iter_buf_t iter_buf;
        kx_obj_t iter = kx_getiter(arg, &iter_buf);
        for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
            array_append(self_in, item);
        }
        return KX_OBJ_NONE;
    }
    const size_t size = item_size(self);
    const size_t n = bufinfo.len / size; // a trailing part of an element is ignored
    if (self->free < n) {
        grow_storage(self, checked_sum(self->len, n));
        self->free = 0;
        if (arg == self_in) {
            array_get_buffer(arg, &bufinfo, KX_BUFFER_READ); // the storage may have moved
        }
    } else {
        self->free -= n;
    }
    if (n != 0) {
        std::memcpy(static_cast<uint8_t *>(self->items) + self->len * size, bufinfo.buf, n * size);
    }
    self->len += n;
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(kx_obj_array_extend_obj, array_extend);

// pop([i]): removes and returns the element at i (default the last). Shared by array and
// bytearray.
kx_obj_t array_pop(size_t n_args, const kx_obj_t *args) {
    kx_obj_array_t *self = array_of(args[0]);
    if (self->len == 0) {
        kx_raise_IndexError_varg(KX_ERROR_TEXT("pop from empty %q"),
                                 static_cast<qstr>(self->base.type->name));
    }
    const size_t i =
        kx_get_index(self->base.type, self->len, n_args > 1 ? args[1] : KX_OBJ_NEW_SMALL_INT(-1), false);
    if (i >= self->len) {
        kx_raise_IndexError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_index); // shortened meanwhile
    }
    const kx_obj_t item = kx_binary_get_val_array(code_of(self), self->items, i);
    kx_bound_slice_t one = {static_cast<kx_int_t>(i), static_cast<kx_int_t>(i + 1), 1};
    delete_slice(self, &one);
    return item;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_obj_array_pop_obj, 1, 2, array_pop);

namespace {

// array.index(x[, start[, stop]]): the first element equal to x in the range.
kx_obj_t array_index(size_t n_args, const kx_obj_t *args) {
    const kx_obj_array_t *self = array_of(args[0]);
    size_t start = 0;
    size_t stop = self->len;
    if (n_args > 2) {
        start = kx_get_index(self->base.type, self->len, args[2], true);
    }
    if (n_args > 3) {
        stop = kx_get_index(self->base.type, self->len, args[3], true);
    }
    for (size_t i = start; i < stop && i < self->len; ++i) {
        if (kx_obj_equal(kx_binary_get_val_array(code_of(self), self->items, i), args[1])) {
            return kx_obj_new_int_from_uint(i);
        }
    }
    kx_raise_ValueError(KX_ERROR_TEXT("array.index(x): x not in array"));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(array_index_obj, 2, 4, array_index);

const kx_rom_map_elem_t array_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_append), KX_ROM_PTR(&kx_obj_array_append_obj)},
    {KX_ROM_QSTR(KX_QSTR_extend), KX_ROM_PTR(&kx_obj_array_extend_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&kx_obj_array_pop_obj)},
    {KX_ROM_QSTR(KX_QSTR_index), KX_ROM_PTR(&array_index_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_obj_array_locals_dict, array_locals_dict_table);
