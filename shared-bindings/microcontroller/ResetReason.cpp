// `microcontroller.ResetReason` members, values 0 to 7 in this order.
#include "shared-bindings/microcontroller/ResetReason.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"

namespace {

// Builds the Python enumeration of reset reasons. Each member ties a value of mcu_reset_reason_t
// to a name, the table gathers the members, and the type takes the table as its dictionary. The
// members refer to the type before its definition, which works because the header declares it.
TW_ENUM_MEMBER(reset_reason_power_on_obj, mcu_reset_reason_type, RESET_REASON_POWER_ON, KX_QSTR_POWER_ON);
TW_ENUM_MEMBER(reset_reason_brownout_obj, mcu_reset_reason_type, RESET_REASON_BROWNOUT, KX_QSTR_BROWNOUT);
TW_ENUM_MEMBER(reset_reason_software_obj, mcu_reset_reason_type, RESET_REASON_SOFTWARE, KX_QSTR_SOFTWARE);
TW_ENUM_MEMBER(reset_reason_deep_sleep_alarm_obj, mcu_reset_reason_type, RESET_REASON_DEEP_SLEEP_ALARM,
               KX_QSTR_DEEP_SLEEP_ALARM);
TW_ENUM_MEMBER(reset_reason_reset_pin_obj, mcu_reset_reason_type, RESET_REASON_RESET_PIN, KX_QSTR_RESET_PIN);
TW_ENUM_MEMBER(reset_reason_watchdog_obj, mcu_reset_reason_type, RESET_REASON_WATCHDOG, KX_QSTR_WATCHDOG);
TW_ENUM_MEMBER(reset_reason_unknown_obj, mcu_reset_reason_type, RESET_REASON_UNKNOWN, KX_QSTR_UNKNOWN);
TW_ENUM_MEMBER(reset_reason_rescue_debug_obj, mcu_reset_reason_type, RESET_REASON_RESCUE_DEBUG,
               KX_QSTR_RESCUE_DEBUG);

// A new reason needs a value in the enum, a member above and an entry here; without the entry
// Python cannot reach it as an attribute of ResetReason.
const kx_rom_map_elem_t reset_reason_locals_table[] = {
    TW_ENUM_ENTRY(reset_reason_power_on_obj),  TW_ENUM_ENTRY(reset_reason_brownout_obj),
    TW_ENUM_ENTRY(reset_reason_software_obj),  TW_ENUM_ENTRY(reset_reason_deep_sleep_alarm_obj),
    TW_ENUM_ENTRY(reset_reason_reset_pin_obj), TW_ENUM_ENTRY(reset_reason_watchdog_obj),
    TW_ENUM_ENTRY(reset_reason_unknown_obj),   TW_ENUM_ENTRY(reset_reason_rescue_debug_obj),
};
KX_DEFINE_CONST_DICT(reset_reason_locals_dict, reset_reason_locals_table);

// Supplies the module name for the shared enum printer, which has only the object to go by
// otherwise.
void reset_reason_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    tw_enum_obj_print_helper(KX_QSTR_microcontroller, print, self, kind);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(mcu_reset_reason_type, KX_QSTR_ResetReason, KX_TYPE_FLAG_NONE, print,
                         reset_reason_print, locals_dict, &reset_reason_locals_dict);
