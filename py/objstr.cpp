// The `str` and `bytes` types: construction, data access, hashing, equality, printing, the
// operators, indexing, iteration and the Python constructors.
//
// A string is a qstr handle or a heap `kx_obj_str_t`; everything here accepts both. The methods
// live in py/objstr_methods.cpp, the two formatting languages in py/objstrformat.cpp.
#include "py/objstr.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// The shared empty bytes has length 0, but its data pointer must still be usable: it points at a
// lone zero byte, so code that wants a terminated C string can read it like any other string.
constexpr uint8_t empty_data[1] = {0};

} // namespace

// The empty bytes is shared; like every constant string its hash is computed when asked for.
const kx_obj_str_t kx_const_empty_bytes_obj = {{&kx_type_bytes}, 0, 0, empty_data};

// ---------------------------------------------------------------------------------------------
// Recognising strings and reading them.

bool kx_obj_is_str_or_bytes(kx_obj_t o) {
    // A qstr handle carries no object header, so it is recognised first; the later steps read the
    // type through a pointer and must not see a handle of another kind or null.
    if (kx_obj_is_qstr(o)) {
        return true;
    }
    if (!kx_obj_is_obj(o) || o == KX_OBJ_NULL) {
        return false;
    }
    const kx_obj_type_t *type = KX_OBJ_TO_PTR<kx_obj_base_t>(o)->type;
    // The shared binary_op slot is the mark of both types: str and bytes install
    // kx_obj_str_binary_op, so one comparison covers them. Installing that function in a type
    // whose record isn't a kx_obj_str_t would make the unchecked readers below misread it.
    return KX_OBJ_TYPE_HAS_SLOT(type, binary_op) &&
           KX_OBJ_TYPE_GET_SLOT(type, binary_op) == kx_obj_str_binary_op;
}

// Raises TypeError naming both types, for example "can't convert 'int' object to str implicitly"
// when an int is given where a str is wanted. It never returns, so callers go on as if the type
// were right.
void kx_raise_bad_implicit_conversion(kx_obj_t arg, const kx_obj_type_t *wanted) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                            kx_obj_get_type_qstr(arg), static_cast<qstr>(wanted->name));
}

// The caller must already know that o is a str or bytes: anything that isn't a qstr is read as a
// kx_obj_str_t without a test. The length counts bytes, not characters, and the data still belongs
// to the string, so the caller must not write to it or free it.
const uint8_t *kx_obj_str_get_data_no_check(kx_obj_t o, size_t *len) {
    if (kx_obj_is_qstr(o)) {
        return qstr_data(KX_OBJ_QSTR_VALUE(o), len);
    }
    const auto *s = KX_OBJ_TO_PTR<kx_obj_str_t>(o);
    *len = s->len;
    return s->data;
}

// The checked form for handles of unknown type. A bytes passes as well as a str, although the
// TypeError for anything else asks for a str.
const uint8_t *kx_obj_str_get_data(kx_obj_t o, size_t *len) {
    if (!kx_obj_is_str_or_bytes(o)) {
        kx_raise_bad_implicit_conversion(o, &kx_type_str);
    }
    return kx_obj_str_get_data_no_check(o, len);
}

// Drops the length and relies on the zero byte after the data. Text that itself holds a zero byte
// looks shorter to a C reader: "a\0b" reads as "a".
const char *kx_obj_str_get_str(kx_obj_t o) {
    size_t len;
    return reinterpret_cast<const char *>(kx_obj_str_get_data(o, &len));
}

// A qstr gives its value back at once; a heap string is looked up by its bytes and added to the
// pool if it isn't there. The type isn't checked here, so callers with an unknown handle go
// through kx_obj_str_intern_checked.
qstr kx_obj_str_get_qstr(kx_obj_t o) {
    if (kx_obj_is_qstr(o)) {
        return KX_OBJ_QSTR_VALUE(o);
    }
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(o, &len);
    return qstr_from_strn(reinterpret_cast<const char *>(data), len);
}

kx_obj_t kx_obj_str_intern_checked(kx_obj_t o) {
    // Only text may become a name: the bytes of a `bytes` need not even be UTF-8.
    if (!kx_obj_is_str(o)) {
        kx_raise_bad_implicit_conversion(o, &kx_type_str);
    }
    return KX_OBJ_NEW_QSTR(kx_obj_str_get_qstr(o));
}

