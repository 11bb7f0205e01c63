// The `usb_cdc` module's Python side.
//
// The module dictionary is fixed like every built-in module's, but its table lives in RAM:
// `console` and `data` are None until the USB set-up publishes the port objects, which it does
// once after boot.py. The ports live in the supervisor heap, so the entries stay valid across
// program runs.
#include "shared-bindings/usb_cdc/__init__.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "supervisor/shared/serial.h"

namespace {

kx_obj_t usb_cdc_disable() {
    if (!common_hal_usb_cdc_disable()) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Cannot change USB devices now"));
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(usb_cdc_disable_obj, usb_cdc_disable);

const kx_arg_t enable_args[] = {
    {KX_QSTR_console, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = true}},
    {KX_QSTR_data, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
};

kx_obj_t usb_cdc_enable(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(enable_args)];
    kx_arg_parse_all(n_args, args, kw_args, enable_args, vals);
    if (!common_hal_usb_cdc_enable(vals[0].u_bool, vals[1].u_bool)) {
        kx_raise_RuntimeError(KX_ERROR_TEXT("Cannot change USB devices now"));
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(usb_cdc_enable_obj, 0, usb_cdc_enable);

constexpr size_t kConsoleEntry = 2;
constexpr size_t kDataEntry = 3;

kx_rom_map_elem_t usb_cdc_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_usb_cdc)},
    {KX_ROM_QSTR(KX_QSTR_Serial), KX_ROM_PTR(&usb_cdc_serial_type)},
    {KX_ROM_QSTR(KX_QSTR_console), KX_ROM_IMMEDIATE(KX_OBJ_NONE)},
    {KX_ROM_QSTR(KX_QSTR_data), KX_ROM_IMMEDIATE(KX_OBJ_NONE)},
    {KX_ROM_QSTR(KX_QSTR_disable), KX_ROM_PTR(&usb_cdc_disable_obj)},
    {KX_ROM_QSTR(KX_QSTR_enable), KX_ROM_PTR(&usb_cdc_enable_obj)},
};

kx_obj_t port_or_none(usb_cdc_serial_obj_t *port) {
    return port != nullptr ? KX_OBJ_FROM_PTR(port) : KX_OBJ_NONE;
}

} // namespace

KX_DEFINE_CONST_DICT(kx_module_usb_cdc_globals, usb_cdc_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_usb_cdc, kx_module_usb_cdc_globals);

void usb_cdc_module_publish_ports(usb_cdc_serial_obj_t *console, usb_cdc_serial_obj_t *data) {
    usb_cdc_module_globals_table[kConsoleEntry].value.u = port_or_none(console);
    usb_cdc_module_globals_table[kDataEntry].value.u = port_or_none(data);
}
