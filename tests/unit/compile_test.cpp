// The compiler, from source text (lexer, parser, compiler) to disassembled bytecode: name
// resolution and closures, parameters and defaults, the code of every statement and expression
// form where its shape is fixed, the optimisations, stack and handler accounting, the async
// forms, REPL and eval input, every compile-time error with its message and position, and the
// machine-stack and memory bounds on large and deeply nested sources.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz/parse_dump.h"
#include "obj_test_support.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/showbc.h"
#include "py/stackctrl.h"
#include "py/state.h"

namespace {

using obj_test::InterpreterOf;

// One compiled scope as the disassembler shows it: its name, its prelude lines (state,
// arguments, cells) and its instructions, one "offset NAME operands" per line.
struct code_t {
    // The text between the first pair of single quotes in the printer's output, so a function
    // gives "f" and the compiler's own scopes give "<module>", "<lambda>" or "<listcomp>". Two
    // scopes of one source may share a name.
    std::string name;
    // Three trimmed lines, each closed by a newline: the state size with handler depth and flags,
    // the arguments, the cells. The state size is the number of local slots plus the deepest value
    // stack, so two locals and a depth of three print as "state 5".
    std::string header;
    // Kept apart from the instructions, so a comparison of ops does not notice a change in the
    // mapping to source lines. It ends in a newline, like the other texts.
    std::string line_table; // "lines: offset:line ..."
    // Indentation is gone and each line ends in a newline. Searches rely on that ending:
    // "STORE_FAST_MULTI 1\n" matches slot 1 but not slot 15. Jump operands are offsets in this
    // same listing, so a jump can be followed by eye to the line that starts with its number.
    std::string ops;
};

// The result of compiling a source: every scope's code depth first (the module first), or the
// error the compiler raised as "Type: message @line in block".
struct compiled_t {
    // A parent stands before its children and children keep the order of the raw code's child
    // array, which is also the number shown by MAKE_FUNCTION child n. It stays empty when the
    // lexer, parser or compiler raised, because the collection starts after they have returned.
    std::vector<code_t> codes;
    // Empty after a successful compile, and tests compare it with "" to say so. For a compile
    // error it reads like "SyntaxError: invalid syntax @1 in f"; an exception that carries no
    // traceback gives just the type and message.
    std::string error;
    // True when the tree's chunk pointer is null at the end, on the success path as well as after
    // a raise. It is also true when the parser itself raised, since the tree was then never
    // assigned and still has its zero initial value. So it says most about errors found by the
    // compiler.
    bool tree_freed = false;

    // Finds a scope by a linear search and returns the first match in depth-first order, so with
    // repeated names the later ones cannot be reached this way. The reference points into codes
    // and is valid as long as this result lives: use it within the same full expression when the
    // result is a temporary, or copy it.
    const code_t &code(const std::string &name) const {
        for (const code_t &c : codes) {
            if (c.name == name) {
                return c;
            }
        }
        // Static, because the caller gets a reference and an automatic object would be gone by
        // then. The question marks cannot equal a real listing, so the comparison that follows
        // fails too.
        static const code_t none{"?", "?", "?", "?"};
        // A non-fatal failure: the test goes on with its other checks. The compile error is
        // printed along with the name, because the usual reason for a missing scope is that the
        // source did not compile and codes is empty.
        ADD_FAILURE() << "no code named " << name << "\nerror: " << error;
        return none;
    }
    const std::string &ops(const std::string &name = "<module>") const { return code(name).ops; }
    const std::string &header(const std::string &name) const { return code(name).header; }
};

// Normalises a listing: strips leading spaces, drops blank lines and gives each remaining line a
// newline, also the last one. For "  a\n\n b" the first round yields "a\n", the second finds an
// empty line and adds nothing, and the third takes " b" up to the end of the text and yields
// "b\n". Trailing spaces are kept, and some expected texts depend on them.
std::string trim_lines(const std::string &text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) {
            out += line.substr(first);
            out += '\n';
        }
        // Steps over the newline. When the last line had none, pos becomes size + 1, which ends
        // the loop as well; an empty text never enters it and gives an empty result.
        pos = end + 1;
    }
    return out;
}

// Prints one raw code into a string and cuts that string up by position: the quoted name on the
// first line, three header lines, one line table, and the instructions as the rest. It depends on
// that exact layout and on a newline after each of those lines, so a line added to the printer's
// prelude needs a change here too. The recursion appends the parent before its children, which
// gives the depth-first order.
void collect(std::vector<code_t> *codes, const kx_raw_code_t *rc, const kx_module_constants_t *constants) {
    obj_test::string_print out;
    kx_bytecode_print(out.sink(), rc, constants);
    code_t c;
    const std::string &text = out.text;
    // Just past the opening quote. The length on the next line is the distance to the closing
    // quote, so for a first line holding 'f' the result is the single letter f.
    size_t name_start = text.find('\'') + 1;
    c.name = text.substr(name_start, text.find('\'', name_start) - name_start);
    size_t pos = text.find('\n') + 1;
    for (int i = 0; i < 3; ++i) { // state, arguments, cells
        size_t end = text.find('\n', pos) + 1;
        c.header += text.substr(pos, end - pos);
        pos = end;
    }
    c.header = trim_lines(c.header);
    size_t end = text.find('\n', pos) + 1;
    c.line_table = trim_lines(text.substr(pos, end - pos));
    c.ops = trim_lines(text.substr(end));
    codes->push_back(c);
    // The constants belong to the module, not to one scope, so the same table is handed down to
    // the children: operands of nested code are indexes into it as well.
    for (size_t i = 0; i < rc->n_children; ++i) {
        collect(codes, rc->children[i], constants);
    }
}

// "Type: message @line in block" from the first traceback entry.
std::string describe_compile_error(kx_obj_t exc) {
    std::string text = obj_test::describe(exc);
    size_t n = 0;
    size_t *values = nullptr;
    // The traceback is a flat array of entries with three values each, of which the second is the
    // line and the third the name of the block as a qstr. With n below 3 there is no entry, and
    // the bare text is returned; the recursion error in the deep nesting test comes out in that
    // form.
    kx_obj_exception_get_traceback(exc, &n, &values);
    if (n >= 3) {
        text += " @" + std::to_string(values[1]);
        text += " in " + parse_dump::qstr_text(static_cast<qstr>(values[2]));
    }
    return text;
}

// The reader borrows the bytes of src, so the string has to stay alive and unchanged until
// kx_parse returns. Errors leave this function as a raise, not as a return value: the caller needs
// an nlr frame to catch them.
kx_parse_tree_t parse_source(const std::string &src, kx_parse_input_kind_t kind) {
    kx_lexer_t *lex =
        kx_lexer_new_from_str_len(qstr_from_str("test.py"), src.data(), src.size(), KX_READER_MEM_BORROWED);
    return kx_parse(lex, kind);
}

// Runs the whole path from text to listings inside one nlr frame. A raise from the lexer, the
// parser or the compiler jumps back to nlr_push, which then returns non-zero, and the else branch
// turns the exception into text. So callers get a result in both cases and never have to catch
// anything themselves. The compiler takes the tree by pointer and releases it, and the caller
// keeps no duty to free it.
compiled_t compile(const std::string &src, kx_parse_input_kind_t kind = KX_PARSE_FILE_INPUT,
                   bool is_repl = false) {
    compiled_t result;
    kx_parse_tree_t tree{};
    // The tree is changed after nlr_push and may be read after the jump back. Without volatile the
    // optimiser may use a value of chunk from before the jump, as with any local changed between
    // setjmp and longjmp, and tree_freed would then be unreliable.
    volatile kx_parse_tree_t *tree_seen = &tree; // read again after a raise
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        tree = parse_source(src, kind);
        kx_module_context_t context;
        // The context starts as all zeros, so tables the compiler does not fill in read as null
        // and empty. The compiler writes the module's constant tables into it, and the printer
        // needs them to show names and objects.
        std::memset(&context, 0, sizeof context);
        kx_raw_code_t *rc = kx_compile_to_raw_code(&tree, qstr_from_str("test.py"), is_repl, &context);
        // Entry 0 of the module's name table holds the source name. The cast widens the narrower
        // table entry to a full qstr before the comparison.
        EXPECT_EQ(qstr(context.constants.qstr_table[0]), qstr_from_str("test.py"));
        collect(&result.codes, rc, &context.constants);
        // The frame is taken down after the listings are made and on the success path alone; after
        // a raise the else branch runs instead and does not pop.
        nlr_pop();
    } else {
        result.error = describe_compile_error(reinterpret_cast<kx_obj_t>(nlr.ret_val));
    }
    // Placed after both branches, so it also tells whether a failed compilation let go of its
    // tree.
    result.tree_freed = tree_seen->chunk == nullptr;
    return result;
}

// The instructions of one scope, written one per line in the tests.
std::string ops_of(const std::string &src, const std::string &name = "<module>") {
    // Copies the listing out, because the compiled result is a temporary that dies on return. A
    // source that fails to compile shows up here as "no code named", with the compile error in the
    // message.
    return compile(src).ops(name);
}

// Sends the expected text through the same trimming as the real listing. That adds the final
// newline, so the literals in the tests can leave it off, and "0 RAISE_LAST" equals a listing "0
// RAISE_LAST\n".
std::string lines(const char *text) {
    return trim_lines(text);
}

// The common fixture. The tests below share the interpreter state it sets up, including the
// optimisation level and the stack limit, so a test that changes one of these puts it back before
// it ends.
class CompileTest : public InterpreterOf<1024 * 1024> {};

// ---------------------------------------------------------------------------------------------
// Names and scopes.

TEST_F(CompileTest, names_are_loaded_and_stored_by_the_kind_of_scope) {
    // One row: what is being shown (printed on failure), the source, the scope whose code is
    // compared, and its full listing.
    struct name_case {
        const char *what;
        const char *src;
        const char *scope;
        const char *ops;
    };
    // The number in front of an instruction is its byte offset, so the rows fix sizes as well as
    // the choice of operation. A MULTI form is a single byte and a name operation takes two:
    // LOAD_GLOBAL x at 0 puts RETURN_VALUE at 2. The kind of a name is settled for the whole scope
    // before code is written, which is why print(x) ahead of x = 1 already reads the local slot 0
    // and not a global.
    static const name_case cases[] = {
        {"a read in a function is global", "def f():\n    return x\n", "f",
         "0 LOAD_GLOBAL x\n2 RETURN_VALUE"},
        {"a read at module level looks in the namespace", "x\n", "<module>",
         "0 LOAD_NAME x\n2 POP_TOP\n3 LOAD_CONST_NONE\n4 RETURN_VALUE"},
        {"a store in a class body goes to the namespace", "class C:\n    x = 1\n", "C",
         "0 LOAD_NAME __name__\n2 STORE_NAME __module__\n4 LOAD_CONST_STRING 'C'\n6 STORE_NAME __qualname__\n"
         "8 LOAD_CONST_SMALL_INT_MULTI 1\n9 STORE_NAME x\n11 LOAD_CONST_NONE\n12 RETURN_VALUE"},
        {"locals are fast slots in order of appearance", "def f(a):\n    b = a\n    del b\n", "f",
         "0 LOAD_FAST_MULTI 0\n1 STORE_FAST_MULTI 1\n2 DELETE_FAST 1\n4 LOAD_CONST_NONE\n5 RETURN_VALUE"},
        {"a read before the store is still local", "def f():\n    print(x)\n    x = 1\n", "f",
         "0 LOAD_GLOBAL print\n2 LOAD_FAST_MULTI 0\n3 CALL_FUNCTION n=1 nkw=0\n5 POP_TOP\n"
         "6 LOAD_CONST_SMALL_INT_MULTI 1\n7 STORE_FAST_MULTI 0\n8 LOAD_CONST_NONE\n9 RETURN_VALUE"},
        {"global in a function", "def f():\n    global g\n    g = 1\n    del g\n", "f",
         "0 LOAD_CONST_SMALL_INT_MULTI 1\n1 STORE_GLOBAL g\n3 DELETE_GLOBAL g\n5 LOAD_CONST_NONE\n6 "
         "RETURN_VALUE"},
        {"global also makes the module's own name explicit", "g = 0\ndef f():\n    global g\n", "<module>",
         "0 LOAD_CONST_SMALL_INT_MULTI 0\n1 STORE_GLOBAL g\n3 MAKE_FUNCTION child 0\n5 STORE_NAME f\n"
         "7 LOAD_CONST_NONE\n8 RETURN_VALUE"},
        {"del at module level", "del x\n", "<module>", "0 DELETE_NAME x\n2 LOAD_CONST_NONE\n3 RETURN_VALUE"},
        {"an annotation alone makes a local in a function", "def f():\n    x: int\n    return x\n", "f",
         "0 LOAD_FAST_MULTI 0\n1 RETURN_VALUE"},
        {"an annotation alone does nothing at module level", "x: int\n", "<module>",
         "0 LOAD_CONST_NONE\n1 RETURN_VALUE"},
        {"an annotated assignment stores the value", "x: int = 5\n", "<module>",
         "0 LOAD_CONST_SMALL_INT_MULTI 5\n1 STORE_NAME x\n3 LOAD_CONST_NONE\n4 RETURN_VALUE"},
    };
    // The listing is compared whole, so an extra instruction fails as surely as a wrong one, and
    // the row's description tells which source it was.
    for (const name_case &c : cases) {
        EXPECT_EQ(ops_of(c.src, c.scope), lines(c.ops)) << c.what;
    }
    // Slots 0 to 15 have one-byte operations, the 17th local (slot 16) a variable-length one.
    std::string src = "def f():\n    ";
    // Builds a0 = a1 = ... = a16 = 0. Slots are given in order of appearance, so the name a16
    // lands in slot 16, the first one outside the one-byte range.
    for (int i = 0; i < 17; ++i) {
        src += "a" + std::to_string(i) + " = ";
    }
    src += "0\n    return a16\n";
    std::string ops = ops_of(src, "f");
    // The newline in the pattern pins the end of the operand. Slot 15 must still use the short
    // form and slot 16 the long one, for the store and for the load in the return.
    EXPECT_NE(ops.find("STORE_FAST_MULTI 15\n"), std::string::npos) << ops;
    EXPECT_NE(ops.find("STORE_FAST_N 16\n"), std::string::npos) << ops;
    EXPECT_NE(ops.find("LOAD_FAST_N 16\n"), std::string::npos) << ops;
}

TEST_F(CompileTest, closures_pass_cells_in_front_of_the_parameters) {
    // Three names live in f: its parameter a in slot 0, the plain local g in slot 1 and x in slot
    // 2. Both a and x are read by g, so both slots hold cells, and the header lists them as "0 2".
    // The state is 5: three slots and the two cells pushed for MAKE_CLOSURE.
    compiled_t c = compile("def f(a):\n"
                           "    x = 1\n"
                           "    def g(b):\n"
                           "        return x + b + a\n"
                           "    return g\n");
    // x is a cell of f (after its parameter and plain locals), a too: it is a parameter.
    EXPECT_EQ(c.header("f"), lines("state 5, exception stack 0, flags 0x00\n"
                                   "arguments 1 positional (0 with default), 0 keyword-only: a\n"
                                   "cells: 0 2"));
    // LOAD_FAST on a cell slot pushes the cell itself, while the DEREF operations go through it to
    // the value. So x = 1 is STORE_DEREF 2, but offsets 3 and 4 push the raw cells of a and x for
    // MAKE_CLOSURE. Using DEREF there would hand g the values, and later changes would not be
    // shared.
    EXPECT_EQ(c.ops("f"), lines("0 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                "1 STORE_DEREF 2\n"
                                "3 LOAD_FAST_MULTI 0\n"
                                "4 LOAD_FAST_MULTI 2\n"
                                "5 MAKE_CLOSURE child 0 cells=2\n"
                                "8 STORE_FAST_MULTI 1\n"
                                "9 LOAD_FAST_MULTI 1\n"
                                "10 RETURN_VALUE"));
    // g receives the two cells first (in f's order of identifiers: a, then x).
    EXPECT_EQ(c.header("g"), lines("state 5, exception stack 0, flags 0x00\n"
                                   "arguments 3 positional (0 with default), 0 keyword-only: * * b\n"
                                   "cells: none"));
    // The slots of g are a's cell 0, x's cell 1 and its own parameter b in 2. The sum runs from
    // left to right: x through cell 1, plus b, then plus a through cell 0. The two hidden
    // parameters show as stars in the header and count as positional.
    EXPECT_EQ(c.ops("g"), lines("0 LOAD_DEREF 1\n"
                                "2 LOAD_FAST_MULTI 2\n"
                                "3 BINARY_OP_MULTI ADD\n"
                                "4 LOAD_DEREF 0\n"
                                "6 BINARY_OP_MULTI ADD\n"
                                "7 RETURN_VALUE"));
}

