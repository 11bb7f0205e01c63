// The `int` type: construction, text, bytes and the methods; the small-int helpers.
//
// The arithmetic of long ints lives in py/objint_mpz.cpp; small ints are computed by the runtime
// inline (py/runtime.cpp), with the floor-division helpers defined here.
#include "py/objint.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Small ints.

kx_int_t kx_small_int_floor_divide(kx_int_t num, kx_int_t denom) {
    // Division in C++ truncates toward zero, which equals the floor unless the signs differ. In
    // that case the numerator is first moved away from zero by one less than the size of the
    // divisor: 7 by -2 becomes 8 / -2 = -4. For two small ints the moved numerator stays within
    // 2^31 - 2 in size.
    if (num >= 0 && denom < 0) {
        num += -denom - 1;
    } else if (num < 0 && denom >= 0) {
        // The mirror case: -7 by 2 becomes (-7 + 1 - 2) / 2 = -8 / 2 = -4, while an exact -6 by 2
        // becomes -7 / 2, which truncates to -3.
        num += 1 - denom;
    }
    return num / denom;
}

// The C++ remainder takes the sign of the dividend, Python's that of the divisor. A nonzero
// remainder of the wrong sign is moved by one divisor: -7 by 3 gives -1, then 2; 7 by -3 gives 1,
// then -2. A zero remainder must stay as it is, or 6 by -3 would give -3.
kx_int_t kx_small_int_modulo(kx_int_t dividend, kx_int_t divisor) {
    kx_int_t r = dividend % divisor;
    if (r != 0 && ((r < 0) != (divisor < 0))) {
        r += divisor;
    }
    return r;
}

// The order of the tests matters: zero fits even in no bytes, and the cases of 0 bytes and of a
// full word or more are settled before the shifts, whose counts would otherwise be negative or
// reach the sign bit and beyond.
void kx_small_int_buffer_overflow_check(kx_int_t value, size_t nbytes, bool is_signed) {
    bool fits;
    if (value == 0) {
        fits = true;
    } else if (nbytes == 0 || (!is_signed && value < 0)) {
        fits = false;
    } else if (nbytes >= sizeof(kx_int_t)) {
        fits = true;
    } else if (is_signed) {
        // For one byte the limit is 128, so -128 to 127 fit; the unsigned branch below accepts up
        // to 255.
        const kx_int_t limit = kx_int_t(1) << (8 * nbytes - 1);
        fits = value >= -limit && value < limit;
    } else {
        fits = value < (kx_int_t(1) << (8 * nbytes));
    }
    if (!fits) {
        kx_raise_OverflowError_varg(KX_ERROR_TEXT("value must fit in %d byte(s)"), static_cast<int>(nbytes));
    }
}

// ---------------------------------------------------------------------------------------------
// Text.

namespace {

// floor(log2(base)) for bases 1 to 16, indexed by base - 1.
constexpr uint8_t log_base2_floor[16] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

// Digits of a machine int written backwards from end; returns the first character.
char *format_small(char *end, kx_int_t value, int base, const char *prefix, char base_char, char comma) {
    char *p = end;
    *--p = 0;
    const bool neg = value < 0;
    // The magnitude as unsigned, so that no value overflows on negation.
    kx_uint_t mag = neg ? kx_uint_t(0) - static_cast<kx_uint_t>(value) : static_cast<kx_uint_t>(value);
    const unsigned group = base == 10 ? 3 : 4;
    unsigned in_group = 0;
    // The loop body runs at least once, so that zero gives the digit "0".
    do {
        // The separator is written only when another digit is about to follow, so a full leading
        // group gets none: 123 stays "123", and 1234 becomes "1,234".
        if (comma != 0 && in_group == group) {
            *--p = comma;
            in_group = 0;
        }
        const unsigned d = static_cast<unsigned>(mag % static_cast<kx_uint_t>(base));
        *--p = static_cast<char>(d < 10 ? '0' + d : base_char + (d - 10));
        mag /= static_cast<kx_uint_t>(base);
        ++in_group;
    } while (mag != 0);
    // Writing runs backwards, so the prefix goes in before the sign to end up after it, as in
    // "-0x1f".
    if (prefix != nullptr) {
        const size_t n = std::strlen(prefix);
        p -= n;
        std::memcpy(p, prefix, n);
    }
    if (neg) {
        *--p = '-';
    }
    return p;
}

} // namespace

