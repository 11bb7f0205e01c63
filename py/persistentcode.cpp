// Loading precompiled modules (`.kxb` files, layout in py/persistentcode.h), and writing them
// for the cross compiler.
//
// The loader pulls one byte at a time from a reader whose end-of-data value has bit 7 set, so
// every read checks for the end: a variable-length integer read past the end would otherwise
// never finish. Sizes are allocated before the data they describe arrives, through the heap's
// ordinary failure (MemoryError); what was loaded so far is reachable from the machine stack
// while the rest loads, and the jump callback closes the reader on every way out.
#include "py/persistentcode.h"

#include <cmath>
#include <cstring>

#include "py/bc.h"
#include "py/formatfloat.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objcomplex.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "extmod/vfs.h"

namespace {

// Feature-byte bits that hold the native architecture.
constexpr uint8_t FEATURE_ARCH_LOW_MASK = 0x3c;
constexpr uint8_t FEATURE_ARCH_HIGH_BIT = 0x80;
constexpr uint8_t RAW_CODE_KIND_MASK = 0x03;
constexpr uint8_t RAW_CODE_KIND_BYTECODE = 0;
constexpr uint8_t RAW_CODE_HAS_CHILDREN = 0x04;
constexpr unsigned RAW_CODE_LEN_SHIFT = 3;
// The largest qstr a 16-bit qstr table can hold.
constexpr qstr MAX_TABLE_QSTR = UINT16_MAX;

// ---------------------------------------------------------------------------------------------
// Reading.

struct loader_t {
    nlr_jump_callback_node_t node; // first: the callback receives this record
    kx_reader_t reader;
    size_t n_qstr; // entries of the module's qstr table, once read
};

void close_reader(void *node) {
    auto *ld = static_cast<loader_t *>(node);
    ld->reader.close(ld->reader.data);
}

[[noreturn]] void raise_incompatible() {
    kx_raise_ValueError(KX_ERROR_TEXT("incompatible .kxb file"));
}

[[noreturn]] void raise_corrupt() {
    kx_raise_ValueError(KX_ERROR_TEXT("corrupt .kxb file"));
}

uint8_t read_byte(loader_t *ld) {
    const kx_uint_t b = ld->reader.readbyte(ld->reader.data);
    if (b == KX_READER_END) {
        kx_raise_ValueError(KX_ERROR_TEXT("truncated .kxb file"));
    }
    return static_cast<uint8_t>(b);
}

void read_bytes(loader_t *ld, uint8_t *buf, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        buf[i] = read_byte(ld);
    }
}

// An unsigned variable-length integer; one that does not fit 32 bits is corrupt.
size_t read_uint(loader_t *ld) {
    kx_uint_t v = 0;
    for (;;) {
        const uint8_t b = read_byte(ld);
        if (v > (~kx_uint_t(0) >> 7)) {
            raise_corrupt();
        }
        v = (v << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            return v;
        }
    }
}

// A length-prefixed text and its terminating zero byte, into a new vstr (len + 1 bytes).
void read_text(loader_t *ld, vstr_t *vstr) {
    const size_t len = read_uint(ld);
    vstr_init_len(vstr, len); // MemoryError for a length the heap can't give
    read_bytes(ld, reinterpret_cast<uint8_t *>(vstr->buf), len);
    if (read_byte(ld) != 0) {
        raise_corrupt();
    }
}

void read_header(loader_t *ld) {
    uint8_t header[4];
    read_bytes(ld, header, sizeof header);
    if (header[0] == KX_KXB_OTHER_FAMILY_MAGIC) {
        kx_raise_ValueError(KX_ERROR_TEXT("Kestrix .kxb file; use Tarnwell kxb-cross"));
    }
    const uint8_t features = header[2];
    const unsigned arch =
        ((features & FEATURE_ARCH_LOW_MASK) >> 2) | ((features & FEATURE_ARCH_HIGH_BIT) >> 3);
    const bool sub_version_ok = (features & KX_KXB_FEATURE_SUB_VERSION_MASK) == KX_KXB_SUB_VERSION;
    if (header[0] != KX_KXB_MAGIC || header[1] != KX_KXB_VERSION || (arch != 0 && !sub_version_ok) ||
        header[3] > KX_KXB_SMALL_INT_BITS) {
        raise_incompatible();
    }
    if (arch != 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("native code in .kxb unsupported"));
    }
    if (features & KX_KXB_FEATURE_RESERVED) {
        raise_incompatible();
    }
}

