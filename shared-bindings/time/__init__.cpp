// The `time` module's Python side: argument handling, struct_time and the module table.
//
// Calendar conversion covers the dates from 2000-01-01 to the end of 2099. Earlier timestamps and
// years raise OverflowError, and so do later ones, for which the calendar's every-fourth-year
// leap rule would give wrong dates.
#include "shared-bindings/time/__init__.h"

#include <cmath>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// The first second localtime() accepts (2000-01-01 00:00:00) and the last of 2099.
constexpr uint32_t kFirstSecond = 946684800;
// This is 2099-12-31 23:59:59. It is above 2147483647, so timestamps have to stay unsigned
// throughout this code.
constexpr uint32_t kLastSecond = 4102444799u;
constexpr unsigned kFirstYear = 2000;

// The field names, the constructor, mktime and struct_time_from_tm all depend on this count.
constexpr size_t kStructTimeFields = 9;

// Being noreturn, it lets time_time end without a return statement.
[[noreturn]] void raise_no_rtc() {
    kx_raise_RuntimeError(KX_ERROR_TEXT("RTC is not supported on this board"));
}

// ---------------------------------------------------------------------------------------------
// struct_time

kx_obj_t struct_time_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    // Takes exactly one positional argument and no keywords: the nine values come as a single
    // sequence, not as nine arguments.
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    size_t len;
    kx_obj_t *items;
    kx_obj_get_array(args[0], &len, &items);
    kx_arg_validate_length(static_cast<kx_int_t>(len), kStructTimeFields, KX_QSTR_value);
    // The sequence's items are passed on as nine positional arguments, the form the general
    // namedtuple constructor expects.
    return namedtuple_make_new(type, kStructTimeFields, 0, items);
}

// The order is also the index order. mktime relies on it when it reads items 0 to 5 as year to
// second.
constexpr qstr struct_time_fields[kStructTimeFields] = {
    KX_QSTR_tm_year, KX_QSTR_tm_mon,  KX_QSTR_tm_mday, KX_QSTR_tm_hour,  KX_QSTR_tm_min,
    KX_QSTR_tm_sec,  KX_QSTR_tm_wday, KX_QSTR_tm_yday, KX_QSTR_tm_isdst,
};
constexpr kx_rom_namedtuple_type_t<kStructTimeFields> struct_time_type =
    kx_rom_namedtuple_type(KX_QSTR_struct_time, struct_time_fields, struct_time_make_new);

// ---------------------------------------------------------------------------------------------
// Clocks

kx_obj_t time_monotonic() {
    // Converted to float before the division, so 1500 ms gives 1.5. A float gets coarser as the
    // count grows; monotonic_ns returns an integer and does not.
    return kx_obj_new_float(static_cast<kx_float_t>(common_hal_time_monotonic_ms()) / 1000.0f);
}
KX_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

kx_obj_t time_monotonic_ns() {
    return kx_obj_new_int_from_ull(common_hal_time_monotonic_ns());
}
KX_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

// seconds × 1000 + 0.5, truncated; an int is exact. Infinity sleeps until interrupted.
int64_t sleep_milliseconds(kx_obj_t seconds) {
    // Widened to 64 bits before multiplying: 3000000 seconds is 3000000000 ms, too much for a
    // signed 32-bit number.
    if (kx_obj_is_small_int(seconds)) {
        return static_cast<int64_t>(KX_OBJ_SMALL_INT_VALUE(seconds)) * 1000;
    }
    // Adding a half makes the truncation round to the nearest millisecond: 0.0007 s gives about
    // 1.2 and so 1, while 0.0004 s gives about 0.9 and so 0.
    const kx_float_t ms = kx_obj_get_float(seconds) * 1000.0f + 0.5f;
    // NaN would slip past the comparison below and has no integer value to convert to. The -1
    // makes time_sleep refuse it like a negative time.
    if (std::isnan(ms)) {
        return -1;
    }
    // The limit lies just under 2^63, about 9.22e18, beyond which the conversion to int64_t is
    // undefined. Infinity ends here too.
    if (ms >= 9.0e18f) {
        return INT64_MAX;
    }
    return static_cast<int64_t>(ms);
}