// An upper bound, not the exact length. Rounding log2(base) down can only raise the digit count:
// 32 bits in base 10 give 32 / 3 + 1 = 11 digits. With commas, 11 / 3 = 3 more are added. The
// final 2 are for the sign and the terminator.
size_t kx_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    // This must precede the table lookup: base 1 would divide by the table's 0, and other bases
    // outside the range would index past its ends.
    if (base < 2 || base > 16) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q must be %d-%d"), KX_QSTR_base, 2, 16);
    }
    size_t digits = num_bits / log_base2_floor[base - 1] + 1;
    if (comma != 0) {
        digits += digits / (base == 10 ? 3 : 4);
    }
    return digits + (prefix != nullptr ? std::strlen(prefix) : 0) + 2;
}

char *kx_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, kx_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    if (!kx_obj_is_int(self_in)) {
        kx_raise_TypeError_int_conversion(self_in);
    }
    const bool is_small = kx_obj_is_small_int(self_in);
    const mpz_t *z = is_small ? nullptr : &KX_OBJ_TO_PTR<kx_obj_int_t>(self_in)->mpz;
    // Both are upper bounds: a long int counts all bits of its digits, used or not. One holding
    // zero with no digits counts 0 bits, which still reserves one digit.
    const size_t num_bits = is_small ? 32 : MPZ_DIG_SIZE * z->len;
    const size_t needed = kx_int_format_size(num_bits, base, prefix, comma);
    // The old buffer is not freed here, as it may be on the caller's stack. A caller tells whether
    // there is something to free by comparing *buf with the buffer it passed in.
    if (needed > *buf_size) {
        *buf = static_cast<char *>(m_malloc_without_collect(needed));
        *buf_size = needed;
    }
    if (is_small) {
        // A small int is laid against the end of the buffer, so the returned text usually starts
        // after *buf: 42 in 16 bytes starts at offset 13, with length 16 - 13 - 1 = 2. It is
        // therefore *buf, not the returned pointer, that may be passed to m_free.
        char *text =
            format_small(*buf + *buf_size, KX_OBJ_SMALL_INT_VALUE(self_in), base, prefix, base_char, comma);
        *fmt_size = static_cast<size_t>(*buf + *buf_size - text) - 1;
        return text;
    }
    *fmt_size = mpz_as_str_inpl(z, static_cast<unsigned>(base), prefix, base_char, comma, *buf);
    return *buf;
}

void kx_obj_int_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    (void)kind;
    // Base 10 without prefix or separator asks for 11 + 2 = 13 bytes for a small int, so printing
    // one takes no heap; only longer numbers replace the buffer.
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof stack_buf;
    size_t fmt_size;
    const char *text = kx_obj_int_formatted(&buf, &buf_size, &fmt_size, self, 10, nullptr, 'a', 0);
    print->print_strn(print->data, text, fmt_size);
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// ---------------------------------------------------------------------------------------------
// Construction.

namespace {

// The bytes of a str or bytes, or of anything with a readable buffer; false for anything else.
bool text_of(kx_obj_t o, const char **data, size_t *len) {
    if (kx_obj_is_str_or_bytes(o)) {
        *data = reinterpret_cast<const char *>(kx_obj_str_get_data_no_check(o, len));
        return true;
    }
    // An object without a readable buffer is reported by the result, not by an exception, which
    // lets kx_obj_int_make_new go on to try a float.
    kx_buffer_info_t info;
    if (kx_get_buffer(o, &info, KX_BUFFER_READ)) {
        *data = static_cast<const char *>(info.buf);
        *len = info.len;
        return true;
    }
    return false;
}

// The same, raising TypeError "object with buffer protocol required" for anything else.
void readable_bytes(kx_obj_t o, const uint8_t **data, size_t *len) {
    const char *text = nullptr;
    if (!text_of(o, &text, len)) {
        kx_raise_TypeError(KX_ERROR_TEXT("object with buffer protocol required"));
    }
    *data = reinterpret_cast<const uint8_t *>(text);
}

} // namespace

