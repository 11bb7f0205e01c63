// Python's two formatting languages on str and bytes: `str.format` (and the f-strings the lexer
// turns into calls of it) and the `%` operator.
//
// Both write into one vstr through its print sink and make the result of the format's own type
// at the end. Numbers go through kx_print_kx_int and kx_print_float, text through
// kx_print_strn; the field widths and precisions of text count characters in a str, bytes in a
// bytes, so that neither pads nor cuts in the middle of a UTF-8 character.
#include <climits>
#include <cstring>

#include "py/map.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"
#include "py/vstr.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Shared pieces.

// Where the formatted text goes, and what kind of text it is.
struct format_out_t {
    vstr_t vstr;
    // The sink appends to the vstr beside it, so direct vstr_add calls and print calls can be
    // mixed and the text stays in order. Initialise the struct in place and don't copy it
    // afterwards, since the sink refers to this vstr.
    kx_print_t print;
    bool is_str; // a str format: text arguments count characters, %c makes a character
};

// The length hint is the format's own length plus 16 spare bytes, so that short results rarely
// make the buffer grow.
void out_init(format_out_t *out, const kx_obj_type_t *type, size_t len_hint) {
    vstr_init_print(&out->vstr, len_hint + 16, &out->print);
    out->is_str = type == &kx_type_str;
}

// Ends the use of the buffer: callers neither append to the vstr nor clear it after this.
kx_obj_t out_result(format_out_t *out) {
    if (out->is_str) {
        return kx_obj_new_str_from_vstr(&out->vstr);
    }
    return kx_obj_new_bytes_from_vstr(&out->vstr);
}

// Writes text into a field: at most prec characters (bytes for a bytes format; prec < 0: no
// limit), padded to width characters.
void print_text_field(format_out_t *out, const uint8_t *data, size_t len, int prec, unsigned flags, char fill,
                      int width) {
    if (!out->is_str) {
        // A precision at or beyond the length cuts nothing. The sign is tested before the cast,
        // because -1 as a size_t would be a huge number.
        if (prec >= 0 && static_cast<size_t>(prec) < len) {
            len = static_cast<size_t>(prec);
        }
        kx_print_strn(&out->print, reinterpret_cast<const char *>(data), len, flags, fill, width);
        return;
    }
    size_t chars = 0;
    size_t bytes = 0;
    // Walks whole characters until the text or the precision runs out, leaving the bytes to print
    // in `bytes` and their character count in `chars`.
    while (bytes < len && (prec < 0 || chars < static_cast<size_t>(prec))) {
        const uint8_t *next = utf8_next_char(data + bytes);
        // A last character that claims more bytes than the text has is clamped to the end, so the
        // length never passes len.
        bytes = next > data + len ? len : static_cast<size_t>(next - data);
        chars += 1;
    }
    // The padding routine counts bytes: widen the field by the bytes that aren't characters.
    if (width > 0) {
        // For example, "é" is one character in two bytes: a width of 5 becomes 6, and the padding
        // routine adds 6 - 2 = 4 fill characters, which makes five characters in all. A width of 0
        // or -1 means no padding and stays as it is.
        width += static_cast<int>(bytes - chars);
    }
    kx_print_strn(&out->print, reinterpret_cast<const char *>(data), bytes, flags, fill, width);
}

// Writes the character with code c: UTF-8 into a str, the byte into a bytes.
void print_char_field(format_out_t *out, kx_int_t c, unsigned flags, char fill, int width) {
    char buf[4];
    vstr_t one;
    // Four bytes hold the longest UTF-8 character, so the fixed buffer needs no heap and no
    // clearing. The range checks below must come before anything is added to it.
    vstr_init_fixed_buf(&one, sizeof buf, buf);
    if (out->is_str) {
        if (c < 0 || c > 0x10ffff) {
            kx_raise_OverflowError_varg(KX_ERROR_TEXT("%%c arg not in range(0x110000)"));
        }
        vstr_add_char(&one, static_cast<unichar>(c));
    } else {
        if (c < 0 || c > 255) {
            kx_raise_OverflowError_varg(KX_ERROR_TEXT("%%c arg not in range(256)"));
        }
        vstr_add_byte(&one, static_cast<uint8_t>(c));
    }
    // Goes through the text routine so that a character of several bytes still counts as one
    // towards the width.
    print_text_field(out, reinterpret_cast<const uint8_t *>(one.buf), one.len, -1, flags, fill, width);
}

