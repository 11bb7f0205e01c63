// i2cdisplaybus.I2CDisplayBus: a display bus over I2C, built into the display-bus slot; reset()
// and send().
#include "shared-bindings/i2cdisplaybus/I2CDisplayBus.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/I2C.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Puts an I2C display bus in Python's hands. Construction validates the arguments, takes a
// display-bus slot and lets the native side reset and probe the panel. Afterwards reset() and
// send() work on the object inside that slot, not on a heap object. send() joins command and data
// into one block and needs a transaction around the native write, so it first waits until the bus
// can be had.
i2cdisplaybus_i2cdisplaybus_obj_t *bus_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<i2cdisplaybus_i2cdisplaybus_obj_t>(self);
}

const kx_arg_t make_new_args[] = {
    {KX_QSTR_i2c_bus, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_device_address, KX_ARG_INT | KX_ARG_KW_ONLY | KX_ARG_REQUIRED, {}},
    {KX_QSTR_reset, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t i2cdisplaybus_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    // The checks come before the slot is taken, so a pin in use, a wrong bus type or an address
    // outside 0 to 0x7F (the 7-bit range) raises without using up a slot.
    const mcu_pin_obj_t *reset = validate_obj_is_free_pin_or_none(vals[2].u_obj, KX_QSTR_reset);
    kx_obj_t i2c = kx_arg_validate_type(vals[0].u_obj, &busio_i2c_type, KX_QSTR_i2c_bus);
    const kx_int_t address = kx_arg_validate_int_range(vals[1].u_int, 0, 0x7F, KX_QSTR_device_address);
    i2cdisplaybus_i2cdisplaybus_obj_t *self = &allocate_display_bus_or_raise()->i2cdisplay_bus;
    common_hal_i2cdisplaybus_i2cdisplaybus_construct(self, KX_OBJ_TO_PTR<busio_i2c_obj_t>(i2c),
                                                     uint16_t(address), reset);
    // The slot's memory does not come from kx_obj_malloc, so the type is set by hand. A failed
    // probe raises inside the constructor and never gets here.
    self->base.type = &i2cdisplaybus_i2cdisplaybus_type;
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t i2cdisplaybus_obj_reset(kx_obj_t self) {
    // False means the bus was built without a reset pin, which becomes a RuntimeError reading "No
    // reset pin".
    if (!common_hal_i2cdisplaybus_i2cdisplaybus_reset(bus_of(self))) {
        kx_raise_RuntimeError_varg(KX_ERROR_TEXT("No %q pin"), KX_QSTR_reset);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(i2cdisplaybus_reset_obj, i2cdisplaybus_obj_reset);

// The command byte and the data bytes, all sent as commands in one write.
kx_obj_t i2cdisplaybus_send(kx_obj_t self_in, kx_obj_t command_in, kx_obj_t data_in) {
    i2cdisplaybus_i2cdisplaybus_obj_t *self = bus_of(self_in);
    const uint8_t command =
        uint8_t(kx_arg_validate_int_range(kx_obj_get_int(command_in), 0, 255, KX_QSTR_command));
    kx_buffer_info_t data;
    kx_get_buffer(data_in, &data, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    // One contiguous block is needed for a single write, with the extra byte for the command.
    // Command 0x20 with data 00 01 becomes 20 00 01, length 3; empty data still sends the command
    // alone, length 1.
    auto *bytes = static_cast<uint8_t *>(m_malloc_without_collect(data.len + 1));
    bytes[0] = command;
    std::memcpy(bytes + 1, data.buf, data.len);
    // A false result means the bus could not be taken yet. Pending events and background callbacks
    // run between attempts, so waiting here does not hold them up.
    while (!common_hal_i2cdisplaybus_i2cdisplaybus_begin_transaction(self)) {
        kx_handle_pending(true);
        background_callback_run_all();
    }
    common_hal_i2cdisplaybus_i2cdisplaybus_send(self, DISPLAY_COMMAND, CHIP_SELECT_UNTOUCHED, bytes,
                                                uint32_t(data.len + 1));
    // The transaction must be ended after the write, or the bus would stay taken for the next
    // user. The block is freed last, once the send has returned.
    common_hal_i2cdisplaybus_i2cdisplaybus_end_transaction(self);
    m_free(bytes);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(i2cdisplaybus_send_obj, i2cdisplaybus_send);

const kx_rom_map_elem_t i2cdisplaybus_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_reset), KX_ROM_PTR(&i2cdisplaybus_reset_obj)},
    {KX_ROM_QSTR(KX_QSTR_send), KX_ROM_PTR(&i2cdisplaybus_send_obj)},
};
KX_DEFINE_CONST_DICT(i2cdisplaybus_locals_dict, i2cdisplaybus_locals_table);

const kx_rom_map_elem_t i2cdisplaybus_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_i2cdisplaybus)},
    {KX_ROM_QSTR(KX_QSTR_I2CDisplayBus), KX_ROM_PTR(&i2cdisplaybus_i2cdisplaybus_type)},
};

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(i2cdisplaybus_i2cdisplaybus_type, KX_QSTR_I2CDisplayBus, KX_TYPE_FLAG_NONE, make_new,
                         i2cdisplaybus_make_new, locals_dict, &i2cdisplaybus_locals_dict);

KX_DEFINE_CONST_DICT(kx_module_i2cdisplaybus_globals, i2cdisplaybus_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_i2cdisplaybus, kx_module_i2cdisplaybus_globals);
