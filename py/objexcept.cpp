// Exception objects: the built-in exception types with their base classes, creation (never
// failing for lack of memory), printing, attributes, tracebacks with their printed form, and the
// OSError and StopIteration raise helpers.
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
#include "py/moderrno.h"
#include "py/nlr.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"

static_assert(sizeof(kx_obj_exception_t) == 6 * sizeof(void *), "the VM root section holds whole words");
static_assert(sizeof(kx_obj_traceback_t) == 3 * sizeof(void *), "the VM root section holds whole words");

// ---------------------------------------------------------------------------------------------
// Types.

kx_obj_t kx_obj_exception_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, KX_OBJ_FUN_ARGS_MAX, false));
    kx_obj_t made = kx_obj_new_exception_args(type, n_args, args);
    // An exception the interpreter raises may do without its arguments when memory is short, but
    // one the program makes is the program's data: without the room for it the program gets the
    // MemoryError (SystemExit(3) without its argument would be an exit with status 0).
    auto *exc = KX_OBJ_TO_PTR<kx_obj_exception_t>(made);
    if (exc == &KX_STATE_VM(kx_emergency_exception_obj)) {
        m_malloc_fail(sizeof(kx_obj_exception_t));
    }
    if (n_args > 0 && exc->args->len == 0) {
        m_malloc_fail(sizeof(kx_obj_tuple_t) + n_args * sizeof(kx_obj_t));
    }
    return made;
}

namespace {

// "[Errno N] text" for an OSError whose first argument is an error number with a known text;
// false (nothing printed) otherwise.
bool print_os_error(const kx_print_t *print, const kx_obj_exception_t *exc) {
    const size_t n = exc->args->len;
    if (exc->base.type != &kx_type_OSError || n < 1 || n > 2) {
        return false;
    }
    char buf[KX_ERRNO_TEXT_BUF_SIZE];
    const char *text = kx_common_errno_to_str(exc->args->items[0], buf, sizeof buf);
    if (text == nullptr) {
        return false;
    }
    kx_cprintf(print, KX_ERROR_TEXT("[Errno %d] %s"),
               static_cast<int>(KX_OBJ_SMALL_INT_VALUE(exc->args->items[0])), text);
    if (n == 2) {
        kx_print_str(print, ": ");
        kx_obj_print_helper(print, exc->args->items[1], PRINT_STR);
    }
    return true;
}

} // namespace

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
    if (print_os_error(print, exc)) {
        return;
    }
    if (exc->args->len == 1) {
        kx_obj_print_helper(print, exc->args->items[0], PRINT_STR);
    } else if (exc->args->len > 1) {
        kx_obj_tuple_print(print, KX_OBJ_FROM_PTR(exc->args), PRINT_STR);
    }
}

// ---------------------------------------------------------------------------------------------
// Attributes.

namespace {

kx_obj_t arg_or_none(const kx_obj_exception_t *exc, size_t index) {
    return index < exc->args->len ? exc->args->items[index] : KX_OBJ_NONE;
}

kx_obj_t null_as_none(kx_obj_t o) {
    return o == KX_OBJ_NULL ? KX_OBJ_NONE : o;
}

// strerror of an OSError: its second argument, or the text of its one error number.
kx_obj_t os_error_strerror(const kx_obj_exception_t *exc) {
    if (exc->args->len >= 2) {
        return exc->args->items[1];
    }
    if (exc->args->len == 0) {
        return KX_OBJ_NONE;
    }
    char buf[KX_ERRNO_TEXT_BUF_SIZE];
    const char *text = kx_common_errno_to_str(exc->args->items[0], buf, sizeof buf);
    return text == nullptr ? KX_OBJ_NONE : kx_obj_new_str_from_cstr(text);
}

// The attributes that every OSError has; null for any other name.
kx_obj_t os_error_attr(const kx_obj_exception_t *exc, qstr attr) {
    switch (attr) {
    case KX_QSTR_errno:
        return arg_or_none(exc, 0);
    case KX_QSTR_strerror:
        return os_error_strerror(exc);
    case KX_QSTR_filename:
        return arg_or_none(exc, 2);
    case KX_QSTR_filename2:
        return arg_or_none(exc, 4);
    default:
        return KX_OBJ_NULL;
    }
}

kx_obj_t load_attr(kx_obj_t self, const kx_obj_exception_t *exc, qstr attr) {
    switch (attr) {
    case KX_QSTR_args:
        return KX_OBJ_FROM_PTR(exc->args);
    case KX_QSTR___cause__:
        return null_as_none(exc->cause);
    case KX_QSTR___context__:
        return null_as_none(exc->context);
    case KX_QSTR___suppress_context__:
        return kx_obj_new_bool(exc->suppress_context);
    case KX_QSTR___traceback__:
        return exc->traceback == &kx_const_empty_traceback_obj ? KX_OBJ_NONE
                                                               : KX_OBJ_FROM_PTR(exc->traceback);
    case KX_QSTR_value:
        if (kx_obj_exception_match(self, &kx_type_StopIteration)) {
            return arg_or_none(exc, 0);
        }
        return KX_OBJ_NULL;
    case KX_QSTR_code:
        // The exit status SystemExit carries: its one argument, or all of them as a tuple.
        if (kx_obj_exception_match(self, &kx_type_SystemExit)) {
            return exc->args->len > 1 ? KX_OBJ_FROM_PTR(exc->args) : arg_or_none(exc, 0);
        }
        return KX_OBJ_NULL;
    default:
        if (kx_obj_exception_match(self, &kx_type_OSError)) {
            return os_error_attr(exc, attr);
        }
        return KX_OBJ_NULL;
    }
}

[[noreturn]] void raise_attr_type_error(qstr attr, qstr expected, kx_obj_t value) {
    kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, expected,
                            static_cast<qstr>(KX_QSTR_None), kx_obj_get_type_qstr(value));
}

