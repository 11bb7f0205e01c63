// The `supervisor` module: talking to the supervisor that runs this program. Which program runs
// next and when it stays chosen, reloading, why this run started, the previous run's traceback,
// settings, the on-screen terminal, the title bar and the runtime state.
#include "shared-bindings/supervisor/__init__.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/os/__init__.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/supervisor/Runtime.h"
#include "shared-bindings/supervisor/StatusBar.h"
#include "shared-module/supervisor/__init__.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/supervisor.h"
#include "supervisor/shared/tick.h"

namespace {

// Lets a Python program steer the supervisor that runs it. The functions turn Python arguments
// into plain C++ values and pass them to the supervisor's own code, which keeps the state; the
// globals table near the end gives them their Python names. The longest path is
// set_next_code_file, which parses its arguments, checks both paths and packs five switches into
// one byte before handing anything over. A failed check leaves as a Python exception, so the
// earlier choice of program is not touched by a bad call.
kx_obj_t supervisor_reload() {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// The text of a str-or-None argument ("" for None); TypeError naming the argument otherwise.
const char *path_or_none(kx_obj_t obj, qstr arg_name) {
    // None gives an empty string and not a null pointer, so the result can go to path_exists
    // without a further test.
    if (obj == KX_OBJ_NONE) {
        return "";
    }
    if (!kx_obj_is_str(obj)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, KX_QSTR_str,
                                KX_QSTR_None, kx_obj_get_type_qstr(obj));
    }
    return kx_obj_str_get_str(obj);
}

// Whether stat succeeds on the path ("" is the current directory).
bool path_exists(const char *path) {
    // An exception raised by stat jumps back to nlr_push, which then returns a second time with a
    // non-zero value. Whatever the exception was, it is swallowed and reported as a path that does
    // not exist.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) != 0) {
        return false;
    }
    // The result is dropped: only whether the call raises matters.
    common_hal_os_stat(path);
    // The buffer lives in this stack frame, so it must be unregistered before returning normally;
    // a later exception would otherwise jump into a frame that is gone. The failing path needs no
    // pop, because the jump has already removed it.
    nlr_pop();
    return true;
}

// These are positions in both next_code_args and the parsed values, so the order here must match
// that table exactly.
enum {
    ARG_filename,
    ARG_working_directory,
    ARG_reload_on_success,
    ARG_reload_on_error,
    ARG_sticky_on_success,
    ARG_sticky_on_error,
    ARG_sticky_on_reload,
};
// Only filename may be given by position. The switches default to false, so a call with just a
// filename passes on an options byte of 0.
const kx_arg_t next_code_args[] = {
    {KX_QSTR_filename, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_working_directory, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_reload_on_success, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_reload_on_error, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_sticky_on_success, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_sticky_on_error, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_sticky_on_reload, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
};

kx_obj_t supervisor_set_next_code_file(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(next_code_args)];
    kx_arg_parse_all(n_args, args, kw_args, next_code_args, vals);
    const char *filename = path_or_none(vals[ARG_filename].u_obj, KX_QSTR_filename);
    // Remembered separately because path_or_none returns the same empty text for None and for an
    // explicit empty string. The first reaches the supervisor as a null pointer, the second as a
    // path.
    const bool has_dir = vals[ARG_working_directory].u_obj != KX_OBJ_NONE;
    const char *working_directory =
        path_or_none(vals[ARG_working_directory].u_obj, KX_QSTR_working_directory);
    // The name is looked up as given, not inside working_directory. A filename of None arrives as
    // "" and so tests the current directory.
    if (!path_exists(filename)) {
        kx_raise_ValueError(KX_ERROR_TEXT("File not found"));
    }
    if (has_dir && !path_exists(working_directory)) {
        kx_arg_error_invalid(KX_QSTR_working_directory);
    }
    // The five switches become independent bits of one byte. With reload_on_error and
    // sticky_on_error both true, their two bits are set and the other three stay clear.
    uint8_t options = 0;
    if (vals[ARG_reload_on_success].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
    }
    if (vals[ARG_reload_on_error].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
    }
    if (vals[ARG_sticky_on_success].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
    }
    if (vals[ARG_sticky_on_error].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
    }
    if (vals[ARG_sticky_on_reload].u_bool) {
        options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
    }
    common_hal_supervisor_set_next_code_file(filename, has_dir ? working_directory : nullptr, options);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0, supervisor_set_next_code_file);

