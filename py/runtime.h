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

// ---------------------------------------------------------------------------------------------
// Names in the current namespaces (kx_state_ctx.thread.dict_locals / dict_globals).
kx_obj_t kx_load_name(qstr qst);
kx_obj_t kx_load_global(qstr qst);
kx_obj_t kx_load_build_class();
void kx_store_name(qstr qst, kx_obj_t obj);
void kx_delete_name(qstr qst);
void kx_store_global(qstr qst, kx_obj_t obj);
void kx_delete_global(qstr qst);

// ---------------------------------------------------------------------------------------------
// Calls. An argument block holds n_args positional values followed by n_kw (qstr key, value)
// pairs.
kx_obj_t kx_call_function_0(kx_obj_t fun);
// kx_call_function_0 for code whose outermost frame lives long: a program's or a module's
// top-level code. A bytecode function's interpreter activation is built over a machine stack
// cleared once its frame is set up, so none of the words the setup leaves below the caller can
// keep a freed object's memory alive for the whole run (see gc_clear_dead_stack).
kx_obj_t kx_call_top_level(kx_obj_t fun);
kx_obj_t kx_call_function_1(kx_obj_t fun, kx_obj_t arg);
kx_obj_t kx_call_function_2(kx_obj_t fun, kx_obj_t arg1, kx_obj_t arg2);
kx_obj_t kx_call_function_n_kw(kx_obj_t fun, size_t n_args, size_t n_kw, const kx_obj_t *args);
// args[0] the function, args[1] self or null, then the positional values and keyword pairs.
kx_obj_t kx_call_method_n_kw(size_t n_args, size_t n_kw, const kx_obj_t *args);
// The same for calls with * and **: n_args_n_kw packs the positional count (bits 0-7) and the
// keyword count (bits 8-15); args = function, self (only when have_self; null when the lookup
// bound nothing, and then not passed), positional values,
// keyword pairs (a null key marks a **mapping), and last a small int whose bit i marks
// positional value i as a *iterable.
kx_obj_t kx_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kx_obj_t *args);
// Calls fun(arg); an exception is printed with its traceback and null returned.
kx_obj_t kx_call_function_1_protected(kx_obj_t fun, kx_obj_t arg);
// kx_call_method_n_kw with self given separately: calls meth(self, args...).
kx_obj_t kx_call_method_self_n_kw(kx_obj_t meth, kx_obj_t self, size_t n_args, size_t n_kw, const kx_obj_t *args);

// ---------------------------------------------------------------------------------------------
// Attributes. dest[0] receives the member, dest[1] the self it binds to (null: unbound).
void kx_load_method_maybe(kx_obj_t obj, qstr attr, kx_obj_t *dest);
void kx_load_method(kx_obj_t obj, qstr attr, kx_obj_t *dest);
void kx_load_method_protected(kx_obj_t obj, qstr attr, kx_obj_t *dest, bool catch_all_exc);
kx_obj_t kx_load_attr(kx_obj_t obj, qstr attr);
// A null value deletes.
void kx_store_attr(kx_obj_t obj, qstr attr, kx_obj_t value);
void kx_convert_member_lookup(kx_obj_t self, const kx_obj_type_t *type, kx_obj_t member, kx_obj_t *dest);

// Protocols: the type's protocol record when its first field (a qstr) equals name.
const void *kx_proto_get(uint16_t name, kx_obj_t obj);
const void *kx_proto_get_or_throw(uint16_t name, kx_obj_t obj);

// ---------------------------------------------------------------------------------------------
// Iteration. kx_getiter fills iter_buf (allocating one when it is null) when the iterator fits;
// kx_iternext returns KX_OBJ_STOP_ITERATION at the end (the StopIteration value, if any, is in
// kx_state_ctx.thread.stop_iteration_arg).
kx_obj_t kx_getiter(kx_obj_t o, kx_obj_iter_buf_t *iter_buf);
kx_obj_t kx_iternext(kx_obj_t iter);
kx_obj_t kx_iternext_allow_raise(kx_obj_t iter);
kx_iternext_fun_t type_get_iternext(const kx_obj_type_t *type);

// Unpacking into the interpreter's stack: items[0] receives the last value.
void kx_unpack_sequence(kx_obj_t seq, size_t num, kx_obj_t *items);
// Low byte of num_in: targets before the starred one; next byte: targets after it.
void kx_unpack_ex(kx_obj_t seq, size_t num_in, kx_obj_t *items);

// ---------------------------------------------------------------------------------------------
// Import.
kx_obj_t kx_import_name(qstr name, kx_obj_t fromlist, kx_obj_t level);
kx_obj_t kx_import_from(kx_obj_t module, qstr name);
void kx_import_all(kx_obj_t module);

// ---------------------------------------------------------------------------------------------
// Resuming generator-like objects (yield from, await). Exactly one of send_value and
// throw_value is non-null; returns a kx_vm_return_kind_t with *ret_val the value produced.
enum kx_vm_return_kind_t : uint8_t {
    KX_VM_RETURN_NORMAL = 0,
    KX_VM_RETURN_YIELD = 1,
    KX_VM_RETURN_EXCEPTION = 2,
};
kx_vm_return_kind_t kx_resume(kx_obj_t self_in, kx_obj_t send_value, kx_obj_t throw_value, kx_obj_t *ret_val);
// An exception type is instantiated, an instance returned as is, anything else is a TypeError.
kx_obj_t kx_make_raise_obj(kx_obj_t o);

// ---------------------------------------------------------------------------------------------
// Asynchronous exceptions.
enum kx_handle_pending_behaviour_t : uint8_t {
    KX_HANDLE_PENDING_CALLBACKS_ONLY = 0,
    KX_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS = 1,
    KX_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS = 2,
};
void kx_handle_pending_internal(kx_handle_pending_behaviour_t behaviour);
// The interpreter's check point: raises a pending exception.
inline void kx_handle_pending(bool raise_exc) {
    kx_handle_pending_internal(raise_exc ? KX_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                         : KX_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
}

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