// Compares contents only: a str and a bytes holding the same bytes count as equal here, so a
// caller that must keep the types apart has to test them itself. Both arguments must be str or
// bytes.
bool kx_obj_str_equal(kx_obj_t a, kx_obj_t b) {
    // The pool holds each text once, so two interned strings are equal exactly when their handles
    // are, and no data needs reading.
    if (kx_obj_is_qstr(a) && kx_obj_is_qstr(b)) {
        return a == b;
    }
    size_t hash_a =
        kx_obj_is_qstr(a) ? qstr_hash(KX_OBJ_QSTR_VALUE(a)) : KX_OBJ_TO_PTR<kx_obj_str_t>(a)->hash;
    size_t hash_b =
        kx_obj_is_qstr(b) ? qstr_hash(KX_OBJ_QSTR_VALUE(b)) : KX_OBJ_TO_PTR<kx_obj_str_t>(b)->hash;
    // A hash of 0 means "not computed yet", as in the constant empty bytes, so it proves nothing.
    // Only two known hashes that differ settle the question early; equal ones may be a collision,
    // and the bytes are still compared.
    if (hash_a != 0 && hash_b != 0 && hash_a != hash_b) {
        return false;
    }
    size_t len_a;
    size_t len_b;
    const uint8_t *data_a = kx_obj_str_get_data_no_check(a, &len_a);
    const uint8_t *data_b = kx_obj_str_get_data_no_check(b, &len_b);
    // The lengths are compared first, so memcmp never runs past the shorter string.
    return len_a == len_b && std::memcmp(data_a, data_b, len_a) == 0;
}

// Returns 0 on success and nonzero on refusal. The const_cast only fits the field's type: a
// request for writing has been turned away by then, and the bytes may be shared with the pool or
// with another string object.
int kx_obj_str_get_buffer(kx_obj_t o, kx_buffer_info_t *bufinfo, unsigned flags) {
    if (flags & KX_BUFFER_WRITE) {
        return 1; // strings are immutable
    }
    size_t len;
    bufinfo->buf = const_cast<uint8_t *>(kx_obj_str_get_data_no_check(o, &len));
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Construction.

namespace {

// A heap string object over data that already ends with a zero byte.
kx_obj_t new_str_object(const kx_obj_type_t *type, const uint8_t *data, size_t len, size_t hash) {
    // The data is adopted, not copied, so it must stay unchanged as long as the object is in use.
    // The constructors rely on this to let a str and a bytes share one buffer.
    auto *s = kx_obj_malloc(kx_obj_str_t, type);
    s->hash = hash;
    s->len = len;
    s->data = data;
    return KX_OBJ_FROM_PTR(s);
}

[[noreturn]] void raise_unicode_error() {
    kx_raise_msg(&kx_type_UnicodeError, nullptr);
}

// Guards the rule that a str always holds valid UTF-8. The character walks in this file decode
// without checking again, so data from outside has to pass here before it becomes a str.
void check_utf8(const uint8_t *data, size_t len) {
    if (!utf8_check(data, len)) {
        raise_unicode_error();
    }
}

// The interned handle of the text if the pool has it, else null, with the text's hash in *hash
// for the heap string made instead. Nothing is added to the pool.
kx_obj_t find_interned(const uint8_t *data, size_t len, size_t *hash) {
    // The hash is handed out even when the lookup fails, so that a caller building a heap string
    // needn't run over the text a second time.
    const qstr_hash_t h = qstr_compute_hash(data, len);
    *hash = h;
    qstr q = qstr_find_strn_hashed(reinterpret_cast<const char *>(data), len, h);
    return q == KX_QSTRnull ? KX_OBJ_NULL : KX_OBJ_NEW_QSTR(q);
}

// Leaves the vstr empty, its buffer freed or handed on.
void vstr_forget(vstr_t *vstr, bool free_buffer) {
    // False is for the cases where the buffer now belongs to a string object or was the caller's
    // own; freeing it then would pull the data away from its owner. The fields are reset either
    // way, so a later clear finds no buffer.
    if (free_buffer) {
        vstr_clear(vstr);
    }
    vstr->buf = nullptr;
    vstr->alloc = 0;
    vstr->len = 0;
}

} // namespace

// Copies the data into a new buffer with a zero byte after it. It neither looks in the pool nor
// checks UTF-8; callers making a str see to both first. With null data the copying and hashing are
// skipped, and the caller sets the hash, as kx_obj_new_bytes_of_zeros does.
kx_obj_t kx_obj_new_str_copy(const kx_obj_type_t *type, const uint8_t *data, size_t len) {
    // With the largest possible length, len + 1 would wrap to 0 and the copy would run over a
    // buffer of no size.
    if (len == SIZE_MAX) {
        m_malloc_fail(len); // the terminator would not fit in the address space
    }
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

// The interned string with this text, or a new heap copy of it (the text is valid UTF-8); the
// hash is computed once for both.
kx_obj_t new_str_of_valid_text(const uint8_t *data, size_t len) {
    size_t hash;
    kx_obj_t interned = find_interned(data, len, &hash);
    if (interned != KX_OBJ_NULL) {
        return interned;
    }
    auto *buf = static_cast<uint8_t *>(m_malloc_without_collect(len + 1));
    std::memcpy(buf, data, len);
    buf[len] = 0;
    return new_str_object(&kx_type_str, buf, len, hash);
}

} // namespace

// The general way in for text from outside: raises UnicodeError on malformed UTF-8, then returns
// the interned handle or a heap copy. The caller keeps its own buffer in both cases.
kx_obj_t kx_obj_new_str(const char *data, size_t len) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(data);
    check_utf8(bytes, len);
    return new_str_of_valid_text(bytes, len);
}

