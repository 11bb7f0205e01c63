// The binary codec shared by `struct` and the typed buffers (see py/binary.h).
//
// Every access goes through memcpy or byte loops: a memoryview may expose the data of a string
// at any address, so no element is assumed to be aligned in memory. Integers are assembled
// byte by byte in the requested order, which makes the code the same on every host.
#include "py/binary.h"

#include <bit>
#include <cstring>

#include "py/objint.h"
#include "py/runtime.h"

namespace {

[[noreturn]] void raise_bad_typecode() {
    kx_raise_ValueError(KX_ERROR_TEXT("bad typecode"));
}

// In ASCII the lowercase letters sort after 'Z'. The float codes therefore count as signed too,
// which does no harm in kx_binary_get_val because it cuts the raw value back to the field's width.
constexpr bool is_signed_code(char typecode) {
    return typecode > 'Z';
}

constexpr bool is_big_endian(char struct_type) {
    return struct_type == '>' || struct_type == '!';
}

// A native-order element of a typed buffer.
template <typename T> T load(const void *items, size_t index) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t *>(items) + index * sizeof(T), sizeof(T));
    return value;
}

template <typename T> void store(void *items, size_t index, T value) {
    std::memcpy(static_cast<uint8_t *>(items) + index * sizeof(T), &value, sizeof(T));
}

// An integer read from a record: a small int when it fits, else a long int.
kx_obj_t int_from_record(long long value, bool is_signed, size_t size) {
    // The caller has already sign-extended the value, so it can be compared with the small-int
    // limits directly.
    if (is_signed) {
        if (value >= KX_SMALL_INT_MIN && value <= KX_SMALL_INT_MAX) {
            return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(value));
        }
        return size <= sizeof(kx_int_t) ? kx_obj_new_int(static_cast<kx_int_t>(value))
                                        : kx_obj_new_int_from_ll(value);
    }
    // An unsigned 8-byte field with its top bit set arrives as a negative number, so it is
    // converted back before the range test. Eight 0xff bytes arrive as -1 and become 2^64 - 1
    // here.
    const auto u = static_cast<unsigned long long>(value);
    if (u <= static_cast<unsigned long long>(KX_SMALL_INT_MAX)) {
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(u));
    }
    return size <= sizeof(kx_uint_t) ? kx_obj_new_int_from_uint(static_cast<kx_uint_t>(u))
                                     : kx_obj_new_int_from_ull(u);
}

// Writes an integer value of a size-byte field in the byte order, after the range check.
void write_int_value(kx_obj_t value, size_t size, bool is_signed, bool big_endian, uint8_t *dest) {
    // Both paths run their check before touching dest, so a check that raises leaves the field as
    // it was.
    if (kx_obj_is_exact_type(value, &kx_type_int)) {
        kx_obj_int_buffer_overflow_check(value, size, is_signed);
        kx_obj_int_to_bytes_impl(value, big_endian, size, dest);
        return;
    }
    const kx_int_t v = kx_obj_get_int(value);
    kx_small_int_buffer_overflow_check(v, size, is_signed);
    // Sign extension is also the zero fill of a non-negative value.
    kx_binary_set_int(size, big_endian, dest, static_cast<unsigned long long>(static_cast<long long>(v)));
}

// Rounds a mantissa shifted right by `shift` bits, keeping the first dropped bit.
constexpr uint32_t shift_rounded(uint32_t mantissa, unsigned shift) {
    // Adding the first dropped bit rounds halves up in magnitude: with a shift of 13, 0x2fff gives
    // 1 and 0x3000 gives 2. The shift must be at least 1, and the sum can carry into one more bit,
    // which callers have to allow for.
    return (mantissa >> shift) + ((mantissa >> (shift - 1)) & 1);
}

} // namespace

