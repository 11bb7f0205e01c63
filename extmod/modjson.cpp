// The `json` module: Python values to JSON text and back.
//
// Writing is the object model's printing with the print kind PRINT_JSON: every type that can
// appear in JSON prints its own JSON form, and containers print the separators of the
// kx_print_ext_t they are given. dumps prints into a buffer of the size a first printing
// counted, dump straight to a stream.
//
// Reading is one loop over the input, a byte at a time, with an explicit stack of the open
// containers (a list on the heap): nesting costs heap, never machine stack, so a deeply nested
// document ends in MemoryError at worst. The loop skips commas and colons wherever they stand
// (separators are not checked), but everything else is held to JSON: numbers follow its number
// syntax, strings hold no raw control characters and only JSON's escapes, \u escapes have four
// hexadecimal digits and pair their surrogates, the text is UTF-8, and a closing bracket must
// match its container. Object keys may be any scalar (a number key gives an int key).
//
// Input comes from a window of bytes [pos, end) that the source refills: a buffer in memory is
// one window (loads), a stream gives one byte per read so that `load` leaves the stream right
// after the value, and an object with only a `readinto` method fills a 64-byte bytearray.
#include <cstring>
#include <iterator>

#include "py/argcheck.h"
#include "py/moderrno.h"
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

constexpr int kEnd = -1;
constexpr size_t kReadintoBufferSize = 64;
// Digits of an integer parsed on the spot; longer ones go to the integer parser.
constexpr size_t kShortIntDigits = 9;

[[noreturn]] void raise_syntax_error() {
    kx_raise_ValueError(KX_ERROR_TEXT("syntax error in JSON"));
}

// ---------------------------------------------------------------------------------------------
// Input.

enum class source_t : uint8_t { memory, stream, readinto };

struct json_stream_t {
    const uint8_t *pos; // the bytes not yet taken: [pos, end)
    const uint8_t *end;
    source_t source;
    bool ended; // the source reported its end
    uint8_t byte;
    kx_obj_t stream_obj;
    kx_stream_read_fun_t read;
    int errcode;
    kx_obj_t readinto[3]; // the bound method and its argument, the buffer
};

void init_memory(json_stream_t *s, const uint8_t *data, size_t len) {
    std::memset(s, 0, sizeof *s);
    s->pos = data;
    s->end = data + len;
    s->source = source_t::memory;
}

void init_source(json_stream_t *s, kx_obj_t obj) {
    std::memset(s, 0, sizeof *s);
    s->stream_obj = obj;
    const kx_stream_p_t *proto = kx_get_stream(obj);
    if (proto != nullptr && proto->read != nullptr) {
        s->source = source_t::stream;
        s->read = proto->read;
        return;
    }
    s->source = source_t::readinto;
    kx_load_method(obj, KX_QSTR_readinto, s->readinto);
    s->readinto[2] = kx_obj_new_bytearray(kReadintoBufferSize, nullptr);
}

// Gives the window more bytes; false at the end of the input.
bool refill(json_stream_t *s) {
    if (s->source == source_t::memory || s->ended) {
        return false;
    }
    if (s->source == source_t::stream) {
        const kx_uint_t got = s->read(s->stream_obj, &s->byte, 1, &s->errcode);
        if (got == KX_STREAM_ERROR) {
            kx_raise_OSError(s->errcode);
        }
        if (got == 0) {
            s->ended = true;
            return false;
        }
        s->pos = &s->byte;
        s->end = &s->byte + 1;
        return true;
    }
    const kx_obj_t result = kx_call_method_n_kw(1, 0, s->readinto);
    if (result == KX_OBJ_NONE) {
        kx_raise_OSError(KX_EAGAIN);
    }
    kx_buffer_info_t buf;
    kx_get_buffer(s->readinto[2], &buf, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    // The method may have resized the buffer: never trust a count beyond it.
    kx_int_t got = kx_obj_get_int(result);
    if (got > 0 && static_cast<size_t>(got) > buf.len) {
        got = static_cast<kx_int_t>(buf.len);
    }
    if (got <= 0) {
        s->ended = true;
        return false;
    }
    s->pos = static_cast<const uint8_t *>(buf.buf);
    s->end = s->pos + got;
    return true;
}

// The current byte, or kEnd.
inline int peek(json_stream_t *s) {
    if (s->pos == s->end && !refill(s)) {
        return kEnd;
    }
    return *s->pos;
}

inline void advance(json_stream_t *s) {
    ++s->pos;
}

// The next byte, taken; the syntax error at the end.
int take(json_stream_t *s) {
    const int c = peek(s);
    if (c == kEnd) {
        raise_syntax_error();
    }
    advance(s);
    return c;
}

constexpr bool is_json_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------------
// Scalars.

void expect_word(json_stream_t *s, const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (take(s) != static_cast<uint8_t>(*rest)) {
            raise_syntax_error();
        }
    }
}

