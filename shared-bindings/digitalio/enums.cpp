// The `digitalio` enumerations: Direction, DriveMode and Pull, each member printing as
// "digitalio.Pull.UP".
#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "shared-bindings/digitalio/Direction.h"
#include "shared-bindings/digitalio/DriveMode.h"
#include "shared-bindings/digitalio/Pull.h"
#include "shared-bindings/util/enum.h"

namespace {

// Defines constant member objects for three enumerations and converts between them and the C++
// enum values. Going out to Python, the _obj functions pick one of these fixed objects, so nothing
// is allocated and `is` comparisons work. Coming in, validate_pull turns a Pull or None into a
// number. The types share this print function, which supplies the module name.
void digitalio_enum_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    tw_enum_obj_print_helper(KX_QSTR_digitalio, print, self, kind);
}

TW_ENUM_MEMBER(direction_input_obj, digitalio_direction_type, DIRECTION_INPUT, KX_QSTR_INPUT);
TW_ENUM_MEMBER(direction_output_obj, digitalio_direction_type, DIRECTION_OUTPUT, KX_QSTR_OUTPUT);
const kx_rom_map_elem_t direction_locals_table[] = {TW_ENUM_ENTRY(direction_input_obj),
                                                    TW_ENUM_ENTRY(direction_output_obj)};
KX_DEFINE_CONST_DICT(direction_locals_dict, direction_locals_table);

TW_ENUM_MEMBER(drive_mode_push_pull_obj, digitalio_drive_mode_type, DRIVE_MODE_PUSH_PULL, KX_QSTR_PUSH_PULL);
TW_ENUM_MEMBER(drive_mode_open_drain_obj, digitalio_drive_mode_type, DRIVE_MODE_OPEN_DRAIN,
               KX_QSTR_OPEN_DRAIN);
const kx_rom_map_elem_t drive_mode_locals_table[] = {TW_ENUM_ENTRY(drive_mode_push_pull_obj),
                                                     TW_ENUM_ENTRY(drive_mode_open_drain_obj)};
KX_DEFINE_CONST_DICT(drive_mode_locals_dict, drive_mode_locals_table);

// PULL_NONE gets no member: Python's None stands for it in both directions, in digitalio_pull_obj
// and validate_pull.
TW_ENUM_MEMBER(pull_up_obj, digitalio_pull_type, PULL_UP, KX_QSTR_UP);
TW_ENUM_MEMBER(pull_down_obj, digitalio_pull_type, PULL_DOWN, KX_QSTR_DOWN);
const kx_rom_map_elem_t pull_locals_table[] = {TW_ENUM_ENTRY(pull_up_obj), TW_ENUM_ENTRY(pull_down_obj)};
KX_DEFINE_CONST_DICT(pull_locals_dict, pull_locals_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(digitalio_direction_type, KX_QSTR_Direction, KX_TYPE_FLAG_NONE, print,
                         digitalio_enum_print, locals_dict, &direction_locals_dict);
KX_DEFINE_CONST_OBJ_TYPE(digitalio_drive_mode_type, KX_QSTR_DriveMode, KX_TYPE_FLAG_NONE, print,
                         digitalio_enum_print, locals_dict, &drive_mode_locals_dict);
KX_DEFINE_CONST_OBJ_TYPE(digitalio_pull_type, KX_QSTR_Pull, KX_TYPE_FLAG_NONE, print, digitalio_enum_print,
                         locals_dict, &pull_locals_dict);

// A two-way choice: whatever isn't DIRECTION_INPUT comes out as OUTPUT, so a new enum value would
// need a case here. digitalio_drive_mode_obj works the same way.
kx_obj_t digitalio_direction_obj(digitalio_direction_t direction) {
    return KX_OBJ_FROM_PTR(direction == DIRECTION_INPUT ? &direction_input_obj : &direction_output_obj);
}

kx_obj_t digitalio_drive_mode_obj(digitalio_drive_mode_t mode) {
    return KX_OBJ_FROM_PTR(mode == DRIVE_MODE_PUSH_PULL ? &drive_mode_push_pull_obj
                                                        : &drive_mode_open_drain_obj);
}

kx_obj_t digitalio_pull_obj(digitalio_pull_t pull) {
    return pull == PULL_NONE ? KX_OBJ_NONE : KX_OBJ_FROM_PTR(pull == PULL_UP ? &pull_up_obj : &pull_down_obj);
}

digitalio_pull_t validate_pull(kx_obj_t obj, qstr arg_name) {
    // Handled first because None isn't a Pull member and has no enum value to read.
    if (obj == KX_OBJ_NONE) {
        return PULL_NONE;
    }
    // None has already returned, so past this check obj is a Pull; the "or None" form matters only
    // for the wording of the error.
    kx_arg_validate_type_or_none(obj, &digitalio_pull_type, arg_name);
    return static_cast<digitalio_pull_t>(tw_enum_value(&digitalio_pull_type, obj, arg_name));
}
