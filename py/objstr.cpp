// The `str` type: data access, hashing, equality, printing and quoting of strings.
//
// A str is a qstr handle or a heap `kx_obj_str_t`; everything here accepts both. The string
// operators, methods, indexing and construction from Python join this file with the text types.
#include "py/objstr.h"

#include <cstring>

#include "py/misc.h"
#include "py/print.h"
#include "py/qstr.h"

kx_obj_t kx_obj_str_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    // Equality of two strings never reaches a slot (it is answered by kx_obj_equal_not_equal); the
    // string operators are not part of this build yet.
    (void)op;
    (void)lhs;
    (void)rhs;
    return KX_OBJ_NULL;
}

bool kx_obj_is_str_or_bytes(kx_obj_t o) {
    if (kx_obj_is_qstr(o)) {
        return true;
    }
    if (!kx_obj_is_obj(o) || o == KX_OBJ_NULL) {
        return false;
    }
    const kx_obj_type_t *type = KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type;
    return KX_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
           KX_OBJ_TYPE_GET_SLOT(type, binary_op) == kx_obj_str_binary_op;
}

const uint8_t *kx_obj_str_get_data_no_check(kx_obj_t o, size_t *len) {
    if (kx_obj_is_qstr(o)) {
        return qstr_data(KX_OBJ_QSTR_VALUE(o), len);
    }
    const auto *s = KX_OBJ_TO_PTR<kx_obj_str_t>(o);
    *len = s->len;
    return s->data;
}

size_t kx_obj_str_get_hash(kx_obj_t o) {
    if (kx_obj_is_qstr(o)) {
        return qstr_hash(KX_OBJ_QSTR_VALUE(o));
    }
    // Constant strings live in read-only memory, so a hash that was never stored is recomputed.
    const auto *s = KX_OBJ_TO_PTR<kx_obj_str_t>(o);
    return s->hash != 0 ? s->hash : qstr_compute_hash(s->data, s->len);
}

bool kx_obj_str_equal(kx_obj_t a, kx_obj_t b) {
    if (kx_obj_is_qstr(a) && kx_obj_is_qstr(b)) {
        return a == b;
    }
    size_t hash_a =
        kx_obj_is_qstr(a) ? qstr_hash(KX_OBJ_QSTR_VALUE(a)) : KX_OBJ_TO_PTR<kx_obj_str_t>(a)->hash;
    size_t hash_b =
        kx_obj_is_qstr(b) ? qstr_hash(KX_OBJ_QSTR_VALUE(b)) : KX_OBJ_TO_PTR<kx_obj_str_t>(b)->hash;
    if (hash_a != 0 && hash_b != 0 && hash_a != hash_b) {
        return false;
    }
    size_t len_a;
    size_t len_b;
    const uint8_t *data_a = kx_obj_str_get_data_no_check(a, &len_a);
    const uint8_t *data_b = kx_obj_str_get_data_no_check(b, &len_b);
    return len_a == len_b && std::memcmp(data_a, data_b, len_a) == 0;
}

kx_obj_t kx_obj_new_str_copy(const kx_obj_type_t *type, const uint8_t *data, size_t len) {
    auto *s = kx_obj_malloc(kx_obj_str_t, type);
    s->len = len;
    auto *buf = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
    if (data != nullptr) {
        std::memcpy(buf, data, len);
        buf[len] = 0;
        s->hash = qstr_compute_hash(buf, len);
    }
    s->data = buf;
    return KX_OBJ_FROM_PTR(s);
}

namespace {

// Decodes one UTF-8 character starting at *p (which must be before end) and advances *p.
uint32_t next_char(const uint8_t **p, const uint8_t *end) {
    uint32_t c = *(*p)++;
    if (c < 0x80) {
        return c;
    }
    int extra = c >= 0xf0 ? 3 : (c >= 0xe0 ? 2 : 1);
    c &= 0x3f >> extra;
    while (extra-- > 0 && *p < end) {
        c = (c << 6) | (*(*p)++ & 0x3f);
    }
    return c;
}

void print_byte(const kx_print_t *print, uint8_t c) {
    print->print_strn(print->data, reinterpret_cast<char *>(&c), 1);
}

} // namespace

void kx_str_print_quoted(const kx_print_t *print, const uint8_t *data, size_t len, bool is_bytes) {
    // Single quotes unless the text holds a single quote and no double quote.
    const bool has_single = std::memchr(data, '\'', len) != nullptr;
    const bool has_double = std::memchr(data, '"', len) != nullptr;
    const char quote = has_single && !has_double ? '"' : '\'';
    if (is_bytes) {
        kx_print_str(print, "b");
    }
    print_byte(print, quote);
    const uint8_t *end = data + len;
    for (const uint8_t *p = data; p < end;) {
        const uint8_t *start = p;
        uint32_t c = is_bytes ? *p++ : next_char(&p, end);
        if (c == static_cast<uint8_t>(quote) || c == '\\') {
            kx_printf(print, "\\%c", static_cast<int>(c));
        } else if (c >= 0x20 && c < 0x7f) {
            print_byte(print, static_cast<uint8_t>(c));
        } else if (c == '\n') {
            kx_print_str(print, "\\n");
        } else if (c == '\r') {
            kx_print_str(print, "\\r");
        } else if (c == '\t') {
            kx_print_str(print, "\\t");
        } else if (is_bytes || c <= 0xa0 || c == 0xad) {
            kx_printf(print, "\\x%02x", static_cast<unsigned>(c));
        } else if ((c >= 0x2000 && c <= 0x200f) || c == 0x2028 || c == 0x2029 || c == 0xffff) {
            kx_printf(print, "\\u%04x", static_cast<unsigned>(c));
        } else if (c == 0x1ffff) {
            kx_printf(print, "\\U%08x", static_cast<unsigned>(c));
        } else {
            print->print_strn(print->data, reinterpret_cast<const char *>(start),
                              static_cast<size_t>(p - start));
        }
    }
    print_byte(print, quote);
}

void kx_str_print_json(const kx_print_t *print, const uint8_t *data, size_t len) {
    print_byte(print, '"');
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = data[i];
        if (c == '"' || c == '\\') {
            kx_printf(print, "\\%c", static_cast<int>(c));
        } else if (c == '\n') {
            kx_print_str(print, "\\n");
        } else if (c == '\r') {
            kx_print_str(print, "\\r");
        } else if (c == '\t') {
            kx_print_str(print, "\\t");
        } else if (c < 0x20) {
            kx_printf(print, "\\u%04x", static_cast<unsigned>(c));
        } else {
            print_byte(print, c);
        }
    }
    print_byte(print, '"');
}

namespace {

void str_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(self, &len);
    if (kind == PRINT_JSON) {
        kx_str_print_json(print, data, len);
    } else if (kind == PRINT_STR || kind == PRINT_RAW) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else {
        kx_str_print_quoted(print, data, len, false);
    }
}

kx_obj_t str_unary_op(kx_unary_op_t op, kx_obj_t self) {
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(self, &len);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(len != 0);
    case KX_UNARY_OP_LEN: {
        // Characters are the bytes that are not UTF-8 continuation bytes.
        size_t chars = 0;
        for (size_t i = 0; i < len; ++i) {
            chars += (data[i] & 0xc0) != 0x80;
        }
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(chars));
    }
    case KX_UNARY_OP_HASH:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(kx_obj_str_get_hash(self)));
    default:
        return KX_OBJ_NULL;
    }
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_str, KX_QSTR_str, KX_TYPE_FLAG_JSON, print, str_print, unary_op,
                         str_unary_op, binary_op, kx_obj_str_binary_op);