// Prints arg with the kind into a new str.
kx_obj_t printed_as_str(kx_obj_t arg, kx_print_kind_t kind) {
    vstr_t vstr;
    kx_print_t print;
    vstr_init_print(&vstr, 16, &print);
    kx_obj_print_helper(&print, arg, kind);
    return kx_obj_new_str_from_vstr(&vstr);
}

// Bools count as numbers, so they are right-aligned by default and take the integer format codes.
// The answer picks both the default alignment and the formatter in format_with_spec.
bool is_number(kx_obj_t o) {
    return kx_obj_is_int(o) || o == KX_OBJ_TRUE || o == KX_OBJ_FALSE || kx_obj_is_float(o);
}

// Decimal digits at *p (before end), saturating well below INT_MAX so that widths can be added.
int parse_decimal(const uint8_t **p, const uint8_t *end) {
    int value = 0;
    while (*p < end && unichar_isdigit(**p)) {
        // With a 32-bit int the limit is 107374182, so the largest value that can be reached is
        // 107374181 * 10 + 9 = 1073741819, about half of INT_MAX. Digits after that are consumed
        // but ignored, which leaves *p after the whole number. Without digits the result is 0 and
        // *p doesn't move.
        if (value < INT_MAX / 20) {
            value = value * 10 + (**p - '0');
        }
        ++*p;
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// str.format

// The parsed [[fill]align][sign]['#']['0'][width][','|'_']['.' precision][type].
struct format_spec_t {
    // A zero char or a -1 means the part was absent. That keeps an explicit precision of 0 apart
    // from no precision, and lets format_with_spec fill in the defaults that depend on the
    // argument.
    char fill = 0;
    char align = 0;
    char sign = 0;
    bool alternate = false;
    bool zero = false;
    int width = -1;
    char separator = 0;
    int prec = -1;
    char type = 0;
};

bool is_align_char(uint8_t c) {
    return c == '<' || c == '>' || c == '=' || c == '^';
}

// Reads the parts strictly in their grammatical order, each one optional, so a part in the wrong
// place is left over and rejected at the end.
format_spec_t parse_format_spec(const uint8_t *p, const uint8_t *end) {
    format_spec_t spec;
    // The second byte is tested first because the fill may itself be an alignment character: "<>5"
    // means fill '<', align '>', width 5. The fill is a single byte.
    if (end - p >= 2 && is_align_char(p[1])) {
        spec.fill = static_cast<char>(p[0]);
        spec.align = static_cast<char>(p[1]);
        p += 2;
    } else if (p < end && is_align_char(*p)) {
        spec.align = static_cast<char>(*p++);
    }
    if (p < end && (*p == '+' || *p == '-' || *p == ' ')) {
        spec.sign = static_cast<char>(*p++);
    }
    if (p < end && *p == '#') {
        spec.alternate = true;
        ++p;
    }
    // The zero flag is taken before the width, so "05" gives zero and width 5, while a lone "0"
    // sets the flag and leaves the width at -1.
    if (p < end && *p == '0') {
        spec.zero = true;
        ++p;
    }
    if (p < end && unichar_isdigit(*p)) {
        spec.width = parse_decimal(&p, end);
    }
    if (p < end && (*p == ',' || *p == '_')) {
        spec.separator = static_cast<char>(*p++);
    }
    if (p < end && *p == '.') {
        ++p;
        spec.prec = parse_decimal(&p, end);
    }
    if (p < end && std::strchr("bcdeEfFgGnosxX%", *p) != nullptr) {
        spec.type = static_cast<char>(*p++);
    }
    // Text left over here is a part that is unknown, repeated or out of order, such as the 'd' in
    // "xd".
    if (p != end) {
        kx_raise_ValueError(KX_ERROR_TEXT("invalid format specifier"));
    }
    return spec;
}

[[noreturn]] void raise_unknown_format_code(char type, kx_obj_t arg) {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             kx_obj_get_type_qstr(arg));
}

void format_float_field(format_out_t *out, kx_float_t value, const format_spec_t &spec, unsigned flags,
                        char fill, kx_obj_t arg) {
    char type = spec.type;
    int prec = spec.prec;
    switch (type) {
    case 0:
        // Like str(): shortest text without a precision, and always a point or an exponent.
        flags |= KX_PRINT_FLAG_NEEDS_POINT;
        if (prec < 0) {
            prec = 99;
        }
        type = 'g';
        break;
    case 'n':
        type = 'g';
        break;
    case '%':
        // The value is scaled before rounding, so 0.256 with ".0%" is printed as 25.6 rounded to
        // 26, followed by the percent sign that the flag asks for.
        value *= 100.0f;
        type = 'f';
        flags |= KX_PRINT_FLAG_ADD_PERCENT;
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        break;
    // Reached for codes that suit only ints or text, such as 'd', 'x' or 's' with a float
    // argument.
    default:
        raise_unknown_format_code(type, arg);
    }
    kx_print_float(&out->print, value, type, flags, fill, spec.width, prec);
}

void format_int_field(format_out_t *out, kx_obj_t arg, const format_spec_t &spec, unsigned flags, char fill) {
    unsigned base = 10;
    char base_char = 'a';
    switch (spec.type) {
    case 0:
    case 'd':
    case 'n':
        break;
    case 'x':
        base = 16;
        break;
    case 'X':
        base = 16;
        base_char = 'A';
        break;
    case 'b':
        base = 2;
        break;
    case 'o':
        base = 8;
        flags |= KX_PRINT_FLAG_SHOW_OCTAL_LETTER;
        break;
    case 'c':
        // The integer is taken as a character code, so the field is padded as text and no base or
        // sign applies.
        print_char_field(out, kx_obj_get_int(arg), flags, fill, spec.width);
        return;
    case '%':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        // An int with a float code is converted first and then follows the float rules, so 1 with
        // ".1%" gives 100.0%.
        format_float_field(out, kx_obj_get_float(arg), spec, flags, fill, arg);
        return;
    default:
        raise_unknown_format_code(spec.type, arg);
    }
    kx_print_kx_int(&out->print, arg, base, base_char, flags, fill, spec.width, 0);
}

void format_text_field(format_out_t *out, kx_obj_t arg, const format_spec_t &spec, unsigned flags,
                       char fill) {
    if (spec.align == '=') {
        kx_raise_ValueError(KX_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (spec.type != 0 && spec.type != 's') {
        raise_unknown_format_code(spec.type, arg);
    }
    // Must come before the no_check call below, which relies on having a str or bytes. Objects
    // such as None therefore can't take a format text unless !s or !r has turned them into a str
    // first.
    if (!kx_obj_is_str_or_bytes(arg)) {
        kx_raise_bad_implicit_conversion(arg, &kx_type_str);
    }
    size_t len;
    const uint8_t *data = kx_obj_str_get_data_no_check(arg, &len);
    print_text_field(out, data, len, spec.prec, flags, fill, spec.width);
}

// Formats one argument by the (already expanded) format text.
void format_with_spec(format_out_t *out, kx_obj_t arg, const uint8_t *spec_text, size_t spec_len) {
    format_spec_t spec = parse_format_spec(spec_text, spec_text + spec_len);
    const bool number = is_number(arg);
    // The zero flag only supplies defaults, so an explicit fill or alignment wins. With "05", -42
    // becomes -0042 because the zeros go after the sign, while the text "ab" gets the fill but
    // keeps its left alignment and becomes ab000.
    if (spec.zero) {
        if (spec.fill == 0) {
            spec.fill = '0';
        }
        if (spec.align == 0 && number) {
            spec.align = '=';
        }
    }
    // Has to follow the zero flag's handling, which needs to see whether an alignment was given.
    if (spec.align == 0) {
        spec.align = number ? '>' : '<';
    }
    if (spec.sign != 0 && spec.type == 's') {
        kx_raise_ValueError(KX_ERROR_TEXT("sign not allowed in string format specifier"));
    }
    if (spec.sign != 0 && spec.type == 'c') {
        kx_raise_ValueError(KX_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
    }

    unsigned flags = kx_print_flag_separator(spec.separator);
    switch (spec.align) {
    case '<':
        flags |= KX_PRINT_FLAG_LEFT_ADJUST;
        break;
    case '^':
        flags |= KX_PRINT_FLAG_CENTER_ADJUST;
        break;
    case '=':
        flags |= KX_PRINT_FLAG_PAD_AFTER_SIGN;
        break;
    // Right alignment has no flag of its own: it is what the print routines do when none of the
    // three is set.
    default:
        break;
    }
    if (spec.sign == '+') {
        flags |= KX_PRINT_FLAG_SHOW_SIGN;
    } else if (spec.sign == ' ') {
        flags |= KX_PRINT_FLAG_SPACE_SIGN;
    }
    if (spec.alternate) {
        flags |= KX_PRINT_FLAG_SHOW_PREFIX;
    }
    const char fill = spec.fill == 0 ? ' ' : spec.fill;

    // Floats are picked out first because is_number is true for them too; what remains under
    // `number` is ints and bools.
    if (kx_obj_is_float(arg)) {
        format_float_field(out, kx_obj_float_get(arg), spec, flags, fill, arg);
    } else if (number) {
        format_int_field(out, arg, spec, flags, fill);
    } else {
        format_text_field(out, arg, spec, flags, fill);
    }
}

[[noreturn]] void raise_unmatched(char brace) {
    kx_raise_ValueError_varg(KX_ERROR_TEXT("unmatched '%c' in format"), brace);
}

[[noreturn]] void raise_expected_colon() {
    kx_raise_ValueError(KX_ERROR_TEXT("expected ':' after format specifier"));
}

// The argument a field name selects.
kx_obj_t field_argument(const uint8_t *name, const uint8_t *name_end, int *arg_i, size_t n_args,
                        const kx_obj_t *args, kx_map_t *kwargs) {
    // The name proper ends at the first attribute or item access.
    const uint8_t *p = name;
    while (p < name_end && *p != '.' && *p != '[') {
        ++p;
    }
    kx_obj_t arg;
    // An empty name takes the next argument. *arg_i is 0 until a numbering style is used, then
    // counts up for automatic numbering or stays at -1 for manual, which is how mixing "{}" and
    // "{0}" is caught in either order. Keyword names leave it alone.
    if (p == name) {
        if (*arg_i < 0) {
            kx_raise_ValueError(
                KX_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        const size_t index = static_cast<size_t>((*arg_i)++);
        // args[0] is the format itself and is counted in n_args, hence the + 1. With one real
        // argument n_args is 2, so index 0 passes and index 1 is out of range.
        if (index + 1 >= n_args) {
            kx_raise_IndexError_varg(KX_ERROR_TEXT("%q index out of range"), KX_QSTR_tuple);
        }
        arg = args[index + 1];
    } else if (unichar_isdigit(*name)) {
        if (*arg_i > 0) {
            kx_raise_ValueError(
                KX_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        *arg_i = -1;
        const uint8_t *digits = name;
        const size_t index = static_cast<size_t>(parse_decimal(&digits, p));
        // A name that starts with a digit has to be all digits: "{0x}" stops at the 'x' and is
        // refused.
        if (digits != p) {
            kx_raise_ValueError(KX_ERROR_TEXT("invalid format specifier"));
        }
        if (index + 1 >= n_args) {
            kx_raise_IndexError_varg(KX_ERROR_TEXT("%q index out of range"), KX_QSTR_tuple);
        }
        arg = args[index + 1];
    } else {
        // Keyword names arrive interned: a name the pool doesn't hold can't be among them.
        const qstr key = qstr_find_strn(reinterpret_cast<const char *>(name), static_cast<size_t>(p - name));
        const kx_map_elem_t *elem = nullptr;
        if (key != KX_QSTRnull && kwargs != nullptr) {
            elem = kx_map_lookup(static_cast<const kx_map_t *>(kwargs), KX_OBJ_NEW_QSTR(key));
        }
        if (elem == nullptr) {
            kx_raise_type_arg(&kx_type_KeyError, kx_obj_new_str(reinterpret_cast<const char *>(name),
                                                                static_cast<size_t>(p - name)));
        }
        arg = elem->value;
    }
    // Checked after the lookup, so a missing argument is reported ahead of the unsupported access
    // in a field like "{0.real}".
    if (p != name_end) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

void kx_obj_str_format_helper(format_out_t *out, const uint8_t *str, const uint8_t *top, int *arg_i,
                              size_t n_args, const kx_obj_t *args, kx_map_t *kwargs);

// One replacement field; p is just after its '{'. Returns the position after its '}'.
const uint8_t *format_field(format_out_t *out, const uint8_t *p, const uint8_t *top, int *arg_i,
                            size_t n_args, const kx_obj_t *args, kx_map_t *kwargs) {
    const uint8_t *name = p;
    // Only finds where the name ends; the argument is looked up once the whole field has proved
    // well formed.
    while (p < top && *p != '!' && *p != ':' && *p != '}') {
        ++p;
    }
    const uint8_t *name_end = p;
    char conversion = 0;
    if (p < top && *p == '!') {
        ++p;
        if (p >= top) {
            raise_unmatched('{');
        }
        if (*p != 'r' && *p != 's') {
            kx_raise_ValueError(KX_ERROR_TEXT("bad conversion specifier"));
        }
        conversion = static_cast<char>(*p++);
    }
    const uint8_t *spec = nullptr;
    const uint8_t *spec_end = nullptr;
    if (p < top && *p == ':') {
        spec = ++p;
        // The format text after the colon runs to the matching '}'; it may hold nested fields.
        for (int depth = 0; p < top && (*p != '}' || depth > 0); ++p) {
            depth += *p == '{' ? 1 : (*p == '}' ? -1 : 0);
        }
        spec_end = p;
    }
    if (p >= top) {
        raise_unmatched('{');
    }
    // Reached when something other than ':' or '}' follows a conversion, as in "{!rx}".
    if (*p != '}') {
        raise_expected_colon();
    }
    ++p;

    // The argument is taken before any nested field, so automatic numbering gives the value first:
    // "{:{}}" with 7 and 4 prints 7 in a width of 4.
    kx_obj_t arg = field_argument(name, name_end, arg_i, n_args, args, kwargs);
    const kx_print_kind_t kind = conversion == 'r' ? PRINT_REPR : PRINT_STR;
    // True both without a colon, when both pointers are null, and with nothing after it. The
    // object is then printed straight to the output, which works for every type and needs no
    // temporary str.
    if (spec == spec_end) {
        kx_obj_print_helper(&out->print, arg, kind);
        return p;
    }
    // After an explicit conversion the format text applies to the resulting str, so a number with
    // !s is aligned and cut as text.
    if (conversion != 0) {
        arg = printed_as_str(arg, kind);
    }
    if (std::memchr(spec, '{', static_cast<size_t>(spec_end - spec)) == nullptr) {
        format_with_spec(out, arg, spec, static_cast<size_t>(spec_end - spec));
        return p;
    }
    // Nested fields in the format text are formatted first, sharing the argument counter.
    kx_cstack_check();
    format_out_t spec_out;
    // The expanded format text is only parsed, never returned, so it is built as plain bytes. No
    // object takes over its buffer, which is why it is cleared by hand below.
    out_init(&spec_out, &kx_type_bytes, static_cast<size_t>(spec_end - spec));
    kx_obj_str_format_helper(&spec_out, spec, spec_end, arg_i, n_args, args, kwargs);
    format_with_spec(out, arg, reinterpret_cast<const uint8_t *>(spec_out.vstr.buf), spec_out.vstr.len);
    vstr_clear(&spec_out.vstr);
    return p;
}

void kx_obj_str_format_helper(format_out_t *out, const uint8_t *str, const uint8_t *top, int *arg_i,
                              size_t n_args, const kx_obj_t *args, kx_map_t *kwargs) {
    for (const uint8_t *p = str; p < top;) {
        if (*p == '}') {
            // A '}' that belongs to a field has been consumed by format_field, so one seen here
            // has to be doubled.
            if (top - p < 2 || p[1] != '}') {
                raise_unmatched('}');
            }
            vstr_add_byte(&out->vstr, '}');
            p += 2;
        } else if (*p == '{') {
            if (top - p >= 2 && p[1] == '{') {
                vstr_add_byte(&out->vstr, '{');
                p += 2;
            } else {
                p = format_field(out, p + 1, top, arg_i, n_args, args, kwargs);
            }
        } else {
            // Literal text is copied in whole runs. Braces are ASCII and can't occur inside a
            // UTF-8 character, so scanning by bytes is enough.
            const uint8_t *run = p;
            while (p < top && *p != '{' && *p != '}') {
                ++p;
            }
            vstr_add_strn(&out->vstr, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The % operator.

[[noreturn]] void raise_needs_more_arguments() {
    kx_raise_TypeError(KX_ERROR_TEXT("format string needs more arguments"));
}

[[noreturn]] void raise_incomplete_format() {
    kx_raise_ValueError(KX_ERROR_TEXT("incomplete format"));
}

// The arguments of a % format.
struct modulo_args_t {
    const kx_obj_t *items;
    size_t n;
    size_t next;
    kx_obj_t dict; // the mapping for %(name) keys, or null

    // Hands out the positional arguments in order, for values as well as for '*' widths and
    // precisions. Values found by key don't pass through here.
    kx_obj_t take() {
        if (next >= n) {
            raise_needs_more_arguments();
        }
        return items[next++];
    }
};

// Compares the iterator function and not the type itself, so types that reuse the tuple's one are
// unpacked too. The flag is tested first because it tells how the iter slot is to be read.
bool iterates_like_tuple(kx_obj_t o) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    return KX_OBJ_TYPE_HAS_SLOT(type, iter) &&
           (type->flags & KX_TYPE_FLAG_ITER_MASK) == KX_TYPE_FLAG_ITER_IS_GETITER &&
           KX_OBJ_TYPE_GET_ITER_SLOT(type, getiter) == kx_obj_tuple_getiter;
}

// The value of a %(name) key; p is after the '(' and is moved past the ')'.
kx_obj_t mapping_value(const modulo_args_t &margs, const uint8_t **p, const uint8_t *end) {
    if (margs.dict == KX_OBJ_NULL) {
        kx_raise_TypeError(KX_ERROR_TEXT("format needs a dict"));
    }
    const uint8_t *key = *p;
    // The key runs to the first ')', so it can't contain one.
    const uint8_t *close =
        static_cast<const uint8_t *>(std::memchr(key, ')', static_cast<size_t>(end - key)));
    if (close == nullptr) {
        kx_raise_ValueError(KX_ERROR_TEXT("incomplete format key"));
    }
    *p = close + 1;
    kx_obj_t key_obj = kx_obj_new_str(reinterpret_cast<const char *>(key), static_cast<size_t>(close - key));
    return kx_obj_dict_get(margs.dict, key_obj);
}

// The ints of %d, %i and %u: a float is truncated first.
kx_obj_t decimal_argument(kx_obj_t arg) {
    if (kx_obj_is_float(arg)) {
        return kx_obj_new_int_from_float(kx_obj_float_get(arg));
    }
    return arg;
}

// One conversion. c is the conversion character at offset `index` in the format.
void modulo_convert(format_out_t *out, char c, size_t index, kx_obj_t arg, bool format_is_bytes,
                    unsigned flags, char fill, int width, int prec) {
    switch (c) {
    case 'c':
        if (kx_obj_is_str(arg)) {
            size_t len;
            const uint8_t *data = kx_obj_str_get_data_no_check(arg, &len);
            // An empty or longer str falls through to the TypeError below the branches.
            if (utf8_charlen(data, len) == 1) {
                // Passes a space instead of `fill`, since zero fill is meant for numbers; %s and
                // %r do the same.
                print_text_field(out, data, len, -1, flags, ' ', width);
                return;
            }
        } else if (kx_obj_is_int(arg) || arg == KX_OBJ_TRUE || arg == KX_OBJ_FALSE) {
            print_char_field(out, kx_obj_get_int(arg), flags, ' ', width);
            return;
        }
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%%c needs int or char"));
    case 'd':
    case 'i':
    case 'u':
        kx_print_kx_int(&out->print, decimal_argument(arg), 10, 'a', flags, fill, width, prec);
        return;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
        kx_print_float(&out->print, kx_obj_get_float(arg), c, flags, fill, width, prec);
        return;
    case 'o':
        if (flags & KX_PRINT_FLAG_SHOW_PREFIX) {
            flags |= KX_PRINT_FLAG_SHOW_OCTAL_LETTER;
        }
        kx_print_kx_int(&out->print, arg, 8, 'a', flags, fill, width, prec);
        return;
    case 'x':
    case 'X':
        kx_print_kx_int(&out->print, arg, 16, c == 'x' ? 'a' : 'A', flags, fill, width, prec);
        return;
    case 'r':
    case 's': {
        kx_print_kind_t kind = c == 'r' ? PRINT_REPR : PRINT_STR;
        // A bytes put into a bytes format is copied as it is. PRINT_STR would print it in its
        // literal form, with the b and the quotes.
        if (c == 's' && format_is_bytes && kx_obj_is_exact_type(arg, &kx_type_bytes)) {
            kind = PRINT_RAW;
        }
        vstr_t text;
        kx_print_t print;
        // The object is printed to a temporary buffer because the precision and width apply to its
        // finished text: "%.3s" of 12345 gives 123.
        vstr_init_print(&text, 16, &print);
        kx_obj_print_helper(&print, arg, kind);
        print_text_field(out, reinterpret_cast<const uint8_t *>(text.buf), text.len, prec, flags, ' ', width);
        vstr_clear(&text);
        return;
    }
    default:
        kx_raise_ValueError_varg(KX_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), c,
                                 static_cast<unsigned>(static_cast<uint8_t>(c)), static_cast<int>(index));
    }
}

} // namespace

kx_obj_t kx_obj_str_format(size_t n_args, const kx_obj_t *args, kx_map_t *kwargs) {
    if (!kx_obj_is_str_or_bytes(args[0])) {
        kx_raise_bad_implicit_conversion(args[0], &kx_type_str);
    }
    size_t len;
    const uint8_t *str = kx_obj_str_get_data_no_check(args[0], &len);
    format_out_t out;
    out_init(&out, kx_obj_get_type(args[0]), len);
    // One counter serves the whole call, nested fields included.
    int arg_i = 0;
    kx_obj_str_format_helper(&out, str, str + len, &arg_i, n_args, args, kwargs);
    return out_result(&out);
}

// Expects a str or bytes as format and doesn't check it, unlike kx_obj_str_format.
kx_obj_t kx_obj_str_modulo_format(kx_obj_t format, kx_obj_t args_in) {
    const kx_obj_type_t *type = kx_obj_get_type(format);
    size_t len;
    const uint8_t *str = kx_obj_str_get_data_no_check(format, &len);
    const uint8_t *end = str + len;

    // A value that isn't a tuple is a single argument. A dict also stays available as that
    // argument, so "%s" can print it whole while %(name) looks into it.
    modulo_args_t margs = {&args_in, 1, 0, KX_OBJ_NULL};
    if (iterates_like_tuple(args_in)) {
        kx_obj_t *items;
        kx_obj_tuple_get(args_in, &margs.n, &items);
        margs.items = items;
    } else if (kx_obj_is_exact_type(args_in, &kx_type_dict)) {
        margs.dict = args_in;
    }

    format_out_t out;
    out_init(&out, type, len);
    for (const uint8_t *p = str; p < end;) {
        if (*p != '%') {
            const uint8_t *run = p;
            while (p < end && *p != '%') {
                ++p;
            }
            vstr_add_strn(&out.vstr, reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
            continue;
        }
        if (++p >= end) {
            raise_incomplete_format();
        }
        if (*p == '%') {
            vstr_add_byte(&out.vstr, '%');
            ++p;
            continue;
        }
        // Null marks a value not yet taken. It is fetched only after the '*' width and precision,
        // because those come first in the arguments.
        kx_obj_t arg = KX_OBJ_NULL;
        if (*p == '(') {
            ++p;
            arg = mapping_value(margs, &p, end);
        }
        unsigned flags = 0;
        bool zero = false;
        // Flags may come in any order and may repeat. A '0' here is always the flag, because the
        // width is read only once this loop has ended.
        for (; p < end; ++p) {
            if (*p == ' ') {
                flags |= KX_PRINT_FLAG_SPACE_SIGN;
            } else if (*p == '#') {
                flags |= KX_PRINT_FLAG_SHOW_PREFIX;
            } else if (*p == '+') {
                flags |= KX_PRINT_FLAG_SHOW_SIGN;
            } else if (*p == '-') {
                flags |= KX_PRINT_FLAG_LEFT_ADJUST;
            } else if (*p == '0') {
                zero = true;
            } else {
                break;
            }
        }
        // Zero padding only pads on the left: left adjustment overrides it.
        char fill = ' ';
        // So "%05d" of -42 gives -0042, while "%-05d" gives -42 and two spaces.
        if (zero && !(flags & KX_PRINT_FLAG_LEFT_ADJUST)) {
            flags |= KX_PRINT_FLAG_PAD_AFTER_SIGN;
            fill = '0';
        }
        int width = 0;
        if (p < end && *p == '*') {
            // A negative width taken from the arguments left-adjusts.
            width = static_cast<int>(kx_obj_get_int(margs.take()));
            if (width < 0) {
                // The cap keeps the negation from overflowing, as it would for INT_MIN. A width of
                // -5 becomes 5 with left adjustment, and the zero padding set up above is undone.
                width = width < -INT_MAX / 20 ? INT_MAX / 20 : -width;
                flags |= KX_PRINT_FLAG_LEFT_ADJUST;
                flags &= ~KX_PRINT_FLAG_PAD_AFTER_SIGN;
                fill = ' ';
            }
            ++p;
        } else {
            width = parse_decimal(&p, end);
        }
        // -1 means no precision was given; a '.' without digits gives 0.
        int prec = -1;
        if (p < end && *p == '.') {
            ++p;
            if (p < end && *p == '*') {
                prec = static_cast<int>(kx_obj_get_int(margs.take()));
                ++p;
            } else {
                prec = parse_decimal(&p, end);
            }
        }
        // Checked before the value is taken, so a format such as "%5" is reported as incomplete
        // even if the arguments have run out as well.
        if (p >= end) {
            raise_incomplete_format();
        }
        if (arg == KX_OBJ_NULL) {
            // For "%*.*f" with 8, 2 and 3.14159 the width takes 8, the precision 2, and this takes
            // 3.14159.
            arg = margs.take();
        }
        const char c = static_cast<char>(*p);
        modulo_convert(&out, c, static_cast<size_t>(p - str), arg, type != &kx_type_str, flags, fill, width,
                       prec);
        ++p;
    }
    // A dict is exempt because it may hold keys the format doesn't use. An empty tuple passes as
    // well, since it has nothing left over.
    if (margs.dict == KX_OBJ_NULL && margs.next < margs.n) {
        kx_raise_TypeError(KX_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return out_result(&out);
}
