// The `builtins` module: the names every program sees without importing, and the built-in
// functions that are not methods of a type.
//
// The functions are thin: each checks its arguments and hands the work to the runtime operation
// or the type that owns it (arithmetic to the runtime, sorting to list, formatting to str). The
// ones with real work of their own are print, input, round, min/max, dir, help and the
// eval/exec/compile family, which run source text through the compiler.
#include "py/builtin.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "extmod/vfs.h"
#include "extmod/vfs.h"
#include "py/argcheck.h"
#include "py/compile.h"
#include "py/gchelper.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/objarray.h"
#include "py/objcomplex.h"
#include "py/objenumerate.h"
#include "py/objfilter.h"
#include "py/objgetitemiter.h"
#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmap.h"
#include "py/objmodule.h"
#include "py/objrange.h"
#include "py/objreversed.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/objzip.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/stream.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "shared/runtime/sys_stdio.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/version.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers.

// Iteration with a buffer on the caller's stack: no heap for the iterators of lists, tuples,
// ranges and strings.
template <typename F> void for_each_item(kx_obj_t iterable, F each) {
    // The iterator may live inside this buffer, so it must not be kept after the function returns.
    // kx_builtin_iter, whose iterator outlives its call, passes null instead.
    kx_obj_iter_buf_t iter_buf;
    kx_obj_t iter = kx_getiter(iterable, &iter_buf);
    // The end of the iteration is a sentinel value and not an exception, so an item may be any
    // object, None included. The callback returns false to stop early; returning true asks for the
    // next item.
    for (kx_obj_t item; (item = kx_iternext(iter)) != KX_OBJ_STOP_ITERATION;) {
        if (!each(item)) {
            return;
        }
    }
}

// The interned text of a name argument (TypeError unless it is a str).
qstr interned_name(kx_obj_t name) {
    return KX_OBJ_QSTR_VALUE(kx_obj_str_intern_checked(name));
}

// The implicit-conversion TypeError unless o is a str or bytes.
void require_str_or_bytes(kx_obj_t o) {
    if (!kx_obj_is_str_or_bytes(o)) {
        kx_raise_bad_implicit_conversion(o, &kx_type_str);
    }
}

// Writes the raw characters of a str or bytes in one call to the sink, so a bytes separator comes
// out without the b'' quoting that printing it as an object would give. The type is not checked
// here: kx_builtin_print runs require_str_or_bytes on both texts first.
void print_text(const kx_print_t *print, kx_obj_t text) {
    size_t len = 0;
    const uint8_t *data = kx_obj_str_get_data_no_check(text, &len);
    print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
}

// Constant format strings that are not names (so not interned strings).
constexpr uint8_t bin_format_text[] = "{:#b}";
// The length leaves out the terminating NUL that sizeof counts: the literal takes 6 bytes, so the
// str is 5 characters long.
const kx_obj_str_t bin_format_obj = {{&kx_type_str}, 0, sizeof(bin_format_text) - 1, bin_format_text};

} // namespace

// ---------------------------------------------------------------------------------------------
// Output and input.

namespace {

// A print sink that writes through a file object's write() method.
struct write_method_print_t {
    // The sink that the printing code sees. Its data pointer is set to this whole record, which is
    // how write_method_strn gets back to the method, so the record must stay in place until
    // printing is over.
    kx_print_t print;
    kx_obj_t write[2]; // the method, then the object it is bound to
};

// The sink callback behind print(file=...) for objects without a native stream. Each piece of
// output becomes a new str object and a separate write() call, so printing two values calls
// write() at least for the first value, the separator, the second value and the end text.
void write_method_strn(void *data, const char *str, size_t len) {
    auto *self = static_cast<write_method_print_t *>(data);
    // The call layout is method, bound object, then the arguments; the text is the one positional
    // argument that the count in the call below refers to.
    kx_obj_t args[3] = {self->write[0], self->write[1],
                        kx_obj_new_str_of_type(&kx_type_str, reinterpret_cast<const uint8_t *>(str), len)};
    // The result of write() is dropped, so a short count returned by the file does not cause a
    // retry.
    kx_call_method_n_kw(1, 0, args);
}

} // namespace