qstr read_qstr(loader_t *ld) {
    const size_t v = read_uint(ld);
    if (v & 1) {
        const size_t q = v >> 1;
        if (q >= kx_qstr_static_count) {
            raise_corrupt();
        }
        return static_cast<qstr>(q);
    }
    const size_t len = v >> 1;
    if (len > QSTR_MAX_LEN) {
        raise_corrupt();
    }
    uint8_t text[QSTR_MAX_LEN + 1];
    read_bytes(ld, text, len + 1);
    if (text[len] != 0 || !utf8_check(text, len)) {
        raise_corrupt();
    }
    const qstr q = qstr_from_strn(reinterpret_cast<const char *>(text), len);
    if (q > MAX_TABLE_QSTR) {
        kx_raise_msg(&kx_type_RuntimeError, KX_ERROR_TEXT("bytecode overflow"));
    }
    return q;
}

kx_obj_t load_obj(loader_t *ld);

kx_obj_t load_tuple(loader_t *ld) {
    const size_t n = read_uint(ld);
    kx_obj_t tuple = kx_obj_new_tuple(n, nullptr);
    kx_obj_t *items = nullptr;
    size_t len = 0;
    kx_obj_tuple_get(tuple, &len, &items);
    for (size_t i = 0; i < n; ++i) {
        items[i] = load_obj(ld);
    }
    return tuple;
}

kx_obj_t load_str(loader_t *ld) {
    vstr_t vstr;
    read_text(ld, &vstr);
    if (!utf8_check(reinterpret_cast<const uint8_t *>(vstr.buf), vstr.len)) {
        raise_corrupt();
    }
    if (vstr.len <= KX_PARSE_INTERN_STRING_MAX_LEN) {
        const qstr q = qstr_from_strn(vstr.buf, vstr.len);
        vstr_clear(&vstr);
        return KX_OBJ_NEW_QSTR(q);
    }
    return kx_obj_new_str_from_utf8_vstr(&vstr);
}

// An int, float or complex from its decimal text (ValueError for a malformed one).
kx_obj_t load_number(loader_t *ld, uint8_t type) {
    vstr_t vstr;
    read_text(ld, &vstr);
    kx_obj_t o = type == KX_KXB_CONST_INT
                     ? kx_parse_num_integer(vstr.buf, vstr.len, 10, nullptr)
                     : kx_parse_num_decimal(vstr.buf, vstr.len, type == KX_KXB_CONST_COMPLEX,
                                            type == KX_KXB_CONST_COMPLEX, nullptr);
    vstr_clear(&vstr);
    return o;
}

kx_obj_t load_obj(loader_t *ld) {
    kx_cstack_check(); // tuples nest
    const uint8_t type = read_byte(ld);
    switch (type) {
    case KX_KXB_CONST_NONE:
        return KX_OBJ_NONE;
    case KX_KXB_CONST_FALSE:
        return KX_OBJ_FALSE;
    case KX_KXB_CONST_TRUE:
        return KX_OBJ_TRUE;
    case KX_KXB_CONST_ELLIPSIS:
        return KX_OBJ_ELLIPSIS;
    case KX_KXB_CONST_STR:
        return load_str(ld);
    case KX_KXB_CONST_BYTES: {
        vstr_t vstr;
        read_text(ld, &vstr);
        return kx_obj_new_bytes_from_vstr(&vstr);
    }
    case KX_KXB_CONST_INT:
    case KX_KXB_CONST_FLOAT:
    case KX_KXB_CONST_COMPLEX:
        return load_number(ld, type);
    case KX_KXB_CONST_TUPLE:
        return load_tuple(ld);
    default:
        raise_corrupt();
    }
}

// The end of the run of bytes from p whose last has bit 7 clear, at most max_bytes long and
// inside [p, end); null when there is no such run.
const uint8_t *end_of_continued(const uint8_t *p, const uint8_t *end, size_t max_bytes) {
    for (size_t n = 0; p < end && n < max_bytes; ++n) {
        if ((*p++ & 0x80) == 0) {
            return p;
        }
    }
    return nullptr;
}

// Reads the qstr-table index at *p (inside [*p, end)) and checks it names an entry.
bool check_name(const loader_t *ld, const uint8_t **p, const uint8_t *end) {
    const uint8_t *next = end_of_continued(*p, end, KX_BC_VARINT_MAX_BYTES);
    if (next == nullptr) {
        return false;
    }
    const kx_uint_t index = kx_bc_decode_uint(p);
    return index < ld->n_qstr;
}