// True when len bytes at p are a JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(const char *p, size_t len) {
    const char *end = p + len;
    auto digits = [&]() {
        const char *start = p;
        while (p < end && is_digit(*p)) {
            ++p;
        }
        return p > start;
    };
    if (p < end && *p == '-') {
        ++p;
    }
    if (p < end && *p == '0') {
        ++p;
    } else if (!digits()) {
        return false;
    }
    if (p < end && *p == '.') {
        ++p;
        if (!digits()) {
            return false;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (!digits()) {
            return false;
        }
    }
    return p == end;
}

kx_obj_t parse_number(json_stream_t *s, vstr_t *token) {
    vstr_reset(token);
    bool is_float = false;
    for (int c; (c = peek(s)) != kEnd; advance(s)) {
        if (c == '.' || c == 'e' || c == 'E') {
            is_float = true;
        } else if (!is_digit(c) && c != '-' && c != '+') {
            break;
        }
        vstr_add_byte(token, static_cast<uint8_t>(c));
    }
    const char *text = token->buf;
    const size_t len = token->len;
    if (!is_json_number(text, len)) {
        raise_syntax_error();
    }
    if (is_float) {
        return kx_parse_num_decimal(text, len, false, false, nullptr);
    }
    const bool negative = text[0] == '-';
    if (len - negative <= kShortIntDigits) {
        kx_int_t value = 0;
        for (size_t i = negative; i < len; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return kx_obj_new_int(negative ? -value : value);
    }
    return kx_parse_num_integer(text, len, 10, nullptr);
}

// Four hexadecimal digits of a \u escape.
unsigned take_hex4(json_stream_t *s) {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int c = take(s);
        if (!unichar_isxdigit(static_cast<unichar>(c))) {
            raise_syntax_error();
        }
        value = value * 16 + unichar_xdigit_value(static_cast<unichar>(c));
    }
    return value;
}

constexpr bool is_high_surrogate(unsigned c) {
    return c >= 0xd800 && c < 0xdc00;
}
constexpr bool is_low_surrogate(unsigned c) {
    return c >= 0xdc00 && c < 0xe000;
}

// The code point of a \u escape (the "\u" taken); a surrogate pair is one code point.
unsigned take_unicode_escape(json_stream_t *s) {
    const unsigned c = take_hex4(s);
    if (is_low_surrogate(c)) {
        raise_syntax_error();
    }
    if (!is_high_surrogate(c)) {
        return c;
    }
    if (take(s) != '\\' || take(s) != 'u') {
        raise_syntax_error();
    }
    const unsigned low = take_hex4(s);
    if (!is_low_surrogate(low)) {
        raise_syntax_error();
    }
    return 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
}

void take_escape(json_stream_t *s, vstr_t *token) {
    const int c = take(s);
    switch (c) {
    case 'b':
        vstr_add_byte(token, '\b');
        break;
    case 'f':
        vstr_add_byte(token, '\f');
        break;
    case 'n':
        vstr_add_byte(token, '\n');
        break;
    case 'r':
        vstr_add_byte(token, '\r');
        break;
    case 't':
        vstr_add_byte(token, '\t');
        break;
    case '"':
    case '\\':
    case '/':
        vstr_add_byte(token, static_cast<uint8_t>(c));
        break;
    case 'u':
        vstr_add_char(token, take_unicode_escape(s));
        break;
    default:
        raise_syntax_error();
    }
}

// True when the bytes are UTF-8 in its shortest form, with no surrogates and nothing above
// U+10FFFF.
bool is_strict_utf8(const uint8_t *p, size_t len) {
    const uint8_t *end = p + len;
    while (p < end) {
        const uint8_t b = *p++;
        if (b < 0x80) {
            continue;
        }
        size_t extra;
        uint32_t c;
        uint32_t min;
        if (b >= 0xc2 && b < 0xe0) {
            extra = 1, c = b & 0x1f, min = 0x80;
        } else if (b >= 0xe0 && b < 0xf0) {
            extra = 2, c = b & 0x0f, min = 0x800;
        } else if (b >= 0xf0 && b < 0xf5) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < extra) {
            return false;
        }
        for (; extra > 0; --extra) {
            if (!utf8_is_cont_byte(*p)) {
                return false;
            }
            c = (c << 6) | (*p++ & 0x3f);
        }
        if (c < min || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) {
            return false;
        }
    }
    return true;
}

// The object keys of one parse, by hash: a key met again (the same field of every record) is the
// same str object, so a document's keys take memory once, as the interned names of a program do.
struct key_cache_t {
    static constexpr size_t kSize = 32;
    kx_obj_t entries[kSize];
};

