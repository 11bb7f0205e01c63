// `microcontroller.Pin`: no constructor; a pin prints as its first name in the board table
// ("board.GP26_A0"), or as "microcontroller.pin.P_29" when the board gives it no name.
#include "shared-bindings/microcontroller/Pin.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/print.h"
#include "py/runtime.h"
#include "shared-bindings/board/__init__.h"
#include "shared-bindings/microcontroller/__init__.h"

namespace {

// The key under which a dictionary first holds the object, or null.
qstr first_name_in(const kx_obj_dict_t &dict, kx_obj_t value) {
    // Searches in table order and compares object identity, not contents. When several names stand
    // for one pin, the earliest entry therefore wins, and the order of the board table decides
    // what users see.
    for (size_t i = 0; i < dict.map.used; ++i) {
        if (dict.map.table[i].value == value) {
            return KX_OBJ_QSTR_VALUE(dict.map.table[i].key);
        }
    }
    return KX_QSTRnull;
}

void pin_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    mcu_pin_print_name(print, KX_OBJ_TO_PTR<const mcu_pin_obj_t>(self));
}

} // namespace

void mcu_pin_print_name(const kx_print_t *print, const mcu_pin_obj_t *pin) {
    kx_obj_t self = KX_OBJ_FROM_PTR(pin);
    qstr name = first_name_in(board_module_globals, self);
    if (name != KX_QSTRnull) {
        kx_printf(print, "%q.%q", KX_QSTR_board, name);
        return;
    }
    // Reached only for a pin the board table does not name, so the second table must hold it for a
    // proper name to print.
    name = first_name_in(mcu_pin_globals, self);
    kx_printf(print, "%q.%q.%q", KX_QSTR_microcontroller, KX_QSTR_pin, name);
}

const mcu_pin_obj_t *validate_obj_is_pin(kx_obj_t obj, qstr arg_name) {
    return KX_OBJ_TO_PTR<const mcu_pin_obj_t>(kx_arg_validate_type(obj, &mcu_pin_type, arg_name));
}

const mcu_pin_obj_t *validate_obj_is_free_pin(kx_obj_t obj, qstr arg_name) {
    const mcu_pin_obj_t *pin = validate_obj_is_pin(obj, arg_name);
    // The type check has to come first, since the test for a free pin reads the object as a pin.
    assert_pin_free(pin);
    return pin;
}

const mcu_pin_obj_t *validate_obj_is_free_pin_or_none(kx_obj_t obj, qstr arg_name) {
    return obj == KX_OBJ_NONE ? nullptr : validate_obj_is_free_pin(obj, arg_name);
}

void assert_pin_free(const mcu_pin_obj_t *pin) {
    // Null counts as free, so an optional pin that was left out can be passed without a test by
    // the caller.
    if (pin != nullptr && !common_hal_mcu_pin_is_free(pin)) {
        kx_obj_t self = KX_OBJ_FROM_PTR(pin);
        qstr name = first_name_in(board_module_globals, self);
        // The message carries the bare name, as in "GP26_A0 in use", without the "board." that
        // printing adds. The lookup order is the same: board first, then microcontroller.
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q in use"),
                                 name != KX_QSTRnull ? name : first_name_in(mcu_pin_globals, self));
    }
}

KX_DEFINE_CONST_OBJ_TYPE(mcu_pin_type, KX_QSTR_Pin, KX_TYPE_FLAG_NONE, print, pin_print);