size_t kx_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = 0;
    if (struct_type != '=') {
        switch (val_type) {
        case BYTEARRAY_TYPECODE:
            size = struct_type == KX_BINARY_NATIVE ? 1 : 0;
            break;
        case 'b':
        case 'B':
        case 'x':
            size = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            break;
        default:
            break;
        }
    }
    // A size still at 0 marks a combination that was not accepted. Because the raise does not
    // return, callers never receive a size of 0.
    if (size == 0) {
        raise_bad_typecode();
    }
    // Native fields align to their own size, so a 'q' starts at a multiple of 8, while the other
    // modes are packed. Callers that need no alignment pass null.
    if (palign != nullptr) {
        *palign = struct_type == KX_BINARY_NATIVE ? size : 1;
    }
    return size;
}

// ---------------------------------------------------------------------------------------------
// Integers in either byte order.

long long kx_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src) {
    unsigned long long value = 0;
    // Bytes are taken from the most significant down, which means from the end of a little-endian
    // field: 0x34 0x12 gives 0x1234. The size must be 1 to 8.
    for (size_t i = 0; i < size; ++i) {
        value = (value << 8) | src[big_endian ? i : size - 1 - i];
    }
    // The bits above the field are filled with ones when its top bit is set, so the single byte
    // 0xfe becomes -2. An 8-byte value already has its sign in place, and shifting by 64 would be
    // undefined.
    if (is_signed && size < sizeof value && ((value >> (8 * size - 1)) & 1)) {
        value |= ~0ull << (8 * size);
    }
    return static_cast<long long>(value);
}

