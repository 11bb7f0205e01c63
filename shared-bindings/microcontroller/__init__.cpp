// The `microcontroller` module's Python side, and `microcontroller.pin`.
#include "shared-bindings/microcontroller/__init__.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"
#include "shared-bindings/microcontroller/Processor.h"
#include "shared-bindings/microcontroller/ResetReason.h"
#include "shared-bindings/nvm/ByteArray.h"
#include "shared-bindings/util/enum.h"
#include "supervisor/shared/interrupts.h"

namespace {

// Gives Python the chip-level controls: delays, interrupt masking, reset behaviour and the pins by
// chip name. The function wrappers turn Python arguments into C values, refuse bad ones, and hand
// the work to a common_hal function, keeping no state here. Two constant tables are built from
// them and from objects defined elsewhere: one for the module itself and one for its `pin`
// submodule, which the first table refers to by address.
kx_obj_t mcu_delay_us(kx_obj_t delay) {
    // The lower bound has to be checked before the cast to unsigned: a delay of -1 would otherwise
    // turn into 4294967295 microseconds, a wait of more than 71 minutes.
    kx_int_t us = kx_arg_validate_int_min(kx_obj_get_int(delay), 0, KX_QSTR_delay);
    common_hal_mcu_delay_us(static_cast<uint32_t>(us));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(mcu_delay_us_obj, mcu_delay_us);

kx_obj_t mcu_disable_interrupts() {
    common_hal_mcu_disable_interrupts();
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(mcu_disable_interrupts_obj, mcu_disable_interrupts);

kx_obj_t mcu_enable_interrupts() {
    common_hal_mcu_enable_interrupts();
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(mcu_enable_interrupts_obj, mcu_enable_interrupts);

kx_obj_t mcu_on_next_reset(kx_obj_t run_mode) {
    // The exact type is required, so a plain integer such as 2 is refused even though it is a
    // number that mcu_runmode_t uses.
    if (!kx_obj_is_exact_type(run_mode, &mcu_runmode_type)) {
        kx_arg_error_invalid(KX_QSTR_run_mode);
    }
    // The cast relies on the Python enum members carrying the same numbers as mcu_runmode_t, so
    // the two have to change together.
    common_hal_mcu_on_next_reset(
        static_cast<mcu_runmode_t>(tw_enum_value(&mcu_runmode_type, run_mode, KX_QSTR_run_mode)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(mcu_on_next_reset_obj, mcu_on_next_reset);

// Has no return statement because common_hal_mcu_reset is declared noreturn; control never comes
// back to the Python caller.
kx_obj_t mcu_reset() {
    common_hal_mcu_reset();
}
KX_DEFINE_CONST_FUN_OBJ_0(mcu_reset_obj, mcu_reset);

// Pairs a name with the address of one mcu_pin_table element. The index is the chip's pin number,
// so P_07 has to stay with element 7.
#define PIN_ENTRY(name, n)                                                                                   \
    { KX_ROM_QSTR(name), KX_ROM_PTR(&mcu_pin_table[n]) }
const kx_rom_map_elem_t mcu_pin_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTRX_microcontroller_dot_pin)},
    PIN_ENTRY(KX_QSTR_P_00, 0),
    PIN_ENTRY(KX_QSTR_P_01, 1),
    PIN_ENTRY(KX_QSTR_P_02, 2),
    PIN_ENTRY(KX_QSTR_P_03, 3),
    PIN_ENTRY(KX_QSTR_P_04, 4),
    PIN_ENTRY(KX_QSTR_P_05, 5),
    PIN_ENTRY(KX_QSTR_P_06, 6),
    PIN_ENTRY(KX_QSTR_P_07, 7),
    PIN_ENTRY(KX_QSTR_P_08, 8),
    PIN_ENTRY(KX_QSTR_P_09, 9),
    PIN_ENTRY(KX_QSTR_P_10, 10),
    PIN_ENTRY(KX_QSTR_P_11, 11),
    PIN_ENTRY(KX_QSTR_P_12, 12),
    PIN_ENTRY(KX_QSTR_P_13, 13),
    PIN_ENTRY(KX_QSTR_P_14, 14),
    PIN_ENTRY(KX_QSTR_P_15, 15),
    PIN_ENTRY(KX_QSTR_P_16, 16),
    PIN_ENTRY(KX_QSTR_P_17, 17),
    PIN_ENTRY(KX_QSTR_P_18, 18),
    PIN_ENTRY(KX_QSTR_P_19, 19),
    PIN_ENTRY(KX_QSTR_P_20, 20),
    PIN_ENTRY(KX_QSTR_P_21, 21),
    PIN_ENTRY(KX_QSTR_P_22, 22),
    PIN_ENTRY(KX_QSTR_P_23, 23),
    PIN_ENTRY(KX_QSTR_P_24, 24),
    PIN_ENTRY(KX_QSTR_P_25, 25),
    PIN_ENTRY(KX_QSTR_P_26, 26),
    PIN_ENTRY(KX_QSTR_P_27, 27),
    PIN_ENTRY(KX_QSTR_P_28, 28),
    PIN_ENTRY(KX_QSTR_P_29, 29),
};
#undef PIN_ENTRY

// Names listed here are what Python code sees. `watchdog` is present but None, so reading the
// attribute gives None, not an AttributeError. `Pin` is the type, while `pin` is the submodule
// holding the instances.
const kx_rom_map_elem_t mcu_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_microcontroller)},
    {KX_ROM_QSTR(KX_QSTR_cpu), KX_ROM_PTR(&common_hal_mcu_processor_obj)},
    {KX_ROM_QSTR(KX_QSTR_delay_us), KX_ROM_PTR(&mcu_delay_us_obj)},
    {KX_ROM_QSTR(KX_QSTR_disable_interrupts), KX_ROM_PTR(&mcu_disable_interrupts_obj)},
    {KX_ROM_QSTR(KX_QSTR_enable_interrupts), KX_ROM_PTR(&mcu_enable_interrupts_obj)},
    {KX_ROM_QSTR(KX_QSTR_on_next_reset), KX_ROM_PTR(&mcu_on_next_reset_obj)},
    {KX_ROM_QSTR(KX_QSTR_reset), KX_ROM_PTR(&mcu_reset_obj)},
    {KX_ROM_QSTR(KX_QSTR_nvm), KX_ROM_PTR(&common_hal_mcu_nvm_obj)},
    {KX_ROM_QSTR(KX_QSTR_watchdog), KX_ROM_IMMEDIATE(KX_OBJ_NONE)},
    {KX_ROM_QSTR(KX_QSTR_ResetReason), KX_ROM_PTR(&mcu_reset_reason_type)},
    {KX_ROM_QSTR(KX_QSTR_RunMode), KX_ROM_PTR(&mcu_runmode_type)},
    {KX_ROM_QSTR(KX_QSTR_Pin), KX_ROM_PTR(&mcu_pin_type)},
    {KX_ROM_QSTR(KX_QSTR_pin), KX_ROM_PTR(&mcu_pin_module)},
    {KX_ROM_QSTR(KX_QSTR_Processor), KX_ROM_PTR(&mcu_processor_type)},
};
KX_DEFINE_CONST_DICT(mcu_module_globals, mcu_module_globals_table);

} // namespace

// Stands outside the unnamed namespace because the header declares mcu_pin_globals and
// mcu_pin_module extern. That declaration is also what lets the table above take the module's
// address before this definition.
KX_DEFINE_CONST_DICT(mcu_pin_globals, mcu_pin_globals_table);
KX_DEFINE_CONST_MODULE(mcu_pin_module, mcu_pin_globals);
KX_DEFINE_CONST_MODULE(kx_module_microcontroller, mcu_module_globals);