kx_obj_t kx_obj_new_str_from_cstr(const char *str) {
    return kx_obj_new_str(str, std::strlen(str));
}

// Turns the vstr's contents into a string, taking over its heap buffer where it can, and leaves
// the vstr empty on each normal return, so the caller has nothing to free. For a str the contents
// must already be valid UTF-8: this function doesn't check.
kx_obj_t kx_obj_new_str_type_from_vstr(const kx_obj_type_t *type, vstr_t *vstr) {
    const auto *data = reinterpret_cast<const uint8_t *>(vstr->buf);
    const size_t len = vstr->len;
    size_t hash = 0;
    if (type == &kx_type_str) {
        kx_obj_t interned = find_interned(data, len, &hash);
        // The text exists in the pool already, so the built buffer is surplus and is released here
        // instead of being handed on.
        if (interned != KX_OBJ_NULL) {
            vstr_forget(vstr, true);
            return interned;
        }
    } else if (len == 0) {
        vstr_forget(vstr, true);
        return KX_OBJ_EMPTY_BYTES;
    }
    if (vstr->fixed_buf) {
        // The caller's buffer can't be taken over.
        kx_obj_t o = kx_obj_new_str_copy(type, data, len);
        vstr_forget(vstr, false);
        return o;
    }
    // The terminator needs one more byte than the text, and len + 1 must not wrap to 0 before it
    // reaches m_realloc.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    auto *s = kx_obj_malloc(kx_obj_str_t, type);
    // Resizes the buffer to the text plus its terminator: 5 bytes of text in a 16-byte buffer end
    // up in one of 6. The block may move, so from here on only buf is valid and the earlier data
    // pointer isn't.
    auto *buf = static_cast<uint8_t *>(m_realloc(vstr->buf, len + 1));
    buf[len] = 0;
    // For a str the hash was left by find_interned; for a bytes it is still 0 and is computed now.
    s->hash = hash != 0 ? hash : qstr_compute_hash(buf, len);
    s->len = len;
    s->data = buf;
    vstr_forget(vstr, false);
    return KX_OBJ_FROM_PTR(s);
}

// For contents not known to be valid UTF-8. The check runs before anything is handed over, so when
// it raises, the vstr still has its buffer.
kx_obj_t kx_obj_new_str_from_vstr(vstr_t *vstr) {
    check_utf8(reinterpret_cast<const uint8_t *>(vstr->buf), vstr->len);
    return kx_obj_new_str_type_from_vstr(&kx_type_str, vstr);
}

// For contents known to be valid UTF-8, such as pieces cut from existing strings at character
// boundaries; it skips the pass that kx_obj_new_str_from_vstr makes.
kx_obj_t kx_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return kx_obj_new_str_type_from_vstr(&kx_type_str, vstr);
}

kx_obj_t kx_obj_new_bytes(const uint8_t *data, size_t len) {
    if (len == 0) {
        return KX_OBJ_EMPTY_BYTES;
    }
    return kx_obj_new_str_copy(&kx_type_bytes, data, len);
}

kx_obj_t kx_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return kx_obj_new_str_type_from_vstr(&kx_type_bytes, vstr);
}

// Asks for a buffer without giving data to copy, which leaves the hash unset, so it is computed
// here over the finished bytes.
kx_obj_t kx_obj_new_bytes_of_zeros(size_t len) {
    if (len == 0) {
        return KX_OBJ_EMPTY_BYTES;
    }
    kx_obj_t o = kx_obj_new_str_copy(&kx_type_bytes, nullptr, len);
    auto *s = KX_OBJ_TO_PTR<kx_obj_str_t>(o);
    s->hash = qstr_compute_hash(s->data, len);
    return o;
}

// Lets code that serves both types build a result like its input: a str is checked as UTF-8 and
// may come back interned, a bytes is taken as it is.
kx_obj_t kx_obj_new_str_of_type(const kx_obj_type_t *type, const uint8_t *data, size_t len) {
    if (type == &kx_type_str) {
        return kx_obj_new_str(reinterpret_cast<const char *>(data), len);
    }
    return kx_obj_new_bytes(data, len);
}