void kx_binary_set_int(size_t size, bool big_endian, uint8_t *dest, unsigned long long value) {
    // Here i counts from the least significant byte, and bits of the value above the field are
    // dropped, so range checks belong to the caller.
    for (size_t i = 0; i < size; ++i) {
        dest[big_endian ? size - 1 - i : i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// ---------------------------------------------------------------------------------------------
// Half precision.

uint16_t kx_binary_float_to_half(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    // The sign moves from bit 31 to bit 15 and is part of every result, so negative zero and
    // values that underflow keep it.
    const auto sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
    const int exponent = static_cast<int>((bits >> 23) & 0xff);
    const uint32_t mantissa = bits & 0x7fffff;
    if (exponent == 0) {
        return sign; // zero, and single-precision subnormals are far below the half range
    }
    if (exponent == 0xff) {
        // Infinity keeps a zero mantissa; a NaN keeps its top bits, and at least one of them so
        // that it stays a NaN.
        uint32_t m = mantissa >> 13;
        if (mantissa != 0 && m == 0) {
            m = 0x200;
        }
        return static_cast<uint16_t>(sign | 0x7c00 | m);
    }
    // This changes the exponent bias from 127 to 15: 1.0 has exponent 127, which becomes 15 and
    // gives 0x3c00.
    int half_exponent = exponent - 127 + 15;
    if (half_exponent <= 0) {
        // A subnormal half: the value with its implicit bit, in units of 2^-24.
        const unsigned shift = static_cast<unsigned>(126 - exponent);
        // Below exponent 102 the value is under 2^-25 and rounds to zero. Returning here also
        // keeps the shift below 32, since exponent 1 would ask for 125. At exponent 102 the shift
        // is 24 and the implicit bit rounds up to 1, the smallest subnormal.
        if (shift > 24) {
            return sign;
        }
        // Rounding up to 0x400 needs no correction, because that pattern is already the smallest
        // normal half.
        return static_cast<uint16_t>(sign | shift_rounded(mantissa | 0x800000, shift));
    }
    uint32_t m = shift_rounded(mantissa, 13);
    // The carry moves to the exponent: the largest single below 2.0 has mantissa 0x7fffff, which
    // rounds to 0x400 and becomes 0x4000, exactly 2.0.
    if (m == 0x400) {
        m = 0;
        half_exponent += 1;
    }
    // This test must follow the carry. 65520.0 starts with half exponent 30 and mantissa 0x7ff000,
    // rounds up to exponent 31 and so becomes infinity.
    if (half_exponent >= 31) {
        return static_cast<uint16_t>(sign | 0x7c00);
    }
    return static_cast<uint16_t>(sign | (static_cast<uint32_t>(half_exponent) << 10) | m);
}

float kx_binary_half_to_float(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    const uint32_t exponent = (half >> 10) & 0x1f;
    const uint32_t mantissa = half & 0x3ff;
    uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else if (exponent == 0) {
        // Zero or a subnormal: mantissa × 2^-24, exact in single precision.
        const float magnitude = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
        // The sign is added to the bit pattern afterwards, so 0x8000 gives negative zero.
        bits = sign | std::bit_cast<uint32_t>(magnitude);
    } else {
        // The bias difference is 127 - 15 = 112, so 0x3c00 gets exponent 127 and reads as 1.0. The
        // 10 mantissa bits move to the top of the 23-bit field.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

// ---------------------------------------------------------------------------------------------
// Typed buffers.

kx_obj_t kx_binary_get_val_array(char typecode, const void *items, size_t index) {
    switch (typecode) {
    case BYTEARRAY_TYPECODE:
    case 'B':
        return KX_OBJ_NEW_SMALL_INT(load<uint8_t>(items, index));
    case 'b':
        return KX_OBJ_NEW_SMALL_INT(load<int8_t>(items, index));
    case 'H':
        return KX_OBJ_NEW_SMALL_INT(load<uint16_t>(items, index));
    case 'h':
        return KX_OBJ_NEW_SMALL_INT(load<int16_t>(items, index));
    case 'i':
    case 'l':
        return kx_obj_new_int(load<int32_t>(items, index));
    case 'I':
    case 'L':
        return kx_obj_new_int_from_uint(load<uint32_t>(items, index));
    case 'q':
        return kx_obj_new_int_from_ll(load<int64_t>(items, index));
    case 'Q':
        return kx_obj_new_int_from_ull(load<uint64_t>(items, index));
    case 'f':
        return kx_obj_new_float(load<float>(items, index));
    case 'd':
        return kx_obj_new_float(static_cast<kx_float_t>(load<double>(items, index)));
    case 'e':
        return kx_obj_new_float(kx_binary_half_to_float(load<uint16_t>(items, index)));
    default:
        // An unknown typecode reads as 0 here, whereas kx_binary_set_val_array raises ValueError
        // when the size lookup rejects one.
        return KX_OBJ_NEW_SMALL_INT(0);
    }
}

void kx_binary_set_val_array(char typecode, void *items, size_t index, kx_obj_t value) {
    switch (typecode) {
    // Float elements are handled first because the size and range checks below are for integers.
    case 'd':
        store<double>(items, index, kx_obj_get_float(value));
        return;
    case 'f':
        store<float>(items, index, kx_obj_get_float(value));
        return;
    case 'e':
        store<uint16_t>(items, index, kx_binary_float_to_half(kx_obj_get_float(value)));
        return;
    default:
        break;
    }
    // A typecode that the lookup rejects raises here, before the buffer is changed.
    const size_t size = kx_binary_get_size(KX_BINARY_NATIVE, typecode, nullptr);
    const bool is_signed = is_signed_code(typecode);
    if (kx_obj_is_exact_type(value, &kx_type_int)) {
        kx_obj_int_buffer_overflow_check(value, size, is_signed);
        kx_obj_int_to_bytes_impl(value, false, size, static_cast<uint8_t *>(items) + index * size);
        return;
    }
    const kx_int_t v = kx_obj_get_int(value);
    kx_small_int_buffer_overflow_check(v, size, is_signed);
    kx_binary_set_val_array_from_int(typecode, items, index, v);
}

// No range check happens at this level: integer elements keep the low bits, so 300 stored as 'B'
// becomes 44. kx_binary_set_val_array checks the range before it calls this.
void kx_binary_set_val_array_from_int(char typecode, void *items, size_t index, kx_int_t value) {
    switch (typecode) {
    case BYTEARRAY_TYPECODE:
    case 'B':
    case 'b':
        // Signed and unsigned codes can share a store because the conversion keeps the same low
        // bits: -1 is 0xff for both.
        store<uint8_t>(items, index, static_cast<uint8_t>(value));
        break;
    case 'H':
    case 'h':
        store<uint16_t>(items, index, static_cast<uint16_t>(value));
        break;
    case 'I':
    case 'L':
    case 'i':
    case 'l':
        store<uint32_t>(items, index, static_cast<uint32_t>(value));
        break;
    case 'Q':
    case 'q':
        store<int64_t>(items, index, value);
        break;
    case 'd':
        store<double>(items, index, static_cast<double>(value));
        break;
    case 'f':
        store<float>(items, index, static_cast<float>(value));
        break;
    case 'e':
        store<uint16_t>(items, index, kx_binary_float_to_half(static_cast<float>(value)));
        break;
    // An unknown typecode leaves the buffer unchanged.
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Struct records.

namespace {

// The element position at *ptr, aligned relative to the record start in native mode.
template <typename P> P aligned(char struct_type, size_t align, const uint8_t *p_base, P ptr) {
    if (struct_type == KX_BINARY_NATIVE && align > 1) {
        const auto offset = static_cast<size_t>(ptr - p_base);
        // At offset 5 with alignment 4 this adds (4 - 1) % 4 = 3 and reaches 8. The outer
        // remainder makes the step 0 when the offset is already a multiple.
        ptr += (align - offset % align) % align;
    }
    return ptr;
}

} // namespace

kx_obj_t kx_binary_get_val(char struct_type, char val_type, const uint8_t *p_base, const uint8_t **ptr) {
    size_t align;
    const size_t size = kx_binary_get_size(struct_type, val_type, &align);
    // Padding is skipped before the read, so the caller must have room for it as well as for the
    // field itself.
    const uint8_t *p = aligned(struct_type, align, p_base, *ptr);
    *ptr = p + size;
    const bool big_endian = is_big_endian(struct_type);
    // Floats are also read as integers first, so byte order is dealt with in one place. The casts
    // below then drop any sign extension and recover the exact bit pattern.
    const long long raw = kx_binary_get_int(size, is_signed_code(val_type), big_endian, p);
    switch (val_type) {
    case 'f':
        return kx_obj_new_float(std::bit_cast<float>(static_cast<uint32_t>(raw)));
    case 'd':
        return kx_obj_new_float(static_cast<kx_float_t>(std::bit_cast<double>(static_cast<uint64_t>(raw))));
    case 'e':
        return kx_obj_new_float(kx_binary_half_to_float(static_cast<uint16_t>(raw)));
    default:
        return int_from_record(raw, is_signed_code(val_type), size);
    }
}

void kx_binary_set_val(char struct_type, char val_type, kx_obj_t value, uint8_t *p_base, uint8_t **ptr) {
    size_t align;
    const size_t size = kx_binary_get_size(struct_type, val_type, &align);
    uint8_t *p = aligned(struct_type, align, p_base, *ptr);
    const bool big_endian = is_big_endian(struct_type);
    switch (val_type) {
    case 'f':
        kx_binary_set_int(4, big_endian, p, std::bit_cast<uint32_t>(kx_obj_get_float(value)));
        break;
    case 'd':
        // std::bit_cast needs equal sizes, and the 'f' case shows that kx_obj_get_float yields 32
        // bits. The value is therefore widened first, and an 8-byte field carries single precision
        // only.
        kx_binary_set_int(8, big_endian, p,
                          std::bit_cast<uint64_t>(static_cast<double>(kx_obj_get_float(value))));
        break;
    case 'e':
        kx_binary_set_int(2, big_endian, p, kx_binary_float_to_half(kx_obj_get_float(value)));
        break;
    default:
        // *ptr moves on only after the value is written, so if a conversion or check raises, the
        // caller's position still points to this field.
        write_int_value(value, size, is_signed_code(val_type), big_endian, p);
        break;
    }
    *ptr = p + size;
}
