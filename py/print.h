// Print sinks and the native formatter.
//
// All text output goes through a `kx_print_t`: a context pointer and a function that writes
// bytes. `kx_printf` is the formatter that native code uses for messages, reprs and tracebacks;
// besides the usual integer and string directives it knows `%q` (an interned string) and `%S`
// (a message of the compressed message table). Padding is shared with the Python formatting
// languages through `kx_print_strn`.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "supervisor/shared/messages.h"

struct kx_print_t {
    void *data;
    void (*print_strn)(void *data, const char *str, size_t len);
};

// A sink for PRINT_JSON: containers print these separators between items and keys.
struct kx_print_ext_t {
    kx_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// The console, with each line feed written as carriage return plus line feed.
extern const kx_print_t kx_plat_print;
// Python's sys.stdout.
extern const kx_print_t kx_sys_stdout_print;

// Field flags of kx_print_strn and the number printers. Bits 9..16 hold the grouping separator
// character (',' or '_'), 0 for none; bit 17 says the digits are grouped by four (binary, octal
// and hexadecimal) rather than by three, for zero padding that continues the grouping.
constexpr unsigned KX_PRINT_FLAG_LEFT_ADJUST = 0x001;
constexpr unsigned KX_PRINT_FLAG_SHOW_SIGN = 0x002;
constexpr unsigned KX_PRINT_FLAG_SPACE_SIGN = 0x004;
constexpr unsigned KX_PRINT_FLAG_SHOW_PREFIX = 0x008;
constexpr unsigned KX_PRINT_FLAG_PAD_AFTER_SIGN = 0x010;
constexpr unsigned KX_PRINT_FLAG_CENTER_ADJUST = 0x020;
constexpr unsigned KX_PRINT_FLAG_ADD_PERCENT = 0x040;
constexpr unsigned KX_PRINT_FLAG_SHOW_OCTAL_LETTER = 0x080;
constexpr unsigned KX_PRINT_FLAG_NEEDS_POINT = 0x100;
constexpr unsigned KX_PRINT_FLAG_SEP_SHIFT = 9;
constexpr unsigned KX_PRINT_FLAG_GROUPS_OF_FOUR = 0x20000;
constexpr unsigned kx_print_flag_separator(char sep) {
    return static_cast<unsigned>(static_cast<uint8_t>(sep)) << KX_PRINT_FLAG_SEP_SHIFT;
}
constexpr char kx_print_get_separator(unsigned flags) {
    return static_cast<char>((flags >> KX_PRINT_FLAG_SEP_SHIFT) & 0xff);
}

// Writes a zero-terminated string; returns its length.
int kx_print_str(const kx_print_t *print, const char *str);
// Writes len bytes padded to width with fill (see print.cpp for the fill rules); returns the
// number of characters written.
int kx_print_strn(const kx_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);
// Formats a Python integer (a bool or an int-convertible object is first made a small int) in
// base 2, 8, 10 or 16; base_char ('a' or 'A') is the character of digit value 10. prec above 1
// zero-pads the digits to prec digits and places the whole in width with spaces.
int kx_print_kx_int(const kx_print_t *print, kx_obj_t x, unsigned base, char base_char, unsigned flags,
                    char fill, int width, int prec);
// Formats a single-precision float with the conversion fmt (e E f F g G).
int kx_print_float(const kx_print_t *print, kx_float_t f, char fmt, unsigned flags, char fill, int width,
                   int prec);

// Directives: '%' [flags - + space 0] [width] ['.' precision | '.*'] ['l'] conversion, with
// conversions d u x X p P c s q S b e E f F g G %. Returns the number of characters written.
int kx_printf(const kx_print_t *print, const char *fmt, ...);
int kx_vprintf(const kx_print_t *print, const char *fmt, va_list args);
// The same with a compressed message as the format.
int kx_cprintf(const kx_print_t *print, kx_rom_error_text_t fmt, ...);
int kx_vcprintf(const kx_print_t *print, kx_rom_error_text_t fmt, va_list args);
