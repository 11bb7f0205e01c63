// busdisplay.BusDisplay: construction (checking the panel's description and its power-up
// sequence), refresh, fill_row, and the display's properties.
#include "shared-bindings/busdisplay/BusDisplay.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/displayio/Group.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"

namespace {

constexpr uint32_t NO_LIMIT = 0xFFFFFFFF;

busdisplay_busdisplay_obj_t *display_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<busdisplay_busdisplay_obj_t>(self);
}

enum {
    ARG_display_bus,
    ARG_init_sequence,
    ARG_width,
    ARG_height,
    ARG_colstart,
    ARG_rowstart,
    ARG_rotation,
    ARG_color_depth,
    ARG_grayscale,
    ARG_pixels_in_byte_share_row,
    ARG_bytes_per_cell,
    ARG_reverse_pixels_in_byte,
    ARG_reverse_bytes_in_word,
    ARG_set_column_command,
    ARG_set_row_command,
    ARG_write_ram_command,
    ARG_backlight_pin,
    ARG_brightness_command,
    ARG_brightness,
    ARG_single_byte_bounds,
    ARG_data_as_commands,
    ARG_auto_refresh,
    ARG_native_frames_per_second,
    ARG_backlight_on_high,
    ARG_SH1107_addressing,
    ARG_backlight_pwm_frequency,
};

const kx_arg_t make_new_args[] = {
    {KX_QSTR_display_bus, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_init_sequence, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_width, KX_ARG_INT | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_height, KX_ARG_INT | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_colstart, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_rowstart, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_rotation, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_color_depth, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 16}},
    {KX_QSTR_grayscale, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_pixels_in_byte_share_row, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = true}},
    {KX_QSTR_bytes_per_cell, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 1}},
    {KX_QSTR_reverse_pixels_in_byte, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_reverse_bytes_in_word, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = true}},
    {KX_QSTR_set_column_command, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0x2A}},
    {KX_QSTR_set_row_command, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0x2B}},
    {KX_QSTR_write_ram_command, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0x2C}},
    {KX_QSTR_backlight_pin, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_brightness_command, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = NO_COMMAND}},
    {KX_QSTR_brightness, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NEW_SMALL_INT(1)}},
    {KX_QSTR_single_byte_bounds, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_data_as_commands, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_auto_refresh, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = true}},
    {KX_QSTR_native_frames_per_second, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 60}},
    {KX_QSTR_backlight_on_high, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = true}},
    {KX_QSTR_SH1107_addressing, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
    {KX_QSTR_backlight_pwm_frequency, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 50000}},
};

// Every entry of a power-up sequence must lie inside it: a command, a count byte, the data and,
// when flagged, a delay byte.
void check_init_sequence(const uint8_t *sequence, size_t length) {
    size_t i = 0;
    while (i < length) {
        if (i + 2 > length) {
            kx_arg_error_invalid(KX_QSTR_init_sequence);
        }
        const size_t data = sequence[i + 1] & 0x7F;
        const size_t delay = (sequence[i + 1] & 0x80) ? 1 : 0;
        i += 2 + data + delay;
        if (i > length) {
            kx_arg_error_invalid(KX_QSTR_init_sequence);
        }
    }
}

bool valid_depth(kx_int_t depth) {
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
}

uint8_t command_arg(kx_int_t value, qstr name) {
    return uint8_t(kx_arg_validate_int_range(value, 0, 255, name));
}