// Checks what function objects and tracebacks read of the function data (signature, sizes,
// names and the extent of the line table and cell list) and returns the scope flags the
// signature carries.
uint16_t check_prelude(const loader_t *ld, const uint8_t *data, size_t len) {
    const uint8_t *end = data + len;
    const uint8_t *p = data;
    if (end_of_continued(p, end, KX_BC_PRELUDE_SIG_MAX_BYTES) == nullptr) {
        raise_corrupt();
    }
    kx_bc_prelude_sig_t sig;
    kx_bc_decode_prelude_sig(&p, &sig);
    if (end_of_continued(p, end, KX_BC_PRELUDE_SIZE_MAX_BYTES) == nullptr) {
        raise_corrupt();
    }
    kx_uint_t n_info = 0;
    kx_uint_t n_cell = 0;
    kx_bc_decode_prelude_size(&p, &n_info, &n_cell);
    const size_t rest = static_cast<size_t>(end - p);
    if (n_info > rest || n_cell > rest - n_info) {
        raise_corrupt();
    }
    // A frame records its state size in 16 bits; calls bind the arguments into its state
    // slots, with the defaults counted from the last positional one.
    const uint64_t n_arg_slots = uint64_t(sig.n_pos_args) + sig.n_kwonly_args +
                                 ((sig.scope_flags & KX_SCOPE_HAS_VARARGS) != 0) +
                                 ((sig.scope_flags & KX_SCOPE_HAS_VARKEYWORDS) != 0);
    if (sig.n_state == 0 || sig.n_state > UINT16_MAX || sig.n_exc_stack > UINT16_MAX ||
        n_arg_slots > sig.n_state || sig.n_def_pos_args > sig.n_pos_args) {
        raise_corrupt();
    }
    const uint8_t *info_end = p + n_info;
    if (!check_name(ld, &p, info_end)) {
        raise_corrupt();
    }
    for (kx_uint_t i = sig.n_pos_args + sig.n_kwonly_args; i > 0; --i) {
        if (!check_name(ld, &p, info_end)) {
            raise_corrupt();
        }
    }
    return static_cast<uint16_t>(sig.scope_flags);
}

kx_raw_code_t *load_raw_code(loader_t *ld) {
    kx_cstack_check(); // children nest
    const size_t k = read_uint(ld);
    if ((k & RAW_CODE_KIND_MASK) != RAW_CODE_KIND_BYTECODE) {
        raise_incompatible();
    }
    const size_t len = k >> RAW_CODE_LEN_SHIFT;
    if (len == 0) {
        raise_corrupt();
    }
    auto *data = static_cast<uint8_t *>(m_malloc_without_collect(len));
    read_bytes(ld, data, len);
    const uint16_t scope_flags = check_prelude(ld, data, len);
    size_t n_children = 0;
    kx_raw_code_t **children = nullptr;
    if (k & RAW_CODE_HAS_CHILDREN) {
        n_children = read_uint(ld);
        if (n_children > SIZE_MAX / sizeof(kx_raw_code_t *)) {
            m_malloc_fail(SIZE_MAX);
        }
        children = static_cast<kx_raw_code_t **>(m_malloc(n_children * sizeof(kx_raw_code_t *)));
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = load_raw_code(ld);
        }
    }
    kx_raw_code_t *rc = kx_emit_glue_new_raw_code();
    kx_emit_glue_assign_bytecode(rc, data, len, children, n_children, scope_flags);
    return rc;
}

} // namespace

void kx_raw_code_load(kx_reader_t *reader, kx_compiled_module_t *cm) {
    loader_t ld;
    ld.reader = *reader;
    ld.n_qstr = 0;
    nlr_push_jump_callback(&ld.node, close_reader);

    read_header(&ld);
    const size_t n_qstr = read_uint(&ld);
    const size_t n_obj = read_uint(&ld);
    if (n_qstr == 0) {
        raise_corrupt(); // entry 0 is the source file name
    }
    kx_module_constants_t *constants = &cm->context->constants;
    kx_module_constants_alloc(constants, n_qstr, n_obj);
    for (size_t i = 0; i < n_qstr; ++i) {
        constants->qstr_table[i] = static_cast<uint16_t>(read_qstr(&ld));
    }
    ld.n_qstr = n_qstr;
    for (size_t i = 0; i < n_obj; ++i) {
        constants->obj_table[i] = load_obj(&ld);
    }
    cm->rc = load_raw_code(&ld);
    if (ld.reader.readbyte(ld.reader.data) != KX_READER_END) {
        raise_corrupt(); // something follows the module's code
    }
    nlr_pop_jump_callback(true);
}