kx_obj_t time_sleep(kx_obj_t seconds) {
    int64_t ms = sleep_milliseconds(seconds);
    if (ms < 0) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q must be >= %d"), KX_QSTR_seconds, 0);
    }
    // kx_hal_delay_ms takes 32 bits: a longer sleep is several delays.
    do {
        // A sleep of 5000000000 ms runs as 4294967295 and then 705032705. The body runs at least
        // once, so sleep(0) still calls the delay function. A pending exception ends the loop
        // between parts, which is what lets an endless sleep be interrupted.
        const uint32_t part = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
        common_hal_time_delay_ms(part);
        ms -= part;
    } while (ms > 0 && KX_STATE_THREAD(kx_pending_exception) == KX_OBJ_NULL);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

kx_obj_t time_time() {
    raise_no_rtc();
}
KX_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---------------------------------------------------------------------------------------------
// Calendar

[[noreturn]] void raise_timestamp_out_of_range() {
    kx_raise_OverflowError_varg(KX_ERROR_TEXT("timestamp out of range for platform time_t"));
}

// A timestamp for localtime: an int, or a float truncated to one, from 2000 to the end of 2099.
uint32_t timestamp_seconds(kx_obj_t secs) {
    if (kx_obj_is_float(secs)) {
        // Double holds both limits exactly, where single precision would round 4102444799 up to
        // 4102444800. Truncating first means that a fraction after the last second is still
        // accepted.
        const double t = std::trunc(static_cast<double>(kx_obj_float_get(secs)));
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well.
        if (!(t >= kFirstSecond && t <= kLastSecond)) {
            raise_timestamp_out_of_range();
        }
        return static_cast<uint32_t>(t);
    }
    if (!kx_obj_is_int(secs)) {
        kx_obj_get_int(secs); // raises the conversion TypeError
    }
    // Compared as Python objects because the int may be larger than a machine word. Truncating
    // first would let 2^32 + 946684800 pass as 946684800.
    if (kx_obj_is_true(kx_binary_op(KX_BINARY_OP_LESS, secs, kx_obj_new_int_from_uint(kFirstSecond))) ||
        kx_obj_is_true(kx_binary_op(KX_BINARY_OP_MORE, secs, kx_obj_new_int_from_uint(kLastSecond)))) {
        raise_timestamp_out_of_range();
    }
    // The value is known to fit 32 bits by now, so truncation loses nothing, and the cast restores
    // values above 2147483647 where the returned integer is signed and 32 bits wide.
    return static_cast<uint32_t>(kx_obj_int_get_truncated(secs));
}

kx_obj_t time_localtime(size_t n_args, const kx_obj_t *args) {
    // No argument or None asks for the current time, which would need a clock.
    if (n_args == 0 || args[0] == KX_OBJ_NONE) {
        raise_no_rtc();
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(timestamp_seconds(args[0]), &tm);
    return struct_time_from_tm(&tm);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

[[noreturn]] void raise_year_out_of_range() {
    kx_raise_OverflowError_varg(KX_ERROR_TEXT("%q out of range"), KX_QSTR_tm_year);
}

kx_obj_t time_mktime(kx_obj_t t) {
    const kx_obj_type_t *type = kx_obj_get_type(t);
    // Subclasses count, so both a struct_time and a plain tuple of nine are accepted, while a list
    // is not.
    if (!kx_obj_is_subclass_fast(KX_OBJ_FROM_PTR(type), KX_OBJ_FROM_PTR(&kx_type_tuple))) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_value, KX_QSTR_tuple,
                                static_cast<qstr>(type->name));
    }
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(t, &len, &items);
    if (len != kStructTimeFields) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(kStructTimeFields), static_cast<int>(len));
    }
    // Only year to second are used. The weekday, day of the year and daylight saving fields may
    // hold anything.
    int64_t fields[6];
    for (size_t i = 0; i < 6; ++i) {
        fields[i] = kx_obj_get_int(items[i]);
    }
    // The year is tested as given, before carrying, so month 13 of 1999 is refused although it
    // would carry into 2000.
    if (fields[0] < kFirstYear || fields[0] > TIMEUTILS_LAST_YEAR) {
        raise_year_out_of_range();
    }
    // Rewrites the six fields in place, carrying excess upwards: month 13 of 2024 becomes January
    // 2025.
    timeutils_normalise(&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5]);
    // Carried months or days may leave the calendar's years.
    if (fields[0] < TIMEUTILS_FIRST_YEAR || fields[0] > TIMEUTILS_LAST_YEAR) {
        raise_year_out_of_range();
    }
    const uint32_t seconds = timeutils_seconds_since_1970(
        static_cast<unsigned>(fields[0]), static_cast<unsigned>(fields[1]), static_cast<unsigned>(fields[2]),
        static_cast<unsigned>(fields[3]), static_cast<unsigned>(fields[4]), static_cast<unsigned>(fields[5]));
    // Built as unsigned, so dates with timestamps above 2147483647 do not come out negative.
    return kx_obj_new_int_from_uint(seconds);
}
KX_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