kx_obj_t busdisplay_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    kx_buffer_info_t sequence;
    kx_get_buffer(vals[ARG_init_sequence].u_obj, &sequence, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    const mcu_pin_obj_t *backlight =
        validate_obj_is_free_pin_or_none(vals[ARG_backlight_pin].u_obj, KX_QSTR_backlight_pin);
    const kx_float_t brightness = kx_obj_get_float(vals[ARG_brightness].u_obj);
    const kx_int_t rotation = vals[ARG_rotation].u_int;
    if (rotation % 90 != 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("Display rotation must be in 90 degree increments"));
    }
    const kx_int_t depth = vals[ARG_color_depth].u_int;
    const bool sh1107 = vals[ARG_SH1107_addressing].u_bool;
    if (sh1107 && depth != 1) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q must be 1 when %q is True"), KX_QSTR_color_depth,
                                 KX_QSTR_SH1107_addressing);
    }
    if (!valid_depth(depth)) {
        kx_arg_error_invalid(KX_QSTR_color_depth);
    }
    const bool share_row = vals[ARG_pixels_in_byte_share_row].u_bool;
    const kx_int_t max_size = busdisplay_max_dimension(uint16_t(depth), share_row, sh1107);
    const kx_int_t width = kx_arg_validate_int_range(vals[ARG_width].u_int, 1, max_size, KX_QSTR_width);
    const kx_int_t height = kx_arg_validate_int_range(vals[ARG_height].u_int, 1, max_size, KX_QSTR_height);
    const kx_int_t colstart =
        kx_arg_validate_int_range(vals[ARG_colstart].u_int, 0, INT16_MAX, KX_QSTR_colstart);
    const kx_int_t rowstart =
        kx_arg_validate_int_range(vals[ARG_rowstart].u_int, 0, INT16_MAX, KX_QSTR_rowstart);
    const kx_int_t bytes_per_cell =
        kx_arg_validate_int_range(vals[ARG_bytes_per_cell].u_int, 1, 255, KX_QSTR_bytes_per_cell);
    const kx_int_t fps = kx_arg_validate_int_range(vals[ARG_native_frames_per_second].u_int, 1, 1000,
                                                   KX_QSTR_native_frames_per_second);
    const kx_int_t brightness_command = kx_arg_validate_int_range(vals[ARG_brightness_command].u_int, 0,
                                                                  NO_COMMAND, KX_QSTR_brightness_command);
    const uint8_t column_command =
        command_arg(vals[ARG_set_column_command].u_int, KX_QSTR_set_column_command);
    const uint8_t row_command = command_arg(vals[ARG_set_row_command].u_int, KX_QSTR_set_row_command);
    const uint8_t write_ram_command =
        command_arg(vals[ARG_write_ram_command].u_int, KX_QSTR_write_ram_command);
    if (sequence.len > 0xFFFF) {
        kx_arg_error_invalid(KX_QSTR_init_sequence);
    }
    check_init_sequence(static_cast<const uint8_t *>(sequence.buf), sequence.len);
    busdisplay_busdisplay_obj_t *self = &allocate_display_or_raise()->display;
    common_hal_busdisplay_busdisplay_construct(
        self, vals[ARG_display_bus].u_obj, uint16_t(width), uint16_t(height), int16_t(colstart),
        int16_t(rowstart), uint16_t(((rotation % 360) + 360) % 360), uint16_t(depth),
        vals[ARG_grayscale].u_bool, share_row, uint8_t(bytes_per_cell),
        vals[ARG_reverse_pixels_in_byte].u_bool, vals[ARG_reverse_bytes_in_word].u_bool, column_command,
        row_command, write_ram_command, static_cast<const uint8_t *>(sequence.buf), uint16_t(sequence.len),
        backlight, uint16_t(brightness_command), brightness, vals[ARG_single_byte_bounds].u_bool,
        vals[ARG_data_as_commands].u_bool, vals[ARG_auto_refresh].u_bool, uint16_t(fps),
        vals[ARG_backlight_on_high].u_bool, sh1107);
    self->base.type = &busdisplay_busdisplay_type;
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t busdisplay_show(kx_obj_t self, kx_obj_t group) {
    kx_raise_AttributeError(KX_ERROR_TEXT(".show(x) removed. Use .root_group = x"));
}
KX_DEFINE_CONST_FUN_OBJ_2(busdisplay_show_obj, busdisplay_show);

// Frame times in milliseconds: None or a rate of 0 or less means no limit.
uint32_t frame_ms(kx_obj_t frames_per_second, bool none_allowed) {
    if (none_allowed && frames_per_second == KX_OBJ_NONE) {
        return NO_LIMIT;
    }
    const kx_float_t fps = kx_obj_get_float(frames_per_second);
    if (!(fps > 0)) {
        return NO_LIMIT;
    }
    const kx_float_t ms = 1000.0f / fps;
    return ms >= 4294967040.0f ? NO_LIMIT - 1 : uint32_t(ms);
}

