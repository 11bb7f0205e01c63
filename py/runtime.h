// Runtime operations on objects of any type, and the helpers that raise exceptions.
//
// The operators dispatch small integers inline and everything else through the type slots. The
// raise helpers build an exception (message from the compressed message table) and jump to the
// nearest protected region; they never return.
#pragma once

#include <cstdarg>

#include "py/obj.h"
#include "py/objexcept.h"
#include "supervisor/shared/messages.h"

kx_obj_t kx_unary_op(kx_unary_op_t op, kx_obj_t arg);
kx_obj_t kx_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);

// Iteration. kx_getiter fills iter_buf (allocating one when it is null) when the iterator fits;
// kx_iternext returns KX_OBJ_STOP_ITERATION at the end.
kx_obj_t kx_getiter(kx_obj_t o, kx_obj_iter_buf_t *iter_buf);
kx_obj_t kx_iternext(kx_obj_t iter);

// Raising.
[[noreturn]] void kx_raise_o(kx_obj_t exc);
[[noreturn]] void kx_raise_msg(const kx_obj_type_t *exc_type, kx_rom_error_text_t msg);
[[noreturn]] void kx_raise_msg_varg(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, ...);
[[noreturn]] void kx_raise_msg_vlist(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, va_list args);
// A plain zero-terminated text (not from the message table); null raises type().
[[noreturn]] void kx_raise_msg_str(const kx_obj_type_t *exc_type, const char *text);
[[noreturn]] void kx_raise_type_arg(const kx_obj_type_t *exc_type, kx_obj_t arg);

[[noreturn]] void kx_raise_ValueError(kx_rom_error_text_t msg);
[[noreturn]] void kx_raise_TypeError(kx_rom_error_text_t msg);
[[noreturn]] void kx_raise_AttributeError(kx_rom_error_text_t msg);
[[noreturn]] void kx_raise_RuntimeError(kx_rom_error_text_t msg);
[[noreturn]] void kx_raise_IndexError(kx_rom_error_text_t msg);
[[noreturn]] void kx_raise_NotImplementedError(kx_rom_error_text_t msg);

[[noreturn]] void kx_raise_ValueError_varg(kx_rom_error_text_t fmt, ...);
[[noreturn]] void kx_raise_TypeError_varg(kx_rom_error_text_t fmt, ...);
[[noreturn]] void kx_raise_RuntimeError_varg(kx_rom_error_text_t fmt, ...);
[[noreturn]] void kx_raise_IndexError_varg(kx_rom_error_text_t fmt, ...);
[[noreturn]] void kx_raise_NotImplementedError_varg(kx_rom_error_text_t fmt, ...);
[[noreturn]] void kx_raise_OverflowError_varg(kx_rom_error_text_t fmt, ...);

[[noreturn]] void kx_raise_ZeroDivisionError();
[[noreturn]] void kx_raise_TypeError_int_conversion(kx_obj_t arg);
[[noreturn]] void kx_raise_recursion_depth();
