// The compiler: a parse tree to bytecode for every scope in it.
//
// One call compiles one parse tree (a module, a REPL line or an expression for eval). The
// module's code comes back as a raw code whose children are the raw codes of the functions,
// classes, lambdas and comprehensions defined in it; all of them share the module context's
// qstr and constant tables, which the call fills. Making the module function object from the
// raw code (bound to the context's module and globals) is the caller's step.
//
// Compile-time errors are raised as SyntaxError (or RuntimeError "bytecode overflow") with a
// traceback entry naming the source file, the line and the scope being compiled. Out of memory
// raises the heap's MemoryError, and source nested too deeply for the machine stack raises the
// recursion-depth RuntimeError.
#pragma once

#include "py/emitglue.h"
#include "py/parse.h"
#include "py/qstr.h"

// Compiles the tree and always frees it (and the compiler's scope records), on success and on
// error. source_file becomes entry 0 of the module's qstr table and the file name of
// tracebacks. With is_repl, a bare expression statement at module level prints its value
// through the built-in `__repl_print__`. On success the context's constant tables are set; its
// module field is left as the caller made it.
kx_raw_code_t *kx_compile_to_raw_code(kx_parse_tree_t *parse_tree, qstr source_file, bool is_repl,
                                      kx_module_context_t *context);

// Compiles the tree into a new module function bound to the current globals
// (kx_state_ctx.thread.dict_globals). Calling it with no arguments runs the module's code.
kx_obj_t kx_compile(kx_parse_tree_t *parse_tree, qstr source_file, bool is_repl);

// Makes a lexer with make_lexer(source), parses what it delivers and compiles it into a module
// function bound to the current globals (REPL mode with is_repl).
//
// The lexer, its reader, the parse tree and the compiler's records live and die in frames below
// this call's (the caller only ever holds its description of the source), and the dead stack
// those frames leave is cleared before this returns (gc_clear_dead_stack). Otherwise a word in a
// frame built later over that memory, and in particular one of the frames that run the code for
// as long as it runs, could hold the address of something the compile freed, and the
// conservative scan would keep whatever the heap puts there next alive.
kx_obj_t kx_parse_compile(kx_lexer_maker_t make_lexer, void *source, kx_parse_input_kind_t input_kind,
                          bool is_repl);

// kx_parse_compile (REPL mode for single input) with globals and locals as the current
// namespaces, then runs the function; returns the value of an eval-input expression (None
// otherwise). When globals is null the code is only compiled and the module function is
// returned. The previous namespaces are restored on every exit.
kx_obj_t kx_parse_compile_execute(kx_lexer_maker_t make_lexer, void *source, kx_parse_input_kind_t input_kind,
                                  kx_obj_dict_t *globals, kx_obj_dict_t *locals);

// Calls a module function with no arguments while globals and locals are the current
// namespaces (a precompiled module's code, for instance); the previous namespaces are restored
// on every exit.
kx_obj_t kx_call_in_namespaces(kx_obj_t module_fun, kx_obj_dict_t *globals, kx_obj_dict_t *locals);