// Always interns, adding the text to the pool if needed, and doesn't check UTF-8. Indexing and
// iteration use it for single characters, so a repeated character gives the same handle and no new
// heap string.
kx_obj_t kx_obj_new_str_via_qstr(const char *data, size_t len) {
    return KX_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

// ---------------------------------------------------------------------------------------------
// Printing.

namespace {

void print_byte(const kx_print_t *print, uint8_t c) {
    print->print_strn(print->data, reinterpret_cast<char *>(&c), 1);
}

// Characters that a str repr shows as \x, \u or \U escapes although they are not control codes:
// the invisible ones (no-break space, soft hyphen, the width and direction marks, line and
// paragraph separators) and the non-characters that mark the end of the ranges.
bool is_invisible_char(unichar c) {
    return (c >= 0x7f && c <= 0xa0) || c == 0xad || (c >= 0x2000 && c <= 0x200f) || c == 0x2028 ||
           c == 0x2029 || c == 0xffff || c == 0x1ffff;
}

} // namespace

// Writes the Python literal for the data. For example, it's prints as "it's" in double quotes,
// while text with both kinds of quote stays in single quotes and has its single quotes escaped.
// Bytes are handled one at a time, text one character at a time.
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
        unichar c;
        if (is_bytes) {
            c = *p++;
        } else {
            c = utf8_get_char(p);
            p = utf8_next_char(p);
            // If the last character claims more bytes than remain, p is pulled back to the end, so
            // that the length p - start printed below stays inside the data.
            if (p > end) {
                p = end;
            }
        }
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
        } else if (is_bytes || c < 0x20 || (c <= 0xff && is_invisible_char(c))) {
            kx_printf(print, "\\x%02x", static_cast<unsigned>(c));
        } else if (c <= 0xffff && is_invisible_char(c)) {
            kx_printf(print, "\\u%04x", static_cast<unsigned>(c));
        } else if (is_invisible_char(c)) {
            kx_printf(print, "\\U%08x", static_cast<unsigned>(c));
        } else {
            // A printable character beyond ASCII goes out as its original UTF-8 bytes, from start
            // up to p, with no need to encode c again.
            print->print_strn(print->data, reinterpret_cast<const char *>(start),
                              static_cast<size_t>(p - start));
        }
    }
    print_byte(print, quote);
}