TEST_F(CompileTest, free_variables_pass_through_intermediate_scopes) {
    // h reads f's x through g, which does not use it: g gets it as a free variable to pass on;
    // a class body in between passes it on the same way.
    compiled_t c = compile("def f():\n"
                           "    x = 1\n"
                           "    def g():\n"
                           "        def h():\n"
                           "            return x\n"
                           "        return h\n"
                           "    class C:\n"
                           "        def m(self):\n"
                           "            return x\n"
                           "    return g, C\n");
    // Slot 0 is the cell g received and slot 1 is h. The cell is pushed as it is and given on to
    // the closure, so g never looks at the value of x.
    EXPECT_EQ(c.ops("g"), lines("0 LOAD_FAST_MULTI 0\n"
                                "1 MAKE_CLOSURE child 0 cells=1\n"
                                "4 STORE_FAST_MULTI 1\n"
                                "5 LOAD_FAST_MULTI 1\n"
                                "6 RETURN_VALUE"));
    // At the end of the chain the variable is the first and only hidden argument, so h reads it
    // through slot 0 whatever its slot was in f, where x sits among other names.
    EXPECT_EQ(c.ops("h"), lines("0 LOAD_DEREF 0\n2 RETURN_VALUE"));
    // A class body normally keeps its names in a namespace, but a cell that it passes on still
    // occupies a fast slot. Here slot 0 holds x's cell for m, while m itself is stored by name.
    EXPECT_EQ(c.ops("C"), lines("0 LOAD_NAME __name__\n"
                                "2 STORE_NAME __module__\n"
                                "4 LOAD_CONST_STRING 'C'\n"
                                "6 STORE_NAME __qualname__\n"
                                "8 LOAD_FAST_MULTI 0\n"
                                "9 MAKE_CLOSURE child 0 cells=1\n"
                                "12 STORE_NAME m\n"
                                "14 LOAD_CONST_NONE\n"
                                "15 RETURN_VALUE"));
    EXPECT_EQ(c.ops("m"), lines("0 LOAD_DEREF 0\n2 RETURN_VALUE"));
    // A module-level function closes over nothing: its reads are globals.
    EXPECT_EQ(ops_of("x = 1\ndef f():\n    return x\n", "f"), lines("0 LOAD_GLOBAL x\n2 RETURN_VALUE"));
}

TEST_F(CompileTest, nonlocal_binds_the_enclosing_functions_variable) {
    // Declaring x nonlocal a second time is accepted, as the name is not yet used in another role.
    // Both the store and the del in g have to reach the variable of f.
    compiled_t c = compile("def f():\n"
                           "    x = 1\n"
                           "    def g():\n"
                           "        nonlocal x\n"
                           "        nonlocal x\n"
                           "        x = 2\n"
                           "        del x\n"
                           "    return g\n");
    // The slots are g in 0 and x in 1, and just the second is a cell. With one stack value at a
    // time the state is 3.
    EXPECT_EQ(c.header("f"), lines("state 3, exception stack 0, flags 0x00\n"
                                   "arguments 0 positional (0 with default), 0 keyword-only:\n"
                                   "cells: 1"));
    // The del clears the shared cell, not a slot of g. A DELETE_FAST here would merely drop g's
    // reference to the cell and leave x set in f.
    EXPECT_EQ(c.ops("g"), lines("0 LOAD_CONST_SMALL_INT_MULTI 2\n"
                                "1 STORE_DEREF 0\n"
                                "3 DELETE_DEREF 0\n"
                                "5 LOAD_CONST_NONE\n"
                                "6 RETURN_VALUE"));
}

TEST_F(CompileTest, assignment_expression_in_a_comprehension_binds_in_the_enclosing_scope) {
    // The target y belongs to f although it is assigned in the comprehension, so f makes it a cell
    // in slot 1 and passes it in. After the call f reads the result back with LOAD_DEREF 1. The
    // loop variable x stays private to the comprehension.
    compiled_t in_function = compile("def f(a):\n    [y := x for x in a]\n    return y\n");
    EXPECT_EQ(in_function.ops("f"), lines("0 LOAD_FAST_MULTI 1\n"
                                          "1 MAKE_CLOSURE child 0 cells=1\n"
                                          "4 LOAD_FAST_MULTI 0\n"
                                          "5 CALL_FUNCTION n=1 nkw=0\n"
                                          "7 POP_TOP\n"
                                          "8 LOAD_DEREF 1\n"
                                          "10 RETURN_VALUE"));
    // Slot 0 is y's cell, slot 1 the iterable passed as argument, slot 2 the loop variable.
    // DUP_TOP keeps a copy of the value for the list after the store to y. In STORE_COMP
    // position=5 the positions count down from the top of the stack: the element is 0, the
    // iterator's four slots are 1 to 4, and the list is 5.
    EXPECT_EQ(in_function.ops("<listcomp>"), lines("0 BUILD_LIST 0\n"
                                                   "2 LOAD_FAST_MULTI 1\n"
                                                   "3 GET_ITER_STACK\n"
                                                   "4 FOR_ITER 15\n"
                                                   "6 STORE_FAST_MULTI 2\n"
                                                   "7 LOAD_FAST_MULTI 2\n"
                                                   "8 DUP_TOP\n"
                                                   "9 STORE_DEREF 0\n"
                                                   "11 STORE_COMP position=5 list\n"
                                                   "13 JUMP 4\n"
                                                   "15 RETURN_VALUE"));
    // With no function around the comprehension there is no cell to bind, so the store goes to the
    // module as a global. A STORE_NAME inside the comprehension's function would not do, since a
    // function has fast slots instead of a namespace.
    std::string at_module = ops_of("[y := x for x in a]\n", "<listcomp>");
    EXPECT_NE(at_module.find("STORE_GLOBAL y"), std::string::npos) << at_module;
    // The same result by another road: f has declared y global, and the comprehension follows the
    // declaration in f instead of making a cell.
    std::string declared_global = ops_of("def f(a):\n    global y\n    [y := x for x in a]\n", "<listcomp>");
    EXPECT_NE(declared_global.find("STORE_GLOBAL y"), std::string::npos) << declared_global;
    // Outside comprehensions the name is an ordinary store.
    EXPECT_EQ(ops_of("def f():\n    if (n := 10):\n        return n\n", "f"),
              lines("0 LOAD_CONST_SMALL_INT_MULTI 10\n"
                    "1 DUP_TOP\n"
                    "2 STORE_FAST_MULTI 0\n"
                    "3 POP_JUMP_IF_FALSE 7\n"
                    "5 LOAD_FAST_MULTI 0\n"
                    "6 RETURN_VALUE\n"
                    "7 LOAD_CONST_NONE\n"
                    "8 RETURN_VALUE"));
}

// ---------------------------------------------------------------------------------------------
// Definitions.

TEST_F(CompileTest, parameters_are_counted_flagged_and_ordered) {
    // The flags add up from single bits seen apart in other tests: 0x04 for *args, 0x08 for
    // keyword-only defaults and 0x02 for **kw make 0x0e. The names appear as a, args, b, c;
    // swapping args with c gives a, c, b, args, and kw follows in slot 4. Five slots and one stack
    // value make state 6.
    compiled_t c = compile("def f(a, *args, b, c=1, **kw):\n    return args\n");
    // 1 positional and 2 keyword-only parameters; *args moves behind them (swapped with the
    // last plain parameter), **kw stays last.
    EXPECT_EQ(c.header("f"), lines("state 6, exception stack 0, flags 0x0e\n"
                                   "arguments 1 positional (0 with default), 2 keyword-only: a c b\n"
                                   "cells: none"));
    // After the swap *args sits in slot 3, behind the three ordinary parameters, so that a
    // caller's positional and keyword values fill one unbroken run of slots.
    EXPECT_EQ(c.ops("f"), lines("0 LOAD_FAST_MULTI 3\n1 RETURN_VALUE"));
    // No positional defaults (null), then the map of keyword-only defaults.
    EXPECT_EQ(c.ops(), lines("0 LOAD_NULL\n"
                             "1 BUILD_MAP 0\n"
                             "3 LOAD_CONST_SMALL_INT_MULTI 1\n"
                             "4 LOAD_CONST_STRING 'c'\n"
                             "6 STORE_MAP\n"
                             "7 MAKE_FUNCTION_DEFARGS child 0\n"
                             "9 STORE_NAME f\n"
                             "11 LOAD_CONST_NONE\n"
                             "12 RETURN_VALUE"));

    // A bare star only separates the parameters: it takes no slot and sets no flag, so 0x08 for
    // the default of d stands alone. Four slots and one stack value give state 5.
    compiled_t both = compile("def f(a, b=1, *, c, d=2):\n    pass\n");
    EXPECT_EQ(both.header("f"), lines("state 5, exception stack 0, flags 0x08\n"
                                      "arguments 2 positional (1 with default), 2 keyword-only: a b c d\n"
                                      "cells: none"));
    // Both kinds of defaults are present here: the positional ones as a tuple, then the
    // keyword-only ones as a map from name to value. STORE_MAP takes the value first and the key
    // on top, hence 2 before 'd'.
    EXPECT_EQ(both.ops(), lines("0 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                "1 BUILD_TUPLE 1\n"
                                "3 BUILD_MAP 0\n"
                                "5 LOAD_CONST_SMALL_INT_MULTI 2\n"
                                "6 LOAD_CONST_STRING 'd'\n"
                                "8 STORE_MAP\n"
                                "9 MAKE_FUNCTION_DEFARGS child 0\n"
                                "11 STORE_NAME f\n"
                                "13 LOAD_CONST_NONE\n"
                                "14 RETURN_VALUE"));

    // A lambda takes the same parameter forms as def. Its state is 5: the slots of a, b and c, and
    // two values for the addition.
    compiled_t lambda = compile("f = lambda a, b=2, *c: a + b\n");
    EXPECT_EQ(lambda.header("<lambda>"),
              lines("state 5, exception stack 0, flags 0x04\n"
                    "arguments 2 positional (1 with default), 0 keyword-only: a b\n"
                    "cells: none"));
    // MAKE_FUNCTION_DEFARGS expects two values in a fixed order, positional tuple and keyword map,
    // and null stands for the one that is absent. Here the map is missing; with keyword-only
    // defaults alone it is the tuple.
    EXPECT_EQ(lambda.ops(), lines("0 LOAD_CONST_SMALL_INT_MULTI 2\n"
                                  "1 BUILD_TUPLE 1\n"
                                  "3 LOAD_NULL\n"
                                  "4 MAKE_FUNCTION_DEFARGS child 0\n"
                                  "6 STORE_NAME f\n"
                                  "8 LOAD_CONST_NONE\n"
                                  "9 RETURN_VALUE"));
}

TEST_F(CompileTest, a_default_can_hold_a_lambda_with_defaults_of_its_own) {
    // The lambda is compiled while the defaults of f are still being gathered, so the bookkeeping
    // for f has to survive a complete inner definition. If the counts ran together, the first
    // BUILD_TUPLE or the second would have the wrong size.
    compiled_t c = compile("def f(a=lambda b=1: b, *, c=2):\n    pass\n");
    // Offsets 0 to 4 build the lambda with its own tuple of one default. The finished function is
    // then the single item of f's tuple at offset 6, and the map for c follows. The lambda is
    // child 0 because it is met first, and f is child 1.
    EXPECT_EQ(c.ops(), lines("0 LOAD_CONST_SMALL_INT_MULTI 1\n"
                             "1 BUILD_TUPLE 1\n"
                             "3 LOAD_NULL\n"
                             "4 MAKE_FUNCTION_DEFARGS child 0\n"
                             "6 BUILD_TUPLE 1\n"
                             "8 BUILD_MAP 0\n"
                             "10 LOAD_CONST_SMALL_INT_MULTI 2\n"
                             "11 LOAD_CONST_STRING 'c'\n"
                             "13 STORE_MAP\n"
                             "14 MAKE_FUNCTION_DEFARGS child 1\n"
                             "16 STORE_NAME f\n"
                             "18 LOAD_CONST_NONE\n"
                             "19 RETURN_VALUE"));
    // Only f's own parameters are counted: one positional with a default and one keyword-only. Two
    // slots and one stack value give state 3.
    EXPECT_EQ(c.header("f"), lines("state 3, exception stack 0, flags 0x08\n"
                                   "arguments 1 positional (1 with default), 1 keyword-only: a c\n"
                                   "cells: none"));
}

TEST_F(CompileTest, classes_are_built_with_their_bases_and_keywords) {
    // A class statement is a call: the builder, then the body function, the class name, the bases
    // and the keyword pairs.
    compiled_t c = compile("class C(B, metaclass=M):\n    x = 1\nclass D():\n    pass\n");
    // For C the call has n=3 (body, 'C' and B) and nkw=1 (metaclass). It takes three bytes, from
    // offset 11 to 14, while the call for D without keywords takes two, from 21 to 23. The empty
    // parentheses of D add nothing to its two leading arguments.
    EXPECT_EQ(c.ops(), lines("0 LOAD_BUILD_CLASS\n"
                             "1 MAKE_FUNCTION child 0\n"
                             "3 LOAD_CONST_STRING 'C'\n"
                             "5 LOAD_NAME B\n"
                             "7 LOAD_CONST_STRING 'metaclass'\n"
                             "9 LOAD_NAME M\n"
                             "11 CALL_FUNCTION n=3 nkw=1\n"
                             "14 STORE_NAME C\n"
                             "16 LOAD_BUILD_CLASS\n"
                             "17 MAKE_FUNCTION child 1\n"
                             "19 LOAD_CONST_STRING 'D'\n"
                             "21 CALL_FUNCTION n=2 nkw=0\n"
                             "23 STORE_NAME D\n"
                             "25 LOAD_CONST_NONE\n"
                             "26 RETURN_VALUE"));
    // A class body without methods that need __class__ returns None.
    EXPECT_EQ(c.ops("D"), lines("0 LOAD_NAME __name__\n"
                                "2 STORE_NAME __module__\n"
                                "4 LOAD_CONST_STRING 'D'\n"
                                "6 STORE_NAME __qualname__\n"
                                "8 LOAD_CONST_NONE\n"
                                "9 RETURN_VALUE"));
    // Storing `__class__` in a body that has no cell for it goes to the namespace.
    std::string stored = ops_of("class E:\n    __class__ = 1\n", "E");
    // This is a name store like any other, because no method of E uses super or __class__ and so
    // the body has no cell of that name.
    EXPECT_NE(stored.find("STORE_NAME __class__"), std::string::npos) << stored;
}

