// The lexer: source bytes to tokens (see lexer.h).
//
// Everything works on the window chr0..chr2, advanced by next_char, which also turns CR LF and
// lone CR into LF and makes every source end with a newline. While an f-string's `.format(...)`
// text is being injected, next_char feeds the window from `fstring_args` instead of the reader
// and puts the parked source window back once that text is used up.
//
// Text is kept byte for byte (names, string contents), so the lexer is 8-bit clean; str
// literals and names are checked to be well-formed UTF-8, since every later consumer of a str
// walks it as UTF-8.
#include "py/lexer.h"

#include <cstring>

#include "py/misc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

constexpr uint32_t END = static_cast<uint32_t>(KX_READER_END);
constexpr size_t VSTR_INITIAL_ALLOC = 32;
constexpr size_t INDENT_INITIAL_ALLOC = 10;
constexpr size_t INDENT_GROW = 8;
constexpr size_t INDENT_MAX = UINT16_MAX; // the stack keeps 16-bit columns

// ---------------------------------------------------------------------------------------------
// ASCII character classes; every code of 128 and above (and the end marker) is in none.

bool is_space_char(uint32_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_alpha_char(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit_char(uint32_t c) {
    return c >= '0' && c <= '9';
}
bool is_xdigit_char(uint32_t c) {
    return is_digit_char(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_octal_char(uint32_t c) {
    return c >= '0' && c <= '7';
}
unsigned xdigit_value(uint32_t c) {
    return is_digit_char(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
// A byte that may start or continue a name: letters, '_' and every non-ASCII byte.
bool is_name_start(uint32_t c) {
    return is_alpha_char(c) || c == '_' || (c >= 0x80 && c != END);
}
bool is_name_char(uint32_t c) {
    return is_name_start(c) || is_digit_char(c);
}
bool is_quote(uint32_t c) {
    return c == '\'' || c == '"';
}

// ---------------------------------------------------------------------------------------------
// The window.

bool is_end(const kx_lexer_t *lex) {
    return lex->chr0 == END;
}
bool is_char(const kx_lexer_t *lex, uint32_t c) {
    return lex->chr0 == c;
}

// The next byte for the window: injected text while injecting (0 once it is used up), else the
// reader's next byte.
uint32_t fetch_byte(kx_lexer_t *lex) {
    if (lex->fstring_args_idx != 0) {
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            return static_cast<uint8_t>(lex->fstring_args.buf[lex->fstring_args_idx++]);
        }
        return 0;
    }
    return static_cast<uint32_t>(lex->reader.readbyte(lex->reader.data));
}

void next_char(kx_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + 7) & ~static_cast<size_t>(7)) + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;
    lex->chr2 = fetch_byte(lex);

    if (lex->fstring_args_idx != 0 && lex->chr0 == 0) {
        // The injected text is used up: back to the source.
        vstr_reset(&lex->fstring_args);
        lex->fstring_args_idx = 0;
        lex->chr0 = lex->chr0_saved;
        lex->chr1 = lex->chr1_saved;
        lex->chr2 = lex->chr2_saved;
    }

    if (lex->chr1 == '\r') {
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = fetch_byte(lex);
        }
    }

    // Every source is seen to end with a newline.
    if (lex->chr2 == END && lex->chr1 != END && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

// Skips white space, comments and joined lines. Returns true when it stopped at a newline that
// ends a logical line (stop_at_newline set and outside brackets).
bool skip_whitespace(kx_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_char(lex, '\n')) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (is_space_char(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            while (!is_end(lex) && !is_char(lex, '\n')) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Indentation stack.

size_t indent_top(const kx_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

void indent_push(kx_lexer_t *lex, size_t indent) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        const size_t alloc = lex->alloc_indent_level + INDENT_GROW;
        lex->indent_level = static_cast<uint16_t *>(m_realloc(lex->indent_level, alloc * sizeof(uint16_t)));
        lex->alloc_indent_level = alloc;
    }
    lex->indent_level[lex->num_indent_level++] = static_cast<uint16_t>(indent);
}

// The NEWLINE at the end of a logical line, and the indentation change of the next one.
void scan_newline(kx_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = KX_TOKEN_NEWLINE;

    const size_t indent = lex->column - 1;
    if (indent > INDENT_MAX) {
        lex->tok_kind = KX_TOKEN_INVALID; // beyond what the stack can record
    } else if (indent > indent_top(lex)) {
        indent_push(lex, indent);
        lex->emit_dent += 1;
    } else if (indent < indent_top(lex)) {
        while (indent < indent_top(lex)) {
            lex->num_indent_level -= 1;
            lex->emit_dent -= 1;
        }
        if (indent != indent_top(lex)) {
            lex->tok_kind = KX_TOKEN_DEDENT_MISMATCH;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Names and keywords.

// Sorted by byte value; entry i is token kind KX_TOKEN_KW_FALSE + i.
constexpr const char *keywords[] = {
    "False", "None",  "True",     "__debug__", "and",    "as",   "assert", "async",  "await",
    "break", "class", "continue", "def",       "del",    "elif", "else",   "except", "finally",
    "for",   "from",  "global",   "if",        "import", "in",   "is",     "lambda", "nonlocal",
    "not",   "or",    "pass",     "raise",     "return", "try",  "while",  "with",   "yield",
};
static_assert(sizeof(keywords) / sizeof(keywords[0]) == KX_TOKEN_KW_YIELD - KX_TOKEN_KW_FALSE + 1);

// Byte-wise comparison of a zero-terminated keyword with text[0..len).
int compare_keyword(const char *keyword, const char *text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t k = static_cast<uint8_t>(keyword[i]);
        const uint8_t t = static_cast<uint8_t>(text[i]);
        if (k != t) {
            return k < t ? -1 : 1; // also covers the keyword ending first (k == 0)
        }
    }
    return keyword[len] == '\0' ? 0 : 1;
}

// Structurally well-formed UTF-8: every lead byte is followed by the right number of
// continuation bytes, and no continuation byte stands alone.
bool is_well_formed_utf8(const char *text, size_t len) {
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    const uint8_t *end = p + len;
    while (p < end) {
        const uint8_t b = *p++;
        size_t follow;
        if (b < 0x80) {
            continue;
        } else if (b >= 0xc2 && b <= 0xdf) {
            follow = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            follow = 2;
        } else if (b >= 0xf0 && b <= 0xf4) {
            follow = 3;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < follow) {
            return false;
        }
        for (; follow > 0; --follow) {
            if ((*p++ & 0xc0) != 0x80) {
                return false;
            }
        }
    }
    return true;
}

void scan_name(kx_lexer_t *lex) {
    while (is_name_char(lex->chr0)) {
        vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr0));
        next_char(lex);
    }
    const char *text = lex->vstr.buf;
    const size_t len = lex->vstr.len;
    lex->tok_kind = is_well_formed_utf8(text, len) ? KX_TOKEN_NAME : KX_TOKEN_INVALID;

    for (size_t i = 0; i < sizeof(keywords) / sizeof(keywords[0]); ++i) {
        const int cmp = compare_keyword(keywords[i], text, len);
        if (cmp == 0) {
            const auto kind = static_cast<kx_token_kind_t>(KX_TOKEN_KW_FALSE + i);
            if (kind == KX_TOKEN_KW___DEBUG__) {
                lex->tok_kind = KX_STATE_VM(kx_optimise_value) != 0 ? KX_TOKEN_KW_FALSE : KX_TOKEN_KW_TRUE;
            } else {
                lex->tok_kind = kind;
            }
            break;
        }
        if (cmp > 0) {
            break; // the table is sorted: no later keyword can match
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Numbers. Only the shape is found here; the number parsers validate the text.

void scan_number(kx_lexer_t *lex) {
    bool based = false;
    if (is_char(lex, '.')) {
        lex->tok_kind = KX_TOKEN_FLOAT_OR_IMAG;
    } else {
        lex->tok_kind = KX_TOKEN_INTEGER;
        const uint32_t c1 = lex->chr1 | 0x20;
        based = is_char(lex, '0') && (c1 == 'b' || c1 == 'o' || c1 == 'x');
    }
    vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr0));
    next_char(lex);

    while (!is_end(lex)) {
        const uint32_t c = lex->chr0;
        if (!based && (c == 'e' || c == 'E')) {
            lex->tok_kind = KX_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char(lex, '+') || is_char(lex, '-')) {
                vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr0));
                next_char(lex);
            }
        } else if (is_alpha_char(c) || is_digit_char(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = KX_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
            next_char(lex);
        } else if (c == '_') {
            next_char(lex);
        } else {
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// String literals.

// What went wrong while scanning the literals of one token.
struct literal_status_t {
    bool invalid;   // bad escape
    bool lonely;    // unterminated
    bool malformed; // bad f-string
};

bool starts_string(const kx_lexer_t *lex) {
    const uint32_t c0 = lex->chr0, c1 = lex->chr1;
    if (is_quote(c0)) {
        return true;
    }
    if ((c0 == 'r' || c0 == 'u' || c0 == 'b' || c0 == 'f') && is_quote(c1)) {
        return true;
    }
    const bool two_letters = (c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b') ||
                             (c0 == 'f' && c1 == 'r') || (c0 == 'r' && c1 == 'f');
    return two_letters && is_quote(lex->chr2);
}

// Doubles every brace in v[from..len), so that the text reads literally in a str.format
// template.
void double_braces(vstr_t *v, size_t from) {
    size_t braces = 0;
    for (size_t i = from; i < v->len; ++i) {
        braces += v->buf[i] == '{' || v->buf[i] == '}';
    }
    if (braces == 0) {
        return;
    }
    size_t src = v->len;
    vstr_add_len(v, braces);
    size_t dst = v->len;
    while (src > from) {
        const char c = v->buf[--src];
        v->buf[--dst] = c;
        if (c == '{' || c == '}') {
            v->buf[--dst] = c;
        }
    }
}

// Appends an escape's value: UTF-8 encoded in a str, one byte in bytes.
void add_escaped_value(kx_lexer_t *lex, uint32_t value, bool is_bytes, bool is_fstring,
                       literal_status_t *st) {
    if (is_bytes) {
        if (value > 0xff) {
            st->invalid = true;
        } else {
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(value));
        }
    } else if (value >= 0x110000) {
        st->invalid = true;
    } else {
        vstr_add_char(&lex->vstr, value);
        if (is_fstring && (value == '{' || value == '}')) {
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(value)); // a literal brace in a template
        }
    }
}

// Reads n hex digits following the current character; false (nothing consumed past the last
// good digit) when one is missing.
bool get_hex(kx_lexer_t *lex, size_t n, uint32_t *value) {
    uint32_t num = 0;
    for (; n > 0; --n) {
        if (!is_xdigit_char(lex->chr1)) {
            return false;
        }
        next_char(lex);
        num = (num << 4) | xdigit_value(lex->chr0);
    }
    *value = num;
    return true;
}

// An escape in a non-raw literal; chr0 is the character after the backslash and is left as
// the last character of the escape.
void scan_escape(kx_lexer_t *lex, bool is_bytes, bool is_fstring, literal_status_t *st) {
    const uint32_t c = lex->chr0;
    uint32_t value;
    switch (c) {
    case '\n':
        return; // the literal continues on the next line
    case '\\':
    case '\'':
    case '"':
        value = c;
        break;
    case 'a':
        value = 0x07;
        break;
    case 'b':
        value = 0x08;
        break;
    case 'f':
        value = 0x0c;
        break;
    case 'n':
        value = 0x0a;
        break;
    case 'r':
        value = 0x0d;
        break;
    case 't':
        value = 0x09;
        break;
    case 'v':
        value = 0x0b;
        break;
    case 'u':
    case 'U':
    case 'x':
        if (c != 'x' && is_bytes) {
            // b'\u1234' keeps all six characters
            vstr_add_byte(&lex->vstr, '\\');
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
            return;
        }
        if (!get_hex(lex, c == 'x' ? 2 : c == 'u' ? 4 : 8, &value)) {
            st->invalid = true;
            return;
        }
        break;
    case 'N':
        kx_raise_NotImplementedError(KX_ERROR_TEXT("unicode name escapes"));
    default:
        if (is_octal_char(c)) {
            value = c - '0';
            for (int more = 2; more > 0 && is_octal_char(lex->chr1); --more) {
                next_char(lex);
                value = value * 8 + (lex->chr0 - '0');
            }
            break;
        }
        // Not an escape: the backslash and the character both stay.
        vstr_add_byte(&lex->vstr, '\\');
        vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
        return;
    }
    add_escaped_value(lex, value, is_bytes, is_fstring, st);
}

// A replacement field of an f-string; chr0 is its '{'. The expression goes into fstring_args
// wrapped as "(expr),", the template gets '{' (the stop character, any conversion and format
// specification then follow as ordinary template text).
void scan_fstring_field(kx_lexer_t *lex, literal_status_t *st) {
    if (lex->chr1 == '{') {
        vstr_add_strn(&lex->vstr, "{{", 2);
        next_char(lex);
        next_char(lex);
        return;
    }
    next_char(lex);
    vstr_add_byte(&lex->fstring_args, '(');
    const size_t expr_start = lex->fstring_args.len;
    int depth = 0;
    while (!is_end(lex)) {
        const uint32_t c = lex->chr0;
        if (depth == 0) {
            const bool conversion =
                c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') && (lex->chr2 == ':' || lex->chr2 == '}');
            if (c == ':' || c == '}' || conversion) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if (c == ']' || c == '}') {
            depth -= 1;
        }
        vstr_add_byte(&lex->fstring_args, static_cast<uint8_t>(c));
        next_char(lex);
    }

    vstr_t *args = &lex->fstring_args;
    size_t last = args->len;
    while (last > expr_start && is_space_char(static_cast<uint8_t>(args->buf[last - 1]))) {
        --last;
    }
    const bool debug = last > expr_start && args->buf[last - 1] == '=' &&
                       (last - 1 == expr_start || std::strchr("=!<>", args->buf[last - 2]) == nullptr);
    if (debug) {
        // f'{x=}', f'{x = }': the expression text, '=' and the spaces around it go into the
        // template as they stand, and the value is shown by its repr unless a conversion or a
        // format specification follows.
        const size_t from = lex->vstr.len;
        vstr_add_strn(&lex->vstr, args->buf + expr_start, args->len - expr_start);
        double_braces(&lex->vstr, from);
        args->len = last - 1;
    }
    bool empty = true;
    for (size_t i = expr_start; i < args->len; ++i) {
        empty = empty && is_space_char(static_cast<uint8_t>(args->buf[i]));
    }
    if (empty) {
        st->malformed = true; // f'{}' has nothing to format
    }
    vstr_add_strn(args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
    if (debug && lex->chr0 == '}') {
        vstr_add_strn(&lex->vstr, "!r", 2);
    }
}

// One literal from its opening quote to its closing quote(s), appended to vstr.
void scan_literal(kx_lexer_t *lex, bool is_raw, bool is_bytes, bool is_fstring, literal_status_t *st) {
    const uint32_t quote = lex->chr0;
    next_char(lex);
    size_t num_quotes = 1;
    if (is_char(lex, quote) && lex->chr1 == quote) {
        next_char(lex);
        next_char(lex);
        num_quotes = 3;
    }

    size_t n_closing = 0;
    while (!is_end(lex) && (num_quotes > 1 || !is_char(lex, '\n')) && n_closing < num_quotes) {
        const uint32_t c = lex->chr0;
        if (c == quote) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
            next_char(lex);
            continue;
        }
        n_closing = 0;
        if (is_fstring && c == '{') {
            scan_fstring_field(lex, st);
            continue;
        }
        if (c == '\\') {
            next_char(lex);
            if (is_fstring && is_char(lex, '{')) {
                // The backslash stays; the brace still opens a replacement field.
                vstr_add_byte(&lex->vstr, '\\');
                continue;
            }
            if (is_raw) {
                // Both stay, and the second character cannot close the literal.
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, static_cast<uint8_t>(lex->chr0));
            } else {
                scan_escape(lex, is_bytes, is_fstring, st);
            }
        } else {
            vstr_add_byte(&lex->vstr, static_cast<uint8_t>(c));
        }
        next_char(lex);
    }

    if (n_closing < num_quotes) {
        st->lonely = true;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// A string or bytes token: one literal and every adjacent literal of the same kind.
void scan_strings(kx_lexer_t *lex) {
    literal_status_t st = {false, false, false};
    bool first = true;
    bool has_fstring = false;
    kx_token_kind_t kind = KX_TOKEN_STRING;
    do {
        const uint32_t c0 = lex->chr0, c1 = lex->chr1;
        bool is_raw = false, is_fstring = false;
        kx_token_kind_t lit_kind = KX_TOKEN_STRING;
        const size_t prefix = is_quote(c0) ? 0 : is_quote(c1) ? 1 : 2;
        for (size_t i = 0; i < prefix; ++i) {
            const uint32_t p = i == 0 ? c0 : c1; // 'u' changes nothing
            is_raw = is_raw || p == 'r';
            is_fstring = is_fstring || p == 'f';
            if (p == 'b') {
                lit_kind = KX_TOKEN_BYTES;
            }
        }
        if (first) {
            kind = lit_kind;
            first = false;
        } else if (lit_kind != kind) {
            break; // str and bytes don't join: that literal is the next token
        }
        for (size_t i = 0; i < prefix; ++i) {
            next_char(lex);
        }

        if (is_fstring) {
            if (lex->fstring_args_idx != 0) {
                // An f-string inside an f-string's replacement field.
                st.malformed = true;
            }
            if (!has_fstring) {
                double_braces(&lex->vstr, 0); // earlier plain literals read literally
                has_fstring = true;
            }
            if (lex->fstring_args.len == 0) {
                vstr_add_str(&lex->fstring_args, ".format(");
            }
        }
        const size_t start = lex->vstr.len;
        scan_literal(lex, is_raw, kind == KX_TOKEN_BYTES, is_fstring, &st);
        if (has_fstring && !is_fstring) {
            double_braces(&lex->vstr, start);
        }
        skip_whitespace(lex, true);
    } while (starts_string(lex));

    if (kind == KX_TOKEN_STRING && !is_well_formed_utf8(lex->vstr.buf, lex->vstr.len)) {
        st.invalid = true;
    }
    if (st.lonely) {
        kind = KX_TOKEN_LONELY_STRING_OPEN;
    } else if (st.malformed) {
        kind = KX_TOKEN_MALFORMED_FSTRING;
    } else if (st.invalid) {
        kind = KX_TOKEN_INVALID;
    }
    lex->tok_kind = kind;
}

// ---------------------------------------------------------------------------------------------
// Operators and delimiters.
//
// Each entry of the table is a leading character followed by continuation pairs: "eX" takes a
// following X and stops (else the next pair is tried), "cX" takes a following X and goes on with
// the next pairs (else stops). Every leading character and every pair is one position, and
// operator_kinds gives the kind of the position matched last. '!' and '.' are handled apart.
constexpr char operator_table[] = "()[]{},;~"
                                  ":e="
                                  "<e=c<e="
                                  ">e=c>e="
                                  "*e=c*e="
                                  "+e="
                                  "-e=e>"
                                  "&e="
                                  "|e="
                                  "/e=c/e="
                                  "%e="
                                  "^e="
                                  "@e="
                                  "=e="
                                  "!.";

constexpr kx_token_kind_t operator_kinds[] = {
    KX_TOKEN_DEL_PAREN_OPEN,
    KX_TOKEN_DEL_PAREN_CLOSE,
    KX_TOKEN_DEL_BRACKET_OPEN,
    KX_TOKEN_DEL_BRACKET_CLOSE,
    KX_TOKEN_DEL_BRACE_OPEN,
    KX_TOKEN_DEL_BRACE_CLOSE,
    KX_TOKEN_DEL_COMMA,
    KX_TOKEN_DEL_SEMICOLON,
    KX_TOKEN_OP_TILDE,
    KX_TOKEN_DEL_COLON,
    KX_TOKEN_OP_ASSIGN,
    KX_TOKEN_OP_LESS,
    KX_TOKEN_OP_LESS_EQUAL,
    KX_TOKEN_OP_DBL_LESS,
    KX_TOKEN_DEL_DBL_LESS_EQUAL,
    KX_TOKEN_OP_MORE,
    KX_TOKEN_OP_MORE_EQUAL,
    KX_TOKEN_OP_DBL_MORE,
    KX_TOKEN_DEL_DBL_MORE_EQUAL,
    KX_TOKEN_OP_STAR,
    KX_TOKEN_DEL_STAR_EQUAL,
    KX_TOKEN_OP_DBL_STAR,
    KX_TOKEN_DEL_DBL_STAR_EQUAL,
    KX_TOKEN_OP_PLUS,
    KX_TOKEN_DEL_PLUS_EQUAL,
    KX_TOKEN_OP_MINUS,
    KX_TOKEN_DEL_MINUS_EQUAL,
    KX_TOKEN_DEL_MINUS_MORE,
    KX_TOKEN_OP_AMPERSAND,
    KX_TOKEN_DEL_AMPERSAND_EQUAL,
    KX_TOKEN_OP_PIPE,
    KX_TOKEN_DEL_PIPE_EQUAL,
    KX_TOKEN_OP_SLASH,
    KX_TOKEN_DEL_SLASH_EQUAL,
    KX_TOKEN_OP_DBL_SLASH,
    KX_TOKEN_DEL_DBL_SLASH_EQUAL,
    KX_TOKEN_OP_PERCENT,
    KX_TOKEN_DEL_PERCENT_EQUAL,
    KX_TOKEN_OP_CARET,
    KX_TOKEN_DEL_CARET_EQUAL,
    KX_TOKEN_OP_AT,
    KX_TOKEN_DEL_AT_EQUAL,
    KX_TOKEN_DEL_EQUAL,
    KX_TOKEN_OP_DBL_EQUAL,
};

// Positions in the table (leading characters and pairs) before the special '!' and '.'.
constexpr size_t operator_positions() {
    size_t n = 0;
    for (const char *t = operator_table; *t != '!'; ++n) {
        t += (*t == 'e' || *t == 'c') ? 2 : 1;
    }
    return n;
}
static_assert(operator_positions() == sizeof(operator_kinds) / sizeof(operator_kinds[0]));

void scan_operator(kx_lexer_t *lex) {
    const char *t = operator_table;
    size_t index = 0;
    while (*t != '\0') {
        if (*t == 'e' || *t == 'c') {
            t += 2;
        } else if (lex->chr0 == static_cast<uint8_t>(*t)) {
            break;
        } else {
            t += 1;
        }
        index += 1;
    }
    next_char(lex);

    if (*t == '\0') {
        lex->tok_kind = KX_TOKEN_INVALID;
        return;
    }
    if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = KX_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KX_TOKEN_INVALID;
        }
        return;
    }
    if (*t == '.') {
        if (is_char(lex, '.') && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = KX_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = KX_TOKEN_DEL_PERIOD;
        }
        return;
    }

    size_t position = index;
    for (t += 1; *t == 'e' || *t == 'c'; t += 2) {
        position += 1;
        if (lex->chr0 == static_cast<uint8_t>(t[1])) {
            next_char(lex);
            index = position;
            if (*t == 'e') {
                break;
            }
        } else if (*t == 'c') {
            break;
        }
    }
    lex->tok_kind = operator_kinds[index];

    switch (lex->tok_kind) {
    case KX_TOKEN_DEL_PAREN_OPEN:
    case KX_TOKEN_DEL_BRACKET_OPEN:
    case KX_TOKEN_DEL_BRACE_OPEN:
        lex->nested_bracket_level += 1;
        break;
    case KX_TOKEN_DEL_PAREN_CLOSE:
    case KX_TOKEN_DEL_BRACKET_CLOSE:
    case KX_TOKEN_DEL_BRACE_CLOSE:
        lex->nested_bracket_level -= 1;
        break;
    default:
        break;
    }
}

// Frees a lexer when a raise passes through its construction.
struct lexer_guard_t {
    nlr_jump_callback_node_t node; // first, so the callback's node is the guard
    kx_lexer_t *lex;
};

void free_guarded_lexer(void *node) {
    kx_lexer_free(static_cast<lexer_guard_t *>(node)->lex);
}

} // namespace

// ---------------------------------------------------------------------------------------------

void kx_lexer_to_next(kx_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        // Inject the pending `.format(...)` call in front of the rest of the source.
        vstr_add_byte(&lex->fstring_args, ')');
        lex->chr0_saved = lex->chr0;
        lex->chr1_saved = lex->chr1;
        lex->chr2_saved = lex->chr2;
        lex->chr0 = static_cast<uint8_t>(lex->fstring_args.buf[0]);
        lex->chr1 = static_cast<uint8_t>(lex->fstring_args.buf[1]);
        lex->chr2 = static_cast<uint8_t>(lex->fstring_args.buf[2]);
        lex->fstring_args_idx = 3;
    }

    vstr_reset(&lex->vstr);
    const bool at_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = KX_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KX_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (at_newline) {
        scan_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = KX_TOKEN_END;
    } else if (starts_string(lex)) {
        scan_strings(lex);
    } else if (is_name_start(lex->chr0)) {
        scan_name(lex);
    } else if (is_digit_char(lex->chr0) || (is_char(lex, '.') && is_digit_char(lex->chr1))) {
        scan_number(lex);
    } else {
        scan_operator(lex);
    }
}

kx_lexer_t *kx_lexer_new(qstr source_name, kx_reader_t reader) {
    auto *lex = static_cast<kx_lexer_t *>(m_malloc_maybe(sizeof(kx_lexer_t)));
    if (lex == nullptr) {
        reader.close(reader.data);
        m_malloc_fail(sizeof(kx_lexer_t));
    }
    lex->source_name = source_name;
    lex->reader = reader;

    // Until the first token exists, a raise (memory, a read error, a \N escape) frees the lexer.
    lexer_guard_t guard;
    guard.lex = lex;
    nlr_push_jump_callback(&guard.node, free_guarded_lexer);

    lex->line = 1;
    lex->column = static_cast<size_t>(-2); // the three priming reads bring it to 1
    lex->emit_dent = 0;
    lex->nested_bracket_level = 0;
    lex->indent_level = static_cast<uint16_t *>(m_malloc(INDENT_INITIAL_ALLOC * sizeof(uint16_t)));
    lex->alloc_indent_level = INDENT_INITIAL_ALLOC;
    lex->num_indent_level = 1;
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, VSTR_INITIAL_ALLOC);
    vstr_init(&lex->fstring_args, 0);
    lex->fstring_args_idx = 0;

    next_char(lex);
    next_char(lex);
    next_char(lex);
    kx_lexer_to_next(lex);

    // An indented first line reports itself as an unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != KX_TOKEN_NEWLINE) {
        lex->tok_kind = KX_TOKEN_INDENT;
    }

    nlr_pop_jump_callback(false);
    return lex;
}

kx_lexer_t *kx_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len) {
    kx_reader_t reader;
    kx_reader_new_mem(&reader, reinterpret_cast<const uint8_t *>(str), len, free_len);
    return kx_lexer_new(source_name, reader);
}

void kx_lexer_free(kx_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr); // a record freed during construction may have null buffers
    vstr_clear(&lex->fstring_args);
    m_free(lex->indent_level);
    m_free(lex);
}
