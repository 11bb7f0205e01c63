// Exception objects, the built-in exception types, the raise helpers that build on them, and
// the printing of exceptions with their tracebacks and chains.
//
// An exception carries its constructor arguments as a tuple, a traceback record, the chained
// `__cause__` and `__context__`, and two flags. Creating one never fails for lack of memory: the
// object falls back to the emergency exception of the interpreter state, the arguments to the
// empty tuple, and a message that cannot be stored is left out.
//
// The general raise helpers (kx_raise_msg, kx_raise_TypeError, ...) are declared with the rest
// of the runtime in py/runtime.h; the OSError and StopIteration ones are here.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/obj.h"
#include "py/objtraceback.h"
#include "py/objtuple.h"
#include "supervisor/shared/messages.h"

struct kx_obj_exception_t {
    kx_obj_base_t base;
    kx_obj_tuple_t *args;          // the empty tuple when there are none
    kx_obj_traceback_t *traceback; // the shared empty traceback when there is none
    kx_obj_t cause;                // __cause__ (an exception), or null for None
    kx_obj_t context;              // __context__ (an exception), or null for None
    bool suppress_context;         // __suppress_context__, set when a cause is assigned
    bool marked;                   // being printed as part of a chain (stops cycles)
};

// The built-in exception types, each deriving from the one named in objexcept.cpp. ReloadException
// is what the supervisor raises to stop a running program for an automatic reload.
extern const kx_obj_type_t kx_type_BaseException;
extern const kx_obj_type_t kx_type_Exception;
extern const kx_obj_type_t kx_type_GeneratorExit;
extern const kx_obj_type_t kx_type_KeyboardInterrupt;
extern const kx_obj_type_t kx_type_ReloadException;
extern const kx_obj_type_t kx_type_SystemExit;
extern const kx_obj_type_t kx_type_ArithmeticError;
extern const kx_obj_type_t kx_type_OverflowError;
extern const kx_obj_type_t kx_type_ZeroDivisionError;
extern const kx_obj_type_t kx_type_AssertionError;
extern const kx_obj_type_t kx_type_AttributeError;
extern const kx_obj_type_t kx_type_EOFError;
extern const kx_obj_type_t kx_type_ImportError;
extern const kx_obj_type_t kx_type_LookupError;
extern const kx_obj_type_t kx_type_IndexError;
extern const kx_obj_type_t kx_type_KeyError;
extern const kx_obj_type_t kx_type_MemoryError;
extern const kx_obj_type_t kx_type_NameError;
extern const kx_obj_type_t kx_type_OSError;
extern const kx_obj_type_t kx_type_ConnectionError;
extern const kx_obj_type_t kx_type_BrokenPipeError;
extern const kx_obj_type_t kx_type_TimeoutError;
extern const kx_obj_type_t kx_type_RuntimeError;
extern const kx_obj_type_t kx_type_NotImplementedError;
extern const kx_obj_type_t kx_type_RecursionError;
extern const kx_obj_type_t kx_type_UnboundLocalError;
extern const kx_obj_type_t kx_type_StopAsyncIteration;
extern const kx_obj_type_t kx_type_StopIteration;
extern const kx_obj_type_t kx_type_SyntaxError;
extern const kx_obj_type_t kx_type_IndentationError;
extern const kx_obj_type_t kx_type_TypeError;
extern const kx_obj_type_t kx_type_ValueError;
extern const kx_obj_type_t kx_type_UnicodeError;
extern const kx_obj_type_t kx_type_Warning;
extern const kx_obj_type_t kx_type_FutureWarning;

// Slots shared by every exception type.
kx_obj_t kx_obj_exception_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const kx_obj_t *args);
void kx_obj_exception_print(const kx_print_t *print, kx_obj_t o, kx_print_kind_t kind);
void kx_obj_exception_attr(kx_obj_t self, qstr attr, kx_obj_t *dest);

// Defines the exception type kx_type_<exc_name>, derived from kx_type_<base_name>. The name's
// qstr is spelled out so that the build's name collector sees it.
#define KX_DEFINE_EXCEPTION(exc_name, name_qstr, base_name)                                                  \
    KX_DEFINE_CONST_OBJ_TYPE(kx_type_##exc_name, name_qstr, KX_TYPE_FLAG_NONE, make_new,                     \
                             kx_obj_exception_make_new, print, kx_obj_exception_print, attr,                 \
                             kx_obj_exception_attr, parent, &kx_type_##base_name)

// Creation.
kx_obj_t kx_obj_new_exception(const kx_obj_type_t *exc_type);
kx_obj_t kx_obj_new_exception_args(const kx_obj_type_t *exc_type, size_t n_args, const kx_obj_t *args);
// The message (null: no arguments) becomes the single argument, as a str.
kx_obj_t kx_obj_new_exception_msg(const kx_obj_type_t *exc_type, kx_rom_error_text_t msg);
// The message formatted by kx_printf becomes the single argument.
kx_obj_t kx_obj_new_exception_msg_varg(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, ...);
kx_obj_t kx_obj_new_exception_msg_vlist(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, va_list args);

// Inspection.
bool kx_obj_is_exception_type(kx_obj_t o);
bool kx_obj_is_exception_instance(kx_obj_t o);
bool kx_obj_is_native_exception_instance(kx_obj_t o);
// The native exception record of an exception instance: the object itself, or for an instance
// of a run-time subclass its native sub-object.
kx_obj_exception_t *kx_obj_exception_get_native(kx_obj_t exc);
// exc (an instance or a type) is exc_type or derives from it.
bool kx_obj_exception_match(kx_obj_t exc, const kx_obj_type_t *exc_type);
// The first argument, or None.
kx_obj_t kx_obj_exception_get_value(kx_obj_t exc);
// Reinitialises a static exception record: type, no arguments, no traceback, cause or context.
void kx_obj_exception_initialize0(kx_obj_exception_t *exc, const kx_obj_type_t *exc_type);
// Gives the exception the empty traceback, no cause, no context and clears both flags.
void kx_obj_exception_clear_traceback(kx_obj_t exc);

// Tracebacks. Entries are appended as the exception travels outwards; one that finds no memory
// is left out. values receives n words, three per entry (file qstr, line, block qstr or 0).
void kx_obj_exception_add_traceback(kx_obj_t exc, qstr file, size_t line, qstr block);
void kx_obj_exception_get_traceback(kx_obj_t exc, size_t *n, size_t **values);
// Prints the chained exception (context or cause), the selected traceback entries and the
// exception. limit 0 selects every entry, L > 0 the L outermost, -L the L innermost.
// (kx_obj_print_exception, with every entry, is declared in py/obj.h.)
void kx_obj_print_exception_with_limit(const kx_print_t *print, kx_obj_t exc, int limit);

// ---------------------------------------------------------------------------------------------
// Raising OS errors and StopIteration (the other raise helpers are in py/runtime.h).

// OSError(message).
[[noreturn]] void kx_raise_OSError_msg(kx_rom_error_text_t msg);
// OSError(errno) with the number as a small int.
[[noreturn]] void kx_raise_OSError(int errno_);
// OSError(errno, text).
[[noreturn]] void kx_raise_OSError_errno_str(int errno_, kx_obj_t text);
// StopIteration(arg), or StopIteration() for a null arg.
[[noreturn]] void kx_raise_StopIteration(kx_obj_t arg);
