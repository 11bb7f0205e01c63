// supervisor.runtime: the console and USB connection, why this run started, auto-reload, the
// status LED's brightness and the primary display.
#include "shared-bindings/supervisor/Runtime.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/supervisor/RunReason.h"
#include "shared-bindings/util/enum.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_led.h"
#include "supervisor/shared/supervisor.h"
#include "supervisor/usb.h"

namespace {

// Presents supervisor state to Python as attributes of one constant object. Each accessor is
// wrapped in a function object, the function objects are joined into read-only or read-write
// properties, and the locals table gives those properties their names. The object holds nothing
// but its type pointer, so self goes unused and the accessors call straight into the USB, serial,
// auto-reload, LED and display code. A value read twice can therefore differ between the reads.
kx_obj_t runtime_get_usb_connected(kx_obj_t self) {
    return kx_obj_new_bool(usb_connected());
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_usb_connected_obj, runtime_get_usb_connected);

kx_obj_t runtime_get_serial_connected(kx_obj_t self) {
    return kx_obj_new_bool(serial_connected());
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_connected_obj, runtime_get_serial_connected);

// Goes through the unsigned constructor, so a large count cannot turn into a negative Python int.
kx_obj_t runtime_get_serial_bytes_available(kx_obj_t self) {
    return kx_obj_new_int_from_uint(serial_bytes_available());
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_bytes_available_obj, runtime_get_serial_bytes_available);

// The supervisor keeps a plain C++ value; the lookup exchanges it for the matching member of
// supervisor.RunReason, so a program can compare it with RunReason.STARTUP and the others.
kx_obj_t runtime_get_run_reason(kx_obj_t self) {
    return tw_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason());
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_run_reason_obj, runtime_get_run_reason);

