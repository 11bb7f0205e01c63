// The parser: node shapes of a representative corpus, constant folding and its boundaries,
// constant tuples, logical folding, const() declarations, lonely constants, the exact syntax
// errors, and robustness against hostile sources.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../fuzz/parse_dump.h"
#include "obj_test_support.h"
#include "py/gc.h"
#include "py/parse.h"

namespace {

using obj_test::Interpreter;
using obj_test::InterpreterOf;
using parse_dump::parse;

// One row of a table test. The dump in `expected` is plain text: a parsed tree prints as nested
// parentheses, while a raised exception prints as `!` followed by its type and message, so good
// and bad sources can share a table.
struct parse_case {
    // Shown only in the failure message, where it tells which row broke.
    const char *name;
    // A `std::string` and not a C string, because some rows build their source at run time or hold
    // NUL bytes that would cut a C string short.
    std::string source;
    // Compared character for character with the dump, so spacing and the order of children matter.
    const char *expected;
};

// N is deduced from the array, so a table can grow without a count to keep in step. The kind
// selects the grammar's start rule and defaults to a whole module, which is what most tables want.
template <size_t N>
void check_all(const parse_case (&cases)[N], kx_parse_input_kind_t kind = KX_PARSE_FILE_INPUT) {
    // Rows run in order on the fixture's one interpreter. A failed row does not stop the loop, so
    // one run reports each broken row of the table.
    for (const parse_case &c : cases) {
        EXPECT_EQ(parse(c.source, kind), c.expected) << c.name << "\n  source: " << c.source;
    }
}

// Notation of the dumps: `(rule child child)` is a node, `_` an empty slot, `#NAME` a token,
// `<...>` a constant object, and a bare word, number or quoted string a leaf. A rule that matched
// a single child collapses into it, so `x = y` has `expr_stmt` as its root with no `file_input_2`
// around it. Optional parts that are absent keep their slot: an `if` without branches still dumps
// as `(if_stmt cond body _ _)`, so each child stays at a fixed index.
TEST_F(Interpreter, parse_tree_shapes_of_statements) {
    static const parse_case cases[] = {
        {"assignment", "x = y", "(expr_stmt x y)"},
        {"chained assignment", "x = y = z", "(expr_stmt x (expr_stmt_assign_list y z))"},
        {"augmented assignment", "x += 1", "(expr_stmt x (expr_stmt_augassign #DEL_PLUS_EQUAL 1))"},
        {"annotated assignment", "x: int = 1", "(expr_stmt x (annassign int 1))"},
        {"several statements", "a = 1\nb = 2\n", "(file_input_2 (expr_stmt a 1) (expr_stmt b 2))"},
        {"simple statements on one line", "a; b = 1;", "(simple_stmt_2 (expr_stmt a _) (expr_stmt b 1))"},
        {"call with trailing comma", "f(a, b,)",
         "(expr_stmt (atom_expr_normal f (trailer_paren (arglist a b))) _)"},
        {"attribute and subscript", "a.b[c](d)",
         "(expr_stmt (atom_expr_normal a (atom_expr_trailers (trailer_period b) (trailer_bracket c) "
         "(trailer_paren d))) _)"},
        {"slices", "a[1:2, ::3]",
         "(expr_stmt (atom_expr_normal a (trailer_bracket (subscriptlist (subscript_2 1 (subscript_3 2)) "
         "(subscript_3 (subscript_3c 3))))) _)"},
        {"import", "import a.b as c, d",
         "(import_name (dotted_as_names (dotted_as_name (dotted_name a b) c) d))"},
        {"from import", "from .. import (x, y as z)",
         "(import_from (one_or_more_period_or_ellipsis #DEL_PERIOD #DEL_PERIOD) (import_as_names "
         "(import_as_name x _) (import_as_name y z)))"},
        {"function with blank slot", "def f(a, *b, c=1, **d) -> int:\n    return a\n",
         "(funcdef f (typedargslist a (typedargslist_star (tfpdef b _)) (typedargslist_name c _ 1) "
         "(typedargslist_dbl_star d _)) int (return_stmt a) _)"},
        {"class", "class C(B):\n    pass\n", "(classdef C B (pass_stmt) _)"},
        {"decorated", "@d\ndef f(): pass", "(decorated (decorator d _) (funcdef f _ _ (pass_stmt) _))"},
        {"if elif else", "if a:\n    b = 1\nelif c:\n    b = 2\nelse:\n    b = 3\n",
         "(if_stmt a (expr_stmt b 1) (if_stmt_elif c (expr_stmt b 2)) (expr_stmt b 3))"},
        {"while with block", "while a:\n    b()\n    c()\n",
         "(while_stmt a (suite_block_stmts (expr_stmt (atom_expr_normal b (trailer_paren _)) _) (expr_stmt "
         "(atom_expr_normal c (trailer_paren _)) _)) _)"},
        {"for over a tuple", "for x in a, b: pass", "(for_stmt x (testlist a b) (pass_stmt) _)"},
        {"try", "try:\n    a\nexcept E as e:\n    b\nfinally:\n    c\n",
         "(try_stmt (expr_stmt a _) (try_stmt_except_and_more (try_stmt_except (try_stmt_as_name E e) "
         "(expr_stmt "
         "b _)) _ (try_stmt_finally (expr_stmt c _))))"},
        {"with", "with a as b, c: pass", "(with_stmt (with_stmt_list (with_item a b) c) (pass_stmt))"},
        {"lambda with blank slot", "f = lambda x, y=2: x",
         "(expr_stmt f (lambdef (varargslist x (varargslist_name y 2)) x _))"},
        {"comprehension", "x = [a for a in b if a]",
         "(expr_stmt x (atom_bracket (testlist_comp a (comp_for a b (comp_if a _) _))))"},
        {"generator", "f(a for a in b)",
         "(expr_stmt (atom_expr_normal f (trailer_paren (argument a (comp_for a b _ _)))) _)"},
        {"dict and set", "x = {a: b, c: d}\ny = {a, b}",
         "(file_input_2 (expr_stmt x (atom_brace (dictorsetmaker (dictorsetmaker_item a b) "
         "(dictorsetmaker_list "
         "(dictorsetmaker_item c d))))) (expr_stmt y (atom_brace (dictorsetmaker a "
         "(dictorsetmaker_list b)))))"},
        {"comparison chain", "x = a < b is not c not in d",
         "(expr_stmt x (comparison a #OP_LESS b (comp_op_is (comp_op_is_not)) c (comp_op_not_in) d))"},
        {"conditional expression", "x = a if b else c", "(expr_stmt x (test_if_expr a (test_if_else b c)))"},
        {"walrus", "if (n := 10): pass", "(if_stmt (namedexpr_test n 10) (pass_stmt) _ _)"},
        {"star assignment", "a, *b = c", "(expr_stmt (testlist_star_expr a (star_expr b)) c)"},
        {"global and del", "global a, b\ndel a, b[0]",
         "(file_input_2 (global_stmt (name_list a b)) (del_stmt (exprlist a (atom_expr_normal b "
         "(trailer_bracket "
         "0)))))"},
        {"yield", "def g():\n    x = yield from y\n",
         "(funcdef g _ _ (expr_stmt x (yield_expr (yield_arg_from y))) _)"},
        {"ellipsis and None", "x = ...\ny = None",
         "(file_input_2 (expr_stmt x #ELLIPSIS) (expr_stmt y #KW_NONE))"},
        {"empty module", "", "#NEWLINE"},
        {"blank lines only", "\n\n# c\n", "#NEWLINE"},
        {"leading blank line", "\nx", "(file_input_2 #NEWLINE (expr_stmt x _))"},
    };
    // The last rows fix what an empty source gives: a lone NEWLINE token as the root, the same as
    // for blank lines and comments. Once a statement follows, that token stays as the first child
    // of `file_input_2`.
    check_all(cases);
}

// Worked values: `2 ** 3 ** 2` is 2 ** 9 = 512; `1 | 6 ^ 3 & 5` goes 3 & 5 = 1, 6 ^ 1 = 7, 1 | 7 =
// 7; `-7 // 2, -7 % 3` rounds towards minus infinity and gives -4 and 2. Small integers remain
// bare leaves, while float results appear in angle brackets as objects.
TEST_F(Interpreter, parse_folds_constant_arithmetic) {
    static const parse_case cases[] = {
        {"precedence", "x = 1 + 2 * 3", "(expr_stmt x 7)"},
        {"left associative", "x = 10 - 3 - 2", "(expr_stmt x 5)"},
        {"double negation", "x = -(-5)", "(expr_stmt x 5)"},
        {"unary plus and invert", "x = +3 + ~0", "(expr_stmt x 2)"},
        {"power is right associative", "x = 2 ** 3 ** 2", "(expr_stmt x 512)"},
        {"negative power gives a float", "x = 2 ** -1", "(expr_stmt x <0.5>)"},
        {"bit operators", "x = 1 | 6 ^ 3 & 5", "(expr_stmt x 7)"},
        {"shifts", "x = 1 << 4 >> 2", "(expr_stmt x 4)"},
        {"floor division and modulo", "x = -7 // 2, -7 % 3", "(expr_stmt x <(-4, 2)>)"},
        {"true division", "x = 7 / 2", "(expr_stmt x <3.5>)"},
        {"floats", "x = 1.5 * 2 - .5", "(expr_stmt x <2.5>)"},
        {"int and float", "x = 3 + 0.25", "(expr_stmt x <3.25>)"},
        {"partial expressions stay", "x = 1 + 2 + y", "(expr_stmt x (arith_expr 1 #OP_PLUS 2 #OP_PLUS y))"},
        {"names stay", "x = y * 2", "(expr_stmt x (term y #OP_STAR 2))"},
        {"division by zero is left to run time", "x = 1 / 0", "(expr_stmt x (term 1 #OP_SLASH 0))"},
        {"modulo by zero", "x = 1 % 0", "(expr_stmt x (term 1 #OP_PERCENT 0))"},
        {"negative shift", "x = 1 << -1", "(expr_stmt x (shift_expr 1 #OP_DBL_LESS -1))"},
        {"matrix multiply", "x = 2 @ 3", "(expr_stmt x (term 2 #OP_AT 3))"},
        {"invert of a float", "x = ~1.5", "(expr_stmt x (factor_2 #OP_TILDE <1.5>))"},
        {"negative float", "x = -1.5", "(expr_stmt x <-1.5>)"},
        {"bit operation on a float", "x = 1.5 | 1", "(expr_stmt x (expr <1.5> 1))"},
        {"strings don't fold", "x = 'a' * 2", "(expr_stmt x (term 'a' #OP_STAR 2))"},
        {"booleans don't fold", "x = True + 1", "(expr_stmt x (arith_expr #KW_TRUE #OP_PLUS 1))"},
    };
    // Folding takes an operator list whole or not at all: `1 + 2 + y` keeps all three operands and
    // does not become `3 + y`. Operations that cannot give a value, such as `1 / 0` or `1 << -1`,
    // keep their node so that the exception comes when the code runs. Their operands may still
    // fold, as the `-1` of the shift does.
    check_all(cases);
}

// Results outside the small-int range fold into long-int constants; within it they stay leaves.
TEST_F(Interpreter, parse_folds_past_the_small_int_range_into_constant_objects) {
    // The small-int range checked here runs from -1073741824 (-2**30) to 1073741823 (2**30 - 1).
    // It is not symmetric, so negating the smallest value leaves the range. The smallest is
    // written `-1073741823 - 1` because the literal 1073741824 is already past the top. `2 ** 40 -
    // 2 ** 40 + 5` passes through large intermediates yet ends as the leaf 5: the form follows
    // from the result's value, not from its operands.
    static const parse_case cases[] = {
        {"largest small int", "x = 1073741823", "(expr_stmt x 1073741823)"},
        {"sum at the top", "x = 1073741822 + 1", "(expr_stmt x 1073741823)"},
        {"sum past the top", "x = 1073741823 + 1", "(expr_stmt x <1073741824>)"},
        {"smallest small int", "x = -1073741823 - 1", "(expr_stmt x -1073741824)"},
        {"negating the smallest", "x = -(-1073741823 - 1)", "(expr_stmt x <1073741824>)"},
        {"shift at the top", "x = 1 << 29", "(expr_stmt x 536870912)"},
        {"shift past the top", "x = 1 << 30", "(expr_stmt x <1073741824>)"},
        {"product past the top", "x = 65536 * 65536", "(expr_stmt x <4294967296>)"},
        {"power past the top", "x = 2 ** 40", "(expr_stmt x <1099511627776>)"},
        {"back into range", "x = 2 ** 40 - 2 ** 40 + 5", "(expr_stmt x 5)"},
        {"literal past the top", "x = 1073741824", "(expr_stmt x <1073741824>)"},
    };
    check_all(cases);
}

// A tuple folds into one object when all its items are constants; a single name among them, as in
// `(1, 2, y)`, keeps the whole node. The comma makes the tuple: `(y,)` keeps `atom_paren`, while
// `(y)` is mere grouping and vanishes. An empty tuple alone stays an `atom_paren` node with an
// empty slot, but as an item of a constant tuple it folds in with the rest. Lists keep their
// nodes, since each evaluation must create a new mutable object.
TEST_F(Interpreter, parse_builds_constant_tuples) {
    static const parse_case cases[] = {
        {"parenthesised", "x = (1, 2)", "(expr_stmt x <(1, 2)>)"},
        {"bare", "x = 1, 2", "(expr_stmt x <(1, 2)>)"},
        {"three items", "x = (1, 'a', None)", "(expr_stmt x <(1, 'a', None)>)"},
        {"one item", "x = (1,)", "(expr_stmt x <(1,)>)"},
        {"bare one item", "x = 1,", "(expr_stmt x <(1,)>)"},
        {"trailing comma", "x = (1, 2,)", "(expr_stmt x <(1, 2)>)"},
        {"nested", "x = ((1, 2), (), (3,))", "(expr_stmt x <((1, 2), (), (3,))>)"},
        {"folded items", "x = (1 + 1, -2.5, not 1)", "(expr_stmt x <(2, -2.5, False)>)"},
        // The nodes of folded items give their memory back; what follows reuses it.
        {"object items then more nodes", "x = (1.5 + 1, (2.5, 3.5), ())\ny = (4.5, z)\nw = [5.5, 6.5]",
         "(file_input_2 (expr_stmt x <(2.5, (2.5, 3.5), ())>) (expr_stmt y (atom_paren (testlist_comp <4.5> "
         "z))) "
         "(expr_stmt w (atom_bracket (testlist_comp <5.5> <6.5>))))"},
        {"non-constant item", "x = (1, y)", "(expr_stmt x (atom_paren (testlist_comp 1 y)))"},
        {"non-constant third item", "x = (1, 2, y)", "(expr_stmt x (atom_paren (testlist_comp 1 2 y)))"},
        {"one non-constant item", "x = (y,)", "(expr_stmt x (atom_paren (testlist_comp y)))"},
        {"grouping", "x = (y)", "(expr_stmt x y)"},
        {"grouped constant", "x = ((((1))))", "(expr_stmt x 1)"},
        {"empty tuple", "x = ()", "(expr_stmt x (atom_paren _))"},
        {"list is not a tuple", "x = [1, 2]", "(expr_stmt x (atom_bracket (testlist_comp 1 2)))"},
        {"longer list", "x = [1, 2, 3]", "(expr_stmt x (atom_bracket (testlist_comp 1 2 3)))"},
        {"subscript tuple", "x[1, 2]", "(expr_stmt (atom_expr_normal x (trailer_bracket <(1, 2)>)) _)"},
        {"return tuple", "def f():\n    return 1, 2\n", "(funcdef f _ _ (return_stmt <(1, 2)>) _)"},
        {"for over a constant tuple", "for x in 1, 2: pass", "(for_stmt x <(1, 2)> (pass_stmt) _)"},
        {"generator keeps its node", "x = (a for a in b)",
         "(expr_stmt x (atom_paren (testlist_comp a (comp_for a b _ _))))"},
    };
    check_all(cases);
}

// Operands are handled from left to right. In an `or`, a false constant is dropped unless it comes
// last, and a true one ends the list; `and` mirrors this. `0 or 5 or y` loses the 0, stops at 5,
// and the one operand left replaces the node. In `a or 0` the 0 has to stay, because it is the
// value of the expression when `a` is false. Names are kept, as their truth is unknown while
// parsing.
TEST_F(Interpreter, parse_folds_logical_operations_on_constants) {
    static const parse_case cases[] = {
        {"true ends an or", "x = a or True or b", "(expr_stmt x (or_test a #KW_TRUE))"},
        {"false is dropped from an or", "x = False or b", "(expr_stmt x b)"},
        {"last false is kept", "x = a or 0", "(expr_stmt x (or_test a 0))"},
        {"constant or", "x = 0 or 5 or y", "(expr_stmt x 5)"},
        {"false ends an and", "x = a and 0 and b", "(expr_stmt x (and_test a 0))"},
        {"true is dropped from an and", "x = 1 and a", "(expr_stmt x a)"},
        {"empty string and tuple are false", "x = '' or () or y", "(expr_stmt x y)"},
        {"not of a false constant", "x = not 0", "(expr_stmt x #KW_TRUE)"},
        {"not of a true constant", "x = not 'a'", "(expr_stmt x #KW_FALSE)"},
        {"not of a name", "x = not y", "(expr_stmt x (not_test_2 y))"},
        {"double not", "x = not not None", "(expr_stmt x #KW_FALSE)"},
    };
    check_all(cases);
}

// A declared constant replaces its name while parsing goes on, so later uses can fold: with `X =
// const(5)`, `X + 1` becomes 6. A leading underscore also removes the assignment, leaving
// `pass_stmt`. Replacement reaches assignment targets too, which is why `X = 2` turns into `1 2`
// under `expr_stmt`: the parser accepts that tree and the failure comes later. Names after a dot
// are left alone.
TEST_F(Interpreter, parse_resolves_const_declarations) {
    static const parse_case cases[] = {
        {"private constant leaves no assignment", "_X = const(5)\ny = _X",
         "(file_input_2 (pass_stmt) (expr_stmt y 5))"},
        {"public constant is still assigned", "X = const(5)\ny = X + 1",
         "(file_input_2 (expr_stmt X 5) (expr_stmt y 6))"},
        {"folded value", "X = const(1 << 3)\ny = X", "(file_input_2 (expr_stmt X 8) (expr_stmt y 8))"},
        {"used inside a function", "X = const(2)\ndef f():\n    return X * 3\n",
         "(file_input_2 (expr_stmt X 2) (funcdef f _ _ (return_stmt 6) _))"},
        {"non-integer constant", "X = const('abc')\ny = X",
         "(file_input_2 (expr_stmt X 'abc') (expr_stmt y <'abc'>))"},
        {"tuple constant", "X = const((1, 2))\ny = X",
         "(file_input_2 (expr_stmt X <(1, 2)>) (expr_stmt y <(1, 2)>))"},
        {"attribute names are not replaced", "X = const(1)\ny = a.X",
         "(file_input_2 (expr_stmt X 1) (expr_stmt y (atom_expr_normal a (trailer_period X))))"},
        {"assigning again fails later", "X = const(1)\nX = 2",
         "(file_input_2 (expr_stmt X 1) (expr_stmt 1 2))"},
        {"augmented assignment is not a declaration", "X += const(1)",
         "(expr_stmt X (expr_stmt_augassign #DEL_PLUS_EQUAL (atom_expr_normal const (trailer_paren 1))))"},
        {"not a constant", "X = const(y)", "!SyntaxError: not a constant @1"},
        {"not a constant on its line", "a = 1\n\nX = const(\n  f())", "!SyntaxError: not a constant @3"},
        {"no argument", "X = const()", "!SyntaxError: not a constant @1"},
    };
    // Several rows declare `X` again with another value, so the table also checks that constants
    // do not carry over from one parse to the next. If they did, the `X` on the left of a later
    // declaration would be replaced by the earlier value.
    check_all(cases);
}

// An expression statement that is just a constant has no effect in a module, so it shrinks to
// `pass_stmt`. The other two input kinds need the value, either to echo it or to return it, and
// must keep it.
TEST_F(Interpreter, parse_drops_lonely_constants_in_modules_only) {
    // The 100-character string covers constants held as objects, the short ones constants held as
    // leaves. Folding comes first, so `1 + 2` is dropped as well. A bare name stays because
    // looking it up can raise.
    static const parse_case module_cases[] = {
        {"doc string", "'''Doc string.'''\nx = 1", "(file_input_2 (pass_stmt) (expr_stmt x 1))"},
        {"long doc string", "'" + std::string(100, 'd') + "'", "(pass_stmt)"},
        {"number", "1", "(pass_stmt)"},
        {"folded expression", "1 + 2", "(pass_stmt)"},
        {"constant tuple", "1, 2", "(pass_stmt)"},
        {"None", "None", "(pass_stmt)"},
        {"name is kept", "x", "(expr_stmt x _)"},
        {"call is kept", "f()", "(expr_stmt (atom_expr_normal f (trailer_paren _)) _)"},
    };
    check_all(module_cases);

    // Interactive input. `1 + 2` still folds to 3, but the statement survives. The compound
    // statement ends in an extra blank line, which is how an interactive block is closed.
    static const parse_case single_cases[] = {
        {"string is echoed", "'abc'\n", "(expr_stmt 'abc' _)"},
        {"number is echoed", "1 + 2\n", "(expr_stmt 3 _)"},
        {"blank line", "\n", "#NEWLINE"},
        {"compound statement", "if a:\n    b\n\n", "(if_stmt a (expr_stmt b _) _ _)"},
    };
    check_all(single_cases, KX_PARSE_SINGLE_INPUT);

    // The root keeps its `eval_input` node, with the expression in the first slot and
    // `eval_input_2` for what follows it. An assignment is a syntax error here, because the start
    // rule admits just an expression.
    static const parse_case eval_cases[] = {
        {"expression", "1 + 2 * 3", "(eval_input 7 (eval_input_2))"},
        {"tuple", "a, b", "(eval_input (testlist a b) (eval_input_2))"},
        {"statement is not an expression", "x = 1", "!SyntaxError: invalid syntax @1"},
    };
    check_all(eval_cases, KX_PARSE_EVAL_INPUT);
}

// Strings of up to ten characters become interned leaves and longer ones objects, as the rows with
// 10 and 11 characters show. A longer string that is interned already, like the exception name,
// still becomes a leaf. `1e-50` reads as 0.0 and `1e50` as inf because floats have single
// precision, whose largest value is about 3.4e38.
TEST_F(Interpreter, parse_literals_become_leaves_or_objects) {
    static const parse_case cases[] = {
        {"short string is interned", "x = 'abcdefghij'", "(expr_stmt x 'abcdefghij')"},
        {"long string is an object", "x = 'abcdefghijk'", "(expr_stmt x <'abcdefghijk'>)"},
        {"long string already interned", "x = 'IndentationError'", "(expr_stmt x 'IndentationError')"},
        {"integers in every base", "x = 0x1F, 0o17, 0b101, 1_000, 0, 00",
         "(expr_stmt x <(31, 15, 5, 1000, 0, 0)>)"},
        {"floats", "x = 1e3, 2.5e-1, .5, 5., 1_0.5", "(expr_stmt x <(1000.0, 0.25, 0.5, 5.0, 10.5)>)"},
        {"tiny and huge floats", "x = 1e-50, 1e50", "(expr_stmt x <(0.0, inf)>)"},
    };
    check_all(cases);
}

// Literal conversion is compared with `strtof` under a relative tolerance, so a last-digit
// difference is accepted but a wrong scale is not.
TEST_F(Interpreter, parse_float_literals_are_close_to_the_nearest_float) {
    // Chosen for the hard spots of a decimal reader: the smallest normal float, values near the
    // largest, digit strings too long for 32 or 64 bits (100000000000000000000 exceeds 2**64),
    // leading zeros on either side of the point, and exponents that cancel digits.
    static const char *const literals[] = {"3.14159265",
                                           "0.1",
                                           "1e-10",
                                           "123456789.0",
                                           "1.17549435e-38",
                                           "3.4e38",
                                           "2.5e-3",
                                           "9999999999e-5",
                                           "0.000001",
                                           "1234.5678e2",
                                           "6.02214076e23",
                                           "00012.50",
                                           "100000000000000000000.0",
                                           "0.00000000000000000000000000000000001234"};
    for (const char *lit : literals) {
        const std::string src = std::string("x = ") + lit;
        // Declared outside the lambda because it is examined after the tree has been cleared; the
        // value must not depend on the tree's memory.
        kx_obj_t value = KX_OBJ_NULL;
        // `guarded` runs the lambda and returns the text of an exception, or an empty string when
        // none was raised. An ASSERT inside leaves just the lambda, not the test.
        const std::string error = parse_dump::guarded([&] {
            kx_parse_tree_t t = kx_parse(parse_dump::new_lexer(src), KX_PARSE_FILE_INPUT);
            // A file with one statement collapses, so the root is the `expr_stmt` itself. Its slot
            // 0 is the target `x` and slot 1 the literal.
            kx_parse_node_struct_t *stmt = KX_PARSE_NODE_STRUCT(t.root);
            ASSERT_TRUE(kx_parse_node_get_number_maybe(stmt->nodes[1], &value));
            kx_parse_tree_clear(&t);
        });
        ASSERT_EQ(error, "") << lit;
        ASSERT_TRUE(kx_obj_is_float(value)) << lit;
        // The reference value makes the same round trip through a float object as the parsed one,
        // so precision lost by storing it affects both sides alike.
        const float expected = kx_obj_float_get(kx_obj_new_float(std::strtof(lit, nullptr)));
        // The tolerance scales with the value: 1e-10 may be off by about 1e-16. A fixed bound
        // would accept anything for the tiny literals and reject good results for the huge ones.
        EXPECT_NEAR(kx_obj_float_get(value), expected, std::fabs(expected) * 1e-6f) << lit;
    }
}

TEST_F(Interpreter, parse_reports_syntax_errors_with_their_line) {
    static const parse_case cases[] = {
        {"unindented block", "if x:\ny\n", "!SyntaxError: invalid syntax @2"},
        // The mismatch is found at the end of the line before the wrongly dedented one.
        {"bad dedent", "if x:\n    y\n  z\n",
         "!IndentationError: unindent doesn't match any outer indent level @2"},
        {"indented first line", "  x = 1", "!IndentationError: unexpected indent @1"},
        {"unexpected indent", "x = 1\n    y = 2\n", "!IndentationError: unexpected indent @2"},
        {"indent after a comment line", "# c\n  x\n", "!IndentationError: unexpected indent @2"},
        {"unterminated string", "x = 1\ny = 'abc\n", "!SyntaxError: invalid syntax @2"},
        {"unterminated triple-quoted string", "x = '''abc\n\n", "!SyntaxError: invalid syntax @1"},
        {"invalid character", "x = $", "!SyntaxError: invalid syntax @1"},
        {"lone exclamation mark", "x = a !b", "!SyntaxError: invalid syntax @1"},
        {"bad escape", "x = '\\x4'", "!SyntaxError: invalid syntax @1"},
        {"malformed f-string", "x = f'{}'", "!SyntaxError: malformed f-string @1"},
        {"nested f-string", "x = f'{f\"{y}\"}'", "!SyntaxError: malformed f-string @1"},
        {"incomplete expression", "x = 1 +\n", "!SyntaxError: invalid syntax @1"},
        {"trailing tokens", "x = 1 2", "!SyntaxError: invalid syntax @1"},
        {"unclosed bracket", "x = (1,\n2\n", "!SyntaxError: invalid syntax @3"},
        {"unmatched bracket", "x = 1)\n", "!SyntaxError: invalid syntax @1"},
        {"trailing comma after imports", "import a, b,", "!SyntaxError: invalid syntax @1"},
        {"missing else", "x = a if b\n", "!SyntaxError: invalid syntax @1"},
        {"keyword as name", "def = 1", "!SyntaxError: invalid syntax @1"},
        {"error on a later line", "a = 1\nb = 2\nc = = 3\n", "!SyntaxError: invalid syntax @3"},
        {"based integer without digits", "x = 0x",
         "!SyntaxError: invalid syntax for integer with base 16 @1"},
        {"bad digit", "x = 0b102", "!SyntaxError: invalid syntax for integer with base 2 @1"},
        {"leading zero", "x = 012", "!SyntaxError: invalid syntax for integer with base 0 @1"},
        {"letters after digits", "x = 12abc", "!SyntaxError: invalid syntax for integer with base 10 @1"},
        {"exponent without digits", "x = 1e", "!SyntaxError: invalid syntax for number @1"},
        {"two points", "\nx = 1.2.3", "!SyntaxError: invalid syntax for number @2"},
        {"name escape", "x = '\\N{DASH}'", "!NotImplementedError: unicode name escapes"},
    };
    // Number errors name the base in use: 16 or 2 after a prefix, 10 for `12abc`, and 0 for `012`,
    // whose leading zero selects no valid base. The name-escape row carries no `@`, since that
    // exception is not a syntax error and has no line attached.
    check_all(cases);
}

TEST_F(Interpreter, parse_nodes_record_their_source_line) {
    // The third argument switches the dump to an indented layout with `@line` on each node. Leaves
    // such as `x` and `b` carry no line.
    const std::string tree = parse("x = 1\n\ny = (a,\n  b)\n", KX_PARSE_FILE_INPUT, true);
    EXPECT_EQ(tree,
              "(file_input_2 @1\n  (expr_stmt @1\n    x\n    1)\n  (expr_stmt @3\n    y\n    (atom_paren @3\n"
              "      (testlist_comp @3\n        a\n        b))))");
}

// `global a` has no `name_list` node, because a list of one collapses into its item. Callers rely
// on the extraction giving a count and an item pointer in either form, so that they need no
// special case.
TEST_F(Interpreter, parse_extract_list_accepts_a_collapsed_list) {
    const struct {
        const char *source;
        size_t count;
    } cases[] = {{"global a, b, c", 3}, {"global a", 1}};
    for (const auto &c : cases) {
        const std::string error = parse_dump::guarded([&] {
            kx_parse_tree_t t = kx_parse(parse_dump::new_lexer(c.source), KX_PARSE_FILE_INPUT);
            // Slot 0 of `global_stmt` holds either a `name_list` node or the lone name. It is
            // copied into a local whose address is passed on, so `names` and the tree both have to
            // stay alive while `items` is read.
            kx_parse_node_t names = KX_PARSE_NODE_STRUCT(t.root)->nodes[0];
            kx_parse_node_t *items = nullptr;
            EXPECT_EQ(kx_parse_node_extract_list(&names, KX_RULE_name_list, &items), c.count) << c.source;
            // Has to be an ASSERT, as the next statement reads through the pointer.
            ASSERT_NE(items, nullptr);
            // Looking at the last item checks that count and pointer agree: index 2 must be `c`
            // for three names, index 0 must be `a` for one.
            EXPECT_EQ(parse_dump::tree(items[c.count - 1]), c.count == 1 ? "a" : "c");
            kx_parse_tree_clear(&t);
            EXPECT_EQ(t.chunk, nullptr);
        });
        EXPECT_EQ(error, "");
    }
    kx_parse_node_t null_node = KX_PARSE_NODE_NULL;
    // Starts out non-null so that the check below proves the call itself reset it. An empty list
    // gives a count of 0 and no item pointer.
    kx_parse_node_t *items = &null_node;
    EXPECT_EQ(kx_parse_node_extract_list(&null_node, KX_RULE_name_list, &items), 0u);
    EXPECT_EQ(items, nullptr);
}

// The parser owns the lexer: it is freed (its reader closed) on every exit.
struct counting_reader {
    // The source, served one byte at a time.
    std::string text;
    // Index of the next byte to serve; it stops at the end of the text.
    size_t pos = 0;
    // A count and not a flag, so that closing twice is noticed as well as not closing.
    int closes = 0;