kx_obj_t kx_builtin_print(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_sep, ARG_end, ARG_flush, ARG_file };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_sep, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_rom_obj = KX_ROM_QSTR(KX_QSTRX_space)}},
        {KX_QSTR_end, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_rom_obj = KX_ROM_QSTR(KX_QSTRX_newline)}},
        {KX_QSTR_flush, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
        {KX_QSTR_file, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    };
    kx_arg_val_t vals[4];
    kx_arg_parse_all(0, args, kw_args, allowed, vals);
    // None stands for the default, as a caller passing its own optional argument on expects.
    const kx_obj_t sep =
        vals[ARG_sep].u_obj == KX_OBJ_NONE ? KX_OBJ_NEW_QSTR(KX_QSTRX_space) : vals[ARG_sep].u_obj;
    const kx_obj_t end =
        vals[ARG_end].u_obj == KX_OBJ_NONE ? KX_OBJ_NEW_QSTR(KX_QSTRX_newline) : vals[ARG_end].u_obj;
    require_str_or_bytes(sep);
    require_str_or_bytes(end);

    // Without a file, to sys.stdout. A native stream is written through the stream protocol,
    // anything else through its write() method.
    write_method_print_t file_print;
    const kx_print_t *print = &kx_sys_stdout_stream_print;
    const kx_obj_t file = vals[ARG_file].u_obj;
    const kx_stream_p_t *stream = file != KX_OBJ_NONE ? kx_get_stream(file) : nullptr;
    if (stream != nullptr && stream->write != nullptr) {
        file_print.print = {reinterpret_cast<void *>(file), kx_stream_write_adaptor};
        print = &file_print.print;
    } else if (file != KX_OBJ_NONE) {
        kx_load_method(file, KX_QSTR_write, file_print.write);
        file_print.print = {&file_print, write_method_strn};
        print = &file_print.print;
    }
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            print_text(print, sep);
        }
        kx_obj_print_helper(print, args[i], PRINT_STR);
    }
    print_text(print, end);
    if (vals[ARG_flush].u_bool && file != KX_OBJ_NONE) {
        kx_obj_t flush[2];
        kx_load_method_maybe(file, KX_QSTR_flush, flush);
        if (flush[0] != KX_OBJ_NULL) {
            kx_call_method_n_kw(0, 0, flush);
        }
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(kx_builtin_print_obj, 0, kx_builtin_print);

// Reads one line from the console. The prompt is printed here as any object would be by print(),
// so it need not be a str, and the line editor is not given it.
kx_obj_t kx_builtin_input(size_t n_args, const kx_obj_t *args) {
    if (n_args == 1) {
        kx_obj_print_helper(&kx_sys_stdout_stream_print, args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    const int result = readline(&line, "");
    // Ctrl-C discards whatever was typed and raises KeyboardInterrupt, even if the line already
    // holds text.
    if (result == CHAR_CTRL_C) {
        kx_raise_o(kx_obj_new_exception(&kx_type_KeyboardInterrupt));
    }
    // Ctrl-D means end of input only on an empty line. If text was already typed, the function
    // goes on and returns that text.
    if (result == CHAR_CTRL_D && line.len == 0) {
        kx_raise_o(kx_obj_new_exception(&kx_type_EOFError));
    }
    return kx_obj_new_str_from_vstr(&line);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_input_obj, 0, 1, kx_builtin_input);

// Shows the value of an expression typed at the prompt. None prints nothing and leaves the last
// stored result alone, so a call such as print() does not overwrite it.
kx_obj_t kx_builtin___repl_print__(kx_obj_t o) {
    if (o != KX_OBJ_NONE) {
        kx_obj_print_helper(&kx_sys_stdout_stream_print, o, PRINT_REPR);
        kx_print_str(&kx_sys_stdout_stream_print, "\n");
        // The result is stored under the name _ on the builtins module, not in the user's globals.
        // The store comes after printing, so an object whose repr raises does not get this far.
        kx_store_attr(KX_OBJ_FROM_PTR(&kx_module_builtins), KX_QSTR__, o);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin___repl_print___obj, kx_builtin___repl_print__);

kx_obj_t kx_builtin_repr(kx_obj_t o) {
    vstr_t vstr;
    kx_print_t print;
    // Connects the print sink to the growing buffer, so the same printing code that serves the
    // console builds the text here. The 16 is only the starting size.
    vstr_init_print(&vstr, 16, &print);
    kx_obj_print_helper(&print, o, PRINT_REPR);
    return kx_obj_new_str_from_utf8_vstr(&vstr);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_repr_obj, kx_builtin_repr);

// The repr with every character beyond ASCII written as an escape: \xhh, \uhhhh or \Uhhhhhhhh.
kx_obj_t kx_builtin_ascii(kx_obj_t o) {
    const kx_obj_t text = kx_builtin_repr(o);
    size_t len;
    const uint8_t *p = kx_obj_str_get_data(text, &len);
    const uint8_t *end = p + len;
    vstr_t vstr;
    kx_print_t print;
    vstr_init_print(&vstr, len, &print);
    while (p < end) {
        if (*p < 0x80) {
            vstr_add_byte(&vstr, *p++);
            continue;
        }
        const unichar c = utf8_get_char(p);
        p = utf8_next_char(p);
        if (c < 0x100) {
            kx_printf(&print, "\\x%02x", static_cast<unsigned>(c));
        } else if (c < 0x10000) {
            kx_printf(&print, "\\u%04x", static_cast<unsigned>(c));
        } else {
            kx_printf(&print, "\\U%08x", static_cast<unsigned>(c));
        }
    }
    return kx_obj_new_str_from_utf8_vstr(&vstr);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_ascii_obj, kx_builtin_ascii);

// format(value, spec): the value formatted as one replacement field "{:spec}" of str.format.
kx_obj_t kx_builtin_format(size_t n_args, const kx_obj_t *args) {
    size_t spec_len = 0;
    const uint8_t *spec = nullptr;
    if (n_args > 1) {
        if (!kx_obj_is_str(args[1])) {
            kx_raise_bad_implicit_conversion(args[1], &kx_type_str);
        }
        spec = kx_obj_str_get_data(args[1], &spec_len);
    }
    if (spec_len == 0) {
        return kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_str), args[0]);
    }
    if (std::memchr(spec, '{', spec_len) != nullptr || std::memchr(spec, '}', spec_len) != nullptr) {
        kx_raise_ValueError(KX_ERROR_TEXT("invalid format specifier"));
    }
    vstr_t field;
    vstr_init(&field, spec_len + 3);
    vstr_add_str(&field, "{:");
    vstr_add_strn(&field, reinterpret_cast<const char *>(spec), spec_len);
    vstr_add_byte(&field, '}');
    const kx_obj_t format_args[2] = {kx_obj_new_str_from_utf8_vstr(&field), args[0]};
    return kx_obj_str_format(2, format_args, nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_format_obj, 1, 2, kx_builtin_format);

// ---------------------------------------------------------------------------------------------
// Numbers.

kx_obj_t kx_builtin_abs(kx_obj_t x) {
    return kx_unary_op(KX_UNARY_OP_ABS, x);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_abs_obj, kx_builtin_abs);

kx_obj_t kx_builtin_divmod(kx_obj_t a, kx_obj_t b) {
    return kx_binary_op(KX_BINARY_OP_DIVMOD, a, b);
}
KX_DEFINE_CONST_FUN_OBJ_2(kx_builtin_divmod_obj, kx_builtin_divmod);

kx_obj_t kx_builtin_hash(kx_obj_t x) {
    return kx_obj_hash(x);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_hash_obj, kx_builtin_hash);

namespace {

// A bool as the int it stands for; anything else as it is.
kx_obj_t bool_as_int(kx_obj_t o) {
    if (o == KX_OBJ_FALSE || o == KX_OBJ_TRUE) {
        return KX_OBJ_NEW_SMALL_INT(o == KX_OBJ_TRUE ? 1 : 0);
    }
    return o;
}

} // namespace

kx_obj_t kx_builtin_pow(size_t n_args, const kx_obj_t *args) {
    if (n_args == 3 && args[2] != KX_OBJ_NONE) {
        return kx_obj_int_pow3(bool_as_int(args[0]), bool_as_int(args[1]), bool_as_int(args[2]));
    }
    return kx_binary_op(KX_BINARY_OP_POWER, args[0], args[1]);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_pow_obj, 2, 3, kx_builtin_pow);

namespace {

// An int rounded to a multiple of 10 ** digits (digits > 0), halves to the even multiple.
kx_obj_t round_int(kx_obj_t x, kx_int_t digits) {
    // All steps use the runtime's operators and not C arithmetic, so the result is right for ints
    // beyond the small-int range too. Since digits is at least 1, m is an even number and half is
    // exact.
    const kx_obj_t m = kx_binary_op(KX_BINARY_OP_POWER, KX_OBJ_NEW_SMALL_INT(10), kx_obj_new_int(digits));
    const kx_obj_t half = kx_binary_op(KX_BINARY_OP_FLOOR_DIVIDE, m, KX_OBJ_NEW_SMALL_INT(2));
    // Python's modulo takes the sign of the divisor, so r lies in 0 to m - 1 for negative x as
    // well and x - r is the multiple at or below x. For x = -25 and m = 10, r is 5 and down is
    // -30.
    const kx_obj_t r = kx_binary_op(KX_BINARY_OP_MODULO, x, m);
    const kx_obj_t down = kx_binary_op(KX_BINARY_OP_SUBTRACT, x, r);
    bool up = kx_obj_is_true(kx_binary_op(KX_BINARY_OP_MORE, r, half));
    // An exact tie is settled by the quotient: an odd one rounds up, an even one stays down. With
    // m = 10, 25 has q = 2 and gives 20, 35 has q = 3 and gives 40, and -25 has q = -3 and gives
    // -20.
    if (kx_obj_equal(r, half)) {
        const kx_obj_t q = kx_binary_op(KX_BINARY_OP_FLOOR_DIVIDE, x, m);
        up = kx_obj_is_true(kx_binary_op(KX_BINARY_OP_AND, q, KX_OBJ_NEW_SMALL_INT(1)));
    }
    return up ? kx_binary_op(KX_BINARY_OP_ADD, down, m) : down;
}

// f rounded to `digits` decimal places, halves to even. A scale that leaves single precision
// (very many or very few places) can't change the value, or rounds everything to zero.
kx_obj_t round_float(kx_float_t f, kx_int_t digits) {
    // Scales, rounds to a whole number and scales back. For f = 0.125 and 2 digits, p is 100,
    // scaled is 12.5, the tie goes to the even 12, and the result is 0.12. A negative digits makes
    // p a fraction.
    const kx_float_t p = std::pow(10.0f, static_cast<kx_float_t>(digits));
    const kx_float_t scaled = f * p;
    // Catches infinities and NaN as well as a p that overflowed: 39 digits is already past the
    // largest single-precision value. A zero f times an infinite p is NaN and is also returned as
    // it was.
    if (!std::isfinite(f) || !std::isfinite(scaled)) {
        return kx_obj_new_float(f);
    }
    // p underflows to zero for a very negative digits, say -50, and dividing by it below would
    // give NaN. The result is a zero that keeps the sign of f. This test must follow the one
    // above, or an infinite f would come back as zero.
    if (p == 0.0f) {
        return kx_obj_new_float(std::copysign(0.0f, f));
    }
    // nearbyint follows the current rounding mode, which is ties to even unless a program changes
    // it.
    return kx_obj_new_float(std::nearbyint(scaled) / p);
}

} // namespace

// The result type depends on the arguments: an int stays an int, a float without digits becomes an
// int, and a float with digits stays a float. Passing None for digits is the same as leaving it
// out.
kx_obj_t kx_builtin_round(size_t n_args, const kx_obj_t *args) {
    kx_obj_t x = args[0];
    const bool has_digits = n_args == 2 && args[1] != KX_OBJ_NONE;
    if (x == KX_OBJ_FALSE || x == KX_OBJ_TRUE) {
        x = KX_OBJ_NEW_SMALL_INT(x == KX_OBJ_TRUE ? 1 : 0); // a bool rounds as the int it stands for
    }
    if (kx_obj_is_int(x)) {
        if (!has_digits) {
            return x;
        }
        const kx_int_t digits = kx_obj_get_int(args[1]);
        // Places after the point cannot change an int, so only negative digits do any work. The
        // sign is flipped for round_int: round(1234, -2) calls it with 2, where m = 100 and r =
        // 34, and gives 1200.
        return digits >= 0 ? x : round_int(x, -digits);
    }
    const kx_float_t f = kx_obj_get_float(x);
    if (!has_digits) {
        // Ties go to the even neighbour here too, so round(2.5) is 2 and round(3.5) is 4.
        return kx_obj_new_int_from_float(std::nearbyint(f));
    }
    return round_float(f, kx_obj_get_int(args[1]));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_round_obj, 1, 2, kx_builtin_round);

kx_obj_t kx_builtin_bin(kx_obj_t x) {
    if (kx_obj_is_instance(x)) {
        // An object that stands for an int (its __index__ or __int__) is written as that int.
        const kx_obj_t i = kx_unary_op(KX_UNARY_OP_INT_MAYBE, x);
        x = i != KX_OBJ_NULL ? i : x;
    }
    const kx_obj_t args[2] = {KX_OBJ_FROM_PTR(&bin_format_obj), x};
    return kx_obj_str_format(2, args, nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_bin_obj, kx_builtin_bin);

kx_obj_t kx_builtin_hex(kx_obj_t x) {
    return kx_obj_str_modulo_format(KX_OBJ_NEW_QSTR(KX_QSTRX_percent_hash_x), x);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_hex_obj, kx_builtin_hex);

kx_obj_t kx_builtin_oct(kx_obj_t x) {
    return kx_obj_str_modulo_format(KX_OBJ_NEW_QSTR(KX_QSTRX_percent_hash_o), x);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_oct_obj, kx_builtin_oct);

// ---------------------------------------------------------------------------------------------
// Characters.

kx_obj_t kx_builtin_chr(kx_obj_t code) {
    // The cast to unsigned folds both range checks into one: a negative code becomes a huge number
    // and fails the test below.
    const auto c = static_cast<kx_uint_t>(kx_obj_get_int(code));
    if (c > 0x10ffff) {
        kx_raise_ValueError(KX_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    // Four bytes are enough for the longest UTF-8 sequence, which the check against 0x10ffff
    // guarantees. The buffer is on the stack, so the result must be made from its contents before
    // returning.
    char buf[4];
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, sizeof buf, buf);
    vstr_add_char(&vstr, c);
    return kx_obj_new_str_via_qstr(buf, vstr.len);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_chr_obj, kx_builtin_chr);

// Accepts a one-character str, giving its code point, or a one-byte bytes value, giving the byte.
kx_obj_t kx_builtin_ord(kx_obj_t c) {
    size_t len = 0;
    const uint8_t *data = kx_obj_str_get_data(c, &len);
    if (kx_obj_is_str(c)) {
        // A str is measured in characters, not bytes: a single accented letter may take two bytes
        // in UTF-8 and still counts as one.
        const size_t chars = utf8_charlen(data, len);
        if (chars == 1) {
            return KX_OBJ_NEW_SMALL_INT(static_cast<kx_int_t>(utf8_get_char(data)));
        }
        // Makes the error below report characters for a str; for bytes, len still holds the byte
        // count. Empty input arrives there with 0.
        len = chars;
    } else if (len == 1) {
        return KX_OBJ_NEW_SMALL_INT(data[0]);
    }
    kx_raise_TypeError_varg(KX_ERROR_TEXT("ord() expected a character, but string of length %d found"),
                            static_cast<int>(len));
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_ord_obj, kx_builtin_ord);

// ---------------------------------------------------------------------------------------------
// Iterables.

kx_obj_t kx_builtin_all(kx_obj_t iterable) {
    bool result = true;
    // The value of the assignment doubles as the signal to go on, so the first false item ends the
    // loop and later items are not fetched. An empty iterable leaves the initial true.
    for_each_item(iterable, [&](kx_obj_t item) { return result = kx_obj_is_true(item); });
    return kx_obj_new_bool(result);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_all_obj, kx_builtin_all);

kx_obj_t kx_builtin_any(kx_obj_t iterable) {
    bool result = false;
    // The inverse of the test in kx_builtin_all: the loop stops at the first true item, and an
    // empty iterable gives False.
    for_each_item(iterable, [&](kx_obj_t item) { return !(result = kx_obj_is_true(item)); });
    return kx_obj_new_bool(result);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_any_obj, kx_builtin_any);

kx_obj_t kx_builtin_sum(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    enum { ARG_start };
    static const kx_arg_t allowed[] = {
        {KX_QSTR_start, KX_ARG_OBJ, {.u_obj = KX_OBJ_NEW_SMALL_INT(0)}},
    };
    kx_arg_val_t vals[1] = {{.u_obj = n_args > 1 ? args[1] : KX_OBJ_NEW_SMALL_INT(0)}};
    if ((kw_args != nullptr && kw_args->used != 0) || n_args > 2) {
        kx_arg_parse_all(n_args - 1, args + 1, kw_args, allowed, vals);
    }
    kx_obj_t total = vals[ARG_start].u_obj;
    for_each_item(args[0], [&](kx_obj_t item) {
        total = kx_binary_op(KX_BINARY_OP_ADD, total, item);
        return true;
    });
    return total;
}
KX_DEFINE_CONST_FUN_OBJ_KW(kx_builtin_sum_obj, 1, kx_builtin_sum);

namespace {

// min (op LESS) and max (op MORE): the first candidate whose key beats every earlier one.
kx_obj_t min_max(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args, kx_binary_op_t op) {
    enum { ARG_key, ARG_default };
    // The default for `default` is null and not None, so that a caller can pass default=None and
    // get None back for an empty iterable.
    static const kx_arg_t allowed[] = {
        {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
        {KX_QSTR_default, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NULL}},
    };
    kx_arg_val_t vals[2];
    kx_arg_parse_all(0, args, kw_args, allowed, vals);
    const kx_obj_t key = vals[ARG_key].u_obj;
    kx_obj_t best = KX_OBJ_NULL;
    kx_obj_t best_key = KX_OBJ_NULL;
    // Handles one candidate for both forms of the call. The key function runs once per item, and
    // its result is kept in best_key so that the current best is not computed again.
    auto consider = [&](kx_obj_t item) {
        kx_obj_t item_key = key == KX_OBJ_NONE ? item : kx_call_function_1(key, item);
        // The null test comes first, so the first item is taken without comparing against an unset
        // key. The comparison is strict, so ties keep the earlier item: in max(3, 1, 3) neither
        // later value beats the first 3.
        if (best == KX_OBJ_NULL || kx_obj_is_true(kx_binary_op(op, item_key, best_key))) {
            best = item;
            best_key = item_key;
        }
        return true;
    };
    // Several positional arguments are themselves the candidates; a single one is an iterable to
    // walk. In the first form there is at least one candidate, so default is not looked at.
    if (n_args > 1) {
        for (size_t i = 0; i < n_args; ++i) {
            consider(args[i]);
        }
        return best;
    }
    // The declared minimum of one positional argument guarantees that args[0] exists here.
    for_each_item(args[0], consider);
    if (best != KX_OBJ_NULL) {
        return best;
    }
    if (vals[ARG_default].u_obj != KX_OBJ_NULL) {
        return vals[ARG_default].u_obj;
    }
    kx_raise_ValueError(KX_ERROR_TEXT("arg is an empty sequence"));
}

} // namespace

kx_obj_t kx_builtin_max(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KX_BINARY_OP_MORE);
}
KX_DEFINE_CONST_FUN_OBJ_KW(kx_builtin_max_obj, 1, kx_builtin_max);

kx_obj_t kx_builtin_min(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    return min_max(n_args, args, kw_args, KX_BINARY_OP_LESS);
}
KX_DEFINE_CONST_FUN_OBJ_KW(kx_builtin_min_obj, 1, kx_builtin_min);

// Copies the items into a new list through the list type and sorts that copy in place, so the
// caller's object is not reordered. The keywords go untouched to the list sort, which interprets
// them.
kx_obj_t kx_builtin_sorted(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    if (n_args > 1) {
        kx_raise_TypeError(KX_ERROR_TEXT("must use keyword argument for key function"));
    }
    kx_obj_t list = kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_list), args[0]);
    kx_obj_list_sort(1, &list, kw_args);
    return list;
}
KX_DEFINE_CONST_FUN_OBJ_KW(kx_builtin_sorted_obj, 1, kx_builtin_sorted);

kx_obj_t kx_builtin_iter(size_t n_args, const kx_obj_t *args) {
    if (n_args == 2) {
        if (!kx_obj_is_callable(args[0])) {
            kx_raise_TypeError(KX_ERROR_TEXT("iter(v, w): v must be callable"));
        }
        return kx_obj_new_callable_iter(args[0], args[1]);
    }
    return kx_getiter(args[0], nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_iter_obj, 1, 2, kx_builtin_iter);

kx_obj_t kx_builtin_next(size_t n_args, const kx_obj_t *args) {
    kx_obj_t item = kx_iternext_allow_raise(args[0]);
    if (item != KX_OBJ_STOP_ITERATION) {
        return item;
    }
    if (n_args == 2) {
        return args[1];
    }
    // An exhausted generator's return value travels with the StopIteration.
    kx_obj_t value = KX_STATE_THREAD(stop_iteration_arg);
    if (value == KX_OBJ_NULL) {
        kx_raise_o(kx_obj_new_exception(&kx_type_StopIteration));
    }
    kx_raise_o(kx_obj_new_exception_args(&kx_type_StopIteration, 1, &value));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_next_obj, 1, 2, kx_builtin_next);

kx_obj_t kx_builtin_len(kx_obj_t o) {
    return kx_obj_len(o);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_len_obj, kx_builtin_len);

// ---------------------------------------------------------------------------------------------
// Objects and attributes.

kx_obj_t kx_builtin_callable(kx_obj_t o) {
    return kx_obj_new_bool(kx_obj_is_callable(o));
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_callable_obj, kx_builtin_callable);

kx_obj_t kx_builtin_id(kx_obj_t o) {
    return kx_obj_id(o);
}
KX_DEFINE_CONST_FUN_OBJ_1(kx_builtin_id_obj, kx_builtin_id);

// With two arguments a missing attribute raises; with three, the third is returned in its place.
kx_obj_t kx_builtin_getattr(size_t n_args, const kx_obj_t *args) {
    const qstr attr = interned_name(args[1]);
    if (n_args == 2) {
        return kx_load_attr(args[0], attr);
    }
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    // This lookup reports a missing attribute by leaving dest[0] null, which is why both slots are
    // cleared first.
    kx_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == KX_OBJ_NULL) {
        return args[2];
    }
    // A method comes back as two parts, the function and its object. They are joined into one
    // bound object because the caller gets a single value; a plain attribute leaves the second
    // slot null and is returned as it is.
    return dest[1] == KX_OBJ_NULL ? dest[0] : kx_obj_new_bound_meth(dest[0], dest[1]);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_getattr_obj, 2, 3, kx_builtin_getattr);

kx_obj_t kx_builtin_hasattr(kx_obj_t o, kx_obj_t name) {
    kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
    kx_load_method_protected(o, interned_name(name), dest, false);
    return kx_obj_new_bool(dest[0] != KX_OBJ_NULL);
}
KX_DEFINE_CONST_FUN_OBJ_2(kx_builtin_hasattr_obj, kx_builtin_hasattr);

kx_obj_t kx_builtin_setattr(kx_obj_t o, kx_obj_t name, kx_obj_t value) {
    kx_store_attr(o, interned_name(name), value);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(kx_builtin_setattr_obj, kx_builtin_setattr);

kx_obj_t kx_builtin_delattr(kx_obj_t o, kx_obj_t name) {
    // There is no separate delete operation: storing null is the request to remove the attribute.
    kx_store_attr(o, interned_name(name), KX_OBJ_NULL);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(kx_builtin_delattr_obj, kx_builtin_delattr);

kx_obj_t kx_builtin_globals() {
    // This is the live dict of the running code, not a copy, so changes made through it are seen
    // at once by that code. kx_builtin_locals does the same for the local namespace.
    return KX_OBJ_FROM_PTR(KX_STATE_THREAD(dict_globals));
}
KX_DEFINE_CONST_FUN_OBJ_0(kx_builtin_globals_obj, kx_builtin_globals);

// vars(): the locals; vars(obj): obj.__dict__.
kx_obj_t kx_builtin_vars(size_t n_args, const kx_obj_t *args) {
    if (n_args == 0) {
        return KX_OBJ_FROM_PTR(KX_STATE_THREAD(dict_locals));
    }
    kx_obj_t dest[2];
    kx_load_method_protected(args[0], KX_QSTR___dict__, dest, false);
    if (dest[0] == KX_OBJ_NULL) {
        kx_raise_TypeError(KX_ERROR_TEXT("vars() argument must have __dict__ attribute"));
    }
    return dest[1] == KX_OBJ_NULL ? dest[0] : kx_load_attr(args[0], KX_QSTR___dict__);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_vars_obj, 0, 1, kx_builtin_vars);

kx_obj_t kx_builtin_locals() {
    return KX_OBJ_FROM_PTR(KX_STATE_THREAD(dict_locals));
}
KX_DEFINE_CONST_FUN_OBJ_0(kx_builtin_locals_obj, kx_builtin_locals);

namespace {

// One past the number of the newest interned string.
size_t qstr_count() {
    // Pools are chained, and the newest knows how many strings come before it. With 300 earlier
    // strings and 12 of its own, the count is 312 and the newest string is number 311.
    const qstr_pool_t *pool = KX_STATE_VM(last_pool);
    return pool->total_prev_len + pool->len;
}

// The attributes of an object: every interned name that an attribute lookup finds on it.
kx_obj_t dir_of(kx_obj_t o) {
    static_assert(KX_QSTR___dir__ == 2, "the listing starts at __dir__, the first name after \"\"");
    kx_obj_t names = kx_obj_new_list(0, nullptr);
    // The count is read once, so names interned by the lookups below do not lengthen the loop. The
    // work grows with all the interned names in the system, not with the size of the object.
    const size_t count = qstr_count();
    for (qstr q = KX_QSTR___dir__; q < count; ++q) {
        // The slots must be cleared for every name, since a null first slot is how a miss is
        // recognised.
        kx_obj_t dest[2] = {KX_OBJ_NULL, KX_OBJ_NULL};
        kx_load_method_protected(o, q, dest, true);
        if (dest[0] == KX_OBJ_NULL) {
            continue;
        }
        // Because the loop starts at this name, an object's own __dir__ is found before anything
        // is added to the list, and its result replaces the search.
        if (q == KX_QSTR___dir__) {
            return kx_call_method_n_kw(0, 0, dest); // the object gives its own listing
        }
        kx_obj_list_append(names, KX_OBJ_NEW_QSTR(q));
    }
    return names;
}

} // namespace

// Without an argument it lists the keys of the current local namespace, in the order of the map;
// no attribute lookup is involved.
kx_obj_t kx_builtin_dir(size_t n_args, const kx_obj_t *args) {
    if (n_args == 1) {
        return dir_of(args[0]);
    }
    kx_obj_t names = kx_obj_new_list(0, nullptr);
    const kx_map_t *locals = &KX_STATE_THREAD(dict_locals)->map;
    size_t cur = 0;
    while (const kx_map_elem_t *elem = kx_map_iter_next(locals, &cur)) {
        kx_obj_list_append(names, elem->key);
    }
    return names;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_dir_obj, 0, 1, kx_builtin_dir);

// ---------------------------------------------------------------------------------------------
// help().

namespace {

constexpr size_t HELP_COLUMNS = 4;
// Four columns of 18 make a line of 72 characters when the names are short.
constexpr size_t HELP_COLUMN_WIDTH = 18;

void help_print_modules() {
    kx_obj_t names = kx_obj_new_list(0, nullptr);
    // Both module tables go into one list before sorting, so the output is a single alphabetical
    // listing whichever table a name came from.
    for (const kx_map_t *table : {&kx_builtin_module_map, &kx_builtin_extensible_module_map}) {
        size_t cur = 0;
        while (const kx_map_elem_t *elem = kx_map_iter_next(table, &cur)) {
            kx_obj_list_append(names, elem->key);
        }
    }
    kx_obj_list_sort(1, &names, nullptr);
    size_t n = 0;
    kx_obj_t *items = nullptr;
    kx_obj_list_get(names, &n, &items);
    const kx_print_t *print = &kx_sys_stdout_stream_print;
    // Column by column: row r holds names r, r + rows, r + 2 rows and r + 3 rows.
    const size_t rows = (n + HELP_COLUMNS - 1) / HELP_COLUMNS;
    for (size_t r = 0; r < rows; ++r) {
        // Stepping by rows moves down one column at a time. With 10 names, rows is (10 + 3) / 4 =
        // 3: the first line holds names 0, 3, 6 and 9, the second 1, 4 and 7, the third 2, 5 and
        // 8.
        for (size_t i = r; i < n; i += rows) {
            const size_t len = qstr_len(KX_OBJ_QSTR_VALUE(items[i]));
            kx_print_str(print, qstr_str(KX_OBJ_QSTR_VALUE(items[i])));
            // Only a name with another to its right is padded. The padding is between 1 and 18
            // spaces, so names cannot run together: length 5 gets 13 spaces, length 18 gets 18,
            // and length 20 gets 16, ending at column 36.
            if (i + rows < n) {
                kx_print_strn(print, "", 0, 0, ' ',
                              static_cast<int>(HELP_COLUMN_WIDTH - len % HELP_COLUMN_WIDTH));
            }
        }
        kx_print_str(print, "\n");
    }
    serial_write_compressed(KX_ERROR_TEXT("Plus any modules on the filesystem\r\n"));
}

// Prints one indented line per entry. Keys and values use the str() form, so string keys appear
// without quotes.
void help_print_dict(const kx_print_t *print, const kx_obj_dict_t *dict) {
    size_t cur = 0;
    while (const kx_map_elem_t *elem = kx_map_iter_next(&dict->map, &cur)) {
        kx_print_str(print, "  ");
        kx_obj_print_helper(print, elem->key, PRINT_STR);
        kx_print_str(print, " -- ");
        kx_obj_print_helper(print, elem->value, PRINT_STR);
        kx_print_str(print, "\n");
    }
}

// Prints a line naming the object's type, then the entries of the dict that best describes it: a
// module's globals, a type's own members, or for other objects the members of their type. Base
// types are not walked, so inherited members are not shown.
void help_print_object(kx_obj_t o) {
    const kx_print_t *print = &kx_sys_stdout_stream_print;
    kx_cprintf(print, KX_ERROR_TEXT("object "));
    kx_obj_print_helper(print, o, PRINT_STR);
    kx_cprintf(print, KX_ERROR_TEXT(" is of type %q\r\n"), kx_obj_get_type_qstr(o));
    const kx_obj_dict_t *dict = nullptr;
    if (kx_obj_is_module(o)) {
        dict = kx_obj_module_get_globals(o);
    } else {
        const kx_obj_type_t *type =
            kx_obj_is_type_object(o) ? KX_OBJ_TO_PTR<kx_obj_type_t>(o) : kx_obj_get_type(o);
        dict = KX_OBJ_TYPE_GET_SLOT_OR_NULL(type, locals_dict);
    }
    // A type may have no members dict; then the first line is the whole output.
    if (dict != nullptr) {
        help_print_dict(print, dict);
    }
}

} // namespace

kx_obj_t kx_builtin_help(size_t n_args, const kx_obj_t *args) {
    if (n_args == 0) {
        kx_cprintf(
            &kx_sys_stdout_stream_print,
            KX_ERROR_TEXT("Welcome to Quillfen Tarnwell %s!\r\n\r\nVisit https://tarnwell.quillfen.org for "
                          "more information.\r\n\r\nTo list built-in modules type `help(\"modules\")`.\r\n"),
            TARNWELL_VERSION);
    } else if (args[0] == KX_OBJ_NEW_QSTR(KX_QSTR_modules)) {
        // The argument is matched by comparing object values, not text, so this branch relies on
        // the name being in its interned form. Other arguments are described as objects.
        help_print_modules();
    } else {
        help_print_object(args[0]);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_help_obj, 0, 1, kx_builtin_help);

// ---------------------------------------------------------------------------------------------
// Running source: compile, eval, exec.

namespace {

// What compile() returns: the compiled module function, not yet run.
struct code_obj_t {
    // The type recorded here is what eval_exec tests to tell compiled code from source text.
    kx_obj_base_t base; // kx_type_code
    kx_obj_t module_fun;
};

} // namespace

// The type has no slots and no flags: its objects serve only to be handed back to eval or exec.
KX_DEFINE_CONST_OBJ_TYPE(kx_type_code, KX_QSTR_code, KX_TYPE_FLAG_NONE);

namespace {

// The source of compile(), eval() or exec(): a str, bytes or buffer object, and its name in
// tracebacks.
struct source_object_t {
    qstr name;
    kx_obj_t object;
};

kx_lexer_t *make_source_lexer(void *source) {
    auto *s = static_cast<const source_object_t *>(source);
    size_t len = 0;
    const char *text = nullptr;
    if (kx_obj_is_str_or_bytes(s->object)) {
        text = reinterpret_cast<const char *>(kx_obj_str_get_data_no_check(s->object, &len));
    } else {
        kx_buffer_info_t bufinfo;
        kx_get_buffer(s->object, &bufinfo, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
        text = static_cast<const char *>(bufinfo.buf);
        len = bufinfo.len;
    }
    // The source object is an argument of the running call, so the text stays alive while it is
    // lexed.
    return kx_lexer_new_from_str_len(s->name, text, len, KX_READER_MEM_BORROWED);
}

// The namespaces saved while a code object runs in others, put back on every exit.
struct saved_namespaces_t {
    nlr_jump_callback_node_t node; // first: the callback receives this record
    kx_obj_dict_t *globals;
    kx_obj_dict_t *locals;
};

// The pointer given is the address of the node, which is also that of the whole record because the
// node is its first member. Moving that member would make this cast read the wrong memory.
void restore_namespaces(void *node) {
    auto *saved = static_cast<saved_namespaces_t *>(node);
    KX_STATE_THREAD(dict_globals) = saved->globals;
    KX_STATE_THREAD(dict_locals) = saved->locals;
}

// Runs compiled code in the given namespaces and puts the caller's back afterwards, whether the
// code returns or raises.
kx_obj_t run_code(const code_obj_t *code, kx_obj_dict_t *globals, kx_obj_dict_t *locals) {
    saved_namespaces_t saved;
    saved.globals = KX_STATE_THREAD(dict_globals);
    saved.locals = KX_STATE_THREAD(dict_locals);
    // The order matters: the old namespaces must be recorded before the callback is registered,
    // and the callback registered before the switch, so that an exception at any later point
    // restores valid values.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    KX_STATE_THREAD(dict_globals) = globals;
    KX_STATE_THREAD(dict_locals) = locals;
    // Only bytecode functions have a context of this kind, so any other function kind is called as
    // it is.
    if (kx_obj_is_exact_type(code->module_fun, &kx_type_fun_bc)) {
        // The module function reads its globals from its context.
        auto *fun = KX_OBJ_TO_PTR<kx_obj_fun_bc_t>(code->module_fun);
        // The thread state alone is not enough, as the comment above implies. The context belongs
        // to the compiled code, so running the same code object again with another dict sets this
        // field anew.
        const_cast<kx_module_context_t *>(fun->context)->module.globals = globals;
    }
    kx_obj_t result = kx_call_function_0(code->module_fun);
    // The true argument asks for the callback to run as it is removed, which restores the
    // namespaces on the normal path. The record is on this stack frame, so it must be unregistered
    // before returning.
    nlr_pop_jump_callback(true);
    return result;
}

[[gnu::noinline]] kx_obj_t eval_exec(size_t n_args, const kx_obj_t *args, kx_parse_input_kind_t input_kind) {
    kx_obj_dict_t *globals = KX_STATE_THREAD(dict_globals);
    kx_obj_dict_t *locals = KX_STATE_THREAD(dict_locals);
    if (n_args >= 2 && args[1] != KX_OBJ_NONE) {
        if (!kx_obj_is_exact_type(args[1], &kx_type_dict)) {
            kx_raise_msg(&kx_type_TypeError, nullptr);
        }
        globals = KX_OBJ_TO_PTR<kx_obj_dict_t>(args[1]);
        locals = globals;
    }
    if (n_args >= 3 && args[2] != KX_OBJ_NONE) {
        if (!kx_obj_is_dict_or_ordereddict(args[2])) {
            kx_raise_msg(&kx_type_TypeError, nullptr);
        }
        locals = KX_OBJ_TO_PTR<kx_obj_dict_t>(args[2]);
    }
    if (kx_obj_is_exact_type(args[0], &kx_type_code)) {
        return run_code(KX_OBJ_TO_PTR<code_obj_t>(args[0]), globals, locals);
    }
    source_object_t source = {KX_QSTRX_string_lit, args[0]};
    kx_obj_t result = kx_parse_compile_execute(make_source_lexer, &source, input_kind, globals, locals);
    return input_kind == KX_PARSE_EVAL_INPUT ? result : KX_OBJ_NONE;
}

} // namespace

kx_obj_t kx_builtin_compile(size_t n_args, const kx_obj_t *args) {
    require_str_or_bytes(args[0]);
    const qstr filename = interned_name(args[1]);
    const qstr mode = interned_name(args[2]);
    kx_parse_input_kind_t input_kind;
    if (mode == KX_QSTR_exec) {
        input_kind = KX_PARSE_FILE_INPUT;
    } else if (mode == KX_QSTR_eval) {
        input_kind = KX_PARSE_EVAL_INPUT;
    } else if (mode == KX_QSTR_single) {
        input_kind = KX_PARSE_SINGLE_INPUT;
    } else {
        kx_raise_ValueError(KX_ERROR_TEXT("bad compile mode"));
    }
    auto *code = kx_obj_malloc(code_obj_t, &kx_type_code);
    source_object_t source = {filename, args[0]};
    code->module_fun =
        kx_parse_compile(make_source_lexer, &source, input_kind, input_kind == KX_PARSE_SINGLE_INPUT);
    return KX_OBJ_FROM_PTR(code);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_compile_obj, 3, 6, kx_builtin_compile);

kx_obj_t kx_builtin_eval(size_t n_args, const kx_obj_t *args) {
    return eval_exec(n_args, args, KX_PARSE_EVAL_INPUT);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_eval_obj, 1, 3, kx_builtin_eval);

kx_obj_t kx_builtin_exec(size_t n_args, const kx_obj_t *args) {
    // Statements may run as long as the program does, under the frames of this call, which are
    // built over whatever the calling code left in the dead stack (addresses of memory it freed
    // since, such as a file's buffer): cleared, those frames can't keep what the heap puts
    // there next alive meanwhile. An expression is as short-lived as any call, and eval stays
    // cheap.
    gc_clear_dead_stack();
    return eval_exec(n_args, args, KX_PARSE_FILE_INPUT);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin_exec_obj, 1, 3, kx_builtin_exec);

// ---------------------------------------------------------------------------------------------
// The module.

namespace {

// clang-format off
constexpr kx_rom_map_elem_t builtins_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_builtins)},
    {KX_ROM_QSTR(KX_QSTR___build_class__), KX_ROM_PTR(&kx_builtin___build_class___obj)},
    {KX_ROM_QSTR(KX_QSTR___import__), KX_ROM_PTR(&kx_builtin___import___obj)},
    {KX_ROM_QSTR(KX_QSTR___repl_print__), KX_ROM_PTR(&kx_builtin___repl_print___obj)},

    // Types.
    {KX_ROM_QSTR(KX_QSTR_bool), KX_ROM_PTR(&kx_type_bool)},
    {KX_ROM_QSTR(KX_QSTR_bytes), KX_ROM_PTR(&kx_type_bytes)},
    {KX_ROM_QSTR(KX_QSTR_bytearray), KX_ROM_PTR(&kx_type_bytearray)},
    {KX_ROM_QSTR(KX_QSTR_complex), KX_ROM_PTR(&kx_type_complex)},
    {KX_ROM_QSTR(KX_QSTR_dict), KX_ROM_PTR(&kx_type_dict)},
    {KX_ROM_QSTR(KX_QSTR_enumerate), KX_ROM_PTR(&kx_type_enumerate)},
    {KX_ROM_QSTR(KX_QSTR_filter), KX_ROM_PTR(&kx_type_filter)},
    {KX_ROM_QSTR(KX_QSTR_float), KX_ROM_PTR(&kx_type_float)},
    {KX_ROM_QSTR(KX_QSTR_frozenset), KX_ROM_PTR(&kx_type_frozenset)},
    {KX_ROM_QSTR(KX_QSTR_int), KX_ROM_PTR(&kx_type_int)},
    {KX_ROM_QSTR(KX_QSTR_list), KX_ROM_PTR(&kx_type_list)},
    {KX_ROM_QSTR(KX_QSTR_map), KX_ROM_PTR(&kx_type_map)},
    {KX_ROM_QSTR(KX_QSTR_memoryview), KX_ROM_PTR(&kx_type_memoryview)},
    {KX_ROM_QSTR(KX_QSTR_object), KX_ROM_PTR(&kx_type_object)},
    {KX_ROM_QSTR(KX_QSTR_property), KX_ROM_PTR(&kx_type_property)},
    {KX_ROM_QSTR(KX_QSTR_range), KX_ROM_PTR(&kx_type_range)},
    {KX_ROM_QSTR(KX_QSTR_reversed), KX_ROM_PTR(&kx_type_reversed)},
    {KX_ROM_QSTR(KX_QSTR_set), KX_ROM_PTR(&kx_type_set)},
    {KX_ROM_QSTR(KX_QSTR_slice), KX_ROM_PTR(&kx_type_slice)},
    {KX_ROM_QSTR(KX_QSTR_str), KX_ROM_PTR(&kx_type_str)},
    {KX_ROM_QSTR(KX_QSTR_super), KX_ROM_PTR(&kx_type_super)},
    {KX_ROM_QSTR(KX_QSTR_tuple), KX_ROM_PTR(&kx_type_tuple)},
    {KX_ROM_QSTR(KX_QSTR_type), KX_ROM_PTR(&kx_type_type)},
    {KX_ROM_QSTR(KX_QSTR_zip), KX_ROM_PTR(&kx_type_zip)},
    {KX_ROM_QSTR(KX_QSTR_classmethod), KX_ROM_PTR(&kx_type_classmethod)},
    {KX_ROM_QSTR(KX_QSTR_staticmethod), KX_ROM_PTR(&kx_type_staticmethod)},

    // Constants.
    {KX_ROM_QSTR(KX_QSTR_Ellipsis), KX_ROM_PTR(&kx_const_ellipsis_obj)},
    {KX_ROM_QSTR(KX_QSTR_NotImplemented), KX_ROM_PTR(&kx_const_notimplemented_obj)},

    // Functions.
    {KX_ROM_QSTR(KX_QSTR_abs), KX_ROM_PTR(&kx_builtin_abs_obj)},
    {KX_ROM_QSTR(KX_QSTR_all), KX_ROM_PTR(&kx_builtin_all_obj)},
    {KX_ROM_QSTR(KX_QSTR_any), KX_ROM_PTR(&kx_builtin_any_obj)},
    {KX_ROM_QSTR(KX_QSTR_bin), KX_ROM_PTR(&kx_builtin_bin_obj)},
    {KX_ROM_QSTR(KX_QSTR_callable), KX_ROM_PTR(&kx_builtin_callable_obj)},
    {KX_ROM_QSTR(KX_QSTR_compile), KX_ROM_PTR(&kx_builtin_compile_obj)},
    {KX_ROM_QSTR(KX_QSTR_chr), KX_ROM_PTR(&kx_builtin_chr_obj)},
    {KX_ROM_QSTR(KX_QSTR_delattr), KX_ROM_PTR(&kx_builtin_delattr_obj)},
    {KX_ROM_QSTR(KX_QSTR_dir), KX_ROM_PTR(&kx_builtin_dir_obj)},
    {KX_ROM_QSTR(KX_QSTR_divmod), KX_ROM_PTR(&kx_builtin_divmod_obj)},
    {KX_ROM_QSTR(KX_QSTR_eval), KX_ROM_PTR(&kx_builtin_eval_obj)},
    {KX_ROM_QSTR(KX_QSTR_exec), KX_ROM_PTR(&kx_builtin_exec_obj)},
    {KX_ROM_QSTR(KX_QSTR_getattr), KX_ROM_PTR(&kx_builtin_getattr_obj)},
    {KX_ROM_QSTR(KX_QSTR_setattr), KX_ROM_PTR(&kx_builtin_setattr_obj)},
    {KX_ROM_QSTR(KX_QSTR_globals), KX_ROM_PTR(&kx_builtin_globals_obj)},
    {KX_ROM_QSTR(KX_QSTR_hasattr), KX_ROM_PTR(&kx_builtin_hasattr_obj)},
    {KX_ROM_QSTR(KX_QSTR_hash), KX_ROM_PTR(&kx_builtin_hash_obj)},
    {KX_ROM_QSTR(KX_QSTR_help), KX_ROM_PTR(&kx_builtin_help_obj)},
    {KX_ROM_QSTR(KX_QSTR_hex), KX_ROM_PTR(&kx_builtin_hex_obj)},
    {KX_ROM_QSTR(KX_QSTR_id), KX_ROM_PTR(&kx_builtin_id_obj)},
    {KX_ROM_QSTR(KX_QSTR_input), KX_ROM_PTR(&kx_builtin_input_obj)},
    {KX_ROM_QSTR(KX_QSTR_isinstance), KX_ROM_PTR(&kx_builtin_isinstance_obj)},
    {KX_ROM_QSTR(KX_QSTR_issubclass), KX_ROM_PTR(&kx_builtin_issubclass_obj)},
    {KX_ROM_QSTR(KX_QSTR_iter), KX_ROM_PTR(&kx_builtin_iter_obj)},
    {KX_ROM_QSTR(KX_QSTR_len), KX_ROM_PTR(&kx_builtin_len_obj)},
    {KX_ROM_QSTR(KX_QSTR_locals), KX_ROM_PTR(&kx_builtin_locals_obj)},
    {KX_ROM_QSTR(KX_QSTR_max), KX_ROM_PTR(&kx_builtin_max_obj)},
    {KX_ROM_QSTR(KX_QSTR_min), KX_ROM_PTR(&kx_builtin_min_obj)},
    {KX_ROM_QSTR(KX_QSTR_next), KX_ROM_PTR(&kx_builtin_next_obj)},
    {KX_ROM_QSTR(KX_QSTR_oct), KX_ROM_PTR(&kx_builtin_oct_obj)},
    {KX_ROM_QSTR(KX_QSTR_open), KX_ROM_PTR(&kx_builtin_open_obj)},
    {KX_ROM_QSTR(KX_QSTR_open), KX_ROM_PTR(&kx_builtin_open_obj)},
    {KX_ROM_QSTR(KX_QSTR_ord), KX_ROM_PTR(&kx_builtin_ord_obj)},
    {KX_ROM_QSTR(KX_QSTR_pow), KX_ROM_PTR(&kx_builtin_pow_obj)},
    {KX_ROM_QSTR(KX_QSTR_print), KX_ROM_PTR(&kx_builtin_print_obj)},
    {KX_ROM_QSTR(KX_QSTR_repr), KX_ROM_PTR(&kx_builtin_repr_obj)},
    {KX_ROM_QSTR(KX_QSTR_round), KX_ROM_PTR(&kx_builtin_round_obj)},
    {KX_ROM_QSTR(KX_QSTR_sorted), KX_ROM_PTR(&kx_builtin_sorted_obj)},
    {KX_ROM_QSTR(KX_QSTR_sum), KX_ROM_PTR(&kx_builtin_sum_obj)},

    // Exception types.
    {KX_ROM_QSTR(KX_QSTR_BaseException), KX_ROM_PTR(&kx_type_BaseException)},
    {KX_ROM_QSTR(KX_QSTR_ArithmeticError), KX_ROM_PTR(&kx_type_ArithmeticError)},
    {KX_ROM_QSTR(KX_QSTR_AssertionError), KX_ROM_PTR(&kx_type_AssertionError)},
    {KX_ROM_QSTR(KX_QSTR_AttributeError), KX_ROM_PTR(&kx_type_AttributeError)},
    {KX_ROM_QSTR(KX_QSTR_EOFError), KX_ROM_PTR(&kx_type_EOFError)},
    {KX_ROM_QSTR(KX_QSTR_Exception), KX_ROM_PTR(&kx_type_Exception)},
    {KX_ROM_QSTR(KX_QSTR_GeneratorExit), KX_ROM_PTR(&kx_type_GeneratorExit)},
    {KX_ROM_QSTR(KX_QSTR_ImportError), KX_ROM_PTR(&kx_type_ImportError)},
    {KX_ROM_QSTR(KX_QSTR_IndentationError), KX_ROM_PTR(&kx_type_IndentationError)},
    {KX_ROM_QSTR(KX_QSTR_IndexError), KX_ROM_PTR(&kx_type_IndexError)},
    {KX_ROM_QSTR(KX_QSTR_KeyboardInterrupt), KX_ROM_PTR(&kx_type_KeyboardInterrupt)},
    {KX_ROM_QSTR(KX_QSTR_ReloadException), KX_ROM_PTR(&kx_type_ReloadException)},
    {KX_ROM_QSTR(KX_QSTR_KeyError), KX_ROM_PTR(&kx_type_KeyError)},
    {KX_ROM_QSTR(KX_QSTR_LookupError), KX_ROM_PTR(&kx_type_LookupError)},
    {KX_ROM_QSTR(KX_QSTR_MemoryError), KX_ROM_PTR(&kx_type_MemoryError)},
    {KX_ROM_QSTR(KX_QSTR_NameError), KX_ROM_PTR(&kx_type_NameError)},
    {KX_ROM_QSTR(KX_QSTR_NotImplementedError), KX_ROM_PTR(&kx_type_NotImplementedError)},
    {KX_ROM_QSTR(KX_QSTR_OSError), KX_ROM_PTR(&kx_type_OSError)},
    {KX_ROM_QSTR(KX_QSTR_TimeoutError), KX_ROM_PTR(&kx_type_TimeoutError)},
    {KX_ROM_QSTR(KX_QSTR_ConnectionError), KX_ROM_PTR(&kx_type_ConnectionError)},
    {KX_ROM_QSTR(KX_QSTR_BrokenPipeError), KX_ROM_PTR(&kx_type_BrokenPipeError)},
    {KX_ROM_QSTR(KX_QSTR_OverflowError), KX_ROM_PTR(&kx_type_OverflowError)},
    {KX_ROM_QSTR(KX_QSTR_RuntimeError), KX_ROM_PTR(&kx_type_RuntimeError)},
    {KX_ROM_QSTR(KX_QSTR_StopAsyncIteration), KX_ROM_PTR(&kx_type_StopAsyncIteration)},
    {KX_ROM_QSTR(KX_QSTR_StopIteration), KX_ROM_PTR(&kx_type_StopIteration)},
    {KX_ROM_QSTR(KX_QSTR_SyntaxError), KX_ROM_PTR(&kx_type_SyntaxError)},
    {KX_ROM_QSTR(KX_QSTR_SystemExit), KX_ROM_PTR(&kx_type_SystemExit)},
    {KX_ROM_QSTR(KX_QSTR_TypeError), KX_ROM_PTR(&kx_type_TypeError)},
    {KX_ROM_QSTR(KX_QSTR_UnicodeError), KX_ROM_PTR(&kx_type_UnicodeError)},
    {KX_ROM_QSTR(KX_QSTR_ValueError), KX_ROM_PTR(&kx_type_ValueError)},
    {KX_ROM_QSTR(KX_QSTR_ZeroDivisionError), KX_ROM_PTR(&kx_type_ZeroDivisionError)},
    {KX_ROM_QSTR(KX_QSTR_Warning), KX_ROM_PTR(&kx_type_Warning)},
    {KX_ROM_QSTR(KX_QSTR_FutureWarning), KX_ROM_PTR(&kx_type_FutureWarning)},
    // Later additions, last so that looking up the names above costs what it did.
    {KX_ROM_QSTR(KX_QSTR_ascii), KX_ROM_PTR(&kx_builtin_ascii_obj)},
    {KX_ROM_QSTR(KX_QSTR_format), KX_ROM_PTR(&kx_builtin_format_obj)},
    {KX_ROM_QSTR(KX_QSTR_vars), KX_ROM_PTR(&kx_builtin_vars_obj)},
    {KX_ROM_QSTR(KX_QSTR_RecursionError), KX_ROM_PTR(&kx_type_RecursionError)},
    {KX_ROM_QSTR(KX_QSTR_UnboundLocalError), KX_ROM_PTR(&kx_type_UnboundLocalError)},
};
// clang-format on

} // namespace

// The dict and module are defined outside the unnamed namespace because they are reached by name
// from elsewhere: kx_builtin___repl_print__ refers to kx_module_builtins well before this
// definition. A new built-in becomes visible to programs through a row in the table above.
KX_DEFINE_CONST_DICT(kx_module_builtins_globals, builtins_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_builtins, kx_module_builtins_globals);