void kx_str_print_json(const kx_print_t *print, const uint8_t *data, size_t len) {
    print_byte(print, '"');
    const uint8_t *end = data + len;
    while (data < end) {
        // Bytes that need no escape go out as one run.
        const uint8_t *run = data;
        while (data < end && *data >= 0x20 && *data != '"' && *data != '\\') {
            ++data;
        }
        if (data > run) {
            print->print_strn(print->data, reinterpret_cast<const char *>(run),
                              static_cast<size_t>(data - run));
        }
        if (data == end) {
            break;
        }
        uint8_t c = *data++;
        if (c == '"' || c == '\\') {
            kx_printf(print, "\\%c", static_cast<int>(c));
        } else if (c == '\n') {
            kx_print_str(print, "\\n");
        } else if (c == '\r') {
            kx_print_str(print, "\\r");
        } else if (c == '\t') {
            kx_print_str(print, "\\t");
        } else {
            kx_printf(print, "\\u%04x", static_cast<unsigned>(c));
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
        // str() of a string is its bare text, so PRINT_STR and PRINT_RAW agree here; the other
        // kinds give the quoted form.
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else {
        kx_str_print_quoted(print, data, len, false);
    }
}

void bytes_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(self, &len);
    if (kind == PRINT_JSON) {
        kx_str_print_json(print, data, len);
    } else if (kind == PRINT_RAW) {
        // Only PRINT_RAW writes the bare bytes. Unlike str_print, PRINT_STR falls to the quoted
        // form, so str(b"ab") gives the text b'ab' and its output is plain ASCII.
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else {
        kx_str_print_quoted(print, data, len, true);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operators.

namespace {

kx_obj_t str_unary_op(kx_unary_op_t op, kx_obj_t self) {
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(self, &len);
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(len != 0);
    case KX_UNARY_OP_LEN:
        // The length of a str counts characters, not bytes: "aé" is three bytes long but gives 2.
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(utf8_charlen(data, len)));
    case KX_UNARY_OP_HASH:
        return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(kx_obj_str_get_hash(self)));
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t empty_of_type(const kx_obj_type_t *type) {
    return type == &kx_type_str ? KX_OBJ_EMPTY_STR : KX_OBJ_EMPTY_BYTES;
}

// Returns null when the count isn't an int, which reports the operation as unsupported. A zero or
// negative count gives the shared empty value, so the count is at least 1 before it is cast to
// size_t.
kx_obj_t str_repeat(const kx_obj_type_t *type, const uint8_t *data, size_t len, kx_obj_t count_in) {
    kx_int_t count;
    if (!kx_obj_get_int_maybe(count_in, &count)) {
        return KX_OBJ_NULL;
    }
    if (count < 1 || len == 0) {
        return empty_of_type(type);
    }
    const size_t total = kx_seq_multiply_len(len, static_cast<size_t>(count));
    vstr_t vstr;
    vstr_init_len(&vstr, total);
    kx_seq_multiply(data, 1, len, static_cast<size_t>(count), vstr.buf);
    return kx_obj_new_str_type_from_vstr(type, &vstr);
}

kx_obj_t str_concat(const kx_obj_type_t *type, const uint8_t *a, size_t a_len, const uint8_t *b,
                    size_t b_len) {
    // An unsigned sum that wraps comes out smaller than either part. This stops the join before a
    // buffer that is too small gets allocated and overrun.
    if (a_len + b_len < a_len) {
        m_malloc_fail(SIZE_MAX);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, a_len + b_len);
    std::memcpy(vstr.buf, a, a_len);
    std::memcpy(vstr.buf + a_len, b, b_len);
    // Both halves are UTF-8 when they are str, so the whole is.
    return kx_obj_new_str_type_from_vstr(type, &vstr);
}

} // namespace

// Serves str and bytes alike; lhs must be one of them, while rhs may be anything. Null means "not
// supported for these operands" and leaves the next step to the caller.
kx_obj_t kx_obj_str_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    const kx_obj_type_t *lhs_type = kx_obj_get_type(lhs);
    size_t lhs_len;
    const uint8_t *lhs_data = kx_obj_str_get_data_no_check(lhs, &lhs_len);

    // Formatting and repetition come first because their right operand needn't be text: the checks
    // further down would turn away a tuple or an int.
    if (op == KX_BINARY_OP_MODULO) {
        return kx_obj_str_modulo_format(lhs, rhs);
    }
    if (op == KX_BINARY_OP_MULTIPLY || op == KX_BINARY_OP_REVERSE_MULTIPLY) {
        return str_repeat(lhs_type, lhs_data, lhs_len, rhs);
    }

    // Everything else wants text of the same type; bytes also take another object's readable
    // buffer (a bytearray), but never a str's: text and bytes don't mix.
    const uint8_t *rhs_data;
    size_t rhs_len;
    const bool same_type = lhs_type == kx_obj_get_type(rhs);
    if (same_type) {
        rhs_data = kx_obj_str_get_data_no_check(rhs, &rhs_len);
    } else {
        kx_buffer_info_t bufinfo;
        if (lhs_type != &kx_type_bytes || kx_obj_is_str(rhs) ||
            !kx_get_buffer(rhs, &bufinfo, KX_BUFFER_READ)) {
            // A membership test of a non-string in a str raises here, so 1 in "abc" is a
            // TypeError. A bytes on the left gets null instead.
            if (op == KX_BINARY_OP_CONTAINS && lhs_type == &kx_type_str) {
                kx_raise_bad_implicit_conversion(rhs, &kx_type_str);
            }
            return KX_OBJ_NULL;
        }
        rhs_data = static_cast<const uint8_t *>(bufinfo.buf);
        rhs_len = bufinfo.len;
    }

    switch (op) {
    case KX_BINARY_OP_ADD:
    case KX_BINARY_OP_INPLACE_ADD:
        // Strings are immutable, so an operand can be the result itself. That holds for rhs only
        // when the types match: b"" plus a bytearray must still give a new bytes. When rhs is
        // empty, lhs has the right type in any case.
        if (lhs_len == 0 && same_type) {
            return rhs;
        }
        if (rhs_len == 0) {
            return lhs;
        }
        return str_concat(lhs_type, lhs_data, lhs_len, rhs_data, rhs_len);
    case KX_BINARY_OP_CONTAINS:
        return kx_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
    case KX_BINARY_OP_EQUAL:
    case KX_BINARY_OP_LESS:
    case KX_BINARY_OP_LESS_EQUAL:
    case KX_BINARY_OP_MORE:
    case KX_BINARY_OP_MORE_EQUAL:
        return kx_obj_new_bool(kx_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
    default:
        return KX_OBJ_NULL;
    }
}

// ---------------------------------------------------------------------------------------------
// Indexing.

const uint8_t *str_index_to_ptr(const kx_obj_type_t *type, const uint8_t *data, size_t len, kx_obj_t index,
                                bool is_slice) {
    // In a bytes each item is one byte, so the index is a plain offset once it is resolved; only a
    // str needs the walk over characters below.
    if (type != &kx_type_str) {
        return data + kx_get_index(type, len, index, is_slice);
    }
    kx_int_t i;
    if (kx_obj_is_small_int(index)) {
        i = KX_OBJ_SMALL_INT_VALUE(index);
    } else if (!kx_obj_get_int_maybe(index, &i)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("string indices must be integers, not %s"),
                                kx_obj_get_type_str(index));
    }
    const uint8_t *end = data + len;
    const uint8_t *s;
    // unused
    if (i < 0) {
        // Walk back over -i character starts.
        for (s = end; i < 0; ++i) {
            do {
                if (s == data) {
                    if (is_slice) {
                        return data;
                    }
                    kx_raise_IndexError(KX_ERROR_TEXT("string index out of range"));
                }
                --s;
            } while (utf8_is_cont_byte(*s));
        }
        return s;
    }
    // Steps over i characters from the front and stops early at the end. In "aéb", index 2 skips 1
    // byte and then 2 bytes and lands at offset 3, on the b.
    for (s = data; i > 0; --i) {
        if (s == end) {
            break;
        }
        s = utf8_next_char(s);
        if (s > end) {
            s = end;
        }
    }
    // The end is a valid place for a slice bound but holds no character to load, so a plain index
    // that reaches it raises.
    if (s == end && !is_slice) {
        kx_raise_IndexError(KX_ERROR_TEXT("string index out of range"));
    }
    return s;
}

// Tries each position from the front when direction is positive, otherwise from the back, and
// returns a pointer into the haystack or null. With 5 bytes and a needle of 2, last is 3 and
// positions 0 to 3 are tried. An empty needle matches at once: at the start going forward, at the
// end going backward.
const uint8_t *find_subbytes(const uint8_t *haystack, size_t hlen, const uint8_t *needle, size_t nlen,
                             int direction) {
    // Must come before the subtraction, since hlen - nlen is unsigned and would wrap to a huge
    // last position.
    if (nlen > hlen) {
        return nullptr;
    }
    const size_t last = hlen - nlen;
    for (size_t n = 0; n <= last; ++n) {
        const size_t pos = direction > 0 ? n : last - n;
        if (std::memcmp(haystack + pos, needle, nlen) == 0) {
            return haystack + pos;
        }
    }
    return nullptr;
}

namespace {

// Loads a slice of a str with a step other than 1: the characters are walked one by one, except
// in pure ASCII text, where characters are bytes.
kx_obj_t str_extended_slice(const uint8_t *data, size_t len, kx_obj_t slice) {
    // The slice bounds count characters, so they are normalised against the character count, not
    // the byte length.
    const size_t n_chars = utf8_charlen(data, len);
    kx_bound_slice_t b;
    kx_seq_get_fast_slice_indexes(n_chars, slice, &b);
    const size_t n = kx_seq_slice_len(&b);
    if (n == 0) {
        return KX_OBJ_EMPTY_STR;
    }
    vstr_t vstr;
    // One byte per character means every character is ASCII, so the items can be gathered by byte
    // offset.
    if (n_chars == len) {
        vstr_init_len(&vstr, n);
        kx_seq_gather_slice(data, 1, &b, n, vstr.buf);
        return kx_obj_new_str_from_utf8_vstr(&vstr);
    }
    vstr_init(&vstr, n);
    const uint8_t *end = data + len;
    const uint8_t *p = data;
    for (kx_int_t i = 0; i < b.start; ++i) {
        p = utf8_next_char(p);
    }
    for (size_t k = 0; k < n; ++k) {
        const uint8_t *next = utf8_next_char(p);
        vstr_add_strn(&vstr, reinterpret_cast<const char *>(p),
                      static_cast<size_t>((next > end ? end : next) - p));
        // Leaves before moving past the last item. Another step could run beyond the end or, with
        // a negative step, before the start: "aéb"[::-1] takes b, é and a, and nothing lies before
        // a.
        if (k + 1 == n) {
            break;
        }
        for (kx_int_t moved = 0; moved < b.step; ++moved) {
            p = utf8_next_char(p);
        }
        // Going backward, each step passes over the continuation bytes until it meets the byte
        // that starts the previous character. Only one of the two loops runs, depending on the
        // sign of the step.
        for (kx_int_t moved = 0; moved > b.step; --moved) {
            do {
                --p;
            } while (utf8_is_cont_byte(*p));
        }
    }
    return kx_obj_new_str_from_utf8_vstr(&vstr);
}

// Loads a slice of a str; the bounds count characters.
kx_obj_t str_slice(const uint8_t *data, size_t len, kx_obj_t slice) {
    kx_obj_t start;
    kx_obj_t stop;
    kx_obj_t step;
    kx_obj_slice_get(slice, &start, &stop, &step);
    if (step != KX_OBJ_NONE && step != KX_OBJ_NEW_SMALL_INT(1)) {
        return str_extended_slice(data, len, slice);
    }
    // Each bound becomes a byte pointer at a character boundary, clamped to the text because
    // is_slice is true. "aéb"[1:2] gives offsets 1 and 3, the two bytes of é. Bounds that meet or
    // cross give the empty string.
    const uint8_t *first =
        start == KX_OBJ_NONE ? data : str_index_to_ptr(&kx_type_str, data, len, start, true);
    const uint8_t *last =
        stop == KX_OBJ_NONE ? data + len : str_index_to_ptr(&kx_type_str, data, len, stop, true);
    if (last <= first) {
        return KX_OBJ_EMPTY_STR;
    }
    // A run of whole characters of valid text is valid text.
    return new_str_of_valid_text(first, static_cast<size_t>(last - first));
}

kx_obj_t str_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    // KX_OBJ_SENTINEL as the value asks for a load; anything else is a store or delete.
    if (value != KX_OBJ_SENTINEL) {
        return KX_OBJ_NULL; // strings are immutable
    }
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(self, &len);
    if (kx_obj_is_slice(index)) {
        return str_slice(data, len, index);
    }
    // A plain index either raises or lands on a real character, so at least one byte follows s and
    // it can be decoded.
    const uint8_t *s = str_index_to_ptr(&kx_type_str, data, len, index, false);
    const uint8_t *next = utf8_next_char(s);
    return kx_obj_new_str_via_qstr(reinterpret_cast<const char *>(s),
                                   static_cast<size_t>((next > data + len ? data + len : next) - s));
}

kx_obj_t bytes_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    if (value != KX_OBJ_SENTINEL) {
        return KX_OBJ_NULL;
    }
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(self, &len);
    if (kx_obj_is_slice(index)) {
        kx_bound_slice_t bounds;
        // True means that the bounds describe one contiguous run, which is copied directly.
        // Otherwise the bounds are filled in all the same, and the items are gathered one by one.
        if (kx_seq_get_fast_slice_indexes(len, index, &bounds)) {
            return kx_obj_new_bytes(data + bounds.start, static_cast<size_t>(bounds.stop - bounds.start));
        }
        vstr_t vstr;
        vstr_init_len(&vstr, kx_seq_slice_len(&bounds));
        kx_seq_gather_slice(data, 1, &bounds, vstr.len, vstr.buf);
        return kx_obj_new_bytes_from_vstr(&vstr);
    }
    size_t i = kx_get_index(&kx_type_bytes, len, index, false);
    // Loading one item of a bytes gives an int from 0 to 255, not a bytes of length 1.
    return KX_OBJ_NEW_SMALL_INT(data[i]);
}

// ---------------------------------------------------------------------------------------------
// Iteration: a polymorphic iterator holding the string and a byte offset. The str and bytes
// iterators share the record and differ in their next function.

struct kx_obj_str_it_t {
    kx_obj_polymorph_iter_t base;
    // The string itself is kept, not a pointer to its data; each step fetches the data again,
    // which works for qstr handles and heap strings alike.
    kx_obj_t str;
    // A byte offset in both iterators. For a str it always rests on the start of a character or at
    // the end.
    size_t cur;
};
// new_str_iterator builds the record inside a buffer that the caller may supply, so it must not
// outgrow kx_obj_iter_buf_t.
static_assert(sizeof(kx_obj_str_it_t) <= sizeof(kx_obj_iter_buf_t));

kx_obj_t str_it_iternext(kx_obj_t self_in) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_str_it_t>(self_in);
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(it->str, &len);
    // The offset isn't changed at the end, so asking an exhausted iterator again gives the same
    // answer.
    if (it->cur >= len) {
        return KX_OBJ_STOP_ITERATION;
    }
    const uint8_t *s = data + it->cur;
    const uint8_t *next = utf8_next_char(s);
    if (next > data + len) {
        next = data + len;
    }
    it->cur = static_cast<size_t>(next - data);
    return kx_obj_new_str_via_qstr(reinterpret_cast<const char *>(s), static_cast<size_t>(next - s));
}

