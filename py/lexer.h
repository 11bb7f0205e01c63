// The lexer: Python source text to tokens.
//
// Pull-driven: the parser calls kx_lexer_to_next for each token and reads the current one from
// the record (`tok_kind`, `tok_line`, `tok_column`, and the text in `vstr`). The lexer makes the
// indentation tokens (NEWLINE, INDENT, DEDENT), joins adjacent string literals, resolves escapes,
// turns an f-string into a plain `str.format` template followed by an injected `.format(...)`
// call, and recognises keywords and operators. It reports malformed input as one of the error
// token kinds (0 to 4) and leaves the exception to the parser; it raises only for `\N` escapes
// and for lack of memory.
//
// The source is read a byte at a time through a reader (py/reader.h) into a three-character
// window, so a file is streamed and never held whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/qstr.h"
#include "py/reader.h"
#include "py/vstr.h"

// Token kinds. The order is binding: the grammar tables store these numbers, the keywords run in
// the order of the keyword table, and the binary operators (OP_PIPE .. OP_DBL_STAR) run parallel
// to their augmented forms (DEL_PIPE_EQUAL .. DEL_DBL_STAR_EQUAL) and to the runtime's binary
// operation codes, which the compiler derives by subtracting fixed offsets.
// clang-format off
#define KX_TOKEN_KINDS(X) \
    X(END) X(INVALID) X(DEDENT_MISMATCH) X(LONELY_STRING_OPEN) X(MALFORMED_FSTRING) \
    X(NEWLINE) X(INDENT) X(DEDENT) \
    X(NAME) X(INTEGER) X(FLOAT_OR_IMAG) X(STRING) X(BYTES) X(ELLIPSIS) \
    X(KW_FALSE) X(KW_NONE) X(KW_TRUE) X(KW___DEBUG__) X(KW_AND) X(KW_AS) X(KW_ASSERT) X(KW_ASYNC) \
    X(KW_AWAIT) X(KW_BREAK) X(KW_CLASS) X(KW_CONTINUE) X(KW_DEF) X(KW_DEL) X(KW_ELIF) X(KW_ELSE) \
    X(KW_EXCEPT) X(KW_FINALLY) X(KW_FOR) X(KW_FROM) X(KW_GLOBAL) X(KW_IF) X(KW_IMPORT) X(KW_IN) \
    X(KW_IS) X(KW_LAMBDA) X(KW_NONLOCAL) X(KW_NOT) X(KW_OR) X(KW_PASS) X(KW_RAISE) X(KW_RETURN) \
    X(KW_TRY) X(KW_WHILE) X(KW_WITH) X(KW_YIELD) \
    X(OP_ASSIGN) X(OP_TILDE) \
    X(OP_LESS) X(OP_MORE) X(OP_DBL_EQUAL) X(OP_LESS_EQUAL) X(OP_MORE_EQUAL) X(OP_NOT_EQUAL) \
    X(OP_PIPE) X(OP_CARET) X(OP_AMPERSAND) X(OP_DBL_LESS) X(OP_DBL_MORE) X(OP_PLUS) X(OP_MINUS) \
    X(OP_STAR) X(OP_AT) X(OP_DBL_SLASH) X(OP_SLASH) X(OP_PERCENT) X(OP_DBL_STAR) \
    X(DEL_PIPE_EQUAL) X(DEL_CARET_EQUAL) X(DEL_AMPERSAND_EQUAL) X(DEL_DBL_LESS_EQUAL) \
    X(DEL_DBL_MORE_EQUAL) X(DEL_PLUS_EQUAL) X(DEL_MINUS_EQUAL) X(DEL_STAR_EQUAL) X(DEL_AT_EQUAL) \
    X(DEL_DBL_SLASH_EQUAL) X(DEL_SLASH_EQUAL) X(DEL_PERCENT_EQUAL) X(DEL_DBL_STAR_EQUAL) \
    X(DEL_PAREN_OPEN) X(DEL_PAREN_CLOSE) X(DEL_BRACKET_OPEN) X(DEL_BRACKET_CLOSE) X(DEL_BRACE_OPEN) \
    X(DEL_BRACE_CLOSE) X(DEL_COMMA) X(DEL_COLON) X(DEL_PERIOD) X(DEL_SEMICOLON) X(DEL_EQUAL) \
    X(DEL_MINUS_MORE)
// clang-format on

#define KX_TOKEN_ENUM_ENTRY(name) KX_TOKEN_##name,
enum kx_token_kind_t : uint8_t { KX_TOKEN_KINDS(KX_TOKEN_ENUM_ENTRY) KX_TOKEN_NUMBER_OF };
#undef KX_TOKEN_ENUM_ENTRY

static_assert(KX_TOKEN_NUMBER_OF == 96);
static_assert(KX_TOKEN_KW_FALSE == 14 && KX_TOKEN_KW_YIELD == 49);
static_assert(KX_TOKEN_OP_PIPE == 58 && KX_TOKEN_OP_DBL_STAR == 70 && KX_TOKEN_DEL_PIPE_EQUAL == 71);
static_assert(KX_TOKEN_DEL_DBL_STAR_EQUAL == 83 && KX_TOKEN_DEL_MINUS_MORE == 95);

// The lexer record, one per source text (a heap record).
struct kx_lexer_t {
    qstr source_name; // file name or pseudo-name used in error positions
    kx_reader_t reader;

    // The three-character look-ahead window; chr0 is the current character and KX_READER_END
    // marks the end of the source.
    uint32_t chr0, chr1, chr2;
    // The real source window, parked while injected f-string text is being read.
    uint32_t chr0_saved, chr1_saved, chr2_saved;

    size_t line;   // current line, from 1
    size_t column; // current column, from 1 (a TAB advances to the next multiple of 8, plus 1)

    kx_int_t emit_dent;            // > 0: INDENTs still to emit, < 0: DEDENTs still to emit
    kx_int_t nested_bracket_level; // depth of open brackets: newlines inside are not significant

    // The indentation stack: column minus 1 of each open block, entry 0 is always 0.
    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level;

    size_t tok_line; // position of the current token's first character
    size_t tok_column;
    kx_token_kind_t tok_kind;
    vstr_t vstr; // the current token's text: name, number text or string value after escapes

    // Injected f-string text (".format(" and the arguments); while it is fed into the window,
    // fstring_args_idx is the index of its next byte, and 0 when nothing is being injected.
    vstr_t fstring_args;
    size_t fstring_args_idx;
};

// A new lexer over the reader, with its first token already scanned. The lexer owns the reader
// from here on (also when this raises).
kx_lexer_t *kx_lexer_new(qstr source_name, kx_reader_t reader);
// A new lexer over str[0..len), owning the text as free_len says (see kx_reader_mem_t).
kx_lexer_t *kx_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len);
// A new lexer over a file on the mounted volumes, named by its path; OSError when it can't be
// read (defined with the filesystem).
kx_lexer_t *kx_lexer_new_from_file(qstr filename);

// Makes a lexer from a caller's own description of a source (a file, a string object, a
// stream); raises as the constructors above do. A compile takes one of these rather than a
// lexer so that the lexer is made where it is freed (see kx_parse_compile).
using kx_lexer_maker_t = kx_lexer_t *(*)(void *source);

// Scans the next token into tok_kind, tok_line, tok_column and vstr.
void kx_lexer_to_next(kx_lexer_t *lex);
// Closes the reader and frees everything the lexer holds; a null lexer is ignored.
void kx_lexer_free(kx_lexer_t *lex);
