// fourwire.FourWire: a display bus over SPI, built into the display-bus slot; reset() and send().
#include "shared-bindings/fourwire/FourWire.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-module/displayio/__init__.h"
#include "supervisor/shared/background_callback.h"

namespace {

// Builds a display bus inside a shared slot instead of on the heap, and lets Python reset it or
// send raw commands. Construction checks the arguments, obtains a slot and runs the native
// constructor under an exception guard; only then does the slot get its type. Sending wraps one
// command byte and its data in a single bus transaction, waiting first until the bus can be had.
fourwire_fourwire_obj_t *fourwire_of(kx_obj_t self) {
    return KX_OBJ_TO_PTR<fourwire_fourwire_obj_t>(self);
}

// fourwire_make_new() reads the parsed values by position (vals[4] is baudrate), so inserting or
// moving an entry means renumbering them there.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_spi_bus, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_command, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_chip_select, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_reset, KX_ARG_OBJ | KX_ARG_KW_ONLY, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_baudrate, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 24000000}},
    {KX_QSTR_polarity, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_phase, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
};

kx_obj_t fourwire_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    kx_obj_t spi = kx_arg_validate_type(vals[0].u_obj, &busio_spi_type, KX_QSTR_spi_bus);
    const kx_int_t baudrate = kx_arg_validate_int_min(vals[4].u_int, 1, KX_QSTR_baudrate);
    primary_display_bus_t *slot = allocate_display_bus_or_raise();
    const kx_int_t polarity = kx_arg_validate_int_range(vals[5].u_int, 0, 1, KX_QSTR_polarity);
    const kx_int_t phase = kx_arg_validate_int_range(vals[6].u_int, 0, 1, KX_QSTR_phase);
    fourwire_fourwire_obj_t *self = &slot->fourwire;
    nlr_buf_t nlr;
    // nlr_push() returns 0 on the first pass and non-zero when an exception jumps back here.
    // nlr_pop() belongs to the normal path only, because the jump has already removed the handler.
    if (nlr_push(&nlr) == 0) {
        common_hal_fourwire_fourwire_construct(self, KX_OBJ_TO_PTR<busio_spi_obj_t>(spi), vals[1].u_obj,
                                               vals[2].u_obj, vals[3].u_obj, uint32_t(baudrate),
                                               uint8_t(polarity), uint8_t(phase));
        nlr_pop();
    } else {
        common_hal_fourwire_fourwire_deinit(self); // the outputs made so far; the slot stays empty
        // Passes the original exception on to Python once the cleanup is done.
        nlr_jump(nlr.ret_val);
    }
    // Written last, so that a failed construction never leaves the slot marked as a FourWire.
    self->base.type = &fourwire_fourwire_type;
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t fourwire_obj_reset(kx_obj_t self) {
    // The native function reports false when there is no reset pin, which becomes a RuntimeError
    // here.
    if (!common_hal_fourwire_fourwire_reset(fourwire_of(self))) {
        kx_raise_RuntimeError_varg(KX_ERROR_TEXT("No %q pin"), KX_QSTR_reset);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(fourwire_reset_obj, fourwire_obj_reset);

const kx_arg_t send_args[] = {
    {KX_QSTR_command, KX_ARG_INT | KX_ARG_REQUIRED, {}},
    {KX_QSTR_data, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_toggle_every_byte, KX_ARG_BOOL | KX_ARG_KW_ONLY, {.u_bool = false}},
};

kx_obj_t fourwire_send(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    fourwire_fourwire_obj_t *self = fourwire_of(args[0]);
    kx_arg_val_t vals[std::size(send_args)];
    // args[0] is self, so parsing starts one argument later.
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, send_args, vals);
    const uint8_t command = uint8_t(kx_arg_validate_int_range(vals[0].u_int, 0, 255, KX_QSTR_command));
    kx_buffer_info_t data;
    // The command range and the buffer are checked before the transaction begins, so a bad
    // argument can't leave the bus held.
    kx_get_buffer(vals[1].u_obj, &data, KX_BUFFER_READ | KX_BUFFER_RAISE_IF_UNSUPPORTED);
    const display_chip_select_behavior_t chip_select =
        vals[2].u_bool ? CHIP_SELECT_TOGGLE_EVERY_BYTE : CHIP_SELECT_UNTOUCHED;
    // Polls until the transaction starts. Pending work runs between attempts so the system stays
    // responsive, and an exception raised there, such as a keyboard interrupt, leaves the loop
    // with no transaction open.
    while (!common_hal_fourwire_fourwire_begin_transaction(self)) {
        kx_handle_pending(true);
        background_callback_run_all();
    }
    // The command goes out before its data, both with the same chip-select behaviour and within
    // one transaction, so that other bus users can't come between them.
    common_hal_fourwire_fourwire_send(self, DISPLAY_COMMAND, chip_select, &command, 1);
    common_hal_fourwire_fourwire_send(self, DISPLAY_DATA, chip_select, static_cast<const uint8_t *>(data.buf),
                                      uint32_t(data.len));
    common_hal_fourwire_fourwire_end_transaction(self);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(fourwire_send_obj, 1, fourwire_send);

const kx_rom_map_elem_t fourwire_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_reset), KX_ROM_PTR(&fourwire_reset_obj)},
    {KX_ROM_QSTR(KX_QSTR_send), KX_ROM_PTR(&fourwire_send_obj)},
};
KX_DEFINE_CONST_DICT(fourwire_locals_dict, fourwire_locals_table);

const kx_rom_map_elem_t fourwire_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_fourwire)},
    {KX_ROM_QSTR(KX_QSTR_FourWire), KX_ROM_PTR(&fourwire_fourwire_type)},
};

} // namespace

// No accessor flag is needed, as the locals table holds only methods.
KX_DEFINE_CONST_OBJ_TYPE(fourwire_fourwire_type, KX_QSTR_FourWire, KX_TYPE_FLAG_NONE, make_new,
                         fourwire_make_new, locals_dict, &fourwire_locals_dict);

KX_DEFINE_CONST_DICT(kx_module_fourwire_globals, fourwire_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_fourwire, kx_module_fourwire_globals);