// None (stored as null) or an exception instance, for __cause__ and __context__.
kx_obj_t chained_value(qstr attr, kx_obj_t value) {
    if (value == KX_OBJ_NONE) {
        return KX_OBJ_NULL;
    }
    if (!kx_obj_is_exception_instance(value)) {
        raise_attr_type_error(attr, KX_QSTR_BaseException, value);
    }
    return value;
}

// A traceback given to an exception is copied: the exception adds its own entries to its record
// as it travels, and they must not appear in the traceback of the exception it came from.
kx_obj_traceback_t *copy_of_traceback(kx_obj_t value) {
    if (value == KX_OBJ_NONE) {
        return const_cast<kx_obj_traceback_t *>(&kx_const_empty_traceback_obj);
    }
    if (!kx_obj_is_exact_type(value, &kx_type_traceback)) {
        raise_attr_type_error(KX_QSTR___traceback__, KX_QSTR_traceback, value);
    }
    const auto *from = KX_OBJ_TO_PTR<kx_obj_traceback_t>(value);
    if (from->len == 0) {
        return const_cast<kx_obj_traceback_t *>(&kx_const_empty_traceback_obj);
    }
    auto *tb = kx_obj_malloc(kx_obj_traceback_t, &kx_type_traceback);
    tb->data = static_cast<size_t *>(m_malloc(from->len * sizeof(size_t)));
    std::memcpy(tb->data, from->data, from->len * sizeof(size_t));
    tb->alloc = from->len;
    tb->len = from->len;
    return tb;
}

// Stores value (never null: deleting these attributes is refused); false for a name that can't
// be stored.
bool store_attr(kx_obj_exception_t *exc, qstr attr, kx_obj_t value) {
    switch (attr) {
    case KX_QSTR___cause__:
        exc->cause = chained_value(attr, value);
        exc->suppress_context = true;
        return true;
    case KX_QSTR___context__:
        exc->context = chained_value(attr, value);
        return true;
    case KX_QSTR___suppress_context__:
        exc->suppress_context = kx_obj_is_true(value);
        return true;
    case KX_QSTR___traceback__:
        exc->traceback = copy_of_traceback(value);
        return true;
    default:
        return false;
    }
}

} // namespace

void kx_obj_exception_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    kx_obj_exception_t *exc = kx_obj_exception_get_native(self);
    if (dest[0] == KX_OBJ_NULL) {
        dest[0] = load_attr(self, exc, attr);
    } else if (dest[1] != KX_OBJ_NULL && store_attr(exc, attr, dest[1])) {
        dest[0] = KX_OBJ_NULL;
    }
}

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
KX_DEFINE_EXCEPTION(UnboundLocalError, KX_QSTR_UnboundLocalError, NameError);
KX_DEFINE_EXCEPTION(OSError, KX_QSTR_OSError, Exception);
KX_DEFINE_EXCEPTION(ConnectionError, KX_QSTR_ConnectionError, OSError);
KX_DEFINE_EXCEPTION(BrokenPipeError, KX_QSTR_BrokenPipeError, ConnectionError);
KX_DEFINE_EXCEPTION(TimeoutError, KX_QSTR_TimeoutError, OSError);
KX_DEFINE_EXCEPTION(RuntimeError, KX_QSTR_RuntimeError, Exception);
KX_DEFINE_EXCEPTION(NotImplementedError, KX_QSTR_NotImplementedError, RuntimeError);
KX_DEFINE_EXCEPTION(RecursionError, KX_QSTR_RecursionError, RuntimeError);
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

