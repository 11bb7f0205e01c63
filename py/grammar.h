// The Python grammar, as data for the table-driven parser (py/parse.cpp).
//
// KX_GRAMMAR_RULES(X) expands X(name, kind, flags, args...) once per rule, in rule-id order. The
// ids are binding: rules 0 to 57 are those the compiler has a function for, 58 (const_object) is
// the node kind that holds a constant object and is never entered by the parser, and 59 on only
// give structure.
//
// kind:   OR             the first alternative that matches (it leaves no node of its own)
//         AND            every argument in turn
//         LIST           item (separator item)*
//         LIST_TRAILING  item (separator item)* [separator]
//         ONE_OR_MORE    item item*
// flags:  NONE; PASS (an AND rule with exactly one non-null result is replaced by that result);
//         BLANK (the node gets a trailing null child, a scratch slot for the compiler).
// args:   TOK(kind) a token (KX_TOKEN_<kind>), RULE(name) a rule, OPT(name) an optional rule.
//
// The expander defines TOK, RULE and OPT for the arguments it uses.
#pragma once

// clang-format off
#define KX_GRAMMAR_RULES(X) \
    X(file_input, AND, PASS, OPT(file_input_2)) \
    X(file_input_2, ONE_OR_MORE, NONE, RULE(file_input_3)) \
    X(decorated, AND, PASS, RULE(decorators), RULE(decorated_body)) \
    X(funcdef, AND, BLANK, TOK(KW_DEF), TOK(NAME), TOK(DEL_PAREN_OPEN), OPT(typedargslist), TOK(DEL_PAREN_CLOSE), \
      OPT(funcdefrettype), TOK(DEL_COLON), RULE(suite)) \
    X(simple_stmt_2, LIST_TRAILING, NONE, RULE(small_stmt), TOK(DEL_SEMICOLON)) \
    X(expr_stmt, AND, NONE, RULE(testlist_star_expr), OPT(expr_stmt_2)) \
    X(testlist_star_expr, LIST_TRAILING, NONE, RULE(testlist_star_expr_2), TOK(DEL_COMMA)) \
    X(del_stmt, AND, NONE, TOK(KW_DEL), RULE(exprlist)) \
    X(pass_stmt, AND, NONE, TOK(KW_PASS)) \
    X(break_stmt, AND, NONE, TOK(KW_BREAK)) \
    X(continue_stmt, AND, NONE, TOK(KW_CONTINUE)) \
    X(return_stmt, AND, NONE, TOK(KW_RETURN), OPT(testlist)) \
    X(yield_stmt, AND, NONE, RULE(yield_expr)) \
    X(raise_stmt, AND, NONE, TOK(KW_RAISE), OPT(raise_stmt_arg)) \
    X(import_name, AND, NONE, TOK(KW_IMPORT), RULE(dotted_as_names)) \
    X(import_from, AND, NONE, TOK(KW_FROM), RULE(import_from_2), TOK(KW_IMPORT), RULE(import_from_3)) \
    X(global_stmt, AND, NONE, TOK(KW_GLOBAL), RULE(name_list)) \
    X(nonlocal_stmt, AND, NONE, TOK(KW_NONLOCAL), RULE(name_list)) \
    X(assert_stmt, AND, NONE, TOK(KW_ASSERT), RULE(test), OPT(assert_stmt_extra)) \
    X(async_stmt, AND, NONE, TOK(KW_ASYNC), RULE(async_stmt_2)) \
    X(if_stmt, AND, NONE, TOK(KW_IF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), OPT(if_stmt_elif_list), \
      OPT(else_stmt)) \
    X(while_stmt, AND, NONE, TOK(KW_WHILE), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite), OPT(else_stmt)) \
    X(for_stmt, AND, NONE, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(testlist), TOK(DEL_COLON), RULE(suite), \
      OPT(else_stmt)) \
    X(try_stmt, AND, NONE, TOK(KW_TRY), TOK(DEL_COLON), RULE(suite), RULE(try_stmt_2)) \
    X(with_stmt, AND, NONE, TOK(KW_WITH), RULE(with_stmt_list), TOK(DEL_COLON), RULE(suite)) \
    X(suite_block_stmts, ONE_OR_MORE, NONE, RULE(stmt)) \
    X(namedexpr_test, AND, PASS, RULE(test), OPT(namedexpr_test_2)) \
    X(test_if_expr, AND, PASS, RULE(or_test), OPT(test_if_else)) \
    X(lambdef, AND, BLANK, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), RULE(test)) \
    X(lambdef_nocond, AND, BLANK, TOK(KW_LAMBDA), OPT(varargslist), TOK(DEL_COLON), RULE(test_nocond)) \
    X(or_test, LIST, NONE, RULE(and_test), TOK(KW_OR)) \
    X(and_test, LIST, NONE, RULE(not_test), TOK(KW_AND)) \
    X(not_test_2, AND, NONE, TOK(KW_NOT), RULE(not_test)) \
    X(comparison, LIST, NONE, RULE(expr), RULE(comp_op)) \
    X(star_expr, AND, NONE, TOK(OP_STAR), RULE(expr)) \
    X(expr, LIST, NONE, RULE(xor_expr), TOK(OP_PIPE)) \
    X(xor_expr, LIST, NONE, RULE(and_expr), TOK(OP_CARET)) \
    X(and_expr, LIST, NONE, RULE(shift_expr), TOK(OP_AMPERSAND)) \
    X(shift_expr, LIST, NONE, RULE(arith_expr), RULE(shift_op)) \
    X(arith_expr, LIST, NONE, RULE(term), RULE(arith_op)) \
    X(term, LIST, NONE, RULE(factor), RULE(term_op)) \
    X(factor_2, AND, PASS, RULE(factor_op), RULE(factor)) \
    X(power, AND, PASS, RULE(atom_expr), OPT(power_dbl_star)) \
    X(atom_expr_await, AND, NONE, TOK(KW_AWAIT), RULE(atom), OPT(atom_expr_trailers)) \
    X(atom_expr_normal, AND, PASS, RULE(atom), OPT(atom_expr_trailers)) \
    X(atom_paren, AND, NONE, TOK(DEL_PAREN_OPEN), OPT(atom_2b), TOK(DEL_PAREN_CLOSE)) \
    X(atom_bracket, AND, NONE, TOK(DEL_BRACKET_OPEN), OPT(testlist_comp), TOK(DEL_BRACKET_CLOSE)) \
    X(atom_brace, AND, NONE, TOK(DEL_BRACE_OPEN), OPT(dictorsetmaker), TOK(DEL_BRACE_CLOSE)) \
    X(trailer_paren, AND, NONE, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    X(trailer_bracket, AND, NONE, TOK(DEL_BRACKET_OPEN), RULE(subscriptlist), TOK(DEL_BRACKET_CLOSE)) \
    X(trailer_period, AND, NONE, TOK(DEL_PERIOD), TOK(NAME)) \
    X(subscriptlist, LIST_TRAILING, NONE, RULE(subscript), TOK(DEL_COMMA)) \
    X(subscript_2, AND, PASS, RULE(test), OPT(subscript_3)) \
    X(subscript_3, AND, NONE, TOK(DEL_COLON), OPT(subscript_3b)) \
    X(testlist, LIST_TRAILING, NONE, RULE(testlist_star_expr_2), TOK(DEL_COMMA)) \
    X(dictorsetmaker_item, AND, PASS, RULE(test), OPT(generic_colon_test)) \
    X(classdef, AND, BLANK, TOK(KW_CLASS), TOK(NAME), OPT(classdef_2), TOK(DEL_COLON), RULE(suite)) \
    X(yield_expr, AND, NONE, TOK(KW_YIELD), OPT(yield_arg)) \
    X(const_object, AND, NONE) \
    X(generic_colon_test, AND, PASS, TOK(DEL_COLON), RULE(test)) \
    X(generic_equal_test, AND, PASS, TOK(DEL_EQUAL), RULE(test)) \
    X(single_input, OR, NONE, TOK(NEWLINE), RULE(simple_stmt), RULE(compound_stmt)) \
    X(file_input_3, OR, NONE, TOK(NEWLINE), RULE(stmt)) \
    X(eval_input, AND, PASS, RULE(testlist), OPT(eval_input_2)) \
    X(eval_input_2, AND, NONE, TOK(NEWLINE)) \
    X(decorator, AND, NONE, TOK(OP_AT), RULE(dotted_name), OPT(trailer_paren), TOK(NEWLINE)) \
    X(decorators, ONE_OR_MORE, NONE, RULE(decorator)) \
    X(decorated_body, OR, NONE, RULE(classdef), RULE(funcdef), RULE(async_funcdef)) \
    X(async_funcdef, AND, NONE, TOK(KW_ASYNC), RULE(funcdef)) \
    X(funcdefrettype, AND, PASS, TOK(DEL_MINUS_MORE), RULE(test)) \
    X(typedargslist, LIST_TRAILING, NONE, RULE(typedargslist_item), TOK(DEL_COMMA)) \
    X(typedargslist_item, OR, NONE, RULE(typedargslist_name), RULE(typedargslist_star), \
      RULE(typedargslist_dbl_star)) \
    X(typedargslist_name, AND, PASS, TOK(NAME), OPT(generic_colon_test), OPT(generic_equal_test)) \
    X(typedargslist_star, AND, NONE, TOK(OP_STAR), OPT(tfpdef)) \
    X(typedargslist_dbl_star, AND, NONE, TOK(OP_DBL_STAR), TOK(NAME), OPT(generic_colon_test)) \
    X(tfpdef, AND, NONE, TOK(NAME), OPT(generic_colon_test)) \
    X(varargslist, LIST_TRAILING, NONE, RULE(varargslist_item), TOK(DEL_COMMA)) \
    X(varargslist_item, OR, NONE, RULE(varargslist_name), RULE(varargslist_star), RULE(varargslist_dbl_star)) \
    X(varargslist_name, AND, PASS, TOK(NAME), OPT(generic_equal_test)) \
    X(varargslist_star, AND, NONE, TOK(OP_STAR), OPT(vfpdef)) \
    X(varargslist_dbl_star, AND, NONE, TOK(OP_DBL_STAR), TOK(NAME)) \
    X(vfpdef, AND, PASS, TOK(NAME)) \
    X(stmt, OR, NONE, RULE(compound_stmt), RULE(simple_stmt)) \
    X(simple_stmt, AND, PASS, RULE(simple_stmt_2), TOK(NEWLINE)) \
    X(small_stmt, OR, NONE, RULE(del_stmt), RULE(pass_stmt), RULE(flow_stmt), RULE(import_stmt), RULE(global_stmt), \
      RULE(nonlocal_stmt), RULE(assert_stmt), RULE(expr_stmt)) \
    X(expr_stmt_2, OR, NONE, RULE(annassign), RULE(expr_stmt_augassign), RULE(expr_stmt_assign_list)) \
    X(expr_stmt_augassign, AND, PASS, RULE(augassign), RULE(expr_stmt_6)) \
    X(expr_stmt_assign_list, ONE_OR_MORE, NONE, RULE(expr_stmt_assign)) \
    X(expr_stmt_assign, AND, PASS, TOK(DEL_EQUAL), RULE(expr_stmt_6)) \
    X(expr_stmt_6, OR, NONE, RULE(yield_expr), RULE(testlist_star_expr)) \
    X(testlist_star_expr_2, OR, NONE, RULE(star_expr), RULE(test)) \
    X(annassign, AND, NONE, TOK(DEL_COLON), RULE(test), OPT(expr_stmt_assign)) \
    X(augassign, OR, NONE, TOK(DEL_PLUS_EQUAL), TOK(DEL_MINUS_EQUAL), TOK(DEL_STAR_EQUAL), TOK(DEL_AT_EQUAL), \
      TOK(DEL_SLASH_EQUAL), TOK(DEL_PERCENT_EQUAL), TOK(DEL_AMPERSAND_EQUAL), TOK(DEL_PIPE_EQUAL), \
      TOK(DEL_CARET_EQUAL), TOK(DEL_DBL_LESS_EQUAL), TOK(DEL_DBL_MORE_EQUAL), TOK(DEL_DBL_STAR_EQUAL), \
      TOK(DEL_DBL_SLASH_EQUAL)) \
    X(flow_stmt, OR, NONE, RULE(break_stmt), RULE(continue_stmt), RULE(return_stmt), RULE(raise_stmt), \
      RULE(yield_stmt)) \
    X(raise_stmt_arg, AND, PASS, RULE(test), OPT(raise_stmt_from)) \
    X(raise_stmt_from, AND, PASS, TOK(KW_FROM), RULE(test)) \
    X(import_stmt, OR, NONE, RULE(import_name), RULE(import_from)) \
    X(import_from_2, OR, NONE, RULE(dotted_name), RULE(import_from_2b)) \
    X(import_from_2b, AND, PASS, RULE(one_or_more_period_or_ellipsis), OPT(dotted_name)) \
    X(import_from_3, OR, NONE, TOK(OP_STAR), RULE(import_as_names_paren), RULE(import_as_names)) \
    X(import_as_names_paren, AND, PASS, TOK(DEL_PAREN_OPEN), RULE(import_as_names), TOK(DEL_PAREN_CLOSE)) \
    X(one_or_more_period_or_ellipsis, ONE_OR_MORE, NONE, RULE(period_or_ellipsis)) \
    X(period_or_ellipsis, OR, NONE, TOK(DEL_PERIOD), TOK(ELLIPSIS)) \
    X(import_as_name, AND, NONE, TOK(NAME), OPT(as_name)) \
    X(dotted_as_name, AND, PASS, RULE(dotted_name), OPT(as_name)) \
    X(as_name, AND, PASS, TOK(KW_AS), TOK(NAME)) \
    X(import_as_names, LIST_TRAILING, NONE, RULE(import_as_name), TOK(DEL_COMMA)) \
    X(dotted_as_names, LIST, NONE, RULE(dotted_as_name), TOK(DEL_COMMA)) \
    X(dotted_name, LIST, NONE, TOK(NAME), TOK(DEL_PERIOD)) \
    X(name_list, LIST, NONE, TOK(NAME), TOK(DEL_COMMA)) \
    X(assert_stmt_extra, AND, PASS, TOK(DEL_COMMA), RULE(test)) \
    X(compound_stmt, OR, NONE, RULE(if_stmt), RULE(while_stmt), RULE(for_stmt), RULE(try_stmt), RULE(with_stmt), \
      RULE(funcdef), RULE(classdef), RULE(decorated), RULE(async_stmt)) \
    X(async_stmt_2, OR, NONE, RULE(funcdef), RULE(with_stmt), RULE(for_stmt)) \
    X(if_stmt_elif_list, ONE_OR_MORE, NONE, RULE(if_stmt_elif)) \
    X(if_stmt_elif, AND, NONE, TOK(KW_ELIF), RULE(namedexpr_test), TOK(DEL_COLON), RULE(suite)) \
    X(try_stmt_2, OR, NONE, RULE(try_stmt_except_and_more), RULE(try_stmt_finally)) \
    X(try_stmt_except_and_more, AND, PASS, RULE(try_stmt_except_list), OPT(else_stmt), OPT(try_stmt_finally)) \
    X(try_stmt_except, AND, NONE, TOK(KW_EXCEPT), OPT(try_stmt_as_name), TOK(DEL_COLON), RULE(suite)) \
    X(try_stmt_as_name, AND, PASS, RULE(test), OPT(as_name)) \
    X(try_stmt_except_list, ONE_OR_MORE, NONE, RULE(try_stmt_except)) \
    X(try_stmt_finally, AND, NONE, TOK(KW_FINALLY), TOK(DEL_COLON), RULE(suite)) \
    X(else_stmt, AND, PASS, TOK(KW_ELSE), TOK(DEL_COLON), RULE(suite)) \
    X(with_stmt_list, LIST, NONE, RULE(with_item), TOK(DEL_COMMA)) \
    X(with_item, AND, PASS, RULE(test), OPT(with_item_as)) \
    X(with_item_as, AND, PASS, TOK(KW_AS), RULE(expr)) \
    X(suite, OR, NONE, RULE(suite_block), RULE(simple_stmt)) \
    X(suite_block, AND, PASS, TOK(NEWLINE), TOK(INDENT), RULE(suite_block_stmts), TOK(DEDENT)) \
    X(namedexpr_test_2, AND, PASS, TOK(OP_ASSIGN), RULE(test)) \
    X(test, OR, NONE, RULE(lambdef), RULE(test_if_expr)) \
    X(test_if_else, AND, NONE, TOK(KW_IF), RULE(or_test), TOK(KW_ELSE), RULE(test)) \
    X(test_nocond, OR, NONE, RULE(lambdef_nocond), RULE(or_test)) \
    X(not_test, OR, NONE, RULE(not_test_2), RULE(comparison)) \
    X(comp_op, OR, NONE, TOK(OP_LESS), TOK(OP_MORE), TOK(OP_DBL_EQUAL), TOK(OP_LESS_EQUAL), TOK(OP_MORE_EQUAL), \
      TOK(OP_NOT_EQUAL), TOK(KW_IN), RULE(comp_op_not_in), RULE(comp_op_is)) \
    X(comp_op_not_in, AND, NONE, TOK(KW_NOT), TOK(KW_IN)) \
    X(comp_op_is, AND, NONE, TOK(KW_IS), OPT(comp_op_is_not)) \
    X(comp_op_is_not, AND, NONE, TOK(KW_NOT)) \
    X(shift_op, OR, NONE, TOK(OP_DBL_LESS), TOK(OP_DBL_MORE)) \
    X(arith_op, OR, NONE, TOK(OP_PLUS), TOK(OP_MINUS)) \
    X(term_op, OR, NONE, TOK(OP_STAR), TOK(OP_AT), TOK(OP_SLASH), TOK(OP_PERCENT), TOK(OP_DBL_SLASH)) \
    X(factor, OR, NONE, RULE(factor_2), RULE(power)) \
    X(factor_op, OR, NONE, TOK(OP_PLUS), TOK(OP_MINUS), TOK(OP_TILDE)) \
    X(atom_expr, OR, NONE, RULE(atom_expr_await), RULE(atom_expr_normal)) \
    X(atom_expr_trailers, ONE_OR_MORE, NONE, RULE(trailer)) \
    X(power_dbl_star, AND, PASS, TOK(OP_DBL_STAR), RULE(factor)) \
    X(atom, OR, NONE, TOK(NAME), TOK(INTEGER), TOK(FLOAT_OR_IMAG), TOK(STRING), TOK(BYTES), TOK(ELLIPSIS), \
      TOK(KW_NONE), TOK(KW_TRUE), TOK(KW_FALSE), RULE(atom_paren), RULE(atom_bracket), RULE(atom_brace)) \
    X(atom_2b, OR, NONE, RULE(yield_expr), RULE(testlist_comp)) \
    X(testlist_comp, AND, PASS, RULE(testlist_comp_2), OPT(testlist_comp_3)) \
    X(testlist_comp_2, OR, NONE, RULE(star_expr), RULE(namedexpr_test)) \
    X(testlist_comp_3, OR, NONE, RULE(comp_for), RULE(testlist_comp_3b)) \
    X(testlist_comp_3b, AND, PASS, TOK(DEL_COMMA), OPT(testlist_comp_3c)) \
    X(testlist_comp_3c, LIST_TRAILING, NONE, RULE(testlist_comp_2), TOK(DEL_COMMA)) \
    X(trailer, OR, NONE, RULE(trailer_paren), RULE(trailer_bracket), RULE(trailer_period)) \
    X(subscript, OR, NONE, RULE(subscript_3), RULE(subscript_2)) \
    X(subscript_3b, OR, NONE, RULE(subscript_3c), RULE(subscript_3d)) \
    X(subscript_3c, AND, NONE, TOK(DEL_COLON), OPT(test)) \
    X(subscript_3d, AND, PASS, RULE(test), OPT(sliceop)) \
    X(sliceop, AND, NONE, TOK(DEL_COLON), OPT(test)) \
    X(exprlist, LIST_TRAILING, NONE, RULE(exprlist_2), TOK(DEL_COMMA)) \
    X(exprlist_2, OR, NONE, RULE(star_expr), RULE(expr)) \
    X(dictorsetmaker, AND, PASS, RULE(dictorsetmaker_entry), OPT(dictorsetmaker_tail)) \
    X(dictorsetmaker_tail, OR, NONE, RULE(comp_for), RULE(dictorsetmaker_list)) \
    X(dictorsetmaker_list, AND, NONE, TOK(DEL_COMMA), OPT(dictorsetmaker_list2)) \
    X(dictorsetmaker_list2, LIST_TRAILING, NONE, RULE(dictorsetmaker_entry), TOK(DEL_COMMA)) \
    X(classdef_2, AND, PASS, TOK(DEL_PAREN_OPEN), OPT(arglist), TOK(DEL_PAREN_CLOSE)) \
    X(arglist, LIST_TRAILING, NONE, RULE(arglist_2), TOK(DEL_COMMA)) \
    X(arglist_2, OR, NONE, RULE(arglist_star), RULE(arglist_dbl_star), RULE(argument)) \
    X(arglist_star, AND, NONE, TOK(OP_STAR), RULE(test)) \
    X(arglist_dbl_star, AND, NONE, TOK(OP_DBL_STAR), RULE(test)) \
    X(argument, AND, PASS, RULE(test), OPT(argument_2)) \
    X(argument_2, OR, NONE, RULE(comp_for), RULE(generic_equal_test), RULE(argument_3)) \
    X(argument_3, AND, NONE, TOK(OP_ASSIGN), RULE(test)) \
    X(comp_iter, OR, NONE, RULE(comp_for), RULE(comp_if)) \
    X(comp_for, AND, BLANK, TOK(KW_FOR), RULE(exprlist), TOK(KW_IN), RULE(or_test), OPT(comp_iter)) \
    X(comp_if, AND, NONE, TOK(KW_IF), RULE(test_nocond), OPT(comp_iter)) \
    X(yield_arg, OR, NONE, RULE(yield_arg_from), RULE(testlist)) \
    X(yield_arg_from, AND, NONE, TOK(KW_FROM), RULE(test)) \
    X(dictorsetmaker_entry, OR, NONE, RULE(star_expr), RULE(dictorsetmaker_dbl_star), RULE(dictorsetmaker_item)) \
    X(dictorsetmaker_dbl_star, AND, NONE, TOK(OP_DBL_STAR), RULE(expr))
// clang-format on
