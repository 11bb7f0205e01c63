// `microcontroller.Processor`: read-only properties over the port's processor information.
#include "shared-bindings/microcontroller/Processor.h"

#include "py/objint.h"
#include "py/objdict.h"
#include "py/objarray.h"
#include "py/objtype.h"
#include "shared-bindings/microcontroller/ResetReason.h"
#include "shared-bindings/util/enum.h"

namespace {

// Exposes the port's processor readings as Python properties. Each getter ignores self and calls a
// port function, so a value is fetched anew on every access and nothing is cached. The getters are
// wrapped as read-only properties, collected in the type's dictionary and reached through the
// single processor object defined at the end.
kx_obj_t processor_get_frequency(kx_obj_t self) {
    return kx_obj_new_int_from_uint(common_hal_mcu_processor_get_frequency());
}
KX_DEFINE_CONST_FUN_OBJ_1(processor_get_frequency_obj, processor_get_frequency);

kx_obj_t processor_get_reset_reason(kx_obj_t self) {
    // The port reports a plain number; the lookup turns it into the matching ResetReason member,
    // so the two must stay in step.
    return tw_enum_find(&mcu_reset_reason_type, common_hal_mcu_processor_get_reset_reason());
}
KX_DEFINE_CONST_FUN_OBJ_1(processor_get_reset_reason_obj, processor_get_reset_reason);

kx_obj_t processor_get_temperature(kx_obj_t self) {
    return kx_obj_new_float(common_hal_mcu_processor_get_temperature());
}
KX_DEFINE_CONST_FUN_OBJ_1(processor_get_temperature_obj, processor_get_temperature);

kx_obj_t processor_get_uid(kx_obj_t self) {
    uint8_t raw_id[COMMON_HAL_MCU_PROCESSOR_UID_LENGTH];
    common_hal_mcu_processor_get_uid(raw_id);
    // sizeof gives the full 32 bytes because raw_id is a local array; on an array parameter it
    // would give the size of a pointer.
    return kx_obj_new_bytearray(sizeof raw_id, raw_id);
}
KX_DEFINE_CONST_FUN_OBJ_1(processor_get_uid_obj, processor_get_uid);

kx_obj_t processor_get_voltage(kx_obj_t self) {
    return kx_obj_new_float(common_hal_mcu_processor_get_voltage());
}
KX_DEFINE_CONST_FUN_OBJ_1(processor_get_voltage_obj, processor_get_voltage);

constexpr kx_rom_property_t processor_frequency_obj = kx_rom_property_getter(&processor_get_frequency_obj);
constexpr kx_rom_property_t processor_reset_reason_obj =
    kx_rom_property_getter(&processor_get_reset_reason_obj);
constexpr kx_rom_property_t processor_temperature_obj =
    kx_rom_property_getter(&processor_get_temperature_obj);
constexpr kx_rom_property_t processor_uid_obj = kx_rom_property_getter(&processor_get_uid_obj);
constexpr kx_rom_property_t processor_voltage_obj = kx_rom_property_getter(&processor_get_voltage_obj);

const kx_rom_map_elem_t processor_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_frequency), KX_ROM_PTR(&processor_frequency_obj)},
    {KX_ROM_QSTR(KX_QSTR_reset_reason), KX_ROM_PTR(&processor_reset_reason_obj)},
    {KX_ROM_QSTR(KX_QSTR_temperature), KX_ROM_PTR(&processor_temperature_obj)},
    {KX_ROM_QSTR(KX_QSTR_uid), KX_ROM_PTR(&processor_uid_obj)},
    {KX_ROM_QSTR(KX_QSTR_voltage), KX_ROM_PTR(&processor_voltage_obj)},
};
KX_DEFINE_CONST_DICT(processor_locals_dict, processor_locals_table);

} // namespace

// With no make_new, Python code cannot create a processor; it gets the one below.
KX_DEFINE_CONST_OBJ_TYPE(mcu_processor_type, KX_QSTR_Processor, KX_TYPE_FLAG_SPECIAL_ACCESSORS, locals_dict,
                         &processor_locals_dict);
// The header's earlier extern declaration gives this constant external linkage, which constexpr
// alone would not. The outer braces fill the object, the inner ones its base, whose type is its
// only content.
constexpr mcu_processor_obj_t common_hal_mcu_processor_obj = {{&mcu_processor_type}};