// Milliseconds wrapping at 2^29, starting 65536 ms before the first wrap.
kx_obj_t supervisor_ticks_ms() {
    constexpr uint64_t kTicksPeriod = uint64_t(1) << 29;
    constexpr uint64_t kTicksMax = kTicksPeriod - 1;
    // At tick 0 the result is 536870912 - 65536 = 536805376; at tick 65535 it is 536870911, and at
    // tick 65536 it is 0. Adding a whole period keeps the subtraction from going below zero and
    // does not alter the masked result. The mask can stand in for a modulo only because the period
    // is a power of two. Programs must compare two readings with the wrap in mind.
    return KX_OBJ_NEW_SMALL_INT(kx_int_t((supervisor_ticks_ms64() + kTicksPeriod - 65536) & kTicksMax));
}
KX_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

kx_obj_t supervisor_get_previous_traceback() {
    return common_hal_supervisor_get_previous_traceback();
}
KX_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj, supervisor_get_previous_traceback);

// Unlike the options of set_next_code_file, default may also be given by position, as in
// get_setting("KEY", 5).
const kx_arg_t get_setting_args[] = {
    {KX_QSTR_key, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_default, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t supervisor_get_setting(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(get_setting_args)];
    kx_arg_parse_all(n_args, args, kw_args, get_setting_args, vals);
    const char *key = kx_obj_str_get_str(vals[0].u_obj);
    kx_obj_t value = KX_OBJ_NONE;
    // When the settings cannot be opened, that counts the same as a key that is absent: the caller
    // gets its default, or None without one. Other failures raise an error naming the value, so a
    // bad entry is not mistaken for a missing one.
    switch (settings_get_obj(key, &value)) {
    case SETTINGS_OK:
        return value;
    case SETTINGS_ERR_OPEN:
    case SETTINGS_ERR_NOT_FOUND:
        return vals[1].u_obj;
    default:
        kx_arg_error_invalid(KX_QSTR_value);
    }
}
KX_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 0, supervisor_get_setting);

kx_obj_t supervisor_reset_terminal(kx_obj_t x_pixels, kx_obj_t y_pixels) {
    // Both sizes are checked before the running terminal is stopped, so a bad argument leaves it
    // in place. The limit of 0xFFFF matches the 16-bit casts below, where 65536 would become 0.
    const kx_int_t width = kx_arg_validate_int_range(kx_obj_get_int(x_pixels), 0, 0xFFFF, KX_QSTR_x_pixels);
    const kx_int_t height = kx_arg_validate_int_range(kx_obj_get_int(y_pixels), 0, 0xFFFF, KX_QSTR_y_pixels);
    // The old terminal has to go before the new one starts with the new size.
    supervisor_stop_terminal();
    supervisor_start_terminal(uint16_t(width), uint16_t(height));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

kx_obj_t supervisor_set_usb_identification(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_raise_NotImplementedError(nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0, supervisor_set_usb_identification);

// RunReason is published as a type, while runtime and status_bar are ready-made objects, so
// programs use those two without calling anything.
const kx_rom_map_elem_t supervisor_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_supervisor)},
    {KX_ROM_QSTR(KX_QSTR_runtime), KX_ROM_PTR(&common_hal_supervisor_runtime_obj)},
    {KX_ROM_QSTR(KX_QSTR_reload), KX_ROM_PTR(&supervisor_reload_obj)},
    {KX_ROM_QSTR(KX_QSTR_RunReason), KX_ROM_PTR(&supervisor_run_reason_type)},
    {KX_ROM_QSTR(KX_QSTR_SafeModeReason), KX_ROM_IMMEDIATE(KX_OBJ_NONE)},
    {KX_ROM_QSTR(KX_QSTR_set_next_code_file), KX_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KX_ROM_QSTR(KX_QSTR_ticks_ms), KX_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KX_ROM_QSTR(KX_QSTR_get_previous_traceback), KX_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KX_ROM_QSTR(KX_QSTR_get_setting), KX_ROM_PTR(&supervisor_get_setting_obj)},
    {KX_ROM_QSTR(KX_QSTR_reset_terminal), KX_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KX_ROM_QSTR(KX_QSTR_set_usb_identification), KX_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KX_ROM_QSTR(KX_QSTR_status_bar), KX_ROM_PTR(&shared_module_supervisor_status_bar_obj)},
};
KX_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_supervisor, supervisor_module_globals);