kx_obj_t bytes_it_iternext(kx_obj_t self_in) {
    auto *it = KX_OBJ_TO_PTR<kx_obj_str_it_t>(self_in);
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(it->str, &len);
    if (it->cur >= len) {
        return KX_OBJ_STOP_ITERATION;
    }
    return KX_OBJ_NEW_SMALL_INT(data[it->cur++]);
}

kx_obj_t new_str_iterator(kx_obj_t str, kx_obj_iter_buf_t *iter_buf, kx_iternext_fun_t iternext) {
    // Without a buffer from the caller the iterator goes on the heap. With one, it lives only as
    // long as that buffer does.
    if (iter_buf == nullptr) {
        iter_buf = static_cast<kx_obj_iter_buf_t *>(m_malloc(sizeof(kx_obj_iter_buf_t)));
    }
    auto *it = reinterpret_cast<kx_obj_str_it_t *>(iter_buf);
    it->base.base.type = &kx_type_polymorph_iter;
    it->base.iternext = iternext;
    it->str = str;
    it->cur = 0;
    return KX_OBJ_FROM_PTR(it);
}

kx_obj_t str_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    return new_str_iterator(self, iter_buf, str_it_iternext);
}

kx_obj_t bytes_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf) {
    return new_str_iterator(self, iter_buf, bytes_it_iternext);
}

