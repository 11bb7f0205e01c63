// Typed buffers: `array` (from the module `array`), `bytearray` and `memoryview`.
//
// The three types share one record, one subscription, one iterator, one buffer function and one
// binary operation; they differ in their constructors, printing and method tables. Elements are
// stored packed in their binary form and converted one at a time by the codec (py/binary.h).
//
// Storage rules:
// - An `array` or `bytearray` owns `items`, a pointer-free heap block with room for at least
//   `len` + `free` elements. The block never shrinks, and when it must grow and can't grow in
//   place, the elements are copied into a new block and the old one is left to the collector
//   rather than freed: a memoryview may still point at it, and it then keeps reading the old
//   block safely (it doesn't see later changes). So no pointer into array storage ever dangles.
// - A `memoryview` doesn't own `items`: it points at the start of the storage block of the
//   object it views (which keeps that block alive), and its first element is `free` elements
//   further on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/objfun.h"

struct kx_obj_dict_t;

struct kx_obj_array_t {
    kx_obj_base_t base;
    // The element typecode (BYTEARRAY_TYPECODE for a bytearray); in a memoryview bit 7 is the
    // writable flag (KX_MEMORYVIEW_WRITABLE).
    size_t typecode : 8;
    // array, bytearray: spare element slots after the last element. memoryview: the view's
    // first element, counted from `items`.
    size_t free : 24;
    size_t len;
    void *items;
};

constexpr uint8_t KX_MEMORYVIEW_WRITABLE = 0x80;
// The largest value the `free` field holds.
constexpr size_t KX_OBJ_ARRAY_FREE_MAX = 0xffffff;

extern const kx_obj_type_t kx_type_array;
extern const kx_obj_type_t kx_type_bytearray;
extern const kx_obj_type_t kx_type_memoryview;

// The methods of array (append, extend, pop, index) and of bytearray: a window of the one
// ordered method table that str and bytes also use (py/objstr_methods.cpp), which starts with
// append, extend and pop.
extern const kx_obj_dict_t kx_obj_array_locals_dict;
extern const kx_obj_dict_t kx_obj_bytearray_locals_dict;
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_obj_array_append_obj);
KX_DECLARE_CONST_FUN_OBJ_FIXED(kx_obj_array_extend_obj);
KX_DECLARE_CONST_FUN_OBJ_VAR(kx_obj_array_pop_obj);

inline bool kx_obj_is_bytearray(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_bytearray);
}

// A bytearray holding a copy of n bytes (data null: n zero bytes).
kx_obj_t kx_obj_new_bytearray(size_t n, const void *data);
kx_obj_t kx_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over n bytes of the caller's heap block, taken over without copying.
kx_obj_t kx_obj_new_bytearray_by_ref(size_t n, void *data);
// A memoryview of n elements starting at items; typecode carries the writable flag.
kx_obj_t kx_obj_new_memoryview(uint8_t typecode, size_t n, void *items);

// A new array (a bytearray for BYTEARRAY_TYPECODE) of n zero elements with no spare room.
// ValueError "bad typecode" for an unknown typecode and for 'x'.
kx_obj_array_t *array_new(char typecode, size_t n);
// The buffer slot of the three types: the bytes of the elements (from the view start for a
// memoryview) and the typecode without the writable flag. A read-only memoryview refuses a
// request for write access with a non-zero result.
int array_get_buffer(kx_obj_t o, kx_buffer_info_t *bufinfo, unsigned flags);
// append(x) and extend(iterable) of array and bytearray; both return None.
kx_obj_t array_append(kx_obj_t self, kx_obj_t arg);
kx_obj_t array_extend(kx_obj_t self, kx_obj_t arg);