kx_obj_t new_key(key_cache_t *cache, const uint8_t *text, size_t len) {
    kx_obj_t &entry = cache->entries[qstr_compute_hash(text, len) % key_cache_t::kSize];
    if (entry != KX_OBJ_NULL) {
        size_t cached_len;
        const uint8_t *cached = kx_obj_str_get_data_no_check(entry, &cached_len);
        if (cached_len == len && std::memcmp(cached, text, len) == 0) {
            return entry;
        }
    }
    entry = kx_obj_new_str_copy(&kx_type_str, text, len);
    return entry;
}

// A string (the opening quote taken); a key of an object when keys is not null.
kx_obj_t parse_string(json_stream_t *s, vstr_t *token, key_cache_t *keys) {
    vstr_reset(token);
    for (;;) {
        // The run of plain bytes in the window, in one piece.
        const uint8_t *run = s->pos;
        while (s->pos < s->end && *s->pos != '"' && *s->pos != '\\' && *s->pos >= 0x20) {
            ++s->pos;
        }
        vstr_add_strn(token, reinterpret_cast<const char *>(run), static_cast<size_t>(s->pos - run));
        const int c = peek(s);
        if (c == '"') {
            advance(s);
            break;
        }
        if (c == '\\') {
            advance(s);
            take_escape(s, token);
        } else if (c == kEnd || c < 0x20) {
            raise_syntax_error();
        }
        // Otherwise a plain byte starts a refilled window: the next scan takes it.
    }
    const auto *text = reinterpret_cast<const uint8_t *>(token->buf);
    if (!is_strict_utf8(text, token->len)) {
        raise_syntax_error();
    }
    if (keys != nullptr) {
        return new_key(keys, text, token->len);
    }
    // A new str: looking each one up among the interned strings would cost more than the parse.
    return kx_obj_new_str_copy(&kx_type_str, text, token->len);
}

// ---------------------------------------------------------------------------------------------
// The parser.

// The stack of enclosing containers: a list, made when the first container is entered.
void stack_push(kx_obj_t *stack, kx_obj_t container) {
    if (*stack == KX_OBJ_NULL) {
        *stack = kx_obj_new_list(0, nullptr);
    }
    kx_obj_list_append(*stack, container);
}

kx_obj_t stack_pop(kx_obj_t stack) {
    auto *list = KX_OBJ_TO_PTR<kx_obj_list_t>(stack);
    kx_obj_t container = list->items[--list->len];
    list->items[list->len] = KX_OBJ_NULL;
    return container;
}

bool stack_empty(kx_obj_t stack) {
    return stack == KX_OBJ_NULL || KX_OBJ_TO_PTR<kx_obj_list_t>(stack)->len == 0;
}

// One JSON value. With whole_input the rest of the input may only be white space; otherwise the
// parse stops right after the value's last byte (after the byte that ended a number).
kx_obj_t json_parse(json_stream_t *s, bool whole_input) {
    vstr_t token;
    vstr_init(&token, 8);
    kx_obj_t top = KX_OBJ_NULL; // the innermost open container
    bool top_is_dict = false;
    kx_obj_t key = KX_OBJ_NULL; // a dict's key waiting for its value
    kx_obj_t stack = KX_OBJ_NULL;
    kx_obj_t value = KX_OBJ_NULL;
    key_cache_t keys = {};
    for (;;) {
        const int c = peek(s);
        bool is_container = false;
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ',':
        case ':':
            advance(s);
            continue;
        case '"':
            advance(s);
            value = parse_string(s, &token, top_is_dict && key == KX_OBJ_NULL ? &keys : nullptr);
            break;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            value = parse_number(s, &token);
            break;
        case 't':
            advance(s);
            expect_word(s, "rue");
            value = KX_OBJ_TRUE;
            break;
        case 'f':
            advance(s);
            expect_word(s, "alse");
            value = KX_OBJ_FALSE;
            break;
        case 'n':
            advance(s);
            expect_word(s, "ull");
            value = KX_OBJ_NONE;
            break;
        case '[':
            advance(s);
            value = kx_obj_new_list(0, nullptr);
            is_container = true;
            break;
        case '{':
            advance(s);
            value = kx_obj_new_dict(0);
            is_container = true;
            break;
        case ']':
        case '}':
            // A dict closed after a key without its value is as wrong as a bracket of the other
            // kind.
            if (top == KX_OBJ_NULL || key != KX_OBJ_NULL || (c == '}') != top_is_dict) {
                raise_syntax_error();
            }
            advance(s);
            if (!stack_empty(stack)) {
                top = stack_pop(stack);
                top_is_dict = kx_obj_is_exact_type(top, &kx_type_dict);
                continue;
            }
            value = top;
            goto done;
        default:
            raise_syntax_error(); // also at the end of the input
        }
        if (top == KX_OBJ_NULL) {
            if (!is_container) {
                goto done;
            }
        } else if (!top_is_dict) {
            kx_obj_list_append(top, value);
        } else if (key == KX_OBJ_NULL) {
            if (is_container) {
                raise_syntax_error(); // a container is no key
            }
            key = value;
        } else {
            kx_obj_dict_store(top, key, value);
            key = KX_OBJ_NULL;
        }
        if (is_container) {
            if (top != KX_OBJ_NULL) {
                stack_push(&stack, top);
            }
            top = value;
            top_is_dict = c == '{';
        }
    }