void kx_raw_code_load_file(qstr filename, kx_compiled_module_t *cm) {
    kx_reader_t reader;
    kx_reader_new_file(&reader, filename);
    kx_raw_code_load(&reader, cm);
}

// ---------------------------------------------------------------------------------------------
// Writing.

namespace {

void write_bytes(const kx_print_t *print, const void *data, size_t len) {
    print->print_strn(print->data, static_cast<const char *>(data), len);
}

void write_byte(const kx_print_t *print, uint8_t b) {
    write_bytes(print, &b, 1);
}

void write_uint(const kx_print_t *print, size_t v) {
    uint8_t buf[KX_BC_VARINT_MAX_BYTES];
    write_bytes(print, buf, kx_bc_encode_uint(buf, v));
}

// Length, text and the terminating zero.
void write_text(const kx_print_t *print, const void *data, size_t len) {
    write_uint(print, len);
    write_bytes(print, data, len);
    write_byte(print, 0);
}

void write_qstr(const kx_print_t *print, qstr q) {
    if (q < kx_qstr_static_count) {
        write_uint(print, (q << 1) | 1);
        return;
    }
    size_t len = 0;
    const uint8_t *data = qstr_data(q, &len);
    write_uint(print, len << 1);
    write_bytes(print, data, len);
    write_byte(print, 0);
}

// The float a text reads back as, at full precision (complex parts keep every bit; a float
// handle keeps all but the lowest two).
kx_float_t read_back(const char *text, size_t len) {
    kx_float_t real = 0;
    kx_float_t imag = 0;
    kx_obj_get_complex(kx_parse_num_decimal(text, len, true, true, nullptr), &real, &imag);
    return real;
}

uint32_t float_bits(kx_float_t f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

bool reads_back(const char *text, size_t len, kx_float_t f, uint32_t mask) {
    return (float_bits(read_back(text, len)) & mask) == (float_bits(f) & mask);
}

// The parser scales the digits it keeps (an integer below 2^32) by a power of ten, rounding
// on the way, so the shortest decimal text does not always read back, and texts whose
// mantissas differ by one may read back as values more than one step apart. Any value the
// parser made comes from some mantissa and exponent: search the exponents that give the value
// a mantissa of up to ten digits, and the mantissas around the quotient.
constexpr int MANTISSA_SEARCH = 160;

bool search_mantissa(vstr_t *text, kx_float_t f, uint32_t mask) {
    kx_print_t to_text;
    vstr_init_print(text, 24, &to_text);
    const double value = f;
    const int top = static_cast<int>(std::floor(std::log10(value)));
    for (int exp = top; exp >= top - 9; --exp) {
        const double center = std::nearbyint(value / std::pow(10.0, exp));
        for (int step = 0; step <= 2 * MANTISSA_SEARCH; ++step) {
            const double m = center + (step % 2 == 0 ? step / 2 : -(step + 1) / 2);
            if (m < 1 || m > 4294967295.0) {
                continue;
            }
            vstr_reset(text);
            kx_printf(&to_text, "%ue%d", static_cast<unsigned>(m), exp);
            if (reads_back(text->buf, text->len, f, mask)) {
                return true;
            }
        }
    }
    return false;
}

// Appends a decimal text that the number parser reads back as f, comparing the bits in mask:
// the shortest text when it reads back, else a searched mantissa and exponent. A value that no
// text reproduces raises ValueError rather than changing the program.
void add_float_text(vstr_t *out, kx_float_t f, uint32_t mask) {
    char buf[32];
    size_t len = kx_format_float(f, buf, sizeof buf, 'g', 99, 0);
    if (std::isnan(f) || reads_back(buf, len, f, mask)) {
        vstr_add_strn(out, buf, len);
        return;
    }
    if (std::signbit(f)) {
        vstr_add_byte(out, '-'); // the parser negates exactly
        f = -f;
    }
    vstr_t text;
    if (!std::isfinite(f) || f == 0 || !search_mantissa(&text, f, mask)) {
        kx_raise_ValueError(KX_ERROR_TEXT("float constant without an exact decimal form"));
    }
    vstr_add_strn(out, text.buf, text.len);
    vstr_clear(&text);
}

void save_obj(const kx_print_t *print, kx_obj_t o);

void save_number_text(const kx_print_t *print, uint8_t type, vstr_t *text) {
    write_byte(print, type);
    write_text(print, text->buf, text->len);
    vstr_clear(text);
}

void save_obj(const kx_print_t *print, kx_obj_t o) {
    kx_cstack_check();
    if (o == KX_OBJ_NONE || o == KX_OBJ_FALSE || o == KX_OBJ_TRUE || o == KX_OBJ_ELLIPSIS) {
        write_byte(print, o == KX_OBJ_NONE    ? KX_KXB_CONST_NONE
                          : o == KX_OBJ_FALSE ? KX_KXB_CONST_FALSE
                          : o == KX_OBJ_TRUE  ? KX_KXB_CONST_TRUE
                                              : KX_KXB_CONST_ELLIPSIS);
        return;
    }
    vstr_t text;
    if (kx_obj_is_int(o)) {
        kx_print_t to_text;
        vstr_init_print(&text, 16, &to_text);
        kx_obj_print_helper(&to_text, o, PRINT_REPR);
        save_number_text(print, KX_KXB_CONST_INT, &text);
        return;
    }
    if (kx_obj_is_float(o)) {
        vstr_init(&text, 16);
        add_float_text(&text, kx_obj_float_get(o), ~3u); // a handle drops the two lowest bits
        save_number_text(print, KX_KXB_CONST_FLOAT, &text);
        return;
    }
    if (kx_obj_is_exact_type(o, &kx_type_complex)) {
        kx_float_t real = 0;
        kx_float_t imag = 0;
        kx_obj_get_complex(o, &real, &imag);
        vstr_init(&text, 32);
        add_float_text(&text, real, ~0u);
        vstr_add_byte(&text, std::signbit(imag) ? '-' : '+');
        add_float_text(&text, std::fabs(imag), ~0u);
        vstr_add_byte(&text, 'j');
        save_number_text(print, KX_KXB_CONST_COMPLEX, &text);
        return;
    }
    if (kx_obj_is_str(o) || kx_obj_is_exact_type(o, &kx_type_bytes)) {
        size_t len = 0;
        const uint8_t *data = kx_obj_str_get_data(o, &len);
        write_byte(print, kx_obj_is_str(o) ? KX_KXB_CONST_STR : KX_KXB_CONST_BYTES);
        write_text(print, data, len);
        return;
    }
    if (kx_obj_is_exact_type(o, &kx_type_tuple)) {
        size_t len = 0;
        kx_obj_t *items = nullptr;
        kx_obj_tuple_get(o, &len, &items);
        write_byte(print, KX_KXB_CONST_TUPLE);
        write_uint(print, len);
        for (size_t i = 0; i < len; ++i) {
            save_obj(print, items[i]);
        }
        return;
    }
    kx_raise_ValueError_varg(KX_ERROR_TEXT("can't save a '%q' constant"), kx_obj_get_type_qstr(o));
}

void save_raw_code(const kx_print_t *print, const kx_raw_code_t *rc) {
    kx_cstack_check();
    const bool has_children = rc->n_children != 0;
    write_uint(print, (rc->fun_data_len << RAW_CODE_LEN_SHIFT) | (has_children ? RAW_CODE_HAS_CHILDREN : 0) |
                          RAW_CODE_KIND_BYTECODE);
    write_bytes(print, rc->fun_data, rc->fun_data_len);
    if (has_children) {
        write_uint(print, rc->n_children);
        for (size_t i = 0; i < rc->n_children; ++i) {
            save_raw_code(print, rc->children[i]);
        }
    }
}

} // namespace

void kx_raw_code_save(const kx_compiled_module_t *cm, const kx_print_t *print) {
    const uint8_t header[4] = {KX_KXB_MAGIC, KX_KXB_VERSION, KX_KXB_SUB_VERSION, KX_KXB_SMALL_INT_BITS};
    write_bytes(print, header, sizeof header);
    const kx_module_constants_t &constants = cm->context->constants;
    write_uint(print, constants.n_qstr);
    write_uint(print, constants.n_obj);
    for (size_t i = 0; i < constants.n_qstr; ++i) {
        write_qstr(print, constants.qstr_table[i]);
    }
    for (size_t i = 0; i < constants.n_obj; ++i) {
        save_obj(print, constants.obj_table[i]);
    }
    save_raw_code(print, cm->rc);
}