kx_obj_t kx_obj_int_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 2, false));
    if (n_args == 0) {
        return KX_OBJ_NEW_SMALL_INT(0);
    }
    const char *text;
    size_t len;
    if (n_args == 1) {
        // The object's own conversion is tried first, and a null result means that it has none. An
        // existing long int comes back as the same object, which is fine because ints never
        // change.
        kx_obj_t as_int = kx_unary_op(KX_UNARY_OP_INT_MAYBE, args[0]);
        if (as_int != KX_OBJ_NULL) {
            return as_int;
        }
        if (text_of(args[0], &text, &len)) {
            return kx_parse_num_integer(text, len, 10, nullptr);
        }
        if (kx_obj_is_float(args[0])) {
            return kx_obj_new_int_from_float(kx_obj_float_get(args[0]));
        }
        kx_raise_TypeError_int_conversion(args[0]);
    }
    // With an explicit base the first argument is taken as text only; the int and float
    // conversions above are not tried.
    text = reinterpret_cast<const char *>(kx_obj_str_get_data(args[0], &len));
    return kx_parse_num_integer(text, len, static_cast<int>(kx_obj_get_int(args[1])), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Methods.

namespace {

kx_obj_t int_bit_length(kx_obj_t self_in) {
    if (kx_obj_is_small_int(self_in)) {
        const kx_int_t v = KX_OBJ_SMALL_INT_VALUE(self_in);
        // Negation is done in unsigned arithmetic, and zero is kept away from __builtin_clz, whose
        // result is undefined for it. Both 5 and -5 give 32 - 29 = 3.
        const uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        return KX_OBJ_NEW_SMALL_INT(mag == 0 ? 0 : 32 - __builtin_clz(mag));
    }
    return kx_obj_new_int_from_uint(mpz_bit_length(&KX_OBJ_TO_PTR<kx_obj_int_t>(self_in)->mpz));
}
KX_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// True for "little"; "big" (or anything else where the caller allows it) is false.
bool is_little(kx_obj_t byteorder) {
    // Comparing handles settles the interned string at once; the comparison by content catches an
    // equal string held in another object.
    return byteorder == KX_OBJ_NEW_QSTR(KX_QSTR_little) ||
           (kx_obj_is_str(byteorder) && kx_obj_str_equal(byteorder, KX_OBJ_NEW_QSTR(KX_QSTR_little)));
}

bool is_big(kx_obj_t byteorder) {
    return byteorder == KX_OBJ_NEW_QSTR(KX_QSTR_big) ||
           (kx_obj_is_str(byteorder) && kx_obj_str_equal(byteorder, KX_OBJ_NEW_QSTR(KX_QSTR_big)));
}

// The unsigned number in the bytes: from the most significant byte, as a small int while the
// value has room for another byte.
kx_obj_t unsigned_from_bytes(bool little, size_t len, const uint8_t *buf) {
    kx_uint_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        // 0x3FFFFF is 2^22 - 1, the largest value that still yields a small int after one more
        // byte: (2^22 - 1) * 256 + 255 = 2^30 - 1. Beyond it the partial value is dropped and the
        // whole buffer is read again as a long int. Leading zero bytes keep the value at 0, so a
        // long buffer can still end as a small int.
        if (value > 0x3FFFFF) {
            return kx_obj_int_from_bytes_impl(!little, len, buf);
        }
        value = (value << 8) | buf[little ? len - 1 - i : i];
    }
    return kx_obj_new_int_from_uint(value);
}

// int.from_bytes(bytes, byteorder="big", *, signed=False)
kx_obj_t int_from_bytes(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_bytes, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
        {KX_QSTR_byteorder, KX_ARG_OBJ, {.u_obj = KX_OBJ_NEW_QSTR(KX_QSTR_big)}},
        {KX_QSTR_signed, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    };
    kx_arg_val_t vals[3];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals); // args[0] is the class
    const uint8_t *buf;
    size_t len;
    readable_bytes(vals[ARG_bytes].u_obj, &buf, &len);
    const kx_obj_t byteorder = vals[ARG_byteorder].u_obj;
    const bool little = is_little(byteorder);
    // is_little alone can't tell "big" from a misspelt order, so the second test is needed to
    // reject other values.
    if (!little && !is_big(byteorder)) {
        kx_arg_error_invalid(KX_QSTR_byteorder);
    }
    const kx_obj_t magnitude = unsigned_from_bytes(little, len, buf);
    // Signed: a set top bit makes the number negative, two's complement over the whole length.
    if (!vals[ARG_signed].u_bool || len == 0 || !(buf[little ? len - 1 : 0] & 0x80)) {
        return magnitude;
    }
    // The correction subtracts 2^(8 * len): the bytes FF FE read as 65534, and 65534 - 65536 = -2.
    // The runtime operators are used because the modulus soon outgrows a small int.
    const kx_obj_t modulus = kx_binary_op(KX_BINARY_OP_LSHIFT, KX_OBJ_NEW_SMALL_INT(1),
                                          kx_obj_new_int_from_uint(static_cast<kx_uint_t>(8 * len)));
    return kx_binary_op(KX_BINARY_OP_SUBTRACT, magnitude, modulus);
}
KX_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);
KX_DEFINE_CONST_CLASSMETHOD_OBJ(int_from_bytes_obj, &int_from_bytes_fun_obj);