// ---------------------------------------------------------------------------------------------
// Constructors.

kx_obj_t str_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        kx_arg_error_unimpl_kw();
    }
    kx_arg_check_num_sig(n_args, 0, kx_fun_sig(0, 3, false));
    if (n_args == 0) {
        return KX_OBJ_EMPTY_STR;
    }
    if (n_args == 1) {
        vstr_t vstr;
        kx_print_t print;
        vstr_init_print(&vstr, 16, &print);
        // With one argument the value is printed into the vstr as str() shows it, and the buffer
        // then becomes the result without another UTF-8 check.
        kx_obj_print_helper(&print, args[0], PRINT_STR);
        return kx_obj_new_str_from_utf8_vstr(&vstr);
    }
    // str(b, encoding[, errors]): the encoding is taken to be UTF-8 whatever it says.
    if (kx_obj_is_exact_type(args[0], &kx_type_bytes)) {
        // A bytes never changes, so the new str can use its data without copying. The bytes must
        // be checked as UTF-8 first, since nothing has vouched for them yet.
        const auto *b = KX_OBJ_TO_PTR<kx_obj_str_t>(args[0]);
        check_utf8(b->data, b->len);
        size_t hash;
        kx_obj_t interned = find_interned(b->data, b->len, &hash);
        if (interned != KX_OBJ_NULL) {
            return interned;
        }
        return new_str_object(&kx_type_str, b->data, b->len, hash);
    }
    kx_buffer_info_t bufinfo;
    // Other buffers, such as a bytearray, may change later, so their contents are checked and
    // copied instead of shared.
    kx_get_buffer(args[0], &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    return kx_obj_new_str(static_cast<const char *>(bufinfo.buf), bufinfo.len);
}