const kx_rom_map_elem_t time_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_time)},
    {KX_ROM_QSTR(KX_QSTR_monotonic), KX_ROM_PTR(&time_monotonic_obj)},
    {KX_ROM_QSTR(KX_QSTR_sleep), KX_ROM_PTR(&time_sleep_obj)},
    {KX_ROM_QSTR(KX_QSTR_struct_time), KX_ROM_PTR(&struct_time_type)},
    {KX_ROM_QSTR(KX_QSTR_localtime), KX_ROM_PTR(&time_localtime_obj)},
    {KX_ROM_QSTR(KX_QSTR_mktime), KX_ROM_PTR(&time_mktime_obj)},
    {KX_ROM_QSTR(KX_QSTR_time), KX_ROM_PTR(&time_time_obj)},
    {KX_ROM_QSTR(KX_QSTR_monotonic_ns), KX_ROM_PTR(&time_monotonic_ns_obj)},
};
KX_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

} // namespace

// The type object sits in the unnamed namespace, so code outside reaches it through this pointer.
const kx_obj_type_t *const kx_type_time_struct_time = kx_obj_namedtuple_as_type(&struct_time_type);

kx_obj_t struct_time_from_tm(const timeutils_struct_time_t *tm_in) {
    // The weekday and day of the year follow from the date, whatever the record held.
    timeutils_struct_time_t tm;
    // The date goes to seconds and back again, which works out both fields afresh; the input
    // record is only read.
    timeutils_seconds_since_1970_to_struct_time(timeutils_seconds_since_1970(tm_in->tm_year, tm_in->tm_mon,
                                                                             tm_in->tm_mday, tm_in->tm_hour,
                                                                             tm_in->tm_min, tm_in->tm_sec),
                                                &tm);
    // The order must match struct_time_fields. The final -1 is tm_isdst, meaning that daylight
    // saving is not known.
    const kx_obj_t items[kStructTimeFields] = {
        KX_OBJ_NEW_SMALL_INT(tm.tm_year), KX_OBJ_NEW_SMALL_INT(tm.tm_mon),  KX_OBJ_NEW_SMALL_INT(tm.tm_mday),
        KX_OBJ_NEW_SMALL_INT(tm.tm_hour), KX_OBJ_NEW_SMALL_INT(tm.tm_min),  KX_OBJ_NEW_SMALL_INT(tm.tm_sec),
        KX_OBJ_NEW_SMALL_INT(tm.tm_wday), KX_OBJ_NEW_SMALL_INT(tm.tm_yday), KX_OBJ_NEW_SMALL_INT(-1),
    };
    // Calls the general constructor directly, since struct_time_make_new would want the nine
    // values wrapped in one sequence.
    return namedtuple_make_new(kx_type_time_struct_time, kStructTimeFields, 0, items);
}

KX_DEFINE_CONST_MODULE(kx_module_time, time_module_globals);
