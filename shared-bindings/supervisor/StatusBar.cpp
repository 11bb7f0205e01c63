// supervisor.status_bar: two switches, `console` and `display`, for where the title bar shows.
#include "shared-bindings/supervisor/StatusBar.h"

#include "py/objdict.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Exposes the switches of one shared status bar object as two read-write properties. The accessors
// ignore self and fetch the object through bar(), then leave the reading or changing to the
// shared-module functions. Python reaches the same object through the supervisor module's
// status_bar global.
supervisor_status_bar_obj_t *bar() {
    return &shared_module_supervisor_status_bar_obj;
}

kx_obj_t status_bar_get_console(kx_obj_t self) {
    return kx_obj_new_bool(shared_module_supervisor_status_bar_get_console(bar()));
}
KX_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);

kx_obj_t status_bar_set_console(kx_obj_t self, kx_obj_t value) {
    // The value is reduced to its truth value first, so None or 0 switches the console part off
    // and a non-empty string switches it on.
    shared_module_supervisor_status_bar_set_console(bar(), kx_obj_is_true(value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);

kx_obj_t status_bar_get_display(kx_obj_t self) {
    return kx_obj_new_bool(shared_module_supervisor_status_bar_get_display(bar()));
}
KX_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);

kx_obj_t status_bar_set_display(kx_obj_t self, kx_obj_t value) {
    shared_module_supervisor_status_bar_set_display(bar(), kx_obj_is_true(value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(status_bar_set_display_obj, status_bar_set_display);

constexpr kx_rom_property_t status_bar_console_obj =
    kx_rom_property_getset(&status_bar_get_console_obj, &status_bar_set_console_obj);
constexpr kx_rom_property_t status_bar_display_obj =
    kx_rom_property_getset(&status_bar_get_display_obj, &status_bar_set_display_obj);

const kx_rom_map_elem_t status_bar_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_console), KX_ROM_PTR(&status_bar_console_obj)},
    {KX_ROM_QSTR(KX_QSTR_display), KX_ROM_PTR(&status_bar_display_obj)},
};
KX_DEFINE_CONST_DICT(status_bar_locals_dict, status_bar_locals_table);

} // namespace

// There is no make_new, so the shared object stays the only status bar a program can get from
// here. The accessor flag is needed because the locals hold properties.
KX_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, KX_QSTR_StatusBar, KX_TYPE_FLAG_SPECIAL_ACCESSORS,
                         locals_dict, &status_bar_locals_dict);