done:
    vstr_clear(&token);
    if (whole_input) {
        int c;
        while (is_json_space(c = peek(s))) {
            advance(s);
        }
        if (c != kEnd) {
            raise_syntax_error();
        }
    }
    return value;
}

kx_obj_t json_load(kx_obj_t stream_obj) {
    json_stream_t s;
    init_source(&s, stream_obj);
    return json_parse(&s, false);
}
KX_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

kx_obj_t json_loads(kx_obj_t text) {
    kx_buffer_info_t buf;
    kx_get_buffer(text, &buf, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    json_stream_t s;
    init_memory(&s, static_cast<const uint8_t *>(buf.buf), buf.len);
    return json_parse(&s, true);
}
KX_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

// ---------------------------------------------------------------------------------------------
// Writing.

// dumps prints twice: once to count the bytes, then into a buffer of exactly that size. That
// takes memory for the result alone, where a growing buffer would need up to twice the text,
// and more than one heap block can hold, while it moves.
void count_print_strn(void *data, const char *str, size_t len) {
    *static_cast<size_t *>(data) += len;
}

// Into the buffer sized by the count; should the second printing differ, the buffer grows.
void text_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

const kx_arg_t dump_args[] = {
    {KX_QSTR_obj, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_stream, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_separators, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
};
const kx_arg_t dumps_args[] = {
    {KX_QSTR_obj, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_separators, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
};

// The separators of ext from the `separators` argument: None or two strings.
void set_separators(kx_print_ext_t *ext, kx_obj_t separators) {
    if (separators == KX_OBJ_NONE) {
        ext->item_separator = ", ";
        ext->key_separator = ": ";
        return;
    }
    kx_obj_t *items;
    kx_obj_get_array_fixed_n(separators, 2, &items);
    for (size_t i = 0; i < 2; ++i) {
        if (!kx_obj_is_str(items[i])) {
            kx_raise_bad_implicit_conversion(items[i], &kx_type_str);
        }
    }
    ext->item_separator = kx_obj_str_get_str(items[0]);
    ext->key_separator = kx_obj_str_get_str(items[1]);
}

kx_obj_t json_dump(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(dump_args)];
    kx_arg_parse_all(n_args, args, kw_args, dump_args, vals);
    const kx_obj_t stream = vals[1].u_obj;
    kx_get_stream_raise(stream, KX_STREAM_OP_WRITE);
    kx_print_ext_t ext;
    ext.base.data = reinterpret_cast<void *>(stream);
    ext.base.print_strn = kx_stream_write_adaptor;
    set_separators(&ext, vals[2].u_obj);
    kx_obj_print_helper(&ext.base, vals[0].u_obj, PRINT_JSON);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 2, json_dump);

kx_obj_t json_dumps(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(dumps_args)];
    kx_arg_parse_all(n_args, args, kw_args, dumps_args, vals);
    kx_print_ext_t ext;
    set_separators(&ext, vals[1].u_obj);
    size_t len = 0;
    ext.base.data = &len;
    ext.base.print_strn = count_print_strn;
    kx_obj_print_helper(&ext.base, vals[0].u_obj, PRINT_JSON);
    vstr_t text;
    vstr_init(&text, len + 1);
    ext.base.data = &text;
    ext.base.print_strn = text_print_strn;
    kx_obj_print_helper(&ext.base, vals[0].u_obj, PRINT_JSON);
    return kx_obj_new_str_from_vstr(&text);
}
KX_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 1, json_dumps);

const kx_rom_map_elem_t json_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_json)},
    {KX_ROM_QSTR(KX_QSTR_dump), KX_ROM_PTR(&json_dump_obj)},
    {KX_ROM_QSTR(KX_QSTR_dumps), KX_ROM_PTR(&json_dumps_obj)},
    {KX_ROM_QSTR(KX_QSTR_load), KX_ROM_PTR(&json_load_obj)},
    {KX_ROM_QSTR(KX_QSTR_loads), KX_ROM_PTR(&json_loads_obj)},
};
KX_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_json, json_module_globals);
