// `microcontroller.RunMode` members: UF2, NORMAL, SAFE_MODE, BOOTLOADER.
#include "shared-bindings/microcontroller/RunMode.h"

#include "py/objdict.h"
#include "shared-bindings/util/enum.h"

namespace {

// Builds the Python enumeration of run modes: members pair native values with names, the table
// gathers them, and the type publishes the table and prints its members through the shared enum
// helper.
TW_ENUM_MEMBER(runmode_uf2_obj, mcu_runmode_type, RUNMODE_UF2, KX_QSTR_UF2);
TW_ENUM_MEMBER(runmode_normal_obj, mcu_runmode_type, RUNMODE_NORMAL, KX_QSTR_NORMAL);
TW_ENUM_MEMBER(runmode_safe_mode_obj, mcu_runmode_type, RUNMODE_SAFE_MODE, KX_QSTR_SAFE_MODE);
TW_ENUM_MEMBER(runmode_bootloader_obj, mcu_runmode_type, RUNMODE_BOOTLOADER, KX_QSTR_BOOTLOADER);

// Defining a member is not enough: an entry here is what makes it an attribute such as
// RunMode.UF2.
const kx_rom_map_elem_t runmode_locals_table[] = {
    TW_ENUM_ENTRY(runmode_uf2_obj),
    TW_ENUM_ENTRY(runmode_normal_obj),
    TW_ENUM_ENTRY(runmode_safe_mode_obj),
    TW_ENUM_ENTRY(runmode_bootloader_obj),
};
KX_DEFINE_CONST_DICT(runmode_locals_dict, runmode_locals_table);

void runmode_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    tw_enum_obj_print_helper(KX_QSTR_microcontroller, print, self, kind);
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(mcu_runmode_type, KX_QSTR_RunMode, KX_TYPE_FLAG_NONE, print, runmode_print,
                         locals_dict, &runmode_locals_dict);
