// Readable dumps of tokens and parse trees, for the lexer and parser tests, the fuzz target and
// the tarnwell_parse_dump tool.
//
//   tokens("x = 'a'\n")            NAME:x DEL_EQUAL STRING:'a' NEWLINE END
//   tree(root)                     (expr_stmt x 7)
//
// Tree notation: a struct node is "(rule child ...)", a null child "_", an identifier its name,
// a small int its value, a string leaf its repr, a token leaf "#KIND", and a const_object node
// "<repr of its object>". The pretty form puts one node per line with its source line.
//
// Everything here runs inside a protected region and reports a raised exception as
// "Type: message @line" (the line from the exception's first traceback entry).
#pragma once

#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>

#include "../unit/heap_test_support.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/stackctrl.h"
#include "py/parse.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace parse_dump {

inline const char *token_name(unsigned kind) {
#define PARSE_DUMP_TOKEN_NAME(name) #name,
    static const char *const names[] = {KX_TOKEN_KINDS(PARSE_DUMP_TOKEN_NAME)};
#undef PARSE_DUMP_TOKEN_NAME
    return kind < KX_TOKEN_NUMBER_OF ? names[kind] : "?";
}

inline const char *rule_name(unsigned rule) {
#define PARSE_DUMP_RULE_NAME(name, ...) #name,
    static const char *const names[] = {KX_GRAMMAR_RULES(PARSE_DUMP_RULE_NAME)};
#undef PARSE_DUMP_RULE_NAME
    return rule < KX_RULE_NUMBER_OF ? names[rule] : "?";
}

// Collects what a kx_print_t writes.
struct string_sink {
    std::string text;
    kx_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<string_sink *>(data)->text.append(str, len);
                     }};
    string_sink() = default;
    string_sink(const string_sink &) = delete;
};

inline std::string describe_exception(kx_obj_t exc);

// The repr of an object, or "!" and the exception printing it raised (a constant too large to
// print in the heap there is): the raise stops here, so no C++ object of a caller is skipped.
inline std::string repr(kx_obj_t o) {
    string_sink out;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        kx_obj_print_helper(&out.print, o, PRINT_REPR);
        nlr_pop();
        return out.text;
    }
    return "!" + describe_exception(reinterpret_cast<kx_obj_t>(nlr.ret_val));
}

// A text in single quotes with the bytes outside printable ASCII escaped.
inline std::string quoted(const char *data, size_t len) {
    std::string s = "'";
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\\' || c == '\'') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c == '\n') {
            s += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            static const char hex[] = "0123456789abcdef";
            s += "\\x";
            s += hex[c >> 4];
            s += hex[c & 15];
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "'";
}

inline std::string qstr_text(qstr q) {
    size_t len = 0;
    const uint8_t *data = qstr_data(q, &len);
    return std::string(reinterpret_cast<const char *>(data), len);
}

// "Type: message @line" of a raised exception.
inline std::string describe_exception(kx_obj_t exc) {
    string_sink out;
    kx_obj_print_helper(&out.print, exc, PRINT_EXC);
    size_t n = 0;
    size_t *values = nullptr;
    kx_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        out.text += " @" + std::to_string(values[1]);
    }
    return out.text;
}

// Runs f in a protected region; the exception's description, or "" when nothing was raised.
inline std::string guarded(const std::function<void()> &f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return "";
    }
    return describe_exception(reinterpret_cast<kx_obj_t>(nlr.ret_val));
}

inline kx_lexer_t *new_lexer(const std::string &src) {
    return kx_lexer_new_from_str_len(qstr_from_str("<string>"), src.data(), src.size(),
                                     KX_READER_MEM_BORROWED);
}

// The current token as KIND or KIND:text.
inline std::string token_text(const kx_lexer_t *lex, bool positions) {
    std::string s = token_name(lex->tok_kind);
    switch (lex->tok_kind) {
    case KX_TOKEN_NAME:
    case KX_TOKEN_INTEGER:
    case KX_TOKEN_FLOAT_OR_IMAG:
        s += ":" + std::string(lex->vstr.buf, lex->vstr.len);
        break;
    case KX_TOKEN_STRING:
    case KX_TOKEN_BYTES:
        s += ":" + quoted(lex->vstr.buf, lex->vstr.len);
        break;
    default:
        break;
    }
    if (positions) {
        s += "@" + std::to_string(lex->tok_line) + ":" + std::to_string(lex->tok_column);
    }
    return s;
}