// int.to_bytes(length=1, byteorder="big", *, signed=False)
kx_obj_t int_to_bytes(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_length, KX_ARG_INT, {.u_int = 1}},
        {KX_QSTR_byteorder, KX_ARG_OBJ, {.u_obj = KX_OBJ_NEW_QSTR(KX_QSTR_big)}},
        {KX_QSTR_signed, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    };
    kx_arg_val_t vals[3];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    const kx_obj_t self_in = args[0];
    const kx_int_t length = vals[ARG_length].u_int;
    // Tested before the cast to size_t, which would turn a negative length into a huge one.
    if (length < 0) {
        kx_raise_msg_str(&kx_type_ValueError, nullptr);
    }
    const bool little = is_little(vals[ARG_byteorder].u_obj);
    const bool is_signed = vals[ARG_signed].u_bool;
    const size_t len = static_cast<size_t>(length);
    // The range check has to come before the bytes are written, since the loop below simply drops
    // high bytes that have no room.
    kx_obj_int_buffer_overflow_check(self_in, len, is_signed);

    kx_obj_t result = kx_obj_new_bytes_of_zeros(len);
    size_t data_len;
    // The bytes object is filled in place, which is acceptable only while no Python code has seen
    // it.
    auto *data = const_cast<uint8_t *>(kx_obj_str_get_data_no_check(result, &data_len));
    if (kx_obj_is_small_int(self_in)) {
        const kx_int_t v = KX_OBJ_SMALL_INT_VALUE(self_in);
        if (v < 0) {
            // Extends the sign over the bytes that the loop doesn't reach: -2 in 6 bytes,
            // big-endian, is FF FF FF FF FF FE, of which the loop writes the last four.
            std::memset(data, 0xFF, len);
        }
        const auto bits = static_cast<uint32_t>(v);
        // The loop stops after four bytes because a shift by 32 or more is undefined for a 32-bit
        // value. The low byte goes first: 258 in 3 big-endian bytes puts 02 at index 2, 01 at
        // index 1 and 00 at index 0.
        for (size_t i = 0; i < len && i < sizeof bits; ++i) {
            data[little ? i : len - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
        }
    } else {
        kx_obj_int_to_bytes_impl(self_in, !little, len, data);
    }
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

// clang-format off
const kx_rom_map_elem_t int_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_bit_length), KX_ROM_PTR(&int_bit_length_obj)},
    {KX_ROM_QSTR(KX_QSTR_from_bytes), KX_ROM_PTR(&int_from_bytes_obj)},
    {KX_ROM_QSTR(KX_QSTR_to_bytes), KX_ROM_PTR(&int_to_bytes_obj)},
};
// clang-format on
KX_DEFINE_CONST_DICT(int_locals_dict, int_locals_dict_table);

} // namespace

// Small ints use this type's methods too, so a method must test for a small int before it reads
// self as a heap object. The unary and binary slots are implemented in py/objint_mpz.cpp.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_int, KX_QSTR_int, KX_TYPE_FLAG_JSON, make_new, kx_obj_int_make_new, print,
                         kx_obj_int_print, unary_op, kx_obj_int_unary_op, binary_op, kx_obj_int_binary_op,
                         locals_dict, &int_locals_dict);