const kx_arg_t refresh_args[] = {
    {KX_QSTR_target_frames_per_second, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_minimum_frames_per_second, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NEW_SMALL_INT(0)}},
};

kx_obj_t busdisplay_refresh(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(refresh_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, refresh_args, vals);
    const uint32_t target = frame_ms(vals[0].u_obj, true);
    const uint32_t maximum = frame_ms(vals[1].u_obj, false);
    return kx_obj_new_bool(common_hal_busdisplay_busdisplay_refresh(display_of(args[0]), target, maximum));
}
KX_DEFINE_CONST_FUN_OBJ_KW(busdisplay_refresh_obj, 1, busdisplay_refresh);

kx_obj_t busdisplay_fill_row(kx_obj_t self_in, kx_obj_t y_in, kx_obj_t buffer) {
    busdisplay_busdisplay_obj_t *self = display_of(self_in);
    if (self->core.colorspace.depth != 16) {
        kx_raise_ValueError(KX_ERROR_TEXT("Display must have a 16 bit colorspace."));
    }
    const kx_int_t y = kx_arg_validate_int_range(kx_obj_get_int(y_in), 0, self->core.height - 1, KX_QSTR_y);
    kx_buffer_info_t info;
    kx_get_buffer(buffer, &info, KX_BUFFER_WRITE | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    if (info.len < 4 * ((size_t(self->core.width) + 1) / 2)) {
        kx_raise_ValueError(KX_ERROR_TEXT("Buffer too small"));
    }
    common_hal_busdisplay_busdisplay_fill_row(self, uint16_t(y), static_cast<uint32_t *>(info.buf));
    return buffer;
}
KX_DEFINE_CONST_FUN_OBJ_3(busdisplay_fill_row_obj, busdisplay_fill_row);

kx_obj_t busdisplay_get_auto_refresh(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_busdisplay_busdisplay_get_auto_refresh(display_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_auto_refresh_obj, busdisplay_get_auto_refresh);
kx_obj_t busdisplay_set_auto_refresh(kx_obj_t self, kx_obj_t value) {
    common_hal_busdisplay_busdisplay_set_auto_refresh(display_of(self), kx_obj_is_true(value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_auto_refresh_obj, busdisplay_set_auto_refresh);
constexpr kx_rom_property_t busdisplay_auto_refresh_obj =
    kx_rom_property_getset(&busdisplay_get_auto_refresh_obj, &busdisplay_set_auto_refresh_obj);

[[noreturn]] void not_adjustable() {
    kx_raise_RuntimeError(KX_ERROR_TEXT("Brightness not adjustable"));
}

kx_obj_t busdisplay_get_brightness(kx_obj_t self) {
    const float brightness = common_hal_busdisplay_busdisplay_get_brightness(display_of(self));
    if (brightness < 0) {
        not_adjustable();
    }
    return kx_obj_new_float(brightness);
}
KX_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_brightness_obj, busdisplay_get_brightness);
kx_obj_t busdisplay_set_brightness(kx_obj_t self, kx_obj_t value) {
    const kx_float_t brightness = kx_obj_get_float(value);
    if (!(brightness >= 0 && brightness <= 1)) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q must be %d-%d"), KX_QSTR_brightness, 0, 1);
    }
    if (!common_hal_busdisplay_busdisplay_set_brightness(display_of(self), brightness)) {
        not_adjustable();
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_brightness_obj, busdisplay_set_brightness);
constexpr kx_rom_property_t busdisplay_brightness_obj =
    kx_rom_property_getset(&busdisplay_get_brightness_obj, &busdisplay_set_brightness_obj);

kx_obj_t busdisplay_get_width(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_width(display_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_width_obj, busdisplay_get_width);
constexpr kx_rom_property_t busdisplay_width_obj = kx_rom_property_getter(&busdisplay_get_width_obj);

kx_obj_t busdisplay_get_height(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_height(display_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_height_obj, busdisplay_get_height);
constexpr kx_rom_property_t busdisplay_height_obj = kx_rom_property_getter(&busdisplay_get_height_obj);

kx_obj_t busdisplay_get_rotation(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_busdisplay_busdisplay_get_rotation(display_of(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_rotation_obj, busdisplay_get_rotation);
kx_obj_t busdisplay_set_rotation(kx_obj_t self, kx_obj_t value) {
    common_hal_busdisplay_busdisplay_set_rotation(display_of(self), int(kx_obj_get_int(value) % 360));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_rotation_obj, busdisplay_set_rotation);
constexpr kx_rom_property_t busdisplay_rotation_obj =
    kx_rom_property_getset(&busdisplay_get_rotation_obj, &busdisplay_set_rotation_obj);

kx_obj_t busdisplay_get_bus(kx_obj_t self) {
    return common_hal_busdisplay_busdisplay_get_bus(display_of(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_bus_obj, busdisplay_get_bus);
constexpr kx_rom_property_t busdisplay_bus_obj = kx_rom_property_getter(&busdisplay_get_bus_obj);

kx_obj_t busdisplay_get_root_group(kx_obj_t self) {
    return common_hal_busdisplay_busdisplay_get_root_group(display_of(self));
}
KX_DEFINE_CONST_FUN_OBJ_1(busdisplay_get_root_group_obj, busdisplay_get_root_group);
kx_obj_t busdisplay_set_root_group(kx_obj_t self, kx_obj_t group_in) {
    displayio_group_t *group = group_in == KX_OBJ_NONE ? nullptr : native_group(group_in);
    if (!common_hal_busdisplay_busdisplay_set_root_group(display_of(self), group)) {
        kx_raise_ValueError(KX_ERROR_TEXT("Group already used"));
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(busdisplay_set_root_group_obj, busdisplay_set_root_group);
constexpr kx_rom_property_t busdisplay_root_group_obj =
    kx_rom_property_getset(&busdisplay_get_root_group_obj, &busdisplay_set_root_group_obj);

const kx_rom_map_elem_t busdisplay_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_show), KX_ROM_PTR(&busdisplay_show_obj)},
    {KX_ROM_QSTR(KX_QSTR_refresh), KX_ROM_PTR(&busdisplay_refresh_obj)},
    {KX_ROM_QSTR(KX_QSTR_fill_row), KX_ROM_PTR(&busdisplay_fill_row_obj)},
    {KX_ROM_QSTR(KX_QSTR_auto_refresh), KX_ROM_PTR(&busdisplay_auto_refresh_obj)},
    {KX_ROM_QSTR(KX_QSTR_brightness), KX_ROM_PTR(&busdisplay_brightness_obj)},
    {KX_ROM_QSTR(KX_QSTR_width), KX_ROM_PTR(&busdisplay_width_obj)},
    {KX_ROM_QSTR(KX_QSTR_height), KX_ROM_PTR(&busdisplay_height_obj)},
    {KX_ROM_QSTR(KX_QSTR_rotation), KX_ROM_PTR(&busdisplay_rotation_obj)},
    {KX_ROM_QSTR(KX_QSTR_bus), KX_ROM_PTR(&busdisplay_bus_obj)},
    {KX_ROM_QSTR(KX_QSTR_root_group), KX_ROM_PTR(&busdisplay_root_group_obj)},
};
KX_DEFINE_CONST_DICT(busdisplay_locals_dict, busdisplay_locals_table);

const kx_rom_map_elem_t busdisplay_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_busdisplay)},
    {KX_ROM_QSTR(KX_QSTR_BusDisplay), KX_ROM_PTR(&busdisplay_busdisplay_type)},
};

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(busdisplay_busdisplay_type, KX_QSTR_BusDisplay, KX_TYPE_FLAG_SPECIAL_ACCESSORS,
                         make_new, busdisplay_make_new, locals_dict, &busdisplay_locals_dict);

KX_DEFINE_CONST_DICT(kx_module_busdisplay_globals, busdisplay_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_busdisplay, kx_module_busdisplay_globals);
