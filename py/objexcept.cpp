// Exception objects: creation (never failing for lack of memory), printing, the `args`
// attribute, and the built-in exception types with their base classes.
//
// A message from the compressed table becomes a heap `str` holding the decompressed (and, for
// the formatting constructors, formatted) text. When memory is short the exception degrades
// instead of failing: the shared emergency exception replaces the object, the empty tuple the
// arguments, and a message that cannot be stored is dropped or cut short.
#include "py/objexcept.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/misc.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"

static_assert(sizeof(kx_obj_exception_t) == 6 * sizeof(void *), "the VM root section holds whole words");
static_assert(sizeof(kx_obj_traceback_t) == 3 * sizeof(void *), "the VM root section holds whole words");

// ---------------------------------------------------------------------------------------------
// Types.

kx_obj_t kx_obj_exception_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, KX_OBJ_FUN_ARGS_MAX, false));
    return kx_obj_new_exception_args(type, n_args, args);
}

void kx_obj_exception_print(const kx_print_t *print, kx_obj_t o, kx_print_kind_t kind) {
    const kx_obj_exception_t *exc = kx_obj_exception_get_native(o);
    const bool is_subclass = kind & PRINT_EXC_SUBCLASS;
    const auto base_kind = static_cast<kx_print_kind_t>(kind & ~PRINT_EXC_SUBCLASS);
    if ((base_kind == PRINT_REPR || base_kind == PRINT_EXC) && !is_subclass) {
        kx_printf(print, "%q", static_cast<qstr>(exc->base.type->name));
    }
    if (base_kind == PRINT_REPR) {
        kx_obj_tuple_print(print, KX_OBJ_FROM_PTR(exc->args), PRINT_REPR);
        return;
    }
    if (base_kind == PRINT_EXC) {
        kx_print_str(print, ": ");
    }
    // An OSError whose first argument is a known error number prints "[Errno %d] %s" once the
    // error-number texts are part of the build.
    if (exc->args->len == 1) {
        kx_obj_print_helper(print, exc->args->items[0], PRINT_STR);
    } else if (exc->args->len > 1) {
        kx_obj_tuple_print(print, KX_OBJ_FROM_PTR(exc->args), PRINT_STR);
    }
}

void kx_obj_exception_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        return; // no attribute of an exception can be stored or deleted here
    }
    if (attr == KX_QSTR_args) {
        dest[0] = KX_OBJ_FROM_PTR(kx_obj_exception_get_native(self)->args);
    }
}

