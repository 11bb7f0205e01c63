// The two language questions the interactive prompt asks while the user types.
//
// Whether a statement needs another line is decided by a quick scan, not by the parser: it only
// has to tell an open bracket, an open triple-quoted string or a trailing backslash from a
// complete line, and to keep a compound statement open until an empty line ends it. Anything
// it lets through that is still wrong becomes the parser's SyntaxError.
//
// Completion works on names, not on source: it walks every interned string and keeps those that
// the object named before the last dot has as attributes. Only names that exist as interned
// strings can be attributes, so the walk finds everything without listing the object's members.
#include "py/repl.h"

#include <cstring>

#include "py/builtin.h"
#include "py/objmodule.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/unicode.h"

KX_DECLARE_CONST_MODULE(kx_module___main__);

namespace {

// ---------------------------------------------------------------------------------------------
// Continuation.

// The quote state of the scan. A triple quote opens with 3 - state (or 4 - state) from the
// "none" state and closes back to it the same way.
enum quote_state_t : int {
    QUOTE_NONE = 0,
    QUOTE_SINGLE = 1,
    QUOTE_DOUBLE = 2,
    QUOTE_TRIPLE_SINGLE = 3,
    QUOTE_TRIPLE_DOUBLE = 4,
};

constexpr const char *kCompoundKeywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};

// The input begins with the keyword as a whole word, not as the start of a longer name.
bool starts_with_word(const char *input, size_t len, const char *word) {
    size_t n = std::strlen(word);
    if (len < n || std::memcmp(input, word, n) != 0) {
        return false;
    }
    return len == n || !unichar_isident(static_cast<uint8_t>(input[n]));
}

bool starts_compound_statement(const char *input, size_t len) {
    if (input[0] == '@') {
        return true; // a decorator
    }
    for (const char *word : kCompoundKeywords) {
        if (starts_with_word(input, len, word)) {
            return true;
        }
    }
    return false;
}

// One quote character q at input[i]: opens or closes a triple quote when two more follow (from
// the none state or its own triple state), else toggles its single state. Returns how many
// extra bytes it took.
size_t scan_quote(const char *input, size_t len, size_t i, int *state, int single, int triple) {
    char q = input[i];
    if ((*state == QUOTE_NONE || *state == triple) && i + 2 < len && input[i + 1] == q && input[i + 2] == q) {
        *state = triple - *state;
        return 2;
    }
    if (*state == QUOTE_NONE || *state == single) {
        *state = single - *state;
    }
    return 0;
}

} // namespace

bool kx_repl_continue_with_input(const char *input, size_t len) {
    if (len == 0) {
        return false;
    }
    bool compound = starts_compound_statement(input, len);
    int state = QUOTE_NONE;
    int parens = 0;
    int brackets = 0;
    int braces = 0;
    for (size_t i = 0; i < len; ++i) {
        char c = input[i];
        if (c == '\'') {
            i += scan_quote(input, len, i, &state, QUOTE_SINGLE, QUOTE_TRIPLE_SINGLE);
        } else if (c == '"') {
            i += scan_quote(input, len, i, &state, QUOTE_DOUBLE, QUOTE_TRIPLE_DOUBLE);
        } else if (c == '\\' && i + 1 < len &&
                   (input[i + 1] == '\'' || input[i + 1] == '"' || input[i + 1] == '\\')) {
            if (state != QUOTE_NONE) {
                ++i; // an escaped quote or backslash inside a string
            }
        } else if (state == QUOTE_NONE) {
            parens += (c == '(') - (c == ')');
            brackets += (c == '[') - (c == ']');
            braces += (c == '{') - (c == '}');
        }
    }
    char last = input[len - 1];
    if (state == QUOTE_TRIPLE_SINGLE || state == QUOTE_TRIPLE_DOUBLE) {
        return true;
    }
    if (state == QUOTE_NONE && (parens > 0 || brackets > 0 || braces > 0)) {
        return true;
    }
    if (last == '\\') {
        return true;
    }
    return compound && last != '\n';
}

bool kx_repl_continue_with_input(const char *input) {
    return kx_repl_continue_with_input(input, std::strlen(input));
}

// ---------------------------------------------------------------------------------------------
// Completion.