// bytes(iterable): every item an int in 0..255.
kx_obj_t bytes_from_iterable(kx_obj_t iterable) {
    kx_obj_t len_in = kx_obj_len_maybe(iterable);
    vstr_t vstr;
    // The reported length only sizes the buffer in advance. The iterator decides how many items
    // there are, and the vstr grows if more arrive.
    vstr_init(&vstr, len_in != KX_OBJ_NULL && kx_obj_is_small_int(len_in)
                         ? static_cast<size_t>(KX_OBJ_SMALL_INT_VALUE(len_in))
                         : 16);
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    kx_obj_t item;
    while ((item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION) {
        kx_int_t value = kx_obj_get_int(item);
        if (value < 0 || value > 255) {
            kx_raise_ValueError(KX_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, static_cast<uint8_t>(value));
    }
    return kx_obj_new_bytes_from_vstr(&vstr);
}

kx_obj_t bytes_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        kx_arg_error_unimpl_kw();
    }
    kx_arg_check_num_sig(n_args, 0, kx_fun_sig(0, 3, false));
    if (n_args == 0) {
        return KX_OBJ_EMPTY_BYTES;
    }
    const kx_obj_t arg = args[0];
    // The order of the tests matters from here on: a str also offers a readable buffer, so it is
    // caught first; otherwise bytes("ab") would succeed without an encoding.
    if (kx_obj_is_str(arg)) {
        // bytes(s, encoding[, errors]) shares the text's data: UTF-8 whatever the encoding says.
        if (n_args < 2) {
            kx_raise_TypeError(KX_ERROR_TEXT("string argument without an encoding"));
        }
        size_t len;
        const uint8_t *data = kx_obj_str_get_data_no_check(arg, &len);
        if (len == 0) {
            return KX_OBJ_EMPTY_BYTES;
        }
        return new_str_object(&kx_type_bytes, data, len, kx_obj_str_get_hash(arg));
    }
    if (n_args > 1) {
        kx_raise_TypeError(KX_ERROR_TEXT("wrong number of arguments"));
    }
    if (kx_obj_is_exact_type(arg, &kx_type_bytes)) {
        return arg;
    }
    // An int argument is a count, not a value: bytes(3) is three zero bytes, and True counts as 1.
    // A negative count raises ValueError.
    if (kx_obj_is_int(arg) || arg == KX_OBJ_TRUE || arg == KX_OBJ_FALSE) {
        kx_int_t n = kx_obj_get_int(arg);
        if (n < 0) {
            kx_raise_msg(&kx_type_ValueError, nullptr);
        }
        return kx_obj_new_bytes_of_zeros(static_cast<size_t>(n));
    }
    // An object's own __bytes__ method goes before its buffer, and iteration comes last, for
    // arguments such as a list of ints.
    kx_obj_t dest[2];
    kx_load_method_maybe(arg, KX_QSTR___bytes__, dest);
    if (dest[0] != KX_OBJ_NULL) {
        return kx_call_method_n_kw(0, 0, dest);
    }
    kx_buffer_info_t bufinfo;
    if (kx_get_buffer(arg, &bufinfo, KX_BUFFER_READ)) {
        return kx_obj_new_bytes(static_cast<const uint8_t *>(bufinfo.buf), bufinfo.len);
    }
    return bytes_from_iterable(arg);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The types.

KX_DEFINE_CONST_OBJ_TYPE(kx_type_str, KX_QSTR_str, KX_TYPE_FLAG_JSON, make_new, str_make_new, print,
                         str_print, unary_op, str_unary_op, binary_op, kx_obj_str_binary_op, subscr,
                         str_subscr, getiter, str_getiter, buffer, kx_obj_str_get_buffer, locals_dict,
                         &kx_obj_str_locals_dict);

// The binary_op slot must stay the same function as in kx_type_str, because kx_obj_is_str_or_bytes
// recognises both types by it.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_bytes, KX_QSTR_bytes, KX_TYPE_FLAG_NONE, make_new, bytes_make_new, print,
                         bytes_print, binary_op, kx_obj_str_binary_op, subscr, bytes_subscr, getiter,
                         bytes_getiter, buffer, kx_obj_str_get_buffer, locals_dict,
                         &kx_obj_bytes_locals_dict);