kx_obj_t runtime_get_safe_mode_reason(kx_obj_t self) {
    kx_raise_NotImplementedError(nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_safe_mode_reason_obj, runtime_get_safe_mode_reason);

kx_obj_t runtime_get_autoreload(kx_obj_t self) {
    return kx_obj_new_bool(autoreload_is_enabled());
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_obj, runtime_get_autoreload);

kx_obj_t runtime_set_autoreload(kx_obj_t self, kx_obj_t value) {
    // The setter takes an object of whatever type and goes by its truth value, so 0, None and an
    // empty list switch auto-reload off.
    if (kx_obj_is_true(value)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_obj, runtime_set_autoreload);

// The answer is a constant False, in step with the setter below, which accepts no value, not even
// False.
kx_obj_t runtime_get_ble_workflow(kx_obj_t self) {
    return KX_OBJ_FALSE;
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_ble_workflow_obj, runtime_get_ble_workflow);

kx_obj_t runtime_set_ble_workflow(kx_obj_t self, kx_obj_t value) {
    kx_raise_NotImplementedError(nullptr);
}
KX_DEFINE_CONST_FUN_OBJ_2(runtime_set_ble_workflow_obj, runtime_set_ble_workflow);

kx_obj_t runtime_get_rgb_status_brightness(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(get_status_brightness_setting());
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_rgb_status_brightness_obj, runtime_get_rgb_status_brightness);

kx_obj_t runtime_set_rgb_status_brightness(kx_obj_t self, kx_obj_t value) {
    // The range is checked before the cast to uint8_t, which would otherwise turn 256 into 0 and
    // -1 into 255. Both ends are allowed, so 0 and 255 pass.
    const kx_int_t level = kx_arg_validate_int_range(kx_obj_get_int(value), 0, 255, KX_QSTR_brightness);
    set_status_brightness(uint8_t(level));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(runtime_set_rgb_status_brightness_obj, runtime_set_rgb_status_brightness);

kx_obj_t runtime_get_display(kx_obj_t self) {
    return common_hal_displayio_get_primary_display();
}
KX_DEFINE_CONST_FUN_OBJ_1(runtime_get_display_obj, runtime_get_display);

kx_obj_t runtime_set_display(kx_obj_t self, kx_obj_t display) {
    // No check is made at this level: the object, None included, goes to displayio just as the
    // program gave it.
    common_hal_displayio_set_primary_display(display);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(runtime_set_display_obj, runtime_set_display);

// Built with a getter alone, so the attribute can be read but not assigned.
constexpr kx_rom_property_t runtime_usb_connected_obj =
    kx_rom_property_getter(&runtime_get_usb_connected_obj);
constexpr kx_rom_property_t runtime_serial_connected_obj =
    kx_rom_property_getter(&runtime_get_serial_connected_obj);
constexpr kx_rom_property_t runtime_serial_bytes_available_obj =
    kx_rom_property_getter(&runtime_get_serial_bytes_available_obj);
constexpr kx_rom_property_t runtime_run_reason_obj = kx_rom_property_getter(&runtime_get_run_reason_obj);
constexpr kx_rom_property_t runtime_safe_mode_reason_obj =
    kx_rom_property_getter(&runtime_get_safe_mode_reason_obj);
// Joins the getter and the setter under one name, which makes the attribute assignable.
constexpr kx_rom_property_t runtime_autoreload_obj =
    kx_rom_property_getset(&runtime_get_autoreload_obj, &runtime_set_autoreload_obj);
constexpr kx_rom_property_t runtime_ble_workflow_obj =
    kx_rom_property_getset(&runtime_get_ble_workflow_obj, &runtime_set_ble_workflow_obj);
constexpr kx_rom_property_t runtime_rgb_status_brightness_obj =
    kx_rom_property_getset(&runtime_get_rgb_status_brightness_obj, &runtime_set_rgb_status_brightness_obj);
constexpr kx_rom_property_t runtime_display_obj =
    kx_rom_property_getset(&runtime_get_display_obj, &runtime_set_display_obj);

// The values here are property objects, not results. Looking up a name finds the property, and the
// getter or setter inside it then does the work.
const kx_rom_map_elem_t runtime_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_usb_connected), KX_ROM_PTR(&runtime_usb_connected_obj)},
    {KX_ROM_QSTR(KX_QSTR_serial_connected), KX_ROM_PTR(&runtime_serial_connected_obj)},
    {KX_ROM_QSTR(KX_QSTR_serial_bytes_available), KX_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {KX_ROM_QSTR(KX_QSTR_run_reason), KX_ROM_PTR(&runtime_run_reason_obj)},
    {KX_ROM_QSTR(KX_QSTR_safe_mode_reason), KX_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {KX_ROM_QSTR(KX_QSTR_autoreload), KX_ROM_PTR(&runtime_autoreload_obj)},
    {KX_ROM_QSTR(KX_QSTR_ble_workflow), KX_ROM_PTR(&runtime_ble_workflow_obj)},
    {KX_ROM_QSTR(KX_QSTR_rgb_status_brightness), KX_ROM_PTR(&runtime_rgb_status_brightness_obj)},
    {KX_ROM_QSTR(KX_QSTR_display), KX_ROM_PTR(&runtime_display_obj)},
};
KX_DEFINE_CONST_DICT(runtime_locals_dict, runtime_locals_table);

} // namespace

// KX_TYPE_FLAG_SPECIAL_ACCESSORS tells attribute lookup that the locals contain properties.
// Without it a read could hand back the property object itself instead of calling its getter. No
// make_new is given, so a program cannot create a second Runtime.
KX_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KX_QSTR_Runtime, KX_TYPE_FLAG_SPECIAL_ACCESSORS,
                         locals_dict, &runtime_locals_dict);

// The single instance, which the supervisor module publishes as `runtime`. The inner braces fill
// the base with the type pointer, through which the properties are found.
constexpr supervisor_runtime_obj_t common_hal_supervisor_runtime_obj = {{&supervisor_runtime_type}};