namespace {

constexpr char kImportKeyword[] = "import ";
constexpr size_t kImportKeywordLen = sizeof kImportKeyword - 1;
constexpr size_t kListWidth = 64;  // columns of a line of the candidate list
constexpr size_t kListColumn = 16; // candidates start at multiples of this

// What the candidates are checked against: the attributes of obj, or, when obj is null, the
// names of the built-in modules. Only names that begin with the prefix are candidates; with an
// empty prefix, names that begin with an underscore are left out.
struct completion_t {
    kx_obj_t obj;
    const char *prefix;
    size_t prefix_len;
};

bool is_word_char(char c) {
    return unichar_isident(static_cast<uint8_t>(c)) || c == '.';
}

bool is_builtin_module_name(qstr name) {
    kx_obj_t key = KX_OBJ_NEW_QSTR(name);
    return kx_map_lookup(&kx_builtin_module_map, key) != nullptr ||
           kx_map_lookup(&kx_builtin_extensible_module_map, key) != nullptr;
}

// The attribute, or null when it is missing or looking it up raised.
kx_obj_t load_attr_or_null(kx_obj_t obj, qstr name) {
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_load_method_protected(obj, name, dest, true);
    return dest[0];
}

bool is_candidate(const completion_t &c, qstr name) {
    size_t len;
    const char *text = reinterpret_cast<const char *>(qstr_data(name, &len));
    if (c.prefix_len == 0 ? (len > 0 && text[0] == '_')
                          : (len < c.prefix_len || std::memcmp(text, c.prefix, c.prefix_len) != 0)) {
        return false;
    }
    if (c.obj == KX_OBJ_NULL) {
        return is_builtin_module_name(name);
    }
    return load_attr_or_null(c.obj, name) != KX_OBJ_NULL;
}

// One past the last interned string that exists.
qstr qstr_end() {
    const qstr_pool_t *pool = KX_STATE_VM(last_pool);
    return static_cast<qstr>(pool->total_prev_len + pool->len);
}

// Qstr 0 is "no string" and 1 the empty string: candidates start at 2.
constexpr qstr kFirstCandidate = 2;

// Prints the candidates in columns: each starts at a multiple of 16 columns with at least two
// spaces before it, and a line never grows past 64 columns. The first starts a new line.
void print_candidates(const completion_t &c, const kx_print_t *print) {
    size_t column = kListWidth;
    for (qstr q = kFirstCandidate; q < qstr_end(); ++q) {
        if (!is_candidate(c, q)) {
            continue;
        }
        size_t len;
        const char *text = reinterpret_cast<const char *>(qstr_data(q, &len));
        size_t gap = (column + kListColumn - 1) / kListColumn * kListColumn - column;
        if (gap <= 1) {
            gap += kListColumn;
        }
        if (column + gap + len > kListWidth) {
            print->print_strn(print->data, "\n", 1);
            column = len;
        } else {
            for (size_t i = 0; i < gap; ++i) {
                print->print_strn(print->data, " ", 1);
            }
            column += gap + len;
        }
        print->print_strn(print->data, text, len);
    }
    print->print_strn(print->data, "\n", 1);
}

// Finds the object whose attributes complete the word: __main__, then one attribute per dotted
// component before the last. The last component becomes the prefix. False when a component
// names nothing.
bool resolve_word(const char *word, const char *end, completion_t *c) {
    kx_obj_t obj = KX_OBJ_FROM_PTR(&kx_module___main__);
    for (;;) {
        const char *dot = static_cast<const char *>(std::memchr(word, '.', static_cast<size_t>(end - word)));
        if (dot == nullptr) {
            break;
        }
        qstr name = qstr_find_strn(word, static_cast<size_t>(dot - word));
        if (name == KX_QSTRnull) {
            return false; // no interned string: nothing can have that attribute
        }
        // A method comes back as its function; its attributes are what completion lists.
        obj = load_attr_or_null(obj, name);
        if (obj == KX_OBJ_NULL) {
            return false;
        }
        word = dot + 1;
    }
    c->obj = obj;
    c->prefix = word;
    c->prefix_len = static_cast<size_t>(end - word);
    return true;
}

size_t complete(const char *str, size_t len, const completion_t &c, const char *word, const kx_print_t *print,
                const char **compl_str) {
    const char *first = nullptr;
    size_t common = 0;
    size_t matches = 0;
    for (qstr q = kFirstCandidate; q < qstr_end(); ++q) {
        if (!is_candidate(c, q)) {
            continue;
        }
        size_t qlen;
        const char *text = reinterpret_cast<const char *>(qstr_data(q, &qlen));
        if (matches++ == 0) {
            first = text;
            common = qlen;
        } else {
            size_t k = 0;
            while (k < common && k < qlen && text[k] == first[k]) {
                ++k;
            }
            common = k;
        }
    }
    if (matches == 0) {
        // The first letters of "import" typed on their own complete the keyword.
        if (word == str && len >= 1 && len < kImportKeywordLen &&
            std::memcmp(str, kImportKeyword, len) == 0) {
            *compl_str = kImportKeyword + len;
            return kImportKeywordLen - len;
        }
        return 0;
    }
    if (matches == 1 || common > c.prefix_len) {
        *compl_str = first + c.prefix_len;
        return common - c.prefix_len;
    }
    print_candidates(c, print);
    return KX_REPL_COMPLETION_LISTED;
}

} // namespace

size_t kx_repl_autocomplete(const char *str, size_t len, const kx_print_t *print, const char **compl_str) {
    const char *end = str + len;
    const char *word = end;
    while (word > str && is_word_char(word[-1])) {
        --word;
    }
    completion_t c;
    if (!resolve_word(word, end, &c)) {
        return 0;
    }
    if (len > kImportKeywordLen && std::memcmp(str, kImportKeyword, kImportKeywordLen) == 0) {
        c.obj = KX_OBJ_NULL; // complete a module name
    }
    // Looking attributes up may touch deprecated members: no warnings while the names are tried.
    warnings_action_t warnings = KX_STATE_THREAD(warnings_action);
    KX_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
    size_t n = complete(str, len, c, word, print, compl_str);
    KX_STATE_THREAD(warnings_action) = warnings;
    return n;
}