// The name's qstr is spelled out so that the build's name collector sees it.
#define KX_DEFINE_EXCEPTION(exc_name, name_qstr, base_name)                                                  \
    KX_DEFINE_CONST_OBJ_TYPE(kx_type_##exc_name, name_qstr, KX_TYPE_FLAG_NONE, make_new,                     \
                             kx_obj_exception_make_new, print, kx_obj_exception_print, attr,                 \
                             kx_obj_exception_attr, parent, &kx_type_##base_name)

KX_DEFINE_CONST_OBJ_TYPE(kx_type_BaseException, KX_QSTR_BaseException, KX_TYPE_FLAG_NONE, make_new,
                         kx_obj_exception_make_new, print, kx_obj_exception_print, attr,
                         kx_obj_exception_attr);
KX_DEFINE_EXCEPTION(Exception, KX_QSTR_Exception, BaseException);
KX_DEFINE_EXCEPTION(GeneratorExit, KX_QSTR_GeneratorExit, BaseException);
KX_DEFINE_EXCEPTION(KeyboardInterrupt, KX_QSTR_KeyboardInterrupt, BaseException);
KX_DEFINE_EXCEPTION(ReloadException, KX_QSTR_ReloadException, BaseException);
KX_DEFINE_EXCEPTION(SystemExit, KX_QSTR_SystemExit, BaseException);
KX_DEFINE_EXCEPTION(ArithmeticError, KX_QSTR_ArithmeticError, Exception);
KX_DEFINE_EXCEPTION(OverflowError, KX_QSTR_OverflowError, ArithmeticError);
KX_DEFINE_EXCEPTION(ZeroDivisionError, KX_QSTR_ZeroDivisionError, ArithmeticError);
KX_DEFINE_EXCEPTION(AssertionError, KX_QSTR_AssertionError, Exception);
KX_DEFINE_EXCEPTION(AttributeError, KX_QSTR_AttributeError, Exception);
KX_DEFINE_EXCEPTION(EOFError, KX_QSTR_EOFError, Exception);
KX_DEFINE_EXCEPTION(ImportError, KX_QSTR_ImportError, Exception);
KX_DEFINE_EXCEPTION(LookupError, KX_QSTR_LookupError, Exception);
KX_DEFINE_EXCEPTION(IndexError, KX_QSTR_IndexError, LookupError);
KX_DEFINE_EXCEPTION(KeyError, KX_QSTR_KeyError, LookupError);
KX_DEFINE_EXCEPTION(MemoryError, KX_QSTR_MemoryError, Exception);
KX_DEFINE_EXCEPTION(NameError, KX_QSTR_NameError, Exception);
KX_DEFINE_EXCEPTION(OSError, KX_QSTR_OSError, Exception);
KX_DEFINE_EXCEPTION(ConnectionError, KX_QSTR_ConnectionError, OSError);
KX_DEFINE_EXCEPTION(BrokenPipeError, KX_QSTR_BrokenPipeError, ConnectionError);
KX_DEFINE_EXCEPTION(TimeoutError, KX_QSTR_TimeoutError, OSError);
KX_DEFINE_EXCEPTION(RuntimeError, KX_QSTR_RuntimeError, Exception);
KX_DEFINE_EXCEPTION(NotImplementedError, KX_QSTR_NotImplementedError, RuntimeError);
KX_DEFINE_EXCEPTION(StopAsyncIteration, KX_QSTR_StopAsyncIteration, Exception);
KX_DEFINE_EXCEPTION(StopIteration, KX_QSTR_StopIteration, Exception);
KX_DEFINE_EXCEPTION(SyntaxError, KX_QSTR_SyntaxError, Exception);
KX_DEFINE_EXCEPTION(IndentationError, KX_QSTR_IndentationError, SyntaxError);
KX_DEFINE_EXCEPTION(TypeError, KX_QSTR_TypeError, Exception);
KX_DEFINE_EXCEPTION(ValueError, KX_QSTR_ValueError, Exception);
KX_DEFINE_EXCEPTION(UnicodeError, KX_QSTR_UnicodeError, ValueError);
KX_DEFINE_EXCEPTION(Warning, KX_QSTR_Warning, Exception);
KX_DEFINE_EXCEPTION(FutureWarning, KX_QSTR_FutureWarning, Warning);

// ---------------------------------------------------------------------------------------------
// Creation.

void kx_obj_exception_initialize0(kx_obj_exception_t *exc, const kx_obj_type_t *exc_type) {
    exc->base.type = exc_type;
    exc->args = reinterpret_cast<kx_obj_tuple_t *>(KX_OBJ_TO_PTR(KX_OBJ_EMPTY_TUPLE));
    exc->traceback = const_cast<kx_obj_traceback_t *>(&kx_const_empty_traceback_obj);
    exc->cause = KX_OBJ_NULL;
    exc->context = KX_OBJ_NULL;
    exc->suppress_context = false;
    exc->marked = false;
}

void kx_obj_exception_clear_traceback(kx_obj_t exc) {
    kx_obj_exception_t *native = kx_obj_exception_get_native(exc);
    native->traceback = const_cast<kx_obj_traceback_t *>(&kx_const_empty_traceback_obj);
    native->cause = KX_OBJ_NULL;
    native->context = KX_OBJ_NULL;
    native->suppress_context = false;
    native->marked = false;
}

namespace {

// A fresh exception without arguments, or the emergency exception when the heap has no room.
kx_obj_exception_t *alloc_exception(const kx_obj_type_t *exc_type) {
    auto *exc = static_cast<kx_obj_exception_t *>(m_malloc_maybe(sizeof(kx_obj_exception_t)));
    if (exc == nullptr) {
        exc = &KX_STATE_VM(kx_emergency_exception_obj);
    }
    kx_obj_exception_initialize0(exc, exc_type);
    return exc;
}

void set_args(kx_obj_exception_t *exc, size_t n_args, const kx_obj_t *args) {
    kx_obj_t tuple = kx_obj_new_tuple_maybe(n_args, args);
    if (tuple != KX_OBJ_NULL) {
        exc->args = KX_OBJ_TO_PTR<kx_obj_tuple_t>(tuple);
    }
}

// A print sink that collects the message text in a heap buffer, growing it while it can.
struct message_sink_t {
    kx_print_t print;
    char *buf;
    size_t alloc;
    size_t len;
    bool can_grow;
};

void message_strn(void *data, const char *str, size_t len) {
    auto *sink = static_cast<message_sink_t *>(data);
    size_t need = sink->len + len + 1; // with the terminator
    if (need > sink->alloc && sink->can_grow) {
        auto *grown = static_cast<char *>(m_realloc_maybe(sink->buf, need + 16, true));
        if (grown != nullptr) {
            sink->buf = grown;
            sink->alloc = need + 16;
        } else {
            sink->can_grow = false;
        }
    }
    size_t room = sink->alloc - 1 - sink->len;
    if (len > room) {
        len = room;
    }
    std::memcpy(sink->buf + sink->len, str, len);
    sink->len += len;
}

// The exception with the message as its one argument; args null means the message is used as
// it stands, otherwise it is the format of kx_vprintf.
kx_obj_t new_message_exception(const kx_obj_type_t *exc_type, kx_rom_error_text_t msg, va_list *args) {
    kx_obj_exception_t *exc = alloc_exception(exc_type);
    if (gc_is_locked()) {
        return KX_OBJ_FROM_PTR(exc);
    }
    auto *str = static_cast<kx_obj_str_t *>(m_malloc_maybe(sizeof(kx_obj_str_t)));
    if (str == nullptr) {
        return KX_OBJ_FROM_PTR(exc);
    }
    str->base.type = &kx_type_str;
    str->data = reinterpret_cast<const uint8_t *>("");

    const size_t size = decompress_length(msg);
    auto *buf = static_cast<char *>(m_malloc_maybe_without_collect(size));
    if (buf != nullptr) {
        size_t len;
        if (args == nullptr) {
            decompress(msg, buf);
            len = size - 1;
        } else {
            message_sink_t sink = {{nullptr, message_strn}, buf, size, 0, true};
            sink.print.data = &sink;
            kx_vcprintf(&sink.print, msg, *args);
            buf = sink.buf;
            len = sink.len;
            buf[len] = 0;
        }
        str->data = reinterpret_cast<const uint8_t *>(buf);
        str->len = len;
    }
    str->hash = qstr_compute_hash(str->data, str->len);
    kx_obj_t arg = KX_OBJ_FROM_PTR(str);
    set_args(exc, 1, &arg);
    return KX_OBJ_FROM_PTR(exc);
}

} // namespace

kx_obj_t kx_obj_new_exception(const kx_obj_type_t *exc_type) {
    return KX_OBJ_FROM_PTR(alloc_exception(exc_type));
}

kx_obj_t kx_obj_new_exception_args(const kx_obj_type_t *exc_type, size_t n_args, const kx_obj_t *args) {
    kx_obj_exception_t *exc = alloc_exception(exc_type);
    set_args(exc, n_args, args);
    return KX_OBJ_FROM_PTR(exc);
}

kx_obj_t kx_obj_new_exception_msg(const kx_obj_type_t *exc_type, kx_rom_error_text_t msg) {
    if (msg == nullptr) {
        return kx_obj_new_exception(exc_type);
    }
    return new_message_exception(exc_type, msg, nullptr);
}

kx_obj_t kx_obj_new_exception_msg_varg(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt, ...) {
    va_list args;
    va_start(args, fmt);
    kx_obj_t exc = kx_obj_new_exception_msg_vlist(exc_type, fmt, args);
    va_end(args);
    return exc;
}

kx_obj_t kx_obj_new_exception_msg_vlist(const kx_obj_type_t *exc_type, kx_rom_error_text_t fmt,
                                        va_list args) {
    va_list copy;
    va_copy(copy, args);
    kx_obj_t exc = new_message_exception(exc_type, fmt, &copy);
    va_end(copy);
    return exc;
}

// ---------------------------------------------------------------------------------------------
// Inspection.

namespace {

const kx_obj_type_t *type_parent(const kx_obj_type_t *type) {
    // Native exception types have one base; classes with several bases join with run-time classes.
    return KX_OBJ_TYPE_HAS_SLOT(type, parent)
               ? static_cast<const kx_obj_type_t *>(KX_OBJ_TYPE_GET_SLOT(type, parent))
               : nullptr;
}

bool is_type(kx_obj_t o) {
    return kx_obj_is_exact_type(o, &kx_type_type);
}

} // namespace

bool kx_obj_is_exception_type(kx_obj_t o) {
    if (!is_type(o)) {
        return false;
    }
    const auto *type = KX_OBJ_TO_PTR<kx_obj_type_t>(o);
    if (KX_OBJ_TYPE_HAS_SLOT(type, make_new) &&
        KX_OBJ_TYPE_GET_SLOT(type, make_new) == kx_obj_exception_make_new) {
        return true;
    }
    return kx_obj_exception_match(o, &kx_type_BaseException);
}

bool kx_obj_is_exception_instance(kx_obj_t o) {
    return kx_obj_is_exception_type(KX_OBJ_FROM_PTR(kx_obj_get_type(o)));
}

bool kx_obj_is_native_exception_instance(kx_obj_t o) {
    const kx_obj_type_t *type = kx_obj_get_type(o);
    return KX_OBJ_TYPE_HAS_SLOT(type, make_new) &&
           KX_OBJ_TYPE_GET_SLOT(type, make_new) == kx_obj_exception_make_new;
}

kx_obj_exception_t *kx_obj_exception_get_native(kx_obj_t exc) {
    // Instances of run-time subclasses keep their native exception as a sub-object; fetching it
    // joins here with the classes.
    return KX_OBJ_TO_PTR<kx_obj_exception_t>(exc);
}

bool kx_obj_exception_match(kx_obj_t exc, const kx_obj_type_t *exc_type) {
    const kx_obj_type_t *type = is_type(exc) ? KX_OBJ_TO_PTR<kx_obj_type_t>(exc) : kx_obj_get_type(exc);
    for (; type != nullptr; type = type_parent(type)) {
        if (type == exc_type) {
            return true;
        }
    }
    return false;
}

kx_obj_t kx_obj_exception_get_value(kx_obj_t exc) {
    const kx_obj_exception_t *native = kx_obj_exception_get_native(exc);
    return native->args->len == 0 ? KX_OBJ_NONE : native->args->items[0];
}

// ---------------------------------------------------------------------------------------------
// Tracebacks.

namespace {

constexpr size_t words_per_entry = 3;

// The exception's own traceback record, made (or taken from the emergency record) on first use;
// null when neither is available.
kx_obj_traceback_t *own_traceback(kx_obj_exception_t *exc) {
    if (exc->traceback != &kx_const_empty_traceback_obj) {
        return exc->traceback;
    }
    auto *tb = static_cast<kx_obj_traceback_t *>(m_malloc_maybe(sizeof(kx_obj_traceback_t)));
    if (tb == nullptr) {
        tb = &KX_STATE_VM(kx_emergency_traceback_obj);
    }
    tb->base.type = &kx_type_traceback;
    tb->alloc = 0;
    tb->len = 0;
    tb->data = nullptr;
    exc->traceback = tb;
    return tb;
}

} // namespace

void kx_obj_exception_add_traceback(kx_obj_t exc, qstr file, size_t line, qstr block) {
    kx_obj_traceback_t *tb = own_traceback(kx_obj_exception_get_native(exc));
    if (tb->len + words_per_entry > tb->alloc) {
        const size_t alloc = tb->alloc + words_per_entry;
        auto *data = static_cast<size_t *>(m_realloc_maybe(tb->data, alloc * sizeof(size_t), true));
        if (data == nullptr) {
            return;
        }
        tb->data = data;
        tb->alloc = static_cast<uint16_t>(alloc);
    }
    size_t *entry = tb->data + tb->len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = static_cast<uint16_t>(tb->len + words_per_entry);
}

void kx_obj_exception_get_traceback(kx_obj_t exc, size_t *n, size_t **values) {
    const kx_obj_traceback_t *tb = kx_obj_exception_get_native(exc)->traceback;
    *n = tb->len;
    *values = tb->data;
}

namespace {

void print_traceback_entries(const kx_print_t *print, const kx_obj_traceback_t *tb, int limit) {
    const size_t n = tb->len / words_per_entry;
    if (n == 0) {
        return;
    }
    // Entry n - 1 is the outermost; entries print outermost first.
    size_t first = n; // one past the first entry printed
    size_t last = 0;  // the last entry printed
    if (limit > 0) {
        last = static_cast<size_t>(limit) < n ? n - static_cast<size_t>(limit) : 0;
    } else if (limit < 0) {
        const size_t innermost = static_cast<size_t>(-static_cast<long long>(limit));
        first = innermost < n ? innermost : n;
    }
    kx_cprintf(print, KX_ERROR_TEXT("Traceback (most recent call last):\r\n"));
    for (size_t i = first; i-- > last;) {
        const size_t *entry = tb->data + i * words_per_entry;
        kx_cprintf(print, KX_ERROR_TEXT("  File \"%q\", line %d"), static_cast<qstr>(entry[0]),
                   static_cast<int>(entry[1]));
        if (entry[2] != 0) {
            kx_cprintf(print, KX_ERROR_TEXT(", in %q\r\n"), static_cast<qstr>(entry[2]));
        } else {
            kx_print_str(print, "\n");
        }
    }
}

} // namespace

void kx_obj_print_exception_with_limit(const kx_print_t *print, kx_obj_t exc, int limit) {
    if (kx_obj_is_exception_instance(exc) && kx_stack_usage() < KX_STATE_THREAD(stack_limit)) {
        const kx_obj_exception_t *native = kx_obj_exception_get_native(exc);
        kx_obj_t chained;
        kx_rom_error_text_t sentence;
        if (!native->suppress_context && native->context != KX_OBJ_NULL && native->context != KX_OBJ_NONE) {
            chained = native->context;
            sentence = KX_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        } else {
            chained = native->cause;
            sentence = KX_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        }
        if (chained != KX_OBJ_NULL && kx_obj_is_exception_instance(chained) &&
            !kx_obj_exception_get_native(chained)->marked) {
            kx_obj_exception_t *chained_native = kx_obj_exception_get_native(chained);
            chained_native->marked = true;
            kx_obj_print_exception_with_limit(print, chained, limit);
            chained_native->marked = false;
            kx_printf(print, "\n%S\n\n", sentence);
        }
        print_traceback_entries(print, native->traceback, limit);
    }
    kx_obj_print_helper(print, exc, PRINT_EXC);
    kx_print_str(print, "\n");
}

void kx_obj_print_exception(const kx_print_t *print, kx_obj_t exc) {
    kx_obj_print_exception_with_limit(print, exc, 0);
}