TEST_F(CompileTest, super_without_arguments_uses_the_class_cell_and_the_first_parameter) {
    // The bare super() needs two things it does not name: the class, which does not exist yet when
    // the method is compiled, and the instance. The first comes through a __class__ cell filled
    // later, the second from the first declared parameter.
    compiled_t c = compile("class C(B):\n"
                           "    def m(self, x):\n"
                           "        super().m(x)\n"
                           "        return super()\n");
    // Slot 0 is the hidden __class__ cell, so self moves to slot 1 and x to slot 2. In
    // super().m(x) the attribute and the call are joined: LOAD_SUPER_METHOD uses super, class and
    // self at once. In the plain return the same three values go to an ordinary call with n=2.
    EXPECT_EQ(c.ops("m"), lines("0 LOAD_GLOBAL super\n"
                                "2 LOAD_DEREF 0\n"
                                "4 LOAD_FAST_MULTI 1\n"
                                "5 LOAD_SUPER_METHOD m\n"
                                "7 LOAD_FAST_MULTI 2\n"
                                "8 CALL_METHOD n=1 nkw=0\n"
                                "10 POP_TOP\n"
                                "11 LOAD_GLOBAL super\n"
                                "13 LOAD_DEREF 0\n"
                                "15 LOAD_FAST_MULTI 1\n"
                                "16 CALL_FUNCTION n=2 nkw=0\n"
                                "18 RETURN_VALUE"));
    // The cell counts as a positional parameter and prints as a star, which makes three. At most
    // three values are on the stack, for example super, the class and self, so the state is 3 + 3
    // = 6.
    EXPECT_EQ(c.header("m"), lines("state 6, exception stack 0, flags 0x00\n"
                                   "arguments 3 positional (0 with default), 0 keyword-only: * self x\n"
                                   "cells: none"));
    // The class body makes __class__ a cell, passes it to the method and returns it.
    EXPECT_EQ(c.header("C"), lines("state 2, exception stack 0, flags 0x00\n"
                                   "arguments 0 positional (0 with default), 0 keyword-only:\n"
                                   "cells: 0"));
    // Offset 8 pushes the cell for the method, and offset 14 returns the cell in place of None, so
    // that whoever builds the class can store the finished class in it. Without that return,
    // super() in m would find an empty cell.
    EXPECT_EQ(c.ops("C"), lines("0 LOAD_NAME __name__\n"
                                "2 STORE_NAME __module__\n"
                                "4 LOAD_CONST_STRING 'C'\n"
                                "6 STORE_NAME __qualname__\n"
                                "8 LOAD_FAST_MULTI 0\n"
                                "9 MAKE_CLOSURE child 0 cells=1\n"
                                "12 STORE_NAME m\n"
                                "14 LOAD_FAST_MULTI 0\n"
                                "15 RETURN_VALUE"));
    // super with arguments, or outside a function, is an ordinary call.
    EXPECT_EQ(ops_of("x = super()\n"), lines("0 LOAD_NAME super\n"
                                             "2 CALL_FUNCTION n=0 nkw=0\n"
                                             "4 STORE_NAME x\n"
                                             "6 LOAD_CONST_NONE\n"
                                             "7 RETURN_VALUE"));
    // Given its arguments, super is looked up and called as any function, and the method is
    // fetched from the result with LOAD_METHOD. No __class__ cell is asked for, so a is still slot
    // 0.
    EXPECT_EQ(ops_of("def f(a):\n    return super(C, a).m()\n", "f"), lines("0 LOAD_GLOBAL super\n"
                                                                            "2 LOAD_GLOBAL C\n"
                                                                            "4 LOAD_FAST_MULTI 0\n"
                                                                            "5 CALL_FUNCTION n=2 nkw=0\n"
                                                                            "7 LOAD_METHOD m\n"
                                                                            "9 CALL_METHOD n=0 nkw=0\n"
                                                                            "11 RETURN_VALUE"));
}

TEST_F(CompileTest, decorators_are_evaluated_first_and_applied_innermost_first) {
    // The second definition carries kestrix.bytecode, a decorator handled at compile time: it
    // leaves no trace in the listing, and the class is neither wrapped nor looked up through that
    // name.
    compiled_t c = compile("@dec\n@mod.deco(1)\ndef f(): pass\n@kestrix.bytecode\nclass C: pass\n");
    // The stack holds dec, then the result of mod.deco(1), then the new function. The first call
    // with n=1 takes the two topmost, so mod.deco(1) wraps f first and dec gets its result.
    // Evaluating from the top down and applying from the bottom up falls out of the stack order.
    EXPECT_EQ(c.ops(), lines("0 LOAD_NAME dec\n"
                             "2 LOAD_NAME mod\n"
                             "4 LOAD_ATTR deco\n"
                             "6 LOAD_CONST_SMALL_INT_MULTI 1\n"
                             "7 CALL_FUNCTION n=1 nkw=0\n"
                             "9 MAKE_FUNCTION child 0\n"
                             "11 CALL_FUNCTION n=1 nkw=0\n"
                             "13 CALL_FUNCTION n=1 nkw=0\n"
                             "15 STORE_NAME f\n"
                             "17 LOAD_BUILD_CLASS\n"
                             "18 MAKE_FUNCTION child 1\n"
                             "20 LOAD_CONST_STRING 'C'\n"
                             "22 CALL_FUNCTION n=2 nkw=0\n"
                             "24 STORE_NAME C\n"
                             "26 LOAD_CONST_NONE\n"
                             "27 RETURN_VALUE"));
}

// ---------------------------------------------------------------------------------------------
// Statements.

