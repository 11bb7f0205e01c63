// The binary codec: element sizes, and reading and writing one value in its packed binary form.
//
// Two families of users share it. `struct` walks records described by a format string, where
// every element has a byte order and, in native mode, an alignment relative to the start of the
// record (the _val forms, which advance a position pointer). The typed buffers (`array`,
// `bytearray`, `memoryview`) store elements of one typecode in the processor's order and reach
// them by index (the _val_array forms).
//
// A typecode is a struct type character ("b", "H", "f", ...) or BYTEARRAY_TYPECODE, the code of
// the bytes of a `bytearray` (1 byte, unsigned). Signedness is decided by case: a code above 'Z'
// is signed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

constexpr char BYTEARRAY_TYPECODE = 1;

// The first character of a struct format that selects native sizes and alignment (also the
// mode the typed buffers use).
constexpr char KX_BINARY_NATIVE = '@';

// The size of one element of val_type under the byte-order character struct_type ('@' native,
// '<' little-endian, '>' or '!' big-endian), and in *palign its alignment (its size in native
// mode, 1 otherwise). ValueError "bad typecode" for any other type, and for any type under '='.
size_t kx_binary_get_size(char struct_type, char val_type, size_t *palign);

// Element access in a typed buffer: index counts elements of the typecode's size from items.
kx_obj_t kx_binary_get_val_array(char typecode, const void *items, size_t index);
// Stores a Python value: floats for 'f', 'd' and 'e', integers (range-checked, OverflowError
// "value must fit in %d byte(s)") for the others.
void kx_binary_set_val_array(char typecode, void *items, size_t index, kx_obj_t value);
// Stores a machine-word value without a range check (only the element's low bits are kept).
void kx_binary_set_val_array_from_int(char typecode, void *items, size_t index, kx_int_t value);

// A size-byte integer (1 to 8) at src, sign-extended when is_signed.
long long kx_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
// The low size bytes of value at dest.
void kx_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long value);

// Reads (writes) one element of a struct record at *ptr, first aligning *ptr relative to p_base
// in native mode, and advances *ptr past it. 'x' and 's' are the format walker's business and
// are not accepted here.
kx_obj_t kx_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr);
void kx_binary_set_val(char struct_type, char val_type, kx_obj_t value, uint8_t *p_base, uint8_t **ptr);

// IEEE 754 binary16 conversions of single-precision values. Rounding keeps the first dropped
// bit (round half up); values beyond the half range become infinities, values below its
// smallest subnormal become zeros.
uint16_t kx_binary_float_to_half(float value);
float kx_binary_half_to_float(uint16_t half);