    // The reader holds a plain pointer to this object, which therefore must stay in place and
    // outlive the lexer that uses the reader.
    kx_reader_t reader() {
        return {this,
                [](void *data) -> kx_uint_t {
                    auto *r = static_cast<counting_reader *>(data);
                    // The cast to `uint8_t` matters where `char` is signed: without it a byte like
                    // 0xff would be sign-extended into a huge unsigned value, outside the range of
                    // bytes. Reads past the end keep returning the end marker.
                    return r->pos < r->text.size() ? static_cast<uint8_t>(r->text[r->pos++]) : KX_READER_END;
                },
                [](void *data) { static_cast<counting_reader *>(data)->closes += 1; }};
    }

    // Returns the exception text, or an empty string after a successful parse. When the parse
    // raises, control skips the clearing call, so any close counted on that path comes from the
    // parse itself.
    std::string parse_it() {
        return parse_dump::guarded([&] {
            kx_parse_tree_t tree =
                kx_parse(kx_lexer_new(qstr_from_str("<r>"), reader()), KX_PARSE_FILE_INPUT);
            kx_parse_tree_clear(&tree);
        });
    }
};

// The execution routine's tree record lives as long as the program it compiled: once cleared it
// must name no node, or its root, pointing into a freed chunk, would keep whatever the heap puts
// there next alive for the conservative scan.
TEST_F(Interpreter, a_cleared_tree_names_no_node_and_no_chunk) {
    // Two statements, one with a list, so the root is a real node in a chunk and not a bare leaf.
    kx_parse_tree_t tree = kx_parse(parse_dump::new_lexer("x = [1, 2]\nprint(x)\n"), KX_PARSE_FILE_INPUT);
    // Without this the checks after clearing could pass on a tree that was null from the start.
    ASSERT_NE(tree.root, KX_PARSE_NODE_NULL);
    kx_parse_tree_clear(&tree);
    EXPECT_EQ(tree.root, KX_PARSE_NODE_NULL);
    EXPECT_EQ(tree.chunk, nullptr);
}

TEST_F(Interpreter, parse_frees_the_lexer_on_every_exit) {
    // One row for each way out: success, a syntax error at the end of input, a bad `const()`, an
    // escape the lexer refuses and a malformed integer. The texts have no leading `!`, since they
    // come straight from `guarded` and not through `parse`.
    const struct {
        const char *source;
        const char *error;
    } cases[] = {
        {"x = 1\n", ""},
        {"x = (\n", "SyntaxError: invalid syntax @2"},
        {"X = const(y)\n", "SyntaxError: not a constant @1"},
        {"x = 1\ny = '\\N{X}'", "NotImplementedError: unicode name escapes"},
        {"x = 0b2", "SyntaxError: invalid syntax for integer with base 2 @1"},
    };
    for (const auto &c : cases) {
        // A fresh reader for each row, with position and close count back at zero.
        counting_reader r{c.source};
        EXPECT_EQ(r.parse_it(), c.error) << c.source;
        // Exactly one: 0 would mean a leaked lexer, 2 a double free.
        EXPECT_EQ(r.closes, 1) << c.source;
    }
}

// Sources for the hostile-input tests.
std::string nested_parens(size_t depth) {
    // A depth of 2 gives `x = ((1))`. The brackets are pure grouping, so a successful parse folds
    // down to `(expr_stmt x 1)` at any depth.
    return "x = " + std::string(depth, '(') + "1" + std::string(depth, ')');
}

// Anything a source may raise: never a crash, a hang or another kind of exception.
bool is_acceptable_outcome(const std::string &result) {
    // The last two entries include their message, so another OverflowError or RuntimeError counts
    // as a failure.
    static const char *const allowed[] = {"!SyntaxError:",
                                          "!IndentationError:",
                                          "!MemoryError:",
                                          "!NotImplementedError:",
                                          "!OverflowError: small int overflow",
                                          "!RuntimeError: name too long"};
    // Dumps of trees do not begin with `!`; that mark is reserved for exceptions.
    if (result.empty() || result[0] != '!') {
        return true; // it parsed
    }
    for (const char *prefix : allowed) {
        // `rfind` with position 0 can match only at the very start, which makes it a prefix test.
        if (result.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(Interpreter, parse_deep_nesting_runs_out_of_memory_cleanly) {
    // Ten thousand levels are more than this fixture's heap can hold, so the parser has to give up
    // with an exception and not crash.
    const std::string result = parse(nested_parens(10000));
    EXPECT_EQ(result.rfind("!MemoryError:", 0), 0u) << result.substr(0, 200);
    EXPECT_EQ(parse(std::string(10000, '(')).rfind("!MemoryError:", 0), 0u);
    // The closing brackets are of the wrong kind, but memory runs out while the opening ones are
    // being read, so the mismatch is not reached and the result is still a MemoryError.
    EXPECT_EQ(parse(std::string(10000, '[') + std::string(10000, ')')).rfind("!MemoryError:", 0), 0u);
    // The heap is usable again afterwards.
    EXPECT_EQ(parse("x = 1 + 2"), "(expr_stmt x 3)");
}

// The template argument sets the heap size. With this much room, the 4000-level sources can be
// parsed to their end.
class BigHeap : public InterpreterOf<8 * 1024 * 1024> {};

TEST_F(BigHeap, parse_deep_nesting_needs_no_machine_stack) {
    // Thousands of levels parse with heap memory only: the parser keeps its own stacks. (Each
    // level holds about 16 rule-stack entries; growing the stack 16 entries at a time makes
    // the cost grow with the square of the depth, so the test stays at 4000.)
    EXPECT_EQ(parse(nested_parens(4000)), "(expr_stmt x 1)");
    // The same depth left unclosed must fail as a syntax error at the end of the input, which
    // shows that the descent itself fitted in memory.
    EXPECT_EQ(parse(std::string(4000, '(') + "\n").rfind("!SyntaxError: invalid syntax", 0), 0u);
    std::string deep = "x = ";
    // Each level adds a sign as well as a bracket, so folding has work to do on the way out. A
    // thousand negations is an even number, so the 1 comes back unchanged.
    for (int i = 0; i < 1000; ++i) {
        deep += "-(";
    }
    deep += "1" + std::string(1000, ')');
    EXPECT_EQ(parse(deep), "(expr_stmt x 1)");
}

// Fixed cases come first, with exact messages; random sources follow, for which just the kind of
// outcome is checked.
TEST_F(Interpreter, parse_hostile_bytes_give_clean_errors) {
    // Sources with NUL bytes are built with an explicit length: in `"x = 1\0\n"` the 7 counts the
    // NUL and the newline, which a plain C string would lose.
    const parse_case cases[] = {
        {"invalid utf-8 in a string", "x = '\xff\xfe'", "!SyntaxError: invalid syntax @1"},
        {"invalid utf-8 as a name", "\xff = 1", "!SyntaxError: invalid syntax @1"},
        {"nul byte", std::string("x = 1\0\n", 7), "!SyntaxError: invalid syntax @1"},
        {"only nul bytes", std::string(16, '\0'), "!SyntaxError: invalid syntax @1"},
        {"bytes of every value",
         [] {
             std::string s;
             for (int i = 0; i < 256; ++i) {
                 s += static_cast<char>(i);
             }
             return s;
         }(),
         "!SyntaxError: invalid syntax @1"},
        {"name too long", "x" + std::string(300, 'y') + " = 1", "!RuntimeError: name too long"},
    };
    check_all(cases);

    // Pseudo-random sources built from Python-ish fragments and raw bytes.
    static const std::string fragments[] = {
        "(",   ")",       "[",      "]",  "{",    "}",      "'",    "\"",   "'''",
        "f'{", "}",       "\\",     "\n", "    ", "\t",     "if ",  "x",    "1",
        "0x",  "1e",      ".",      ":",  "=",    "==",     ",",    "not ", "and ",
        "or ", "lambda ", "const(", "_X", "#",    "\r",     "\xff", "\xc3", std::string(1, '\0'),
        "b'",  "r'",      "**",     "-",  "~",    "yield ", "@"};
    // A fixed seed makes each run produce the same sources, so a failure can be repeated. Adding
    // or removing a fragment changes the sequence of sources that follows.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // Unsigned arithmetic wraps modulo 2**32 by definition, which this generator relies on.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very short cycles; the lowest simply
        // alternates. Dropping eight of them keeps `% 8` and `% 40` from falling into a pattern.
        return seed >> 8;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string src;
        // Between 0 and 39 pieces, so empty sources occur too.
        const size_t n = next() % 40;
        for (size_t i = 0; i < n; ++i) {
            // About one piece in eight is a raw byte. The rest are fragments, which get further
            // into the grammar than pure noise would.
            if (next() % 8 == 0) {
                src += static_cast<char>(next() & 0xff);
            } else {
                src += fragments[next() % (sizeof fragments / sizeof fragments[0])];
            }
        }
        // The same text goes through all three start rules, since each can accept or reject it at
        // a different point.
        for (kx_parse_input_kind_t kind : {KX_PARSE_SINGLE_INPUT, KX_PARSE_FILE_INPUT, KX_PARSE_EVAL_INPUT}) {
            const std::string result = parse(src, kind);
            // Stops at the first bad outcome. The message gives the size of the source and not its
            // bytes, which may be unprintable.
            ASSERT_TRUE(is_acceptable_outcome(result)) << result << "\n  source bytes: " << src.size();
        }
    }
}

// Collections during a parse keep the tree and its objects: a small heap forces many of them.
class SmallHeap : public InterpreterOf<12 * 1024> {};

// The names are leaves, but each right-hand side is a tuple object holding a float and a string
// too long to be a leaf. If a collection missed something the tree refers to, its memory could be
// reused and the dump would differ.
TEST_F(SmallHeap, parse_tree_survives_collections) {
    std::string src;
    std::string expected = "(file_input_2";
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        src += "v" + n + " = (" + n + ".5, 'a long string " + n + "')\n";
        expected += " (expr_stmt v" + n + " <(" + n + ".5, 'a long string " + n + "')>)";
    }
    expected += ")";
    // Kept outside the lambda so the text can be compared after the tree is gone.
    std::string tree;
    const std::string error = parse_dump::guarded([&] {
        kx_parse_tree_t t = kx_parse(parse_dump::new_lexer(src), KX_PARSE_FILE_INPUT);
        // One more collection while the finished tree is held just by the local `t`, in case none
        // happened after the last node was built.
        gc_collect();
        // The dump has to come before the clearing call, which releases the nodes it walks.
        tree = parse_dump::tree(t.root);
        kx_parse_tree_clear(&t);
    });
    // Checked first, so that running out of memory shows up as its own message and not merely as
    // an empty dump.
    EXPECT_EQ(error, "");
    EXPECT_EQ(tree, expected);
}

} // namespace