TEST_F(CompileTest, assignments_unpack_duplicate_and_swap) {
    // A source and the full listing of its module scope; the source doubles as the label on
    // failure.
    struct assign_case {
        const char *src;
        const char *ops;
    };
    // Swapping two values uses ROT_TWO and builds no tuple. In z[i] -= 2 the stack goes from z, i
    // through DUP_TOP_TWO to z, i, z, i, then z, i, value, and after the subtraction ROT_THREE
    // brings the result r below them: r, z, i, the order STORE_SUBSCR wants. Object and index are
    // thus evaluated once. In a plain assignment the right side comes before the parts of the
    // target, as in f().x[1:2] = y.
    static const assign_case cases[] = {
        {"a = b = c = v\n",
         "0 LOAD_NAME v\n2 DUP_TOP\n3 STORE_NAME a\n5 DUP_TOP\n6 STORE_NAME b\n8 STORE_NAME c\n"
         "10 LOAD_CONST_NONE\n11 RETURN_VALUE"},
        {"a, b = b, a\n", "0 LOAD_NAME b\n2 LOAD_NAME a\n4 ROT_TWO\n5 STORE_NAME a\n7 STORE_NAME b\n"
                          "9 LOAD_CONST_NONE\n10 RETURN_VALUE"},
        {"a, b = c\n",
         "0 LOAD_NAME c\n2 UNPACK_SEQUENCE 2\n4 STORE_NAME a\n6 STORE_NAME b\n8 LOAD_CONST_NONE\n"
         "9 RETURN_VALUE"},
        {"a, *b, c = d\n", "0 LOAD_NAME d\n2 UNPACK_EX before=1 after=1\n5 STORE_NAME a\n7 STORE_NAME b\n"
                           "9 STORE_NAME c\n11 LOAD_CONST_NONE\n12 RETURN_VALUE"},
        {"[a, (b, *c)] = d\n",
         "0 LOAD_NAME d\n2 UNPACK_SEQUENCE 2\n4 STORE_NAME a\n6 UNPACK_EX before=1 after=0\n"
         "8 STORE_NAME b\n10 STORE_NAME c\n12 LOAD_CONST_NONE\n13 RETURN_VALUE"},
        {"a, b, c = 1, 2, 3\n",
         "0 LOAD_CONST_OBJ (1, 2, 3)\n2 UNPACK_SEQUENCE 3\n4 STORE_NAME a\n6 STORE_NAME b\n"
         "8 STORE_NAME c\n10 LOAD_CONST_NONE\n11 RETURN_VALUE"},
        {"o.a, o[i] = x, y\n",
         "0 LOAD_NAME x\n2 LOAD_NAME y\n4 ROT_TWO\n5 LOAD_NAME o\n7 STORE_ATTR a\n"
         "9 LOAD_NAME o\n11 LOAD_NAME i\n13 STORE_SUBSCR\n14 LOAD_CONST_NONE\n15 RETURN_VALUE"},
        {"x.y += 1\n",
         "0 LOAD_NAME x\n2 DUP_TOP\n3 LOAD_ATTR y\n5 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "6 BINARY_OP_MULTI INPLACE_ADD\n7 ROT_TWO\n8 STORE_ATTR y\n10 LOAD_CONST_NONE\n11 RETURN_VALUE"},
        {"z[i] -= 2\n",
         "0 LOAD_NAME z\n2 LOAD_NAME i\n4 DUP_TOP_TWO\n5 LOAD_SUBSCR\n6 LOAD_CONST_SMALL_INT_MULTI 2\n"
         "7 BINARY_OP_MULTI INPLACE_SUBTRACT\n8 ROT_THREE\n9 STORE_SUBSCR\n10 LOAD_CONST_NONE\n"
         "11 RETURN_VALUE"},
        {"w **= 3\nw //= 4\n",
         "0 LOAD_NAME w\n2 LOAD_CONST_SMALL_INT_MULTI 3\n3 BINARY_OP_MULTI INPLACE_POWER\n"
         "4 STORE_NAME w\n6 LOAD_NAME w\n8 LOAD_CONST_SMALL_INT_MULTI 4\n"
         "9 BINARY_OP_MULTI INPLACE_FLOOR_DIVIDE\n10 STORE_NAME w\n12 LOAD_CONST_NONE\n"
         "13 RETURN_VALUE"},
        {"f().x[1:2] = y\n",
         "0 LOAD_NAME y\n2 LOAD_NAME f\n4 CALL_FUNCTION n=0 nkw=0\n6 LOAD_ATTR x\n"
         "8 LOAD_CONST_SMALL_INT_MULTI 1\n9 LOAD_CONST_SMALL_INT_MULTI 2\n10 BUILD_SLICE 2\n"
         "12 STORE_SUBSCR\n13 LOAD_CONST_NONE\n14 RETURN_VALUE"},
    };
    for (const assign_case &c : cases) {
        // Names at module level keep the listings independent of slot numbers; each name store
        // takes two bytes here.
        EXPECT_EQ(ops_of(c.src), lines(c.ops)) << c.src;
    }
}

TEST_F(CompileTest, del_clears_names_attributes_and_items_recursively) {
    // Attributes and items have no delete operation of their own: a null is stored in their place.
    // LOAD_NULL pushes it last, so ROT_TWO or ROT_THREE moves it below the object (and index),
    // where a store expects the value. Names do have DELETE_NAME, and the nested tuple and list
    // are walked down to the names a and b.
    EXPECT_EQ(ops_of("del x.y, z[i], (a, [b])\n"), lines("0 LOAD_NAME x\n"
                                                         "2 LOAD_NULL\n"
                                                         "3 ROT_TWO\n"
                                                         "4 STORE_ATTR y\n"
                                                         "6 LOAD_NAME z\n"
                                                         "8 LOAD_NAME i\n"
                                                         "10 LOAD_NULL\n"
                                                         "11 ROT_THREE\n"
                                                         "12 STORE_SUBSCR\n"
                                                         "13 DELETE_NAME a\n"
                                                         "15 DELETE_NAME b\n"
                                                         "17 LOAD_CONST_NONE\n"
                                                         "18 RETURN_VALUE"));
}

TEST_F(CompileTest, expression_statements_drop_their_value_and_constants_vanish) {
    // The call and the name x are evaluated and popped, since a call may have effects and reading
    // a name may fail. The constant tuple can do neither, so nothing is written for it.
    EXPECT_EQ(ops_of("f()\nx\n(1, 2)\n"), lines("0 LOAD_NAME f\n"
                                                "2 CALL_FUNCTION n=0 nkw=0\n"
                                                "4 POP_TOP\n"
                                                "5 LOAD_NAME x\n"
                                                "7 POP_TOP\n"
                                                "8 LOAD_CONST_NONE\n"
                                                "9 RETURN_VALUE"));
    // A doc string of a function makes no code.
    EXPECT_EQ(ops_of("def f():\n    'doc'\n    return 1\n", "f"), lines("0 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                                                        "1 RETURN_VALUE"));
}

TEST_F(CompileTest, repl_lines_print_bare_expressions_at_module_level) {
    // Compiles one interactive line. The lambda's deduced return type is a plain string, so the
    // listing is copied before the temporary result goes away.
    auto repl = [](const std::string &src) {
        return compile(src, KX_PARSE_SINGLE_INPUT, true).ops("<module>");
    };
    // The function that prints is pushed ahead of the value, as for any call with one argument.
    // Its own result is popped, so the line still ends by returning None. Note that the constant 5
    // is kept here, although as a statement in a file it would vanish.
    EXPECT_EQ(repl("5\n"), lines("0 LOAD_GLOBAL __repl_print__\n"
                                 "2 LOAD_CONST_SMALL_INT_MULTI 5\n"
                                 "3 CALL_FUNCTION n=1 nkw=0\n"
                                 "5 POP_TOP\n"
                                 "6 LOAD_CONST_NONE\n"
                                 "7 RETURN_VALUE"));
    // An assignment is not a bare expression, so it compiles to the same code as in a file.
    EXPECT_EQ(repl("x = 5\n"), lines("0 LOAD_CONST_SMALL_INT_MULTI 5\n"
                                     "1 STORE_NAME x\n"
                                     "3 LOAD_CONST_NONE\n"
                                     "4 RETURN_VALUE"));
    // Only module level prints: inside a function the value is dropped.
    compiled_t def = compile("def f():\n    g()\n\n", KX_PARSE_SINGLE_INPUT, true);
    // The flag holds for the whole compilation, but the scope decides: the call in f ends in
    // POP_TOP and __repl_print__ does not appear.
    EXPECT_EQ(def.ops("f"), lines("0 LOAD_GLOBAL g\n"
                                  "2 CALL_FUNCTION n=0 nkw=0\n"
                                  "4 POP_TOP\n"
                                  "5 LOAD_CONST_NONE\n"
                                  "6 RETURN_VALUE"));
    // The same line outside the REPL prints nothing.
    EXPECT_EQ(compile("5\n", KX_PARSE_SINGLE_INPUT, false).ops(), lines("0 LOAD_CONST_NONE\n1 RETURN_VALUE"));
}

TEST_F(CompileTest, eval_input_returns_the_expression) {
    // The source is a lone expression with no newline after it. Its value goes straight to
    // RETURN_VALUE: there is neither a POP_TOP nor the closing None that the other input kinds
    // have.
    EXPECT_EQ(compile("a + 1", KX_PARSE_EVAL_INPUT).ops(), lines("0 LOAD_NAME a\n"
                                                                 "2 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                                                 "3 BINARY_OP_MULTI ADD\n"
                                                                 "4 RETURN_VALUE"));
}

TEST_F(CompileTest, source_lines_map_instructions_to_lines) {
    compiled_t c = compile("x = 1\ny = 2\ndef f(a):\n    b = a\n\n    return [b,\n            a]\n");
    EXPECT_EQ(c.code("<module>").line_table, "lines: 0:1 3:2 6:3\n");
    EXPECT_EQ(c.code("f").line_table, "lines: 0:1 0:4 2:6\n");
    KX_STATE_VM(kx_optimise_value) = 3;
    EXPECT_EQ(compile("x = 1\ny = 2\n").code("<module>").line_table, "lines: 0:1\n");
    KX_STATE_VM(kx_optimise_value) = 0;
}

TEST_F(CompileTest, imports_name_their_level_and_bind_their_names) {
    // Two values go in front of IMPORT_NAME: the level, 0 for an absolute import, and the list of
    // names, None here. The plain form binds the top package a. The form with as must bind the
    // innermost module, so it walks there from a with LOAD_ATTR b and LOAD_ATTR c.
    EXPECT_EQ(ops_of("import a.b.c\nimport a.b.c as d\n"), lines("0 LOAD_CONST_SMALL_INT_MULTI 0\n"
                                                                 "1 LOAD_CONST_NONE\n"
                                                                 "2 IMPORT_NAME a.b.c\n"
                                                                 "4 STORE_NAME a\n"
                                                                 "6 LOAD_CONST_SMALL_INT_MULTI 0\n"
                                                                 "7 LOAD_CONST_NONE\n"
                                                                 "8 IMPORT_NAME a.b.c\n"
                                                                 "10 LOAD_ATTR b\n"
                                                                 "12 LOAD_ATTR c\n"
                                                                 "14 STORE_NAME d\n"
                                                                 "16 LOAD_CONST_NONE\n"
                                                                 "17 RETURN_VALUE"));
    // Three dots give level 3. The tuple holds the names as the module knows them (y, w), while
    // the stores use the local ones (z, w). IMPORT_FROM leaves the module on the stack for the
    // next name, which is why a POP_TOP is needed after the last.
    EXPECT_EQ(ops_of("from ...m.n import y as z, w\n"), lines("0 LOAD_CONST_SMALL_INT_MULTI 3\n"
                                                              "1 LOAD_CONST_STRING 'y'\n"
                                                              "3 LOAD_CONST_STRING 'w'\n"
                                                              "5 BUILD_TUPLE 2\n"
                                                              "7 IMPORT_NAME m.n\n"
                                                              "9 IMPORT_FROM y\n"
                                                              "11 STORE_NAME z\n"
                                                              "13 IMPORT_FROM w\n"
                                                              "15 STORE_NAME w\n"
                                                              "17 POP_TOP\n"
                                                              "18 LOAD_CONST_NONE\n"
                                                              "19 RETURN_VALUE"));
    // The star travels as an ordinary name in a tuple of one. IMPORT_STAR uses up the module
    // itself, so no POP_TOP follows, unlike the form with listed names.
    EXPECT_EQ(ops_of("from m import *\n"), lines("0 LOAD_CONST_SMALL_INT_MULTI 0\n"
                                                 "1 LOAD_CONST_STRING '*'\n"
                                                 "3 BUILD_TUPLE 1\n"
                                                 "5 IMPORT_NAME m\n"
                                                 "7 IMPORT_STAR\n"
                                                 "8 LOAD_CONST_NONE\n"
                                                 "9 RETURN_VALUE"));
    // Dots count one each, `...` three; only dots name the empty module.
    struct level_case {
        // first_ops is just the beginning of the listing, up to IMPORT_NAME; the binding of x
        // after it is the same in these rows.
        const char *src;
        const char *first_ops;
    };
    // In the last row the four dots reach the parser as one ellipsis and one dot, 3 + 1 = 4. The
    // parentheses and the trailing comma around x change nothing.
    static const level_case levels[] = {
        {"from . import x\n", "0 LOAD_CONST_SMALL_INT_MULTI 1\n1 LOAD_CONST_STRING 'x'\n3 BUILD_TUPLE 1\n"
                              "5 IMPORT_NAME \n"},
        {"from .. import x\n", "0 LOAD_CONST_SMALL_INT_MULTI 2\n1 LOAD_CONST_STRING 'x'\n3 BUILD_TUPLE 1\n"
                               "5 IMPORT_NAME \n"},
        {"from ... import x\n", "0 LOAD_CONST_SMALL_INT_MULTI 3\n1 LOAD_CONST_STRING 'x'\n3 BUILD_TUPLE 1\n"
                                "5 IMPORT_NAME \n"},
        {"from ....p import (x,)\n",
         "0 LOAD_CONST_SMALL_INT_MULTI 4\n1 LOAD_CONST_STRING 'x'\n3 BUILD_TUPLE 1\n"
         "5 IMPORT_NAME p\n"},
    };
    for (const level_case &c : levels) {
        // The comparison cuts the listing to the length of the expected prefix. A listing shorter
        // than that is compared as a whole and fails.
        std::string ops = ops_of(c.src);
        // IMPORT_NAME with the empty qstr prints as "IMPORT_NAME " (trailing space kept).
        EXPECT_EQ(ops.substr(0, std::strlen(c.first_ops)), std::string(c.first_ops)) << c.src << ops;
    }
}

TEST_F(CompileTest, raise_and_assert_forms) {
    // The module's own return after a raise is unreachable and not written.
    EXPECT_EQ(ops_of("raise\n"), lines("0 RAISE_LAST"));
    // The exception and its cause are pushed in source order and RAISE_FROM takes both. As with
    // the bare raise, no return follows.
    EXPECT_EQ(ops_of("raise E from c\n"), lines("0 LOAD_NAME E\n"
                                                "2 LOAD_NAME c\n"
                                                "4 RAISE_FROM"));
    // Inside a function too, the implicit return None is left out when the last statement cannot
    // be passed.
    EXPECT_EQ(ops_of("def f():\n    raise E\n", "f"), lines("0 LOAD_GLOBAL E\n2 RAISE_OBJ"));
    // A true x jumps to 11, past the failure code. AssertionError is fetched with LOAD_GLOBAL
    // although the test of x uses LOAD_NAME in the same scope. The message is evaluated only on
    // failure, as the argument of the call.
    EXPECT_EQ(ops_of("assert x, 'm'\n"), lines("0 LOAD_NAME x\n"
                                               "2 POP_JUMP_IF_TRUE 11\n"
                                               "4 LOAD_GLOBAL AssertionError\n"
                                               "6 LOAD_CONST_STRING 'm'\n"
                                               "8 CALL_FUNCTION n=1 nkw=0\n"
                                               "10 RAISE_OBJ\n"
                                               "11 LOAD_CONST_NONE\n"
                                               "12 RETURN_VALUE"));
    // From level 1 on, assert statements leave no code, so x is not even read. The level goes back
    // to 0 at the end; the check between them is non-fatal, so that line is reached even on a
    // mismatch.
    KX_STATE_VM(kx_optimise_value) = 1;
    EXPECT_EQ(ops_of("assert False\nassert x, 'm'\n"), lines("0 LOAD_CONST_NONE\n1 RETURN_VALUE"));
    KX_STATE_VM(kx_optimise_value) = 0;
}

// ---------------------------------------------------------------------------------------------
// Control flow.

TEST_F(CompileTest, constant_conditions_drop_dead_branches_and_tests) {
    // No test is written for a condition known to be true: the body starts at 0 and jumps straight
    // back. The module's closing return still stands after the loop.
    EXPECT_EQ(ops_of("while True:\n    f()\n"), lines("0 LOAD_NAME f\n"
                                                      "2 CALL_FUNCTION n=0 nkw=0\n"
                                                      "4 POP_TOP\n"
                                                      "5 JUMP 0\n"
                                                      "7 LOAD_CONST_NONE\n"
                                                      "8 RETURN_VALUE"));
    // Constants are judged by their truth, so 0 and None both drop the body under them. The else
    // of a loop whose condition is false from the start always runs, so i() stays, with no jump
    // around it.
    EXPECT_EQ(ops_of("if 0:\n    g()\nwhile None:\n    h()\nelse:\n    i()\n"),
              lines("0 LOAD_NAME i\n"
                    "2 CALL_FUNCTION n=0 nkw=0\n"
                    "4 POP_TOP\n"
                    "5 LOAD_CONST_NONE\n"
                    "6 RETURN_VALUE"));
    // A constant-true elif ends the chain; the else is dropped.
    EXPECT_EQ(ops_of("if a:\n    b()\nelif 1:\n    c()\nelse:\n    d()\n"),
              lines("0 LOAD_NAME a\n"
                    "2 POP_JUMP_IF_FALSE 11\n"
                    "4 LOAD_NAME b\n"
                    "6 CALL_FUNCTION n=0 nkw=0\n"
                    "8 POP_TOP\n"
                    "9 JUMP 16\n"
                    "11 LOAD_NAME c\n"
                    "13 CALL_FUNCTION n=0 nkw=0\n"
                    "15 POP_TOP\n"
                    "16 LOAD_CONST_NONE\n"
                    "17 RETURN_VALUE"));
    // The general chain, for comparison. A false a goes to 11 and a false c to 22. The first two
    // branches end in a jump to 27, the common end; the else branch is last and just runs into it.
    EXPECT_EQ(ops_of("if a:\n    b()\nelif c:\n    d()\nelse:\n    e()\n"),
              lines("0 LOAD_NAME a\n"
                    "2 POP_JUMP_IF_FALSE 11\n"
                    "4 LOAD_NAME b\n"
                    "6 CALL_FUNCTION n=0 nkw=0\n"
                    "8 POP_TOP\n"
                    "9 JUMP 27\n"
                    "11 LOAD_NAME c\n"
                    "13 POP_JUMP_IF_FALSE 22\n"
                    "15 LOAD_NAME d\n"
                    "17 CALL_FUNCTION n=0 nkw=0\n"
                    "19 POP_TOP\n"
                    "20 JUMP 27\n"
                    "22 LOAD_NAME e\n"
                    "24 CALL_FUNCTION n=0 nkw=0\n"
                    "26 POP_TOP\n"
                    "27 LOAD_CONST_NONE\n"
                    "28 RETURN_VALUE"));
}

TEST_F(CompileTest, while_loops_test_at_the_bottom) {
    // Entry jumps to the test at 10, and a true x goes back to 2, so each further round costs one
    // conditional jump. When x turns false, control falls into the else block at 14. The break
    // jumps to 19 and so skips that block, while continue goes to the test.
    EXPECT_EQ(ops_of("while x:\n    if y: break\n    continue\nelse:\n    z()\n"),
              lines("0 JUMP 10\n"
                    "2 LOAD_NAME y\n"
                    "4 POP_JUMP_IF_FALSE 8\n"
                    "6 JUMP 19\n" // break
                    "8 JUMP 10\n" // continue
                    "10 LOAD_NAME x\n"
                    "12 POP_JUMP_IF_TRUE 2\n"
                    "14 LOAD_NAME z\n"
                    "16 CALL_FUNCTION n=0 nkw=0\n"
                    "18 POP_TOP\n"
                    "19 LOAD_CONST_NONE\n"
                    "20 RETURN_VALUE"));
}

TEST_F(CompileTest, conditions_short_circuit_with_jumps) {
    // No truth value is ever built: the not only exchanges the jump targets. If a or b is true the
    // whole condition is false, so both jump on true to 17. With a and b false, c is tested, and
    // only a true c falls through to d().
    EXPECT_EQ(ops_of("if not (a or b) and c:\n    d()\n"), lines("0 LOAD_NAME a\n"
                                                                 "2 POP_JUMP_IF_TRUE 17\n"
                                                                 "4 LOAD_NAME b\n"
                                                                 "6 POP_JUMP_IF_TRUE 17\n"
                                                                 "8 LOAD_NAME c\n"
                                                                 "10 POP_JUMP_IF_FALSE 17\n"
                                                                 "12 LOAD_NAME d\n"
                                                                 "14 CALL_FUNCTION n=0 nkw=0\n"
                                                                 "16 POP_TOP\n"
                                                                 "17 LOAD_CONST_NONE\n"
                                                                 "18 RETURN_VALUE"));
}

TEST_F(CompileTest, for_over_range_counts_without_an_iterator) {
    // A for statement over range and the listing it must give, with the loop counter held on the
    // value stack.
    struct range_case {
        const char *src;
        const char *ops;
    };
    // In the first row the counter starts at 0 and the entry jump tests it before the body, so an
    // empty range runs nothing. Each round copies the counter into i, and assigning to i in the
    // body cannot disturb the count. At 10 the test 10 < 10 fails and the counter is popped. In
    // the second row the end n is not constant, so it is evaluated once and kept below the
    // counter, and the negative step picks MORE. There the stack has two values to pop, separately
    // for the else path and for break.
    static const range_case cases[] = {
        {"for i in range(10):\n    f(i)\n", "0 LOAD_CONST_SMALL_INT_MULTI 0\n"
                                            "1 JUMP 15\n"
                                            "3 DUP_TOP\n"
                                            "4 STORE_NAME i\n"
                                            "6 LOAD_NAME f\n"
                                            "8 LOAD_NAME i\n"
                                            "10 CALL_FUNCTION n=1 nkw=0\n"
                                            "12 POP_TOP\n"
                                            "13 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                            "14 BINARY_OP_MULTI INPLACE_ADD\n"
                                            "15 DUP_TOP\n"
                                            "16 LOAD_CONST_SMALL_INT_MULTI 10\n"
                                            "17 BINARY_OP_MULTI LESS\n"
                                            "18 POP_JUMP_IF_TRUE 3\n"
                                            "20 POP_TOP\n"
                                            "21 LOAD_CONST_NONE\n"
                                            "22 RETURN_VALUE"},
        {"for i in range(a, n, -2):\n    pass\nelse:\n    e()\n", "0 LOAD_NAME n\n"
                                                                  "2 LOAD_NAME a\n"
                                                                  "4 JUMP 11\n"
                                                                  "6 DUP_TOP\n"
                                                                  "7 STORE_NAME i\n"
                                                                  "9 LOAD_CONST_SMALL_INT_MULTI -2\n"
                                                                  "10 BINARY_OP_MULTI INPLACE_ADD\n"
                                                                  "11 DUP_TOP_TWO\n"
                                                                  "12 ROT_TWO\n"
                                                                  "13 BINARY_OP_MULTI MORE\n"
                                                                  "14 POP_JUMP_IF_TRUE 6\n"
                                                                  "16 POP_TOP\n"
                                                                  "17 POP_TOP\n"
                                                                  "18 LOAD_NAME e\n"
                                                                  "20 CALL_FUNCTION n=0 nkw=0\n"
                                                                  "22 POP_TOP\n"
                                                                  "23 JUMP 27\n"
                                                                  "25 POP_TOP\n"
                                                                  "26 POP_TOP\n"
                                                                  "27 LOAD_CONST_NONE\n"
                                                                  "28 RETURN_VALUE"},
        {"for i in range(3, 8):\n    if i: break\n",
         "0 LOAD_CONST_SMALL_INT_MULTI 3\n"
         "1 JUMP 14\n"
         "3 DUP_TOP\n"
         "4 STORE_NAME i\n"
         "6 LOAD_NAME i\n"
         "8 POP_JUMP_IF_FALSE 12\n"
         "10 JUMP 19\n" // the counter is dropped at the break label
         "12 LOAD_CONST_SMALL_INT_MULTI 1\n"
         "13 BINARY_OP_MULTI INPLACE_ADD\n"
         "14 DUP_TOP\n"
         "15 LOAD_CONST_SMALL_INT_MULTI 8\n"
         "16 BINARY_OP_MULTI LESS\n"
         "17 POP_JUMP_IF_TRUE 3\n"
         "19 POP_TOP\n"
         "20 LOAD_CONST_NONE\n"
         "21 RETURN_VALUE"},
    };
    for (const range_case &c : cases) {
        EXPECT_EQ(ops_of(c.src), lines(c.ops)) << c.src;
    }
    // Everything else goes through an iterator, and `range` is looked up.
    static const char *const general[] = {
        "for i in range(0, 10, 0):\n    pass\n",  "for i in range(n, *a):\n    pass\n",
        "for i in range(n, step=2):\n    pass\n", "for i in range(0, 10, k):\n    pass\n",
        "for i in range():\n    pass\n",          "for i, j in range(3):\n    pass\n",
        "for i in range(1)(2):\n    pass\n",
    };
    // Each source breaks one condition of the short form. A step that is a variable has an unknown
    // sign, so neither LESS nor MORE could be chosen; a step of 0 is left for range itself to
    // refuse. Starred or keyword arguments, no arguments at all, a tuple as target, and a call on
    // the result of range(1) are not plain counting either.
    for (const char *src : general) {
        std::string ops = ops_of(src);
        // The name must really be looked up, as the program may have put something else in place
        // of range.
        EXPECT_NE(ops.find("LOAD_NAME range"), std::string::npos) << src << ops;
        EXPECT_NE(ops.find("GET_ITER_STACK"), std::string::npos) << src << ops;
    }
}

TEST_F(CompileTest, for_loops_iterate_with_a_four_slot_iterator) {
    // GET_ITER_STACK turns the iterable into an iterator spread over four stack slots. When it is
    // used up, FOR_ITER drops these itself and jumps to 19, the else block. A break leaves with
    // the iterator still there, so it pops four values by hand before jumping past the else to 24.
    // A continue keeps them and goes back to 3.
    EXPECT_EQ(ops_of("for x in y:\n    if x: break\n    continue\nelse:\n    e()\n"),
              lines("0 LOAD_NAME y\n"
                    "2 GET_ITER_STACK\n"
                    "3 FOR_ITER 19\n"
                    "5 STORE_NAME x\n"
                    "7 LOAD_NAME x\n"
                    "9 POP_JUMP_IF_FALSE 17\n"
                    "11 POP_TOP\n" // break
                    "12 POP_TOP\n"
                    "13 POP_TOP\n"
                    "14 POP_TOP\n"
                    "15 JUMP 24\n"
                    "17 JUMP 3\n" // continue
                    "19 LOAD_NAME e\n"
                    "21 CALL_FUNCTION n=0 nkw=0\n"
                    "23 POP_TOP\n"
                    "24 LOAD_CONST_NONE\n"
                    "25 RETURN_VALUE"));
}

TEST_F(CompileTest, break_and_continue_unwind_through_handler_blocks) {
    // break inside try inside for leaves one block and drops the loop's iterator.
    compiled_t c = compile("def f(y):\n"
                           "    for x in y:\n"
                           "        try:\n"
                           "            if x: break\n"
                           "            continue\n"
                           "        finally:\n"
                           "            g()\n");
    // Both exits must run the finally block first, which a plain jump would skip. UNWIND_JUMP 24
    // leaves one block and drops the iterator, as the loop is over; the one for continue goes to 2
    // and keeps it. No None is pushed in front of offset 16, because the end of the try body
    // cannot be reached: either break or continue is taken.
    EXPECT_EQ(c.ops("f"), lines("0 LOAD_FAST_MULTI 0\n"
                                "1 GET_ITER_STACK\n"
                                "2 FOR_ITER 24\n"
                                "4 STORE_FAST_MULTI 1\n"
                                "5 SETUP_FINALLY 16\n"
                                "7 LOAD_FAST_MULTI 1\n"
                                "8 POP_JUMP_IF_FALSE 13\n"
                                "10 UNWIND_JUMP 24 blocks=1 iter\n"
                                "13 UNWIND_JUMP 2 blocks=1\n"
                                "16 LOAD_GLOBAL g\n"
                                "18 CALL_FUNCTION n=0 nkw=0\n"
                                "20 POP_TOP\n"
                                "21 END_FINALLY\n"
                                "22 JUMP 2\n"
                                "24 LOAD_CONST_NONE\n"
                                "25 RETURN_VALUE"));
    // Two locals; the iterator's four slots, then in the finally block the unwinding's two
    // values and g.
    EXPECT_EQ(c.header("f"), lines("state 9, exception stack 1, flags 0x00\n"
                                   "arguments 1 positional (0 with default), 0 keyword-only: y\n"
                                   "cells: none"));
    // Blocks opened outside the loop are not left by its break.
    std::string outside = ops_of("try:\n    while x:\n        break\nfinally:\n    pass\n");
    // The first search shows that there is a jump in the listing at all, so that the absence of
    // UNWIND_JUMP below means something. The loop lies wholly inside the try, and its break never
    // crosses the edge of the block.
    EXPECT_NE(outside.find("JUMP"), std::string::npos);
    EXPECT_EQ(outside.find("UNWIND_JUMP"), std::string::npos) << outside;
    // with and except handlers count as blocks too.
    std::string nested = ops_of("for x in y:\n    with a:\n        try:\n            pass\n"
                                "        except E:\n            break\n");
    // The break sits in an except handler inside a with inside the for. Leaving the loop therefore
    // crosses two blocks, and iter adds the dropping of the iterator.
    EXPECT_NE(nested.find("UNWIND_JUMP 32 blocks=2 iter"), std::string::npos) << nested;
}

TEST_F(CompileTest, try_except_matches_clauses_and_clears_the_bound_name) {
    // Without an exception, offset 7 leads to the else block at 44. With one, the clause at 9
    // compares a copy, so the exception remains for the next clause when E does not match (35).
    // The body of the named clause is wrapped in a finally that sets e to None and then deletes
    // it; the store comes first so that the delete cannot fail if the body has already deleted e.
    // Both clauses leave to 49, past the else.
    EXPECT_EQ(ops_of("try:\n    f()\nexcept E as e:\n    g(e)\nexcept:\n    h()\nelse:\n    i()\n"),
              lines("0 SETUP_EXCEPT 9\n"
                    "2 LOAD_NAME f\n"
                    "4 CALL_FUNCTION n=0 nkw=0\n"
                    "6 POP_TOP\n"
                    "7 POP_EXCEPT_JUMP 44\n"
                    "9 DUP_TOP\n"
                    "10 LOAD_NAME E\n"
                    "12 BINARY_OP_MULTI EXCEPTION_MATCH\n"
                    "13 POP_JUMP_IF_FALSE 35\n"
                    "15 STORE_NAME e\n"
                    "17 SETUP_FINALLY 27\n"
                    "19 LOAD_NAME g\n"
                    "21 LOAD_NAME e\n"
                    "23 CALL_FUNCTION n=1 nkw=0\n"
                    "25 POP_TOP\n"
                    "26 LOAD_CONST_NONE\n"
                    "27 LOAD_CONST_NONE\n"
                    "28 STORE_NAME e\n"
                    "30 DELETE_NAME e\n"
                    "32 END_FINALLY\n"
                    "33 POP_EXCEPT_JUMP 49\n"
                    "35 POP_TOP\n"
                    "36 LOAD_NAME h\n"
                    "38 CALL_FUNCTION n=0 nkw=0\n"
                    "40 POP_TOP\n"
                    "41 POP_EXCEPT_JUMP 49\n"
                    "43 END_FINALLY\n"
                    "44 LOAD_NAME i\n"
                    "46 CALL_FUNCTION n=0 nkw=0\n"
                    "48 POP_TOP\n"
                    "49 LOAD_CONST_NONE\n"
                    "50 RETURN_VALUE"));
}

TEST_F(CompileTest, try_finally_runs_the_block_on_every_exit) {
    // A return in the try body, a clause and a finally together: the two handler levels are
    // nested, with the finally outermost so that it also covers the except clause.
    compiled_t c = compile("def f():\n    try:\n        return g()\n    except E:\n        pass\n"
                           "    finally:\n        h()\n");
    // The RETURN_VALUE at 8 is plain; that the finally must run first is settled when it executes,
    // by the open handlers. An exception other than E reaches END_FINALLY at 18 and goes on to the
    // outer block. The normal way pushes None at 19, which tells the END_FINALLY at 25 that
    // nothing is pending and execution goes on at 26.
    EXPECT_EQ(c.ops("f"), lines("0 SETUP_FINALLY 20\n"
                                "2 SETUP_EXCEPT 9\n"
                                "4 LOAD_GLOBAL g\n"
                                "6 CALL_FUNCTION n=0 nkw=0\n"
                                "8 RETURN_VALUE\n"
                                "9 DUP_TOP\n"
                                "10 LOAD_GLOBAL E\n"
                                "12 BINARY_OP_MULTI EXCEPTION_MATCH\n"
                                "13 POP_JUMP_IF_FALSE 18\n"
                                "15 POP_TOP\n"
                                "16 POP_EXCEPT_JUMP 19\n"
                                "18 END_FINALLY\n"
                                "19 LOAD_CONST_NONE\n"
                                "20 LOAD_GLOBAL h\n"
                                "22 CALL_FUNCTION n=0 nkw=0\n"
                                "24 POP_TOP\n"
                                "25 END_FINALLY\n"
                                "26 LOAD_CONST_NONE\n"
                                "27 RETURN_VALUE"));
    // The return value with its marker; the exception with the clause's test; the finally
    // block's two values with h.
    EXPECT_EQ(c.header("f").substr(0, c.header("f").find('\n')), "state 3, exception stack 2, flags 0x00");
}

TEST_F(CompileTest, with_blocks_nest_per_item) {
    // Two managers in one statement behave as two nested with statements, so the second is entered
    // after b has been bound and could use it.
    compiled_t c = compile("def f(a):\n    with a as b, c:\n        return b\n");
    // SETUP_WITH leaves the result of __enter__ on top: it is stored in b for the first manager
    // and popped for the second, which has no target. The return at 10 passes through both
    // cleanups, the inner at 11 and then the outer at 14. The None at 13 is for the normal way
    // into the outer cleanup; the inner one has none, as its body ends in the return.
    EXPECT_EQ(c.ops("f"), lines("0 LOAD_FAST_MULTI 0\n"
                                "1 SETUP_WITH 14\n"
                                "3 STORE_FAST_MULTI 1\n"
                                "4 LOAD_GLOBAL c\n"
                                "6 SETUP_WITH 11\n"
                                "8 POP_TOP\n"
                                "9 LOAD_FAST_MULTI 1\n"
                                "10 RETURN_VALUE\n"
                                "11 WITH_CLEANUP\n"
                                "12 END_FINALLY\n"
                                "13 LOAD_CONST_NONE\n"
                                "14 WITH_CLEANUP\n"
                                "15 END_FINALLY\n"
                                "16 LOAD_CONST_NONE\n"
                                "17 RETURN_VALUE"));
    // Two locals; two managers' __exit__ and self, and the inner WITH_CLEANUP's call of
    // __exit__ with three arguments.
    EXPECT_EQ(c.header("f").substr(0, c.header("f").find('\n')), "state 9, exception stack 2, flags 0x00");
    // The target after as takes the same forms as an assignment target: the tuple is unpacked and
    // y.z is stored as an attribute.
    EXPECT_EQ(ops_of("with a as (x, y.z):\n    pass\n"), lines("0 LOAD_NAME a\n"
                                                               "2 SETUP_WITH 13\n"
                                                               "4 UNPACK_SEQUENCE 2\n"
                                                               "6 STORE_NAME x\n"
                                                               "8 LOAD_NAME y\n"
                                                               "10 STORE_ATTR z\n"
                                                               "12 LOAD_CONST_NONE\n"
                                                               "13 WITH_CLEANUP\n"
                                                               "14 END_FINALLY\n"
                                                               "15 LOAD_CONST_NONE\n"
                                                               "16 RETURN_VALUE"));
}

// ---------------------------------------------------------------------------------------------
// Expressions.

TEST_F(CompileTest, operators_map_to_their_operations) {
    // The listing is the precedence table in postfix order. The power binds first (8), then the
    // operators of equal rank run from left to right (9 to 18), and the sum closes the left part
    // at 19. The parentheses reduce from the shifts up to OR at 34, ~k comes just before the
    // division at 38, and the subtraction is last.
    EXPECT_EQ(ops_of("x = -a + b * c ** 2 // d % e @ f - (g | h ^ i & j << 1 >> 2) / ~k\n"),
              lines("0 LOAD_NAME a\n"
                    "2 UNARY_OP_MULTI NEGATIVE\n"
                    "3 LOAD_NAME b\n"
                    "5 LOAD_NAME c\n"
                    "7 LOAD_CONST_SMALL_INT_MULTI 2\n"
                    "8 BINARY_OP_MULTI POWER\n"
                    "9 BINARY_OP_MULTI MULTIPLY\n"
                    "10 LOAD_NAME d\n"
                    "12 BINARY_OP_MULTI FLOOR_DIVIDE\n"
                    "13 LOAD_NAME e\n"
                    "15 BINARY_OP_MULTI MODULO\n"
                    "16 LOAD_NAME f\n"
                    "18 BINARY_OP_MULTI MAT_MULTIPLY\n"
                    "19 BINARY_OP_MULTI ADD\n"
                    "20 LOAD_NAME g\n"
                    "22 LOAD_NAME h\n"
                    "24 LOAD_NAME i\n"
                    "26 LOAD_NAME j\n"
                    "28 LOAD_CONST_SMALL_INT_MULTI 1\n"
                    "29 BINARY_OP_MULTI LSHIFT\n"
                    "30 LOAD_CONST_SMALL_INT_MULTI 2\n"
                    "31 BINARY_OP_MULTI RSHIFT\n"
                    "32 BINARY_OP_MULTI AND\n"
                    "33 BINARY_OP_MULTI XOR\n"
                    "34 BINARY_OP_MULTI OR\n"
                    "35 LOAD_NAME k\n"
                    "37 UNARY_OP_MULTI INVERT\n"
                    "38 BINARY_OP_MULTI TRUE_DIVIDE\n"
                    "39 BINARY_OP_MULTI SUBTRACT\n"
                    "40 STORE_NAME x\n"
                    "42 LOAD_CONST_NONE\n"
                    "43 RETURN_VALUE"));
    // The negated forms is not and not in have no operation of their own: they are IS and IN
    // followed by NOT. The unequal test does have one, since an object may define it on its own.
    // The eight results stay on the stack until BUILD_TUPLE 8.
    EXPECT_EQ(ops_of("x = not a, +b, a is not b, a not in b, a in b, a is b, a != b, a >= b\n"),
              lines("0 LOAD_NAME a\n"
                    "2 UNARY_OP_MULTI NOT\n"
                    "3 LOAD_NAME b\n"
                    "5 UNARY_OP_MULTI POSITIVE\n"
                    "6 LOAD_NAME a\n"
                    "8 LOAD_NAME b\n"
                    "10 BINARY_OP_MULTI IS\n"
                    "11 UNARY_OP_MULTI NOT\n"
                    "12 LOAD_NAME a\n"
                    "14 LOAD_NAME b\n"
                    "16 BINARY_OP_MULTI IN\n"
                    "17 UNARY_OP_MULTI NOT\n"
                    "18 LOAD_NAME a\n"
                    "20 LOAD_NAME b\n"
                    "22 BINARY_OP_MULTI IN\n"
                    "23 LOAD_NAME a\n"
                    "25 LOAD_NAME b\n"
                    "27 BINARY_OP_MULTI IS\n"
                    "28 LOAD_NAME a\n"
                    "30 LOAD_NAME b\n"
                    "32 BINARY_OP_MULTI NOT_EQUAL\n"
                    "33 LOAD_NAME a\n"
                    "35 LOAD_NAME b\n"
                    "37 BINARY_OP_MULTI MORE_EQUAL\n"
                    "38 BUILD_TUPLE 8\n"
                    "40 STORE_NAME x\n"
                    "42 LOAD_CONST_NONE\n"
                    "43 RETURN_VALUE"));
}

TEST_F(CompileTest, chained_comparisons_evaluate_middle_operands_once) {
    // Take a=5, b=3, c=9. DUP_TOP and ROT_THREE turn 5, 3 into 3, 5, 3, so a copy of b is kept
    // below the first comparison. 5 < 3 is false, and the jump to 14 keeps that False above the
    // spare b; ROT_TWO and POP_TOP then remove the b. If the first test holds, its result is
    // popped, c is loaded and compared with the kept b.
    EXPECT_EQ(ops_of("x = a < b <= c\n"), lines("0 LOAD_NAME a\n"
                                                "2 LOAD_NAME b\n"
                                                "4 DUP_TOP\n"
                                                "5 ROT_THREE\n"
                                                "6 BINARY_OP_MULTI LESS\n"
                                                "7 JUMP_IF_FALSE_OR_POP 14\n"
                                                "9 LOAD_NAME c\n"
                                                "11 BINARY_OP_MULTI LESS_EQUAL\n"
                                                "12 JUMP 16\n"
                                                "14 ROT_TWO\n"
                                                "15 POP_TOP\n"
                                                "16 STORE_NAME x\n"
                                                "18 LOAD_CONST_NONE\n"
                                                "19 RETURN_VALUE"));
    // The kept middle value and the result are both on the stack at the failure exit.
    EXPECT_EQ(compile("def f(a, b, c, d):\n    return a < b < c < d\n").header("f").substr(0, 8), "state 7,");
}

TEST_F(CompileTest, conditional_and_boolean_expressions) {
    // In the conditional form b is tested first, and just one of a and c is loaded. In the second
    // line a false a jumps to 18 with its value still on the stack. It is tested again there,
    // popped as false, and c becomes the result; a true b jumps to 22 and c is never read.
    EXPECT_EQ(ops_of("y = a if b else c\nz = a and b or c\n"), lines("0 LOAD_NAME b\n"
                                                                     "2 POP_JUMP_IF_FALSE 8\n"
                                                                     "4 LOAD_NAME a\n"
                                                                     "6 JUMP 10\n"
                                                                     "8 LOAD_NAME c\n"
                                                                     "10 STORE_NAME y\n"
                                                                     "12 LOAD_NAME a\n"
                                                                     "14 JUMP_IF_FALSE_OR_POP 18\n"
                                                                     "16 LOAD_NAME b\n"
                                                                     "18 JUMP_IF_TRUE_OR_POP 22\n"
                                                                     "20 LOAD_NAME c\n"
                                                                     "22 STORE_NAME z\n"
                                                                     "24 LOAD_CONST_NONE\n"
                                                                     "25 RETURN_VALUE"));
}

TEST_F(CompileTest, displays_and_slices) {
    // A dict is made first and then filled pair by pair, with the value pushed before the key
    // because STORE_MAP wants the key on top. Sets, lists and tuples take their items from the
    // stack in one step. The one-item {a} is a set, whereas the empty {} is a dict.
    EXPECT_EQ(ops_of("x = (), [], {}, (a,), [a, b], {a: b, c: d}, {a, b}, {a}\n"),
              lines("0 BUILD_TUPLE 0\n"
                    "2 BUILD_LIST 0\n"
                    "4 BUILD_MAP 0\n"
                    "6 LOAD_NAME a\n"
                    "8 BUILD_TUPLE 1\n"
                    "10 LOAD_NAME a\n"
                    "12 LOAD_NAME b\n"
                    "14 BUILD_LIST 2\n"
                    "16 BUILD_MAP 2\n"
                    "18 LOAD_NAME b\n"
                    "20 LOAD_NAME a\n"
                    "22 STORE_MAP\n"
                    "23 LOAD_NAME d\n"
                    "25 LOAD_NAME c\n"
                    "27 STORE_MAP\n"
                    "28 LOAD_NAME a\n"
                    "30 LOAD_NAME b\n"
                    "32 BUILD_SET 2\n"
                    "34 LOAD_NAME a\n"
                    "36 BUILD_SET 1\n"
                    "38 BUILD_TUPLE 8\n"
                    "40 STORE_NAME x\n"
                    "42 LOAD_CONST_NONE\n"
                    "43 RETURN_VALUE"));
    // The inner parentheses are an argument, an empty tuple, so n is 1. Taking them for an empty
    // argument list would give n=0.
    EXPECT_EQ(ops_of("f(())\n"), lines("0 LOAD_NAME f\n"
                                       "2 BUILD_TUPLE 0\n"
                                       "4 CALL_FUNCTION n=1 nkw=0\n"
                                       "6 POP_TOP\n"
                                       "7 LOAD_CONST_NONE\n"
                                       "8 RETURN_VALUE"));
    // A start or stop that is left out becomes None, while a missing step shortens the slice to
    // BUILD_SLICE 2. So a[:] has two Nones and a[::3] has two Nones and the 3. An index with a
    // comma is a tuple, not a slice.
    EXPECT_EQ(ops_of("x = a[1:2], a[::3], a[b:], a[:c:d], a[:], a[i, j]\n"),
              lines("0 LOAD_NAME a\n"
                    "2 LOAD_CONST_SMALL_INT_MULTI 1\n"
                    "3 LOAD_CONST_SMALL_INT_MULTI 2\n"
                    "4 BUILD_SLICE 2\n"
                    "6 LOAD_SUBSCR\n"
                    "7 LOAD_NAME a\n"
                    "9 LOAD_CONST_NONE\n"
                    "10 LOAD_CONST_NONE\n"
                    "11 LOAD_CONST_SMALL_INT_MULTI 3\n"
                    "12 BUILD_SLICE 3\n"
                    "14 LOAD_SUBSCR\n"
                    "15 LOAD_NAME a\n"
                    "17 LOAD_NAME b\n"
                    "19 LOAD_CONST_NONE\n"
                    "20 BUILD_SLICE 2\n"
                    "22 LOAD_SUBSCR\n"
                    "23 LOAD_NAME a\n"
                    "25 LOAD_CONST_NONE\n"
                    "26 LOAD_NAME c\n"
                    "28 LOAD_NAME d\n"
                    "30 BUILD_SLICE 3\n"
                    "32 LOAD_SUBSCR\n"
                    "33 LOAD_NAME a\n"
                    "35 LOAD_CONST_NONE\n"
                    "36 LOAD_CONST_NONE\n"
                    "37 BUILD_SLICE 2\n"
                    "39 LOAD_SUBSCR\n"
                    "40 LOAD_NAME a\n"
                    "42 LOAD_NAME i\n"
                    "44 LOAD_NAME j\n"
                    "46 BUILD_TUPLE 2\n"
                    "48 LOAD_SUBSCR\n"
                    "49 BUILD_TUPLE 6\n"
                    "51 STORE_NAME x\n"
                    "53 LOAD_CONST_NONE\n"
                    "54 RETURN_VALUE"));
    // Constants other than small ints, strings and the three names come from the table.
    EXPECT_EQ(ops_of("x = 1.5, 100, ..., 'a' * 20, True, -0.0\n"), lines("0 LOAD_CONST_OBJ 1.5\n"
                                                                         "2 LOAD_CONST_SMALL_INT 100\n"
                                                                         "5 LOAD_CONST_OBJ Ellipsis\n"
                                                                         "7 LOAD_CONST_STRING 'a'\n"
                                                                         "9 LOAD_CONST_SMALL_INT_MULTI 20\n"
                                                                         "10 BINARY_OP_MULTI MULTIPLY\n"
                                                                         "11 LOAD_CONST_TRUE\n"
                                                                         "12 LOAD_CONST_OBJ -0.0\n"
                                                                         "14 BUILD_TUPLE 6\n"
                                                                         "16 STORE_NAME x\n"
                                                                         "18 LOAD_CONST_NONE\n"
                                                                         "19 RETURN_VALUE"));
}

TEST_F(CompileTest, calls_push_positional_values_before_keyword_pairs) {
    // The double star takes the place of a keyword pair whose name is null, so nkw=2 counts c=1
    // and **d, and n=2 counts a and *b. The last value pushed is the bitmap of starred positions;
    // without it b would be passed as a single argument.
    EXPECT_EQ(ops_of("f(a, *b, c=1, **d)\n"), lines("0 LOAD_NAME f\n"
                                                    "2 LOAD_NAME a\n"
                                                    "4 LOAD_NAME b\n"
                                                    "6 LOAD_CONST_STRING 'c'\n"
                                                    "8 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                                    "9 LOAD_NULL\n"
                                                    "10 LOAD_NAME d\n"
                                                    "12 LOAD_CONST_SMALL_INT_MULTI 2\n" // bit 1: b is starred
                                                    "13 CALL_FUNCTION_VAR_KW n=2 nkw=2\n"
                                                    "16 POP_TOP\n"
                                                    "17 LOAD_CONST_NONE\n"
                                                    "18 RETURN_VALUE"));
    // A starred value after a keyword argument still goes below the keyword pairs.
    EXPECT_EQ(ops_of("f(k=g(1), *h)\n"), lines("0 LOAD_NAME f\n"
                                               "2 LOAD_NAME h\n"
                                               "4 LOAD_CONST_STRING 'k'\n"
                                               "6 LOAD_NAME g\n"
                                               "8 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                               "9 CALL_FUNCTION n=1 nkw=0\n"
                                               "11 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                               "12 CALL_FUNCTION_VAR_KW n=1 nkw=1\n"
                                               "15 POP_TOP\n"
                                               "16 LOAD_CONST_NONE\n"
                                               "17 RETURN_VALUE"));
    // `**` alone still takes the variable-argument call, with an empty bitmap.
    EXPECT_EQ(ops_of("f(**d)\n"), lines("0 LOAD_NAME f\n"
                                        "2 LOAD_NULL\n"
                                        "3 LOAD_NAME d\n"
                                        "5 LOAD_CONST_SMALL_INT_MULTI 0\n"
                                        "6 CALL_FUNCTION_VAR_KW n=0 nkw=1\n"
                                        "9 POP_TOP\n"
                                        "10 LOAD_CONST_NONE\n"
                                        "11 RETURN_VALUE"));
    // A class's bases count after its two leading arguments in the bitmap.
    std::string cls = ops_of("class C(*bases):\n    pass\n");
    // The body function is position 0 and the class name position 1, so the starred bases are
    // position 2 and the bitmap is 1 << 2 = 4.
    EXPECT_NE(cls.find("LOAD_CONST_SMALL_INT_MULTI 4\n"), std::string::npos) << cls;
    // The three positional entries are the body, the name and the starred value; how many bases
    // there will be is known only when the call runs.
    EXPECT_NE(cls.find("CALL_FUNCTION_VAR_KW n=3 nkw=0"), std::string::npos) << cls;
    // Generator and assignment-expression arguments are positional.
    std::string gen = ops_of("f(x for x in y)\ng(n := 1)\n");
    // The newline keeps this from matching GET_ITER_STACK: a generator expression as the only
    // argument has its iterator made by the caller.
    EXPECT_NE(gen.find("GET_ITER\n"), std::string::npos) << gen;
    // The copy made by the assignment expression: one value goes to n and the other is the
    // argument. Read as a keyword argument, n would be pushed as a string and nothing copied.
    EXPECT_NE(gen.find("DUP_TOP\n"), std::string::npos) << gen;
}

TEST_F(CompileTest, method_calls_skip_the_bound_method) {
    // LOAD_METHOD is used just for the last name before the call; the a in between is an ordinary
    // LOAD_ATTR. The receiver is not counted in CALL_METHOD, so m(1, x=2) is n=1 nkw=1. Without a
    // call, o.n is an attribute read.
    EXPECT_EQ(ops_of("o.a.m(1, x=2)\no.n\n"), lines("0 LOAD_NAME o\n"
                                                    "2 LOAD_ATTR a\n"
                                                    "4 LOAD_METHOD m\n"
                                                    "6 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                                    "7 LOAD_CONST_STRING 'x'\n"
                                                    "9 LOAD_CONST_SMALL_INT_MULTI 2\n"
                                                    "10 CALL_METHOD n=1 nkw=1\n"
                                                    "13 POP_TOP\n"
                                                    "14 LOAD_NAME o\n"
                                                    "16 LOAD_ATTR n\n"
                                                    "18 POP_TOP\n"
                                                    "19 LOAD_CONST_NONE\n"
                                                    "20 RETURN_VALUE"));
    // With a starred argument the same shortcut stays in place, in its variable-argument form. The
    // star is position 0 of the arguments, since the receiver has no position.
    std::string star = ops_of("o.m(*a)\n");
    EXPECT_NE(star.find("CALL_METHOD_VAR_KW n=1 nkw=0"), std::string::npos) << star;
}

TEST_F(CompileTest, ordered_dict_literals_store_items_in_source_order) {
    // The call is made with no arguments and the items are stored into its result one after
    // another. There is no BUILD_MAP, so the order does not depend on how a plain dict keeps its
    // items. The value again precedes its key: 2 before 1, y before x.
    EXPECT_EQ(ops_of("od = OrderedDict({1: 2, x: y})\n"), lines("0 LOAD_NAME OrderedDict\n"
                                                                "2 CALL_FUNCTION n=0 nkw=0\n"
                                                                "4 LOAD_CONST_SMALL_INT_MULTI 2\n"
                                                                "5 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                                                "6 STORE_MAP\n"
                                                                "7 LOAD_NAME y\n"
                                                                "9 LOAD_NAME x\n"
                                                                "11 STORE_MAP\n"
                                                                "12 STORE_NAME od\n"
                                                                "14 LOAD_CONST_NONE\n"
                                                                "15 RETURN_VALUE"));
    // A set or a comprehension is passed as an ordinary argument.
    std::string set = ops_of("od = OrderedDict({1, 2})\n");
    // The braces hold no pairs here, so there is nothing to store item by item and the set is
    // built first.
    EXPECT_NE(set.find("BUILD_SET 2"), std::string::npos) << set;
    EXPECT_NE(set.find("CALL_FUNCTION n=1 nkw=0"), std::string::npos) << set;
}

TEST_F(CompileTest, comprehensions_run_in_their_own_function) {
    // Two loops and a condition in one comprehension. The condition stands between the loops, so
    // it filters y before the inner loop over y starts.
    compiled_t list = compile("x = [y * 2 for y in z if y for w in y]\n");
    // The outer scope makes the function, evaluates the first iterable z and calls the function
    // with it at once. Neither y nor w appears here, so they do not leak into the module.
    EXPECT_EQ(list.ops(), lines("0 MAKE_FUNCTION child 0\n"
                                "2 LOAD_NAME z\n"
                                "4 CALL_FUNCTION n=1 nkw=0\n"
                                "6 STORE_NAME x\n"
                                "8 LOAD_CONST_NONE\n"
                                "9 RETURN_VALUE"));
    // A false y jumps to 4 and takes the next item of the outer loop, with the inner one not
    // begun. When the inner iterator is used up, control goes to 22 and from there back to 4. In
    // STORE_COMP position=9 the element is 0 and two iterators fill 1 to 8, so the list is at 9.
    // The same list is returned at 24.
    EXPECT_EQ(list.ops("<listcomp>"), lines("0 BUILD_LIST 0\n"
                                            "2 LOAD_FAST_MULTI 0\n"
                                            "3 GET_ITER_STACK\n"
                                            "4 FOR_ITER 24\n"
                                            "6 STORE_FAST_MULTI 1\n"
                                            "7 LOAD_FAST_MULTI 1\n"
                                            "8 POP_JUMP_IF_FALSE 4\n"
                                            "10 LOAD_FAST_MULTI 1\n"
                                            "11 GET_ITER_STACK\n"
                                            "12 FOR_ITER 22\n"
                                            "14 STORE_FAST_MULTI 2\n"
                                            "15 LOAD_FAST_MULTI 1\n"
                                            "16 LOAD_CONST_SMALL_INT_MULTI 2\n"
                                            "17 BINARY_OP_MULTI MULTIPLY\n"
                                            "18 STORE_COMP position=9 list\n"
                                            "20 JUMP 12\n"
                                            "22 JUMP 4\n"
                                            "24 RETURN_VALUE"));
    // Locals: the iterator argument, y, w; stack: the list, two iterators and y * 2.
    EXPECT_EQ(list.header("<listcomp>"), lines("state 14, exception stack 0, flags 0x00\n"
                                               "arguments 1 positional (0 with default), 0 keyword-only: \n"
                                               "cells: none"));

    compiled_t dict = compile("d = {k: v for k, v in z}\n");
    // UNPACK_SEQUENCE fills k in slot 1 and v in slot 2, and the value is loaded before the key.
    // With two values on top, at 0 and 1, and the iterator at 2 to 5, the dict is at position 6
    // instead of 5.
    EXPECT_EQ(dict.ops("<dictcomp>"), lines("0 BUILD_MAP 0\n"
                                            "2 LOAD_FAST_MULTI 0\n"
                                            "3 GET_ITER_STACK\n"
                                            "4 FOR_ITER 16\n"
                                            "6 UNPACK_SEQUENCE 2\n"
                                            "8 STORE_FAST_MULTI 1\n"
                                            "9 STORE_FAST_MULTI 2\n"
                                            "10 LOAD_FAST_MULTI 2\n"
                                            "11 LOAD_FAST_MULTI 1\n"
                                            "12 STORE_COMP position=6 dict\n"
                                            "14 JUMP 4\n"
                                            "16 RETURN_VALUE"));
    // The same shape as a list comprehension with one loop: the container at position 5, and the
    // kind of store named in the operand.
    EXPECT_EQ(ops_of("s = {a for a in c}\n", "<setcomp>"), lines("0 BUILD_SET 0\n"
                                                                 "2 LOAD_FAST_MULTI 0\n"
                                                                 "3 GET_ITER_STACK\n"
                                                                 "4 FOR_ITER 12\n"
                                                                 "6 STORE_FAST_MULTI 1\n"
                                                                 "7 LOAD_FAST_MULTI 1\n"
                                                                 "8 STORE_COMP position=5 set\n"
                                                                 "10 JUMP 4\n"
                                                                 "12 RETURN_VALUE"));

    compiled_t gen = compile("g = (a for a in b)\n");
    // The iterator is made here by GET_ITER, so a b that cannot be iterated fails where the
    // expression is written and not at the first item taken from the generator.
    EXPECT_EQ(gen.ops(), lines("0 MAKE_FUNCTION child 0\n"
                               "2 LOAD_NAME b\n"
                               "4 GET_ITER\n"
                               "5 CALL_FUNCTION n=1 nkw=0\n"
                               "7 STORE_NAME g\n"
                               "9 LOAD_CONST_NONE\n"
                               "10 RETURN_VALUE"));
    // The argument is already an iterator, so GET_ITER_STACK is not used. Its four slots are laid
    // out by hand instead: null, the iterator, null, null, the form FOR_ITER accepts here. After
    // each yield the value sent in is popped. The state of 7 is two locals, the four slots and the
    // yielded value; flag 0x01 marks a generator.
    EXPECT_EQ(gen.ops("<genexpr>"), lines("0 LOAD_NULL\n"
                                          "1 LOAD_FAST_MULTI 0\n"
                                          "2 LOAD_NULL\n"
                                          "3 LOAD_NULL\n"
                                          "4 FOR_ITER 12\n"
                                          "6 STORE_FAST_MULTI 1\n"
                                          "7 LOAD_FAST_MULTI 1\n"
                                          "8 YIELD_VALUE\n"
                                          "9 POP_TOP\n"
                                          "10 JUMP 4\n"
                                          "12 LOAD_CONST_NONE\n"
                                          "13 RETURN_VALUE"));
    EXPECT_EQ(gen.header("<genexpr>").substr(0, gen.header("<genexpr>").find('\n')),
              "state 7, exception stack 0, flags 0x01");
    // The first iterable is evaluated outside; later ones and the element see the locals.
    compiled_t inner = compile("def f(a, b):\n    return [x + a for x in a for y in b]\n");
    // The element uses a and the second loop uses b, so both are cells of f and both are passed at
    // offsets 0 and 1. The first iterable is a as well, read through its cell by f itself. b is
    // not evaluated in f: that happens inside, once for each x.
    EXPECT_EQ(inner.ops("f"), lines("0 LOAD_FAST_MULTI 0\n"
                                    "1 LOAD_FAST_MULTI 1\n"
                                    "2 MAKE_CLOSURE child 0 cells=2\n"
                                    "5 LOAD_DEREF 0\n"
                                    "7 CALL_FUNCTION n=1 nkw=0\n"
                                    "9 RETURN_VALUE"));
}

TEST_F(CompileTest, generators_yield_and_delegate) {
    // Three uses of yield: its value assigned, delegation to another iterator, and a bare yield as
    // an operand of return.
    compiled_t c = compile("def g(x):\n    y = yield x\n    yield from y\n    return (yield)\n");
    // A yield anywhere in the body sets flag 0x01. The slots of x and y and two stack values, the
    // iterator and None at offset 5, make 4.
    EXPECT_EQ(c.header("g").substr(0, c.header("g").find('\n')), "state 4, exception stack 0, flags 0x01");
    // Whatever is sent in replaces the yielded value on the stack, so offset 2 can store it in y.
    // Delegation needs an iterator and a first value to send, which is None. Its result is dropped
    // as it is an expression statement, while the bare yield sends out None and returns what comes
    // back.
    EXPECT_EQ(c.ops("g"), lines("0 LOAD_FAST_MULTI 0\n"
                                "1 YIELD_VALUE\n"
                                "2 STORE_FAST_MULTI 1\n"
                                "3 LOAD_FAST_MULTI 1\n"
                                "4 GET_ITER\n"
                                "5 LOAD_CONST_NONE\n"
                                "6 YIELD_FROM\n"
                                "7 POP_TOP\n"
                                "8 LOAD_CONST_NONE\n"
                                "9 YIELD_VALUE\n"
                                "10 RETURN_VALUE"));
    // A lambda that yields returns None, not its expression's value.
    compiled_t lambda = compile("f = lambda: (yield)\n");
    // The value sent in is popped at 2 and None is loaded for the return, in contrast to a lambda
    // without yield, which returns its expression directly.
    EXPECT_EQ(lambda.ops("<lambda>"), lines("0 LOAD_CONST_NONE\n"
                                            "1 YIELD_VALUE\n"
                                            "2 POP_TOP\n"
                                            "3 LOAD_CONST_NONE\n"
                                            "4 RETURN_VALUE"));
    EXPECT_EQ(ops_of("f = lambda: 1\n", "<lambda>"), lines("0 LOAD_CONST_SMALL_INT_MULTI 1\n1 RETURN_VALUE"));
}

// ---------------------------------------------------------------------------------------------
// Async forms.

TEST_F(CompileTest, async_def_is_a_generator_that_awaits) {
    // One coroutine that awaits and one that does not, the second under a decorator, so both ways
    // of reaching an async def are taken.
    compiled_t c = compile("async def f(a):\n    return await a.b(1)\n@d\nasync def g():\n    pass\n");
    // The flags are the generator bit 0x01 and 0x10 for an async function. The state is the slot
    // of a and three stack values: the method, its receiver and the 1.
    EXPECT_EQ(c.header("f").substr(0, c.header("f").find('\n')), "state 4, exception stack 0, flags 0x11");
    // The generator bit is set although g contains no await: it comes from async def, not from the
    // body.
    EXPECT_EQ(c.header("g").substr(0, c.header("g").find('\n')), "state 1, exception stack 0, flags 0x11");
    // An await is a delegation: the __await__ method is called on the result, and YIELD_FROM runs
    // that iterator to its end with None as the first value sent. Its final result is what f
    // returns.
    EXPECT_EQ(c.ops("f"), lines("0 LOAD_FAST_MULTI 0\n"
                                "1 LOAD_METHOD b\n"
                                "3 LOAD_CONST_SMALL_INT_MULTI 1\n"
                                "4 CALL_METHOD n=1 nkw=0\n"
                                "6 LOAD_METHOD __await__\n"
                                "8 CALL_METHOD n=0 nkw=0\n"
                                "10 LOAD_CONST_NONE\n"
                                "11 YIELD_FROM\n"
                                "12 RETURN_VALUE"));
}

TEST_F(CompileTest, async_for_ends_on_stop_async_iteration) {
    compiled_t c =
        compile("async def f(y):\n    async for x in y:\n        if x: break\n    else:\n        e()\n");
    // The handler from 5 covers just the fetching of the next item. The body starts at 28, after
    // POP_EXCEPT_JUMP, so a StopAsyncIteration raised by the body is not taken for the end of the
    // loop. At the real end the exception is dropped at 24 and the else block at 35 runs; another
    // exception goes on through END_FINALLY. The asynchronous iterator is a single stack value,
    // popped once at 40 for both ways out.
    EXPECT_EQ(c.ops("f"), lines("0 LOAD_FAST_MULTI 0\n"
                                "1 LOAD_METHOD __aiter__\n"
                                "3 CALL_METHOD n=0 nkw=0\n"
                                "5 SETUP_EXCEPT 18\n"
                                "7 DUP_TOP\n"
                                "8 LOAD_METHOD __anext__\n"
                                "10 CALL_METHOD n=0 nkw=0\n"
                                "12 GET_ITER\n"
                                "13 LOAD_CONST_NONE\n"
                                "14 YIELD_FROM\n"
                                "15 STORE_FAST_MULTI 1\n"
                                "16 POP_EXCEPT_JUMP 28\n"
                                "18 DUP_TOP\n"
                                "19 LOAD_GLOBAL StopAsyncIteration\n"
                                "21 BINARY_OP_MULTI EXCEPTION_MATCH\n"
                                "22 POP_JUMP_IF_FALSE 27\n"
                                "24 POP_TOP\n"
                                "25 POP_EXCEPT_JUMP 35\n"
                                "27 END_FINALLY\n"
                                "28 LOAD_FAST_MULTI 1\n"
                                "29 POP_JUMP_IF_FALSE 33\n"
                                "31 JUMP 40\n" // break: the async iterator is dropped at 40
                                "33 JUMP 5\n"
                                "35 LOAD_GLOBAL e\n"
                                "37 CALL_FUNCTION n=0 nkw=0\n"
                                "39 POP_TOP\n"
                                "40 POP_TOP\n"
                                "41 LOAD_CONST_NONE\n"
                                "42 RETURN_VALUE"));
}

TEST_F(CompileTest, async_with_awaits_enter_and_exit) {
    // With no exception, offset 18 puts None below the manager and 53 calls __aexit__(None, None,
    // None). Its result is popped, and END_FINALLY finds the None and goes on. A return or jump
    // out of the body arrives at 51 with its two unwinding values above the manager; two ROT_THREE
    // turn (manager, X, count) into (X, count, manager), so the call works on top and leaves them
    // for END_FINALLY.
    compiled_t c = compile("async def f(a):\n    async with a as b:\n        g(b)\n");
    // From (manager, exception), offsets 28 to 30 give (exception, exception, manager). After
    // LOAD_METHOD two ROT_THREE bring the second copy above the method and its receiver, and its
    // class is put in front of it as the first argument. A false result jumps to 64 with the
    // exception still there, so it is raised again. A true one pops it and pushes None, which ends
    // the exception.
    EXPECT_EQ(c.ops("f"), lines("0 LOAD_FAST_MULTI 0\n"
                                "1 DUP_TOP\n"
                                "2 LOAD_METHOD __aenter__\n"
                                "4 CALL_METHOD n=0 nkw=0\n"
                                "6 GET_ITER\n"
                                "7 LOAD_CONST_NONE\n"
                                "8 YIELD_FROM\n"
                                "9 STORE_FAST_MULTI 1\n"
                                "10 SETUP_FINALLY 22\n"
                                "12 LOAD_GLOBAL g\n"
                                "14 LOAD_FAST_MULTI 1\n"
                                "15 CALL_FUNCTION n=1 nkw=0\n"
                                "17 POP_TOP\n"
                                "18 LOAD_CONST_NONE\n"
                                "19 ROT_TWO\n"
                                "20 JUMP 53\n"
                                // (manager, exception): call __aexit__(type, exc, None)
                                "22 DUP_TOP\n"
                                "23 LOAD_GLOBAL BaseException\n"
                                "25 BINARY_OP_MULTI EXCEPTION_MATCH\n"
                                "26 POP_JUMP_IF_FALSE 51\n"
                                "28 DUP_TOP\n"
                                "29 ROT_THREE\n"
                                "30 ROT_TWO\n"
                                "31 LOAD_METHOD __aexit__\n"
                                "33 ROT_THREE\n"
                                "34 ROT_THREE\n"
                                "35 DUP_TOP\n"
                                "36 LOAD_ATTR __class__\n"
                                "38 ROT_TWO\n"
                                "39 LOAD_CONST_NONE\n"
                                "40 CALL_METHOD n=3 nkw=0\n"
                                "42 GET_ITER\n"
                                "43 LOAD_CONST_NONE\n"
                                "44 YIELD_FROM\n"
                                "45 POP_JUMP_IF_FALSE 64\n"
                                "47 POP_TOP\n"
                                "48 LOAD_CONST_NONE\n"
                                "49 JUMP 64\n"
                                // (manager, X, count): the unwinding values go below the call
                                "51 ROT_THREE\n"
                                "52 ROT_THREE\n"
                                "53 LOAD_METHOD __aexit__\n"
                                "55 LOAD_CONST_NONE\n"
                                "56 DUP_TOP\n"
                                "57 DUP_TOP\n"
                                "58 CALL_METHOD n=3 nkw=0\n"
                                "60 GET_ITER\n"
                                "61 LOAD_CONST_NONE\n"
                                "62 YIELD_FROM\n"
                                "63 POP_TOP\n"
                                "64 END_FINALLY\n"
                                "65 LOAD_CONST_NONE\n"
                                "66 RETURN_VALUE"));
}

TEST_F(CompileTest, a_corpus_of_mixed_constructs_compiles) {
    // Every form together, nested inside one another: the emitter traps on a negative stack
    // depth, a label that moves or a handler level left open, so compiling is the check.
    static const char *const corpus = R"(
import sys, os.path as osp
from .pkg import (a as b, c)
from collections import OrderedDict
X = const(3)
_Y = const(4)

def deco(*d_args, **d_kw):
    def wrap(fn):
        return fn
    return wrap

@deco(1, k=2)
class Base:
    counter = 0
    def __init__(self, *args, scale=1, **opts):
        super().__init__()
        self.values = [v * scale for v in args if v]
        self.opts = {k: v for k, v in opts.items()}
        self.keys = {k for k in opts}
        Base.counter += 1

    @staticmethod
    def gen(n, *, step=1):
        i = 0
        while i < n:
            try:
                got = yield i
                if got is not None:
                    i = got
                    continue
            except GeneratorExit:
                return
            except (ValueError, TypeError) as err:
                print(err)
                break
            else:
                i += step
            finally:
                pass
        else:
            yield -1
        yield from range(3)

class Child(Base):
    def __init__(self, *args):
        super().__init__(*args, scale=2)
        def inner():
            nonlocal args
            args = args + (1,)
            return __class__, args
        self.inner = inner

def closures(n):
    total = 0
    fns = []
    for i in range(n):
        def add(x, i=i):
            nonlocal total
            total += x + i
            return total
        fns.append(add)
    for j in range(n, 0, -1):
        fns[j - 1](j)
    return total, [f(0) for f in fns], (lambda q=total: q * 2)()

def flow(items):
    out = []
    for a, (b, *c) in items:
        with open(a) as fa, open(b) as fb:
            try:
                if not c:
                    continue
                elif len(c) > 2 and a or b:
                    break
                out.append(fa.read() if b else fb.read())
            finally:
                out.append(None)
    else:
        out.append(...)
    del out[0], out[1:2]
    assert out, "empty"
    return out[::-1], out[1:], out[:2:1]

async def coro(source, lock):
    async with lock as held, lock:
        async for item in source:
            if item:
                await held.notify(item)
                continue
            break
        else:
            return await source.close()
    try:
        return [x for x in ()] if 0 else None
    finally:
        await lock.release()

def star_calls(f, *a, **k):
    f(*a, **k)
    f(1, *a, 2, *a, x=1, **k)
    f.m(*a)
    return f(k=1, *a), OrderedDict({1: 2, 'x': a})

def walrus(data):
    if (n := len(data)) > 10:
        return n
    return [y := v for v in data], y

x = [[i * j for j in range(i)] for i in range(X)]
g = (p for p in x if p for q in p)
print(X, x, list(g), -1 < X <= 10 != 11)
a, b = b, a
a, *rest = 1, 2, 3
try:
    raise ValueError("v") from None
except ValueError:
    raise
)";
    compiled_t c = compile(corpus);
    // Checked ahead of the count, so that a source that does not compile shows its message and
    // line here.
    EXPECT_EQ(c.error, "");
    // The module and 24 scopes inside it: functions, class bodies, one lambda, the comprehensions
    // and the generator expression. The comprehension under "if 0" in coro is one of them, and the
    // nested one in x counts twice. A construct added to the text that opens a scope changes this
    // number.
    EXPECT_EQ(c.codes.size(), 25u);
}

// ---------------------------------------------------------------------------------------------
// Errors.

TEST_F(CompileTest, compile_errors_have_their_exact_message_and_position) {
    // A source and the complete error text, with line and block name.
    struct error_case {
        const char *src;
        const char *error;
    };
    static const error_case cases[] = {
        {"def f(*a, *b): pass\n", "SyntaxError: invalid syntax @1 in f"},
        {"def f(**a, b): pass\n", "SyntaxError: invalid syntax @1 in f"},
        {"f = lambda *, *b: 0\n", "SyntaxError: invalid syntax @1 in <lambda>"},
        {"def f(a, a): pass\n", "SyntaxError: argument name reused @1 in f"},
        {"def f(a=1, b): pass\n",
         "SyntaxError: non-default argument follows default argument @1 in <module>"},
        {"def f():\n    x = 1\n    global x\n", "SyntaxError: identifier redefined as global @3 in f"},
        {"x = 1\nglobal x\n", "SyntaxError: identifier redefined as global @2 in <module>"},
        {"def f():\n    x = 1\n    def g():\n        x = 2\n        nonlocal x\n",
         "SyntaxError: identifier redefined as nonlocal @5 in g"},
        {"nonlocal x\n", "SyntaxError: can't declare nonlocal in outer code @1 in <module>"},
        {"def f():\n    nonlocal x\n", "SyntaxError: no binding for nonlocal found @2 in f"},
        {"x = 1\ndef f():\n    nonlocal x\n", "SyntaxError: no binding for nonlocal found @3 in f"},
        {"break\n", "SyntaxError: 'break'/'continue' outside loop @1 in <module>"},
        {"def f():\n    while x:\n        pass\n    continue\n",
         "SyntaxError: 'break'/'continue' outside loop @4 in f"},
        {"for x in y:\n    pass\nelse:\n    break\n",
         "SyntaxError: 'break'/'continue' outside loop @4 in <module>"},
        {"for x in y:\n    def f():\n        break\n",
         "SyntaxError: 'break'/'continue' outside loop @3 in f"},
        {"return 1\n", "SyntaxError: 'return' outside function @1 in <module>"},
        {"class C:\n    return\n", "SyntaxError: 'return' outside function @2 in C"},
        {"yield 1\n", "SyntaxError: 'yield' outside function @1 in <module>"},
        {"class C:\n    x = yield\n", "SyntaxError: 'yield' outside function @2 in C"},
        {"x = [(yield y) for y in z]\n", "SyntaxError: 'yield' outside function @1 in <listcomp>"},
        {"async def f():\n    yield from g\n", "SyntaxError: 'yield from' inside async function @2 in f"},
        {"await x\n", "SyntaxError: 'await' outside function @1 in <module>"},
        {"x = [await y for y in z]\n", "SyntaxError: 'await' outside function @1 in <listcomp>"},
        {"def f():\n    async for x in y: pass\n",
         "SyntaxError: async for/with outside async function @2 in f"},
        {"def f():\n    async with x: pass\n", "SyntaxError: async for/with outside async function @2 in f"},
        {"def f():\n    from m import *\n", "SyntaxError: import * not at module level @2 in f"},
        {"class C:\n    from m import *\n", "SyntaxError: import * not at module level @2 in C"},
        {"f() = 1\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"x = 1\na + b = 1\n", "SyntaxError: can't assign to expression @2 in <module>"},
        {"x = 1\n\n1 = x\n", "SyntaxError: can't assign to expression @3 in <module>"},
        {"(a, b) += 1\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"[x for x in y] = 1\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"for f() in y: pass\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"*a = b\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"if (a.b := 1): pass\n", "SyntaxError: can't assign to expression @1 in <module>"},
        {"del f()\n", "SyntaxError: can't delete expression @1 in <module>"},
        {"del (x for x in y)\n", "SyntaxError: can't delete expression @1 in <module>"},
        {"del a + b\n", "SyntaxError: can't delete expression @1 in <module>"},
        {"a, *b, *c = d\n", "SyntaxError: multiple *x in assignment @1 in <module>"},
        {"x = *a\n", "SyntaxError: *x must be assignment target @1 in <module>"},
        {"x = (*a)\n", "SyntaxError: *x must be assignment target @1 in <module>"},
        {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n",
         "SyntaxError: default 'except' must be last @3 in <module>"},
        {"x = {a: 1, b}\n", "SyntaxError: expecting key:value for dict @1 in <module>"},
        {"x = {a, b: 1}\n", "SyntaxError: expecting just a value for set @1 in <module>"},
        {"f(a + 1 = 2)\n", "SyntaxError: LHS of keyword arg must be an id @1 in <module>"},
        {"f(a=1, b)\n", "SyntaxError: positional arg after keyword arg @1 in <module>"},
        {"f(**a, b)\n", "SyntaxError: positional arg after ** @1 in <module>"},
        {"f(**a, *b)\n", "SyntaxError: * arg after ** @1 in <module>"},
        {"class C:\n    def m():\n        return super()\n", "SyntaxError: super() can't find self @3 in m"},
        {"@kestrix.native\ndef f(): pass\n", "SyntaxError: invalid kestrix decorator @1 in <module>"},
        {"@kestrix.bytecode(1)\ndef f(): pass\n", "SyntaxError: invalid kestrix decorator @1 in <module>"},
        {"@kestrix\ndef f(): pass\n", "SyntaxError: invalid kestrix decorator @1 in <module>"},
    };
    for (const error_case &c : cases) {
        compiled_t result = compile(c.src);
        EXPECT_EQ(result.error, c.error) << c.src;
        // The compiler must release the tree on its error path too; an error leaves by a jump,
        // past any clean-up written after the normal end.
        EXPECT_TRUE(result.tree_freed) << c.src;
    }
}

TEST_F(CompileTest, too_many_starred_positions_is_an_error) {
    // 29 plain arguments take the positions 0 to 28.
    std::string args;
    for (int i = 0; i < 29; ++i) {
        args += "a, ";
    }
    // The starred b is then at position 29, the highest one that the bitmap accepts.
    EXPECT_EQ(compile("f(" + args + "*b)\n").error, "");
    // One more plain argument moves b to position 30, and the compiler refuses the call. It is the
    // place of the star that matters here, not the number of arguments as such.
    EXPECT_EQ(compile("f(" + args + "c, *b)\n").error, "SyntaxError: too many args @1 in <module>");
}

TEST_F(CompileTest, the_first_error_wins_and_stops_compilation) {
    // The later error (in a scope compiled afterwards) is not reported.
    EXPECT_EQ(compile("def f():\n    return 1\nbreak\ndef g():\n    nonlocal q\n").error,
              "SyntaxError: 'break'/'continue' outside loop @3 in <module>");
    EXPECT_EQ(compile("def f():\n    nonlocal q\nbreak\n").error,
              "SyntaxError: 'break'/'continue' outside loop @3 in <module>");
}

TEST_F(CompileTest, a_jump_beyond_fifteen_bits_is_a_bytecode_overflow) {
    // 5000 four-byte statements: 20000 bytes to jump over.
    std::string body;
    // Each statement is LOAD_NAME z and STORE_NAME y with two bytes each. A signed fifteen-bit
    // offset reaches 16383, so 20000 bytes are beyond it.
    for (int i = 0; i < 5000; ++i) {
        body += "    y = z\n";
    }
    // The if needs a jump from its test over the whole body, and that one operand is what cannot
    // be encoded.
    compiled_t c = compile("if x:\n" + body);
    // The text is cut at the position, so the line at which the overflow is noticed is left open.
    // The block name is looked for separately.
    EXPECT_EQ(c.error.substr(0, c.error.find(" @")), "RuntimeError: bytecode overflow");
    EXPECT_NE(c.error.find(" in <module>"), std::string::npos) << c.error;
    // The same statements without a jump over them compile.
    EXPECT_EQ(compile("def f():\n" + body).error, "");
}

// ---------------------------------------------------------------------------------------------
// Bounds.

// A module of about 5000 lines: functions, classes, loops and handlers in a flat sequence.
std::string generated_module(int blocks) {
    // Each block is ten lines and opens four scopes below the module: f, its list comprehension,
    // the class, and the method m. The number in the names makes them distinct, so the name table
    // grows with the source as well. The break in the except clause and the super() call bring in
    // unwinding and class cells.
    std::string src;
    for (int i = 0; i < blocks; ++i) {
        std::string n = std::to_string(i);
        src += "def f" + n + "(a, b=" + n + "):\n";
        src += "    for i in range(a):\n";
        src += "        try:\n";
        src += "            b += i * " + n + "\n";
        src += "        except ValueError as e:\n";
        src += "            break\n";
        src += "    return [x + b for x in (a, b)]\n";
        src += "class C" + n + ":\n";
        src += "    def m(self):\n";
        src += "        return super().m(f" + n + "(1))\n";
    }
    return src;
}

TEST_F(CompileTest, a_long_module_compiles_with_a_small_machine_stack) {
    std::string src = generated_module(500); // 5000 lines
    // Lowered after the source has been built, so the limit applies to the lexer, parser and
    // compiler. The module is long but not deep, so the stack needed must not grow with the number
    // of statements.
    kx_stack_set_limit(24 * 1024);
    compiled_t c = compile(src);
    // compile catches raises itself, so this line is reached whatever happens, and the checks
    // below run with the normal limit.
    kx_stack_set_limit(1024 * 1024);
    EXPECT_EQ(c.error, "");
    EXPECT_TRUE(c.tree_freed);
    // One module and four scopes for each of the 500 blocks: 2001.
    EXPECT_EQ(c.codes.size(), 1u + 500u * 4u);
}

TEST_F(CompileTest, deep_nesting_raises_the_recursion_error) {
    // The opposite of the long module: one short line, x = f(f(...f(1)...)), with 2000 calls
    // inside one another.
    std::string src = "x = ";
    for (int i = 0; i < 2000; ++i) {
        src += "f(";
    }
    src += "1";
    for (int i = 0; i < 2000; ++i) {
        src += ")";
    }
    src += "\n";
    // The same limit that is enough for 5000 flat lines. The depth here must end in an exception,
    // which the stack check raises before the machine stack is really used up.
    kx_stack_set_limit(24 * 1024);
    compiled_t c = compile(src);
    kx_stack_set_limit(1024 * 1024);
    // The text has no position, because this exception comes without a traceback entry, unlike the
    // syntax errors.
    EXPECT_EQ(c.error, "RecursionError: maximum recursion depth exceeded");
    EXPECT_TRUE(c.tree_freed);
    // Everything the failed compilation held was freed or is garbage.
    gc_collect();
    // The interpreter must be usable afterwards: the collection has run over what the failed
    // attempt left behind, and a small source compiles as usual.
    EXPECT_EQ(compile("y = 1\n").error, "");
}

// Bytes of function data and number of raw codes under rc (itself included).
void measure_code(const kx_raw_code_t *rc, size_t *bytes, size_t *n) {
    *bytes += rc->fun_data_len;
    *n += 1;
    // The totals are added to and never reset, so the caller starts both at zero. The recursion is
    // as deep as the scopes are nested, three levels for the generated module.
    for (size_t i = 0; i < rc->n_children; ++i) {
        measure_code(rc->children[i], bytes, n);
    }
}

// The heap parameter is 384 * 1024, three eighths of that of CompileTest, so a compiler that kept
// its working data for the whole run would exhaust it.
class CompileSmallHeapTest : public InterpreterOf<384 * 1024> {};

TEST_F(CompileSmallHeapTest, a_long_module_compiles_in_bounded_memory) {
    // The source text and the tree of 5000 lines, the compiler's records and the result fit a
    // small heap; afterwards only the result remains.
    std::string src = generated_module(500);
    // Garbage from before is cleared first; otherwise a later collection would free it during the
    // measurement and make the result look smaller than it is.
    gc_collect();
    gc_info_t before;
    gc_info(&before);
    size_t code_bytes = 0;
    size_t n_codes = 0;
    gc_info_t after{};
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // parse_source and the compiler are called directly, since compile would also build
        // listings and does not hand out the raw code that is measured here.
        kx_parse_tree_t tree = parse_source(src, KX_PARSE_FILE_INPUT);
        kx_module_context_t context;
        std::memset(&context, 0, sizeof context);
        kx_raw_code_t *rc = kx_compile_to_raw_code(&tree, qstr_from_str("big.py"), false, &context);
        // Collects the compiler's temporary data, so that used counts what survives. The raw code
        // is still needed by measure_code below and the context holds the tables, so the result
        // stays reachable across the collection.
        gc_collect();
        gc_info(&after);
        // Totals the function data, which is the part of the result whose size depends on the
        // source and not on the number of scopes.
        measure_code(rc, &code_bytes, &n_codes);
        nlr_pop();
    } else {
        ADD_FAILURE() << describe_compile_error(reinterpret_cast<kx_obj_t>(nlr.ret_val));
    }
    // 1 + 500 * 4 scopes, as for the same module in the stack test. The allowance in the next
    // check is then 2001 * 64 + 48 * 1024 = 177216 bytes on top of the function data.
    EXPECT_EQ(n_codes, 2001u);
    // Per raw code: its record, its function data and child array rounded up to 16-byte blocks;
    // plus the new names (about 2000 qstrs) and the module's tables.
    EXPECT_LT(after.used - before.used, code_bytes + n_codes * 64 + 48 * 1024) << code_bytes;
}

TEST_F(CompileTest, the_constant_tables_point_into_their_own_block_also_without_objects) {
    // The module's context lives as long as the module, and the collector reads its words
    // conservatively: an object table starting where the tables' block ends would be the address
    // of whatever is allocated next, kept alive with the module.
    for (int n_names = 1; n_names <= 16; ++n_names) {
        // One assignment for each name, so the name table grows by one entry from round to round.
        // That moves its end across the allocator's block borders, including the sizes that fill a
        // block exactly, where a pointer to the end would already belong to the next allocation.
        std::string src;
        for (int i = 0; i < n_names; ++i) {
            // The values are small integers, which are written into the bytecode, so the object
            // table stays empty.
            src += "name" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        }
        kx_parse_tree_t tree = parse_source(src, KX_PARSE_FILE_INPUT);
        kx_module_context_t context;
        std::memset(&context, 0, sizeof context);
        kx_compile_to_raw_code(&tree, qstr_from_str("test.py"), false, &context);
        const kx_module_constants_t &tables = context.constants;
        // Fatal, because with any object in the table its start would lie inside the block anyway,
        // and the checks below would prove nothing.
        ASSERT_EQ(tables.n_obj, 0u);
        // The name table stands at the start of the shared block, so its address serves as that of
        // the block for gc_nbytes.
        const auto *block = reinterpret_cast<const uint8_t *>(tables.qstr_table);
        const auto *objects = reinterpret_cast<const uint8_t *>(tables.obj_table);
        // Null is fine, and so is any address from the first byte to the last one of the
        // allocation. The address just past the end is excluded, and that is exactly what an empty
        // table placed behind a full name table would have.
        EXPECT_TRUE(objects == nullptr || (objects >= block && objects < block + gc_nbytes(block)))
            << n_names << " names, " << tables.n_qstr << " qstrs";
    }
}

} // namespace

namespace {

// A larger heap parameter than the other fixtures have, because the test interns more than 65536
// names before it compiles anything.
class CompileManyQstrsTest : public InterpreterOf<8 * 1024 * 1024> {};

TEST_F(CompileManyQstrsTest, a_name_beyond_the_sixteen_bit_qstr_table_is_an_overflow) {
    // The source name is itself an entry of each module's name table. If it were interned after
    // the loop, its number would be too large, and even the last, valid source would fail with the
    // overflow.
    qstr_from_str("test.py"); // the source name keeps a small number
    char name[16];
    qstr last = 0;
    // Interns n0, n1, n2 and so on until a qstr number no longer fits in sixteen bits. The loop
    // ends with that name in the buffer, so it is the first one that the table cannot hold.
    // Sixteen bytes are enough for the n, ten digits and the terminator.
    for (int i = 0; last <= UINT16_MAX; ++i) {
        std::snprintf(name, sizeof name, "n%d", i);
        last = qstr_from_str(name);
    }
    // The first 31 characters are exactly "RuntimeError: bytecode overflow"; the position after
    // them is not compared. The module itself is tiny: it is the size of the name's number that
    // fails, not the amount of code or the count of names.
    EXPECT_EQ(compile(std::string(name) + " = 1\n").error.substr(0, 31), "RuntimeError: bytecode overflow");
    // The same name as that of a function, where it is needed for the function's own record as
    // well as for the store in the module.
    EXPECT_EQ(compile(std::string("def ") + name + "(): pass\n").error.substr(0, 31),
              "RuntimeError: bytecode overflow");
    // n1 was the second name interned by the loop and has a small number. It still compiles, so a
    // crowded intern pool alone does no harm, and the two failures before have left the compiler
    // usable.
    EXPECT_EQ(compile("n1 = 1\n").error, "");
}

} // namespace