bool derives_from(const kx_obj_type_t *type, const kx_obj_type_t *base) {
    return kx_obj_is_subclass_fast(KX_OBJ_FROM_PTR(type), KX_OBJ_FROM_PTR(base));
}

} // namespace

bool kx_obj_is_exception_type(kx_obj_t o) {
    if (!kx_obj_is_type_object(o)) {
        return false;
    }
    const auto *type = KX_OBJ_TO_PTR<kx_obj_type_t>(o);
    if (KX_OBJ_TYPE_HAS_SLOT(type, make_new) &&
        KX_OBJ_TYPE_GET_SLOT(type, make_new) == kx_obj_exception_make_new) {
        return true;
    }
    return derives_from(type, &kx_type_BaseException);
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
    if (kx_obj_is_instance(exc)) {
        // An instance of a class derived from an exception type: its native sub-object.
        exc = kx_obj_cast_to_native_base(exc, &kx_type_BaseException);
        kx_obj_assert_native_inited(exc);
    }
    return KX_OBJ_TO_PTR<kx_obj_exception_t>(exc);
}

bool kx_obj_exception_match(kx_obj_t exc, const kx_obj_type_t *exc_type) {
    const kx_obj_type_t *type =
        kx_obj_is_type_object(exc) ? KX_OBJ_TO_PTR<kx_obj_type_t>(exc) : kx_obj_get_type(exc);
    return derives_from(type, exc_type);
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

namespace {

// Clears the mark of the chained exception being printed when a jump leaves the printing (a
// sink that raises), so that the exception prints its chain again next time.
struct unmark_on_jump_t {
    nlr_jump_callback_node_t node; // first: the callback receives the node's address
    kx_obj_exception_t *marked;
};

void unmark(void *node) {
    static_cast<unmark_on_jump_t *>(node)->marked->marked = false;
}

// The exception printed before exc with the sentence that joins them, or null. The fields hold
// null for None, but code that fills them in directly may store None.
kx_obj_t chained_exception(const kx_obj_exception_t *native, kx_rom_error_text_t *sentence) {
    kx_obj_t chained;
    if (!native->suppress_context && native->context != KX_OBJ_NULL && native->context != KX_OBJ_NONE) {
        *sentence = KX_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        chained = native->context;
    } else {
        *sentence = KX_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        chained = native->cause;
    }
    return chained != KX_OBJ_NULL && kx_obj_is_exception_instance(chained) ? chained : KX_OBJ_NULL;
}

// The chain and the traceback are printed only while the machine stack has room for more than
// this part of its limit: what is left is for printing the exception line itself, which must not
// run into the recursion check (a traceback is often printed where nothing would catch that).
constexpr size_t print_stack_reserve_divisor = 8;

bool stack_has_room_for_chain() {
    const size_t limit = KX_STATE_THREAD(stack_limit);
    return kx_stack_usage() < limit - limit / print_stack_reserve_divisor;
}

} // namespace

void kx_obj_print_exception_with_limit(const kx_print_t *print, kx_obj_t exc, int limit) {
    if (kx_obj_is_exception_instance(exc) && stack_has_room_for_chain()) {
        const kx_obj_exception_t *native = kx_obj_exception_get_native(exc);
        kx_rom_error_text_t sentence;
        kx_obj_t chained = chained_exception(native, &sentence);
        if (chained != KX_OBJ_NULL && !kx_obj_exception_get_native(chained)->marked) {
            unmark_on_jump_t guard;
            guard.marked = kx_obj_exception_get_native(chained);
            guard.marked->marked = true;
            nlr_push_jump_callback(&guard.node, unmark);
            kx_obj_print_exception_with_limit(print, chained, limit);
            nlr_pop_jump_callback(true);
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

// ---------------------------------------------------------------------------------------------
// Raising OS errors and StopIteration.

void kx_raise_OSError_msg(kx_rom_error_text_t msg) {
    kx_raise_msg(&kx_type_OSError, msg);
}

void kx_raise_OSError(int errno_) {
    kx_raise_type_arg(&kx_type_OSError, KX_OBJ_NEW_SMALL_INT(errno_));
}

void kx_raise_OSError_errno_str(int errno_, kx_obj_t text) {
    kx_obj_t args[2] = {KX_OBJ_NEW_SMALL_INT(errno_), text};
    kx_raise_o(kx_obj_new_exception_args(&kx_type_OSError, 2, args));
}

void kx_raise_StopIteration(kx_obj_t arg) {
    if (arg == KX_OBJ_NULL) {
        kx_raise_o(kx_obj_new_exception(&kx_type_StopIteration));
    }
    kx_raise_type_arg(&kx_type_StopIteration, arg);
}
