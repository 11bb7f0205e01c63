// The lexer: token streams of tricky sources, string literal forms, f-strings, numbers,
// operators, error tokens, and the reader's ownership rules.
#include <gtest/gtest.h>

#include <string>

#include "../fuzz/parse_dump.h"
#include "obj_test_support.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/reader.h"
#include "py/state.h"

namespace {

using obj_test::Interpreter;
using parse_dump::tokens;

// One row of a token table: the lexer reads source, parse_dump::tokens writes the resulting stream
// as names separated by single spaces, and that text is compared with expected. The rows need no
// set-up of their own, so a new case is one more row. The name is printed when the comparison
// fails, which matters because many rows share one assertion.
struct token_case {
    const char *name;
    // A std::string rather than a char pointer, because some sources contain NUL bytes. Those rows
    // give an explicit length, such as 3 for x, NUL, y; a plain C string would end after the x.
    std::string source;
    const char *expected;
};

// The array is taken by reference so that N is deduced and no table has to state its size. With
// positions set, tokens adds @line:column to each token, and the expected texts must then carry it
// too.
template <size_t N> void check_all(const token_case (&cases)[N], bool positions = false) {
    for (const token_case &c : cases) {
        // The whole stream has to match, from the first token to END, so a surplus token fails as
        // well as a wrong one. EXPECT rather than ASSERT lets the remaining rows run after a
        // failure.
        EXPECT_EQ(tokens(c.source, positions), c.expected) << c.name;
    }
}

// Covers how physical lines become logical ones. NEWLINE, INDENT and DEDENT come from layout
// alone, and the rows pin where layout counts and where it is ignored: inside brackets, after a
// backslash, and on blank or comment lines.
TEST_F(Interpreter, lexer_lines_brackets_and_indentation) {
    // In the row that falls between two levels, b sits at 4 and c at 2, which is not an open
    // level: DEDENT_MISMATCH takes the place of the NEWLINE after b, and one DEDENT still closes
    // the block. In the tab row, one tab, eight spaces, and four spaces plus a tab reach the same
    // column, so b, c and d are in one block with a single INDENT.
    static const token_case cases[] = {
        {"final newline optional", "x = 1", "NAME:x DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"with final newline", "x = 1\n", "NAME:x DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"empty source", "", "NEWLINE END"},
        {"cr lf and lone cr", "x\r\ny\rz\r", "NAME:x NEWLINE NAME:y NEWLINE NAME:z NEWLINE END"},
        {"cr cr lf is two newlines", "x\r\r\ny", "NAME:x NEWLINE NAME:y NEWLINE END"},
        {"blank and comment lines", "x\n\n   # note\n\t\ny # tail\n", "NAME:x NEWLINE NAME:y NEWLINE END"},
        {"no newline inside brackets", "x = (1,\n 2)\n",
         "NAME:x DEL_EQUAL DEL_PAREN_OPEN INTEGER:1 DEL_COMMA INTEGER:2 DEL_PAREN_CLOSE NEWLINE END"},
        {"nested brackets across lines", "f([\n{1:\n\n2}],\n   )\ny",
         "NAME:f DEL_PAREN_OPEN DEL_BRACKET_OPEN DEL_BRACE_OPEN INTEGER:1 DEL_COLON INTEGER:2 "
         "DEL_BRACE_CLOSE "
         "DEL_BRACKET_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE NAME:y NEWLINE END"},
        {"indentation inside brackets is ignored", "if a:\n    f(1,\n2)\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:f DEL_PAREN_OPEN INTEGER:1 DEL_COMMA INTEGER:2 "
         "DEL_PAREN_CLOSE NEWLINE DEDENT END"},
        {"backslash joins lines", "x = 1 + \\\n    2\n",
         "NAME:x DEL_EQUAL INTEGER:1 OP_PLUS INTEGER:2 NEWLINE END"},
        {"backslash at the very end joins the final newline", "x = \\", "NAME:x DEL_EQUAL END"},
        {"stray backslash", "x \\ y", "NAME:x INVALID NAME:y NEWLINE END"},
        {"indent and dedent", "if a:\n    b\nc\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b NEWLINE DEDENT NAME:c NEWLINE END"},
        {"end of input closes every block", "if a:\n  if b:\n    c",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT KW_IF NAME:b DEL_COLON NEWLINE INDENT NAME:c NEWLINE DEDENT "
         "DEDENT END"},
        {"dedent two levels at once", "if a:\n if b:\n  c\nd\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT KW_IF NAME:b DEL_COLON NEWLINE INDENT NAME:c NEWLINE DEDENT "
         "DEDENT NAME:d NEWLINE END"},
        {"dedent between two levels", "if a:\n    b\n  c\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b DEDENT_MISMATCH DEDENT NAME:c NEWLINE END"},
        {"a tab and eight spaces are one level", "if a:\n\tb\n        c\n    \td\n",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT NAME:b NEWLINE NAME:c NEWLINE NAME:d NEWLINE DEDENT END"},
        {"indented first line", "  x = 1\n", "INDENT DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"indented first line after blank lines", "\n\n  x\n", "NEWLINE INDENT NAME:x NEWLINE DEDENT END"},
        {"semicolons", "a; b;\n", "NAME:a DEL_SEMICOLON NAME:b DEL_SEMICOLON NEWLINE END"},
    };
    check_all(cases);
}

// Lines and columns count from 1. In the second row four spaces are followed by a tab, which moves
// on to the next multiple of eight, so y is at column 9, the same as after a lone tab in the first
// row. INDENT carries the position of the token that follows it.
TEST_F(Interpreter, lexer_positions_count_tabs_to_multiples_of_eight) {
    // A source without a final newline still ends on a further line: the first row has two lines,
    // yet DEDENT and END are at 3:1. A string keeps the position of its opening quote, while the
    // tokens after it use the line on which it closed, so the plus sign is at 2:6.
    static const token_case cases[] = {
        {"tab", "if a:\n\tb",
         "KW_IF@1:1 NAME:a@1:4 DEL_COLON@1:5 NEWLINE@1:6 INDENT@2:9 NAME:b@2:9 "
         "NEWLINE@2:10 DEDENT@3:1 END@3:1"},
        {"spaces then tab", "x\n    \ty\n",
         "NAME:x@1:1 NEWLINE@1:2 INDENT@2:9 NAME:y@2:9 NEWLINE@2:10 "
         "DEDENT@3:1 END@3:1"},
        {"string spanning lines", "s = '''a\nb''' + t",
         "NAME:s@1:1 DEL_EQUAL@1:3 STRING:'a\\nb'@1:5 OP_PLUS@2:6 NAME:t@2:8 NEWLINE@2:9 END@3:1"},
    };
    check_all(cases, true);
}

// Adjacent literals of one kind merge into one token, and a change between str and bytes starts a
// new one. The rows also fix which prefixes are recognised, and what each escape becomes in str,
// bytes and raw literals.
TEST_F(Interpreter, lexer_string_literal_forms) {
    // Backslashes pass through three layers here: the C++ literal, the lexed source, and the dump,
    // which itself writes a backslash as two. Four backslashes in an expected text therefore mean
    // one in the token. Octal escapes take at most three digits: in the octal row, \78 is the byte
    // 7 followed by the digit 8, and \1234 is \123, the letter S, followed by 4.
    static const token_case cases[] = {
        {"single and double quotes", "'a' \"b\"", "STRING:'ab' NEWLINE END"},
        {"bytes after str is a new token", "'a' b'b'", "STRING:'a' BYTES:'b' NEWLINE END"},
        {"str after bytes is a new token", "b'a' 'b' 'c'", "BYTES:'a' STRING:'bc' NEWLINE END"},
        {"concatenation across lines in brackets", "('a'\n  'b'  # c\n 'c')",
         "DEL_PAREN_OPEN STRING:'abc' DEL_PAREN_CLOSE NEWLINE END"},
        {"no concatenation across logical lines", "'a'\n'b'", "STRING:'a' NEWLINE STRING:'b' NEWLINE END"},
        {"every prefix", "u'u' r'\\r' b'\\x41' br'\\b' rb'\\c' f'f' fr'\\{1}' rf'x'",
         "STRING:'u\\\\r' BYTES:'A\\\\b\\\\c' STRING:'f\\\\{}x' DEL_PERIOD NAME:format DEL_PAREN_OPEN "
         "DEL_PAREN_OPEN INTEGER:1 DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"upper-case letters are not prefixes", "R'x' B'y' U'z' F'w'",
         "NAME:R STRING:'x' NAME:B STRING:'y' NAME:U STRING:'z' NAME:F STRING:'w' NEWLINE END"},
        {"other combinations are not prefixes", "ub'x' bu'y' rr'z' bf'w'",
         "NAME:ub STRING:'x' NAME:bu STRING:'y' NAME:rr STRING:'z' NAME:bf STRING:'w' NEWLINE END"},
        {"triple quotes", "'''a\n'b''c''' \"\"\"x\"y\"\"z\"\"\"",
         "STRING:'a\\n\\'b\\'\\'cx\"y\"\"z' NEWLINE END"},
        {"empty literals", "'' \"\" '''''' b''", "STRING:'' BYTES:'' NEWLINE END"},
        {"simple escapes", "'\\\\ \\' \\\" \\a\\b\\f\\n\\r\\t\\v'",
         "STRING:'\\\\ \\' \" \\x07\\x08\\x0c\\n\\x0d\\x09\\x0b' NEWLINE END"},
        {"hex and octal escapes", "'\\x41\\x6a\\101\\0\\78\\1234'",
         "STRING:'Aj"
         "A\\x00\\x078S4' NEWLINE END"},
        {"unicode escapes in str", "'\\u00e9\\U0001F600'",
         "STRING:'\\xc3\\xa9\\xf0\\x9f\\x98\\x80' NEWLINE END"},
        {"unicode escapes stay in bytes", "b'\\u1234\\U00012345'",
         "BYTES:'\\\\u1234\\\\U00012345' NEWLINE END"},
        {"unknown escape keeps the backslash", "'\\q\\ \\\xc3\xa9'",
         "STRING:'\\\\q\\\\ \\\\\\xc3\\xa9' NEWLINE END"},
        {"escaped newline continues the literal", "'ab\\\ncd'", "STRING:'abcd' NEWLINE END"},
        {"raw keeps escaped quotes", "r'\\'' r\"\\\\\"", "STRING:'\\\\\\'\\\\\\\\' NEWLINE END"},
        {"raw keeps backslash newline", "r'a\\\nb'", "STRING:'a\\\\\\nb' NEWLINE END"},
        {"bytes escapes up to 255", "b'\\xff\\377\\0'", "BYTES:'\\xff\\xff\\x00' NEWLINE END"},
        {"non-ascii text stays as bytes", "'\xc3\xa9t\xc3\xa9'",
         "STRING:'\\xc3\\xa9t\\xc3\\xa9' NEWLINE END"},
    };
    check_all(cases);
}

// An f-string is lexed as a plain format string followed by the tokens of a method call. Each
// field expression moves out into its own parentheses with a comma after it, leaving an empty
// field behind. For the first row, the string keeps {!r:>{}} and the call receives (x),(w), in
// that order, so outer and nested fields are matched by position.
TEST_F(Interpreter, lexer_fstrings_become_format_calls) {
    // The tokens of an injected `.format((e1),(e2),)` call, for brevity.
    static const token_case cases[] = {
        {"conversion and nested field in the format", "f'{x!r:>{w}}'",
         "STRING:'{!r:>{}}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:x DEL_PAREN_CLOSE "
         "DEL_COMMA "
         "DEL_PAREN_OPEN NAME:w DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"self-documenting field", "f'{a=}'",
         "STRING:'a={!r}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a DEL_PAREN_CLOSE "
         "DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"self-documenting field with spaces and a format", "f'{a = :>3}'",
         "STRING:'a = {:>3}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a DEL_PAREN_CLOSE "
         "DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"comparison is no self-documenting field", "f'{a==b}'",
         "STRING:'{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a OP_DBL_EQUAL NAME:b "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"nested quotes and brackets", "f\"{d['k'][0]:5}\"",
         "STRING:'{:5}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:d DEL_BRACKET_OPEN "
         "STRING:'k' "
         "DEL_BRACKET_CLOSE DEL_BRACKET_OPEN INTEGER:0 DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"dict display inside a field", "f'{ {1: 2}[1] }'",
         "STRING:'{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN DEL_BRACE_OPEN INTEGER:1 "
         "DEL_COLON "
         "INTEGER:2 DEL_BRACE_CLOSE DEL_BRACKET_OPEN INTEGER:1 DEL_BRACKET_CLOSE DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"not-equal is not a conversion", "f'{a!=b}'",
         "STRING:'{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a OP_NOT_EQUAL NAME:b "
         "DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"doubled braces", "f'{{x}}'",
         "STRING:'{{x}}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_CLOSE NEWLINE END"},
        {"adjacent f-strings share one call", "f'{a}' f'-{b}'",
         "STRING:'{}-{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a DEL_PAREN_CLOSE "
         "DEL_COMMA "
         "DEL_PAREN_OPEN NAME:b DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE END"},
        {"braces of plain literals joined to an f-string read literally", "'{a}' f'{b}' '}'",
         "STRING:'{{a}}{}}}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:b DEL_PAREN_CLOSE "
         "DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"escaped brace reads literally", "f'\\x7b{a}'",
         "STRING:'{{{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:a DEL_PAREN_CLOSE "
         "DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"tokens after the f-string follow the call", "x = f'{y}' + z\nw",
         "NAME:x DEL_EQUAL STRING:'{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN NAME:y "
         "DEL_PAREN_CLOSE "
         "DEL_COMMA DEL_PAREN_CLOSE OP_PLUS NAME:z NEWLINE NAME:w NEWLINE END"},
        {"f-string at the end of an indented block", "if a:\n    f'{b}'\nc",
         "KW_IF NAME:a DEL_COLON NEWLINE INDENT STRING:'{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN "
         "DEL_PAREN_OPEN "
         "NAME:b DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE NEWLINE DEDENT NAME:c NEWLINE END"},
        {"empty field is malformed", "f'{}'",
         "MALFORMED_FSTRING DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN DEL_PAREN_CLOSE DEL_COMMA "
         "DEL_PAREN_CLOSE NEWLINE END"},
        {"f-string inside a field is malformed", "f'{f\"{x}\"}'",
         "STRING:'{}' DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN MALFORMED_FSTRING"},
        {"unterminated field", "f'{x",
         "LONELY_STRING_OPEN DEL_PERIOD NAME:format DEL_PAREN_OPEN DEL_PAREN_OPEN "
         "NAME:x DEL_PAREN_CLOSE DEL_COMMA DEL_PAREN_CLOSE END"},
    };
    // This table has its own loop instead of check_all because the row with an f-string inside a
    // field lists the stream only up to its error token.
    for (const token_case &c : cases) {
        // Kept in a variable so that the failure message can show the whole stream, including the
        // part beyond the compared prefix.
        const std::string got = tokens(c.source);
        // Cases that stop at an error token compare only the prefix they list.
        EXPECT_EQ(got.substr(0, std::strlen(c.expected)), c.expected) << c.name << "\n  got: " << got;
    }
}

// The lexer only classifies a number and collects its text; it does not check that the text makes
// sense. A point, an exponent or a j makes it FLOAT_OR_IMAG, otherwise it is INTEGER, so 1.2.3 and
// 12abc are single tokens.
TEST_F(Interpreter, lexer_numbers_in_every_base) {
    // A sign belongs to a number only after an exponent letter. In 1E+5 the plus is part of the
    // token, but in 0x1e+1 the e is a hex digit, so the token ends before the plus. The exponent
    // letter comes out in lower case, while the base letters and hex digits keep their case.
    static const token_case cases[] = {
        {"underscores are dropped", "1_000 0b1010_1010 0o_17 0xdead_BEEF",
         "INTEGER:1000 INTEGER:0b10101010 INTEGER:0o17 INTEGER:0xdeadBEEF NEWLINE END"},
        {"upper-case base letters", "0B1 0O7 0XfF", "INTEGER:0B1 INTEGER:0O7 INTEGER:0XfF NEWLINE END"},
        {"e is a hex digit", "0x1e 0x1e+1", "INTEGER:0x1e INTEGER:0x1e OP_PLUS INTEGER:1 NEWLINE END"},
        {"floats", "1e5 1E+5 1.5e-3 .5 5. 1_0.0_1",
         "FLOAT_OR_IMAG:1e5 FLOAT_OR_IMAG:1e+5 FLOAT_OR_IMAG:1.5e-3 FLOAT_OR_IMAG:.5 FLOAT_OR_IMAG:5. "
         "FLOAT_OR_IMAG:10.01 NEWLINE END"},
        {"imaginary", "2j 1.5J 1e3j", "FLOAT_OR_IMAG:2j FLOAT_OR_IMAG:1.5J FLOAT_OR_IMAG:1e3j NEWLINE END"},
        {"trailing letters stay in the number", "1if 12abc", "INTEGER:1if INTEGER:12abc NEWLINE END"},
        {"attribute after a name", "x.5", "NAME:x FLOAT_OR_IMAG:.5 NEWLINE END"},
        {"period without digit", "x.y", "NAME:x DEL_PERIOD NAME:y NEWLINE END"},
        {"several points", "1.2.3", "FLOAT_OR_IMAG:1.2.3 NEWLINE END"},
    };
    check_all(cases);
}

// Each keyword is lexed alone and again with an x appended, which must turn it into an ordinary
// name. This shows that the whole word is compared, not just its beginning.
TEST_F(Interpreter, lexer_every_keyword_and_near_misses) {
    // The order must be that of the token constants starting at KX_TOKEN_KW_FALSE, because the
    // loop derives the expected kind from the index alone. A keyword added to the lexer needs its
    // place here.
    static const char *const keywords[] = {
        "False", "None",  "True",     "__debug__", "and",    "as",   "assert", "async",  "await",
        "break", "class", "continue", "def",       "del",    "elif", "else",   "except", "finally",
        "for",   "from",  "global",   "if",        "import", "in",   "is",     "lambda", "nonlocal",
        "not",   "or",    "pass",     "raise",     "return", "try",  "while",  "with",   "yield",
    };
    // The bound is the number of entries in keywords, four rows of nine, and has to change
    // together with the table.
    for (size_t i = 0; i < 36; ++i) {
        const unsigned kind = KX_TOKEN_KW_FALSE + i;
        // The word __debug__ has a token constant of its own, but the lexer replaces it by a truth
        // value, so the token to expect is KW_TRUE while the optimisation level is 0.
        const std::string expected =
            std::string(kind == KX_TOKEN_KW___DEBUG__ ? "KW_TRUE" : parse_dump::token_name(kind)) +
            " NEWLINE END";
        EXPECT_EQ(tokens(keywords[i]), expected) << keywords[i];
        EXPECT_EQ(tokens(std::string(keywords[i]) + "x"),
                  "NAME:" + std::string(keywords[i]) + "x NEWLINE END");
    }
    // Near misses from other directions: an and nonloca are keywords cut short, _if has a leading
    // underscore, and Yield differs in case only.
    EXPECT_EQ(tokens("an _ _if Yield nonloca"),
              "NAME:an NAME:_ NAME:_if NAME:Yield NAME:nonloca NEWLINE END");
}

// The token for __debug__ depends on the optimisation level in the VM state at the time of lexing.
TEST_F(Interpreter, lexer_debug_is_false_when_optimising) {
    KX_STATE_VM(kx_optimise_value) = 1;
    EXPECT_EQ(tokens("__debug__"), "KW_FALSE NEWLINE END");
    // Going back to 0 restores the state and also shows that the level is read anew for each
    // source, since the second result differs from the first.
    KX_STATE_VM(kx_optimise_value) = 0;
    EXPECT_EQ(tokens("__debug__"), "KW_TRUE NEWLINE END");
}

// Operators are matched by the longest spelling that fits, so the rows group those that share a
// beginning and separate them by spaces; one row then runs them together.
TEST_F(Interpreter, lexer_every_operator_and_delimiter) {
    // Points are the exception to growing one character at a time: two of them are two DEL_PERIOD
    // tokens, as only three make an ELLIPSIS, and four give an ELLIPSIS and a DEL_PERIOD. In the
    // row without spaces, **- splits into OP_DBL_STAR and OP_MINUS because no longer spelling
    // starts with **-.
    static const token_case cases[] = {
        {"singles", "( ) [ ] { } , ; ~",
         "DEL_PAREN_OPEN DEL_PAREN_CLOSE DEL_BRACKET_OPEN DEL_BRACKET_CLOSE DEL_BRACE_OPEN DEL_BRACE_CLOSE "
         "DEL_COMMA DEL_SEMICOLON OP_TILDE NEWLINE END"},
        {"colon", ": :=", "DEL_COLON OP_ASSIGN NEWLINE END"},
        {"less", "< <= << <<=", "OP_LESS OP_LESS_EQUAL OP_DBL_LESS DEL_DBL_LESS_EQUAL NEWLINE END"},
        {"more", "> >= >> >>=", "OP_MORE OP_MORE_EQUAL OP_DBL_MORE DEL_DBL_MORE_EQUAL NEWLINE END"},
        {"star", "* *= ** **=", "OP_STAR DEL_STAR_EQUAL OP_DBL_STAR DEL_DBL_STAR_EQUAL NEWLINE END"},
        {"plus minus", "+ += - -= ->",
         "OP_PLUS DEL_PLUS_EQUAL OP_MINUS DEL_MINUS_EQUAL DEL_MINUS_MORE NEWLINE END"},
        {"bit operators", "& &= | |= ^ ^=",
         "OP_AMPERSAND DEL_AMPERSAND_EQUAL OP_PIPE DEL_PIPE_EQUAL OP_CARET DEL_CARET_EQUAL NEWLINE END"},
        {"slash", "/ /= // //=", "OP_SLASH DEL_SLASH_EQUAL OP_DBL_SLASH DEL_DBL_SLASH_EQUAL NEWLINE END"},
        {"percent at equal", "% %= @ @= = == !=",
         "OP_PERCENT DEL_PERCENT_EQUAL OP_AT DEL_AT_EQUAL DEL_EQUAL OP_DBL_EQUAL OP_NOT_EQUAL NEWLINE END"},
        {"periods", ". .. ... ....",
         "DEL_PERIOD DEL_PERIOD DEL_PERIOD ELLIPSIS ELLIPSIS DEL_PERIOD NEWLINE END"},
        {"longest match without spaces", "a<<=b**-c//=d->e",
         "NAME:a DEL_DBL_LESS_EQUAL NAME:b OP_DBL_STAR OP_MINUS NAME:c DEL_DBL_SLASH_EQUAL NAME:d "
         "DEL_MINUS_MORE "
         "NAME:e NEWLINE END"},
        {"lone exclamation mark", "a !b", "NAME:a INVALID NAME:b NEWLINE END"},
        {"characters in no entry", "$ ? `", "INVALID INVALID INVALID NEWLINE END"},
    };
    check_all(cases);
}

// Bad input becomes a token instead of an exception, and scanning goes on behind it. After the
// short hex escape, for instance, INVALID stands for the whole literal and the plus and the 1
// follow as usual.
TEST_F(Interpreter, lexer_reports_malformed_input_as_error_tokens) {
    // The limits are tested just outside their range: the code point 110000 in hex is one past the
    // largest, and octal 777 is 511, above the 255 that a byte can hold. A NUL byte is INVALID
    // between tokens but an ordinary character inside a string.
    static const token_case cases[] = {
        {"unterminated string", "x = 'abc", "NAME:x DEL_EQUAL LONELY_STRING_OPEN NEWLINE END"},
        {"newline in a single-quoted string", "'abc\nghi'",
         "LONELY_STRING_OPEN NEWLINE NAME:ghi LONELY_STRING_OPEN"},
        {"unterminated triple quotes", "'''abc\n\ndef", "LONELY_STRING_OPEN END"},
        {"short hex escape", "'\\x4' + 1", "INVALID OP_PLUS INTEGER:1 NEWLINE END"},
        {"short unicode escape", "'\\u12g4'", "INVALID NEWLINE END"},
        {"code point too large", "'\\U00110000'", "INVALID NEWLINE END"},
        {"byte too large", "b'\\777'", "INVALID NEWLINE END"},
        {"invalid utf-8 in a string", "'\xff'", "INVALID NEWLINE END"},
        {"truncated utf-8 in a string", "'\xc3'", "INVALID NEWLINE END"},
        {"invalid utf-8 in a name", "x\xff = 1", "INVALID DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"non-ascii name", "\xc3\xa9t\xc3\xa9 = 1", "NAME:\xc3\xa9t\xc3\xa9 DEL_EQUAL INTEGER:1 NEWLINE END"},
        {"nul bytes", std::string("x\0y", 3), "NAME:x INVALID NAME:y NEWLINE END"},
        {"nul byte in a string", std::string("'a\0b'", 5), "STRING:'a\\x00b' NEWLINE END"},
        {"control characters", "\x01\x7f", "INVALID INVALID NEWLINE END"},
    };
    for (const token_case &c : cases) {
        const std::string got = tokens(c.source);
        // Asking substr for more than there is returns what there is, so a stream shorter than the
        // expected text still fails. The prefix is needed for the row with a newline in a
        // single-quoted string, which lists only its first four tokens.
        EXPECT_EQ(got.substr(0, std::strlen(c.expected)), c.expected) << c.name << "\n  got: " << got;
    }
}

// Name escapes raise instead of giving an error token. The dump shows a raise as an exclamation
// mark with the exception's text.
TEST_F(Interpreter, lexer_raises_for_name_escapes) {
    EXPECT_EQ(tokens("'\\N{BULLET}'"), "!NotImplementedError: unicode name escapes");
    // Here the raise comes from a later token, after the lexer has been built, so the tokens
    // already read stay in the dump.
    EXPECT_EQ(tokens("x\n'\\N{BULLET}'"), "NAME:x NEWLINE !NotImplementedError: unicode name escapes");
}

// Opens 100 nested blocks, each one space deeper than the last, and expects as many DEDENT tokens
// as INDENT tokens when the input ends.
TEST_F(Interpreter, lexer_deep_indentation_grows_the_stack) {
    std::string src, expected;
    const int depth = 100;
    for (int i = 0; i < depth; ++i) {
        src += std::string(i, ' ') + "if a:\n";
        // The first line is at column 0 and opens no block, so the loop adds 99 INDENT tokens; the
        // body line after it adds the hundredth.
        expected += std::string(i == 0 ? "" : "INDENT ") + "KW_IF NAME:a DEL_COLON NEWLINE ";
    }
    src += std::string(depth, ' ') + "b\n";
    expected += "INDENT NAME:b NEWLINE";
    for (int i = 0; i < depth; ++i) {
        expected += " DEDENT";
    }
    EXPECT_EQ(tokens(src), expected + " END");
}

// An indentation of 70000 columns does not fit in 16 bits. Cut down to that width it would read as
// 4464, a believable level, so the lexer has to notice the overflow and report INVALID.
TEST_F(Interpreter, lexer_rejects_indentation_beyond_sixteen_bits) {
    const std::string src = "if a:\n" + std::string(70000, ' ') + "b\n";
    // The expected text is exactly 40 characters long and stops inside the NEWLINE after b, so the
    // tokens that close the input are left open by this test.
    EXPECT_EQ(tokens(src).substr(0, 40), "KW_IF NAME:a DEL_COLON INVALID NAME:b NE");
}

// A reader over a string that counts how often it is closed.
struct counting_reader {
    std::string text;
    // Index of the next byte to hand out. It stops at the end of the text, so further reads keep
    // returning KX_READER_END.
    size_t pos = 0;
    int closes = 0;

    // The reader holds a pointer to this object, not a copy, so the object must stay in place
    // until the lexer has closed the reader. The lambdas capture nothing, which is what lets them
    // convert to the plain function pointers a reader consists of.
    kx_reader_t reader() {
        return {this,
                [](void *data) -> kx_uint_t {
                    auto *r = static_cast<counting_reader *>(data);
                    // The cast to uint8_t matters for bytes from 0x80 up: where char is signed,
                    // 0xff would otherwise widen to a huge unsigned value instead of 255.
                    return r->pos < r->text.size() ? static_cast<uint8_t>(r->text[r->pos++]) : KX_READER_END;
                },
                [](void *data) { static_cast<counting_reader *>(data)->closes += 1; }};
    }
};

// The lexer owns the reader it is given. The count must be 0 while the lexer lives and 1
// afterwards, on the normal path as well as when construction fails.
TEST_F(Interpreter, lexer_closes_its_reader_exactly_once) {
    counting_reader ok{"x = 1\n"};
    kx_lexer_t *lex = kx_lexer_new(qstr_from_str("<string>"), ok.reader());
    EXPECT_EQ(ok.closes, 0);
    kx_lexer_free(lex);
    EXPECT_EQ(ok.closes, 1);
    kx_lexer_free(nullptr); // accepted

    // A raise while the first token is scanned closes the reader before it leaves the constructor.
    counting_reader escape{"'\\N{X}'"};
    // No lexer comes back from a constructor that raises, so there is nothing the caller could
    // free; the reader would stay open if the constructor did not close it itself.
    const std::string error =
        parse_dump::guarded([&] { kx_lexer_new(qstr_from_str("<string>"), escape.reader()); });
    EXPECT_EQ(error, "NotImplementedError: unicode name escapes");
    EXPECT_EQ(escape.closes, 1);
}

// The last argument of kx_lexer_new_from_str_len tells who owns the text: a size hands the block
// over, while the two named constants leave it with the caller.
TEST_F(Interpreter, memory_reader_frees_only_text_it_owns) {
    // The block is larger than the two bytes of text, so the allocated size and the text length
    // are distinct arguments and cannot be mixed up unnoticed.
    const size_t len = 40;
    char *owned = static_cast<char *>(m_malloc(len));
    std::memcpy(owned, "x\n", 2);
    kx_lexer_free(kx_lexer_new_from_str_len(qstr_from_str("<string>"), owned, 2, len));
    // A size of 0 from gc_nbytes means that the address no longer belongs to an allocated block.
    EXPECT_EQ(gc_nbytes(owned), 0u) << "an owned heap text is freed with the lexer";

    char *borrowed = static_cast<char *>(m_malloc(len));
    std::memcpy(borrowed, "x\n", 2);
    kx_lexer_free(kx_lexer_new_from_str_len(qstr_from_str("<string>"), borrowed, 2, KX_READER_MEM_BORROWED));
    EXPECT_NE(gc_nbytes(borrowed), 0u);
    // The same block can serve again because the borrowed run above left it allocated; the ROM
    // constant must leave it alone too.
    kx_lexer_free(kx_lexer_new_from_str_len(qstr_from_str("<string>"), borrowed, 2, KX_READER_MEM_ROM));
    EXPECT_NE(gc_nbytes(borrowed), 0u);
}

} // namespace
