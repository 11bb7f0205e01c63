// What the interactive prompt needs from the language: whether a typed statement needs another
// line, and Tab completion of names and attributes.
#pragma once

#include <cstddef>

#include "py/print.h"

// Whether the statement typed so far (NUL-terminated) needs another line: an open bracket, an
// open triple-quoted string, a trailing backslash, or a compound statement (if, while, for,
// try, with, def, class, async, or a decorator) not yet ended by an empty line.
bool kx_repl_continue_with_input(const char *input);
// The same for the first len bytes of input (which need no terminator).
bool kx_repl_continue_with_input(const char *input, size_t len);

// What kx_repl_autocomplete returns after printing a list of candidates.
constexpr size_t KX_REPL_COMPLETION_LISTED = ~static_cast<size_t>(0);

// Completes the name or dotted name at the end of str[0..len) against the globals of __main__
// (or, after "import ", the built-in module names). Returns 0 when there is nothing to add,
// KX_REPL_COMPLETION_LISTED when several candidates were printed to print, and otherwise the
// number of bytes at *compl_str to insert.
size_t kx_repl_autocomplete(const char *str, size_t len, const kx_print_t *print, const char **compl_str);