// Every token up to END, separated by sep; an exception ends the list with "!description".
// At most max_tokens are listed (a runaway lexer shows as a trailing "...").
inline std::string tokens(const std::string &src, bool positions = false, size_t max_tokens = 10000,
                          const char *sep = " ") {
    std::string out;
    kx_lexer_t *lex = nullptr;
    std::string error = guarded([&] {
        lex = new_lexer(src);
        for (size_t n = 0;; ++n) {
            if (n == max_tokens) {
                out += sep;
                out += "...";
                break;
            }
            if (!out.empty()) {
                out += sep;
            }
            out += token_text(lex, positions);
            if (lex->tok_kind == KX_TOKEN_END) {
                break;
            }
            kx_lexer_to_next(lex);
        }
        kx_lexer_free(lex);
        lex = nullptr;
    });
    if (!error.empty()) {
        kx_lexer_free(lex); // raised by kx_lexer_to_next: the lexer is still ours
        out += (out.empty() ? "!" : sep + std::string("!")) + error;
    }
    return out;
}

// How deep the dump follows a tree: half the machine stack it is given (start_interpreter), so
// that printing the constants down there still has room.
constexpr size_t DUMP_STACK_MAX = 512 * 1024;

inline void tree_into(std::string &out, kx_parse_node_t pn, int indent) {
    const bool pretty = indent >= 0;
    if (pretty) {
        out.append(static_cast<size_t>(indent) * 2, ' ');
    }
    if (kx_stack_usage() > DUMP_STACK_MAX) {
        out += "...";
    } else if (KX_PARSE_NODE_IS_NULL(pn)) {
        out += "_";
    } else if (KX_PARSE_NODE_IS_SMALL_INT(pn)) {
        out += std::to_string(KX_PARSE_NODE_SMALL_INT_VALUE(pn));
    } else if (KX_PARSE_NODE_IS_STRUCT(pn)) {
        const kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
        const unsigned kind = KX_PARSE_NODE_STRUCT_KIND(pns);
        if (kind == KX_RULE_const_object) {
            out += "<" + repr(pns->nodes[0]) + ">";
        } else {
            out += "(";
            out += rule_name(kind);
            if (pretty) {
                out += " @" + std::to_string(pns->source_line);
            }
            for (size_t i = 0; i < KX_PARSE_NODE_STRUCT_NUM_NODES(pns); ++i) {
                out += pretty ? "\n" : " ";
                tree_into(out, pns->nodes[i], pretty ? indent + 1 : -1);
            }
            out += ")";
        }
    } else {
        const qstr q = static_cast<qstr>(KX_PARSE_NODE_LEAF_ARG(pn));
        switch (KX_PARSE_NODE_LEAF_KIND(pn)) {
        case KX_PARSE_NODE_ID:
            out += qstr_text(q);
            break;
        case KX_PARSE_NODE_STRING: {
            const std::string text = qstr_text(q);
            out += quoted(text.data(), text.size());
            break;
        }
        default:
            out += "#";
            out += token_name(static_cast<unsigned>(KX_PARSE_NODE_LEAF_ARG(pn)));
            break;
        }
    }
}

inline std::string tree(kx_parse_node_t pn, bool pretty = false) {
    std::string out;
    tree_into(out, pn, pretty ? 0 : -1);
    return out;
}

// The tree of a source, or "!description" of the exception the parse raised.
inline std::string parse(const std::string &src, kx_parse_input_kind_t kind = KX_PARSE_FILE_INPUT,
                         bool pretty = false) {
    std::string out;
    std::string error = guarded([&] {
        kx_parse_tree_t t = kx_parse(new_lexer(src), kind);
        out = tree(t.root, pretty);
        kx_parse_tree_clear(&t);
    });
    return error.empty() ? out : "!" + error;
}

// A fresh interpreter state over the given heap memory (for tools; the tests use their fixture).
inline void start_interpreter(uint8_t *heap, size_t heap_bytes) {
    std::memset(&kx_state_ctx.thread, 0, sizeof kx_state_ctx.thread);
    std::memset(&kx_state_ctx.vm, 0, sizeof kx_state_ctx.vm);
    kx_stack_set_top(heap_test::thread_stack_top());
    kx_stack_set_limit(1024 * 1024);
    gc_init(heap, heap + heap_bytes);
    qstr_init();
}

inline void stop_interpreter() {
    gc_deinit();
    qstr_reset();
}

} // namespace parse_dump
