// Float to text.
#pragma once

#include <cstddef>

#include "py/obj.h"

// Writes the text of f into buf (zero-terminated) and returns its length. fmt is one of e E f F g
// G; prec < 0 means 6, and 99 asks for the shortest text that reads back to the same float (the
// repr); sign is 0, '+' or ' ' for non-negative values. buf_size must exceed 18.
size_t kx_format_float(kx_float_t f, char *buf, size_t buf_size, char fmt, int prec, char sign);
