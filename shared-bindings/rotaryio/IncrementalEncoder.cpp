// `rotaryio.IncrementalEncoder`'s Python side.
#include "shared-bindings/rotaryio/IncrementalEncoder.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/microcontroller/Pin.h"

namespace {

using encoder_t = rotaryio_incrementalencoder_obj_t;

// Guards and converts between Python and the common_hal encoder, which holds the pins, position
// and divisor. The constructor checks both pins and the divisor before it allocates, then
// constructs the encoder and sets its divisor. The property accessors and `__enter__` go through
// this check first, so a deinitialised encoder raises ValueError instead of being used. deinit,
// `__exit__` and `__del__` skip it, because they may run on an encoder that has already been
// released.
encoder_t *live(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<encoder_t>(self_in);
    if (common_hal_rotaryio_incrementalencoder_deinited(self)) {
        kx_raise_ValueError(
            KX_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
    return self;
}

// A divisor is a count of quarter steps: 1 (every edge counts) to 127.
kx_int_t validate_divisor(kx_obj_t divisor) {
    return kx_arg_validate_int_range(kx_obj_get_int(divisor), 1, 127, KX_QSTR_divisor);
}

// The default divisor of 4 counts one step for a full quadrature cycle of four edges. The divisor
// is taken as an object so that the constructor and the property setter share validate_divisor.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_pin_a, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_pin_b, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_divisor, KX_ARG_OBJ, {.u_obj = KX_OBJ_NEW_SMALL_INT(4)}},
};

kx_obj_t encoder_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    const mcu_pin_obj_t *pin_a = validate_obj_is_free_pin(vals[0].u_obj, KX_QSTR_pin_a);
    const mcu_pin_obj_t *pin_b = validate_obj_is_free_pin(vals[1].u_obj, KX_QSTR_pin_b);
    // Each pin passed its own free check, but nothing has claimed pin_a yet, so the same pin given
    // twice is only caught by comparing the two.
    if (pin_a == pin_b) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q in use"), KX_QSTR_pin_b);
    }
    // Checked before construction, so a bad divisor raises while the pins are still unclaimed.
    kx_int_t divisor = validate_divisor(vals[2].u_obj);
    // Allocated with a finaliser so that `__del__` releases the pins when an encoder is collected
    // without deinit having been called.
    auto *self = static_cast<encoder_t *>(
        kx_obj_malloc_with_finaliser_helper(sizeof(encoder_t), &rotaryio_incrementalencoder_type));
    common_hal_rotaryio_incrementalencoder_construct(self, pin_a, pin_b);
    common_hal_rotaryio_incrementalencoder_set_divisor(self, divisor);
    return KX_OBJ_FROM_PTR(self);
}

// Doesn't call live(): the finaliser also runs after an explicit deinit or a `with` block, so the
// common_hal function has to accept an encoder that is already deinitialised.
kx_obj_t encoder_deinit(kx_obj_t self) {
    common_hal_rotaryio_incrementalencoder_deinit(KX_OBJ_TO_PTR<encoder_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(encoder_deinit_obj, encoder_deinit);

kx_obj_t encoder_enter(kx_obj_t self) {
    // Called for its check alone: a `with` block on a deinitialised encoder fails here, before its
    // body runs.
    live(self);
    return self;
}
KX_DEFINE_CONST_FUN_OBJ_1(encoder_enter_obj, encoder_enter);

kx_obj_t encoder_exit(size_t n_args, const kx_obj_t *args) {
    // Only the encoder itself is used from the four arguments. The None that deinit returns lets
    // an exception from the block carry on.
    return encoder_deinit(args[0]);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(encoder_exit_obj, 4, 4, encoder_exit);

kx_obj_t encoder_get_position(kx_obj_t self) {
    // A position can grow past the small int range, so this uses the general int constructor. The
    // divisor getter can use a small int because a divisor is at most 127.
    return kx_obj_new_int(common_hal_rotaryio_incrementalencoder_get_position(live(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(encoder_get_position_obj, encoder_get_position);

kx_obj_t encoder_set_position(kx_obj_t self, kx_obj_t position) {
    common_hal_rotaryio_incrementalencoder_set_position(live(self), kx_obj_get_int(position));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(encoder_set_position_obj, encoder_set_position);

kx_obj_t encoder_get_divisor(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_rotaryio_incrementalencoder_get_divisor(live(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(encoder_get_divisor_obj, encoder_get_divisor);

kx_obj_t encoder_set_divisor(kx_obj_t self, kx_obj_t divisor) {
    // The liveness check comes first, so a deinitialised encoder reports that even when the new
    // divisor is also out of range.
    encoder_t *encoder = live(self);
    common_hal_rotaryio_incrementalencoder_set_divisor(encoder, validate_divisor(divisor));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(encoder_set_divisor_obj, encoder_set_divisor);

// Pairs the getter and setter function objects, so reading or assigning `position` in Python calls
// them.
constexpr kx_rom_property_t encoder_position_obj =
    kx_rom_property_getset(&encoder_get_position_obj, &encoder_set_position_obj);
constexpr kx_rom_property_t encoder_divisor_obj =
    kx_rom_property_getset(&encoder_get_divisor_obj, &encoder_set_divisor_obj);

const kx_rom_map_elem_t encoder_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_deinit), KX_ROM_PTR(&encoder_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&encoder_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&encoder_enter_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&encoder_exit_obj)},
    {KX_ROM_QSTR(KX_QSTR_position), KX_ROM_PTR(&encoder_position_obj)},
    {KX_ROM_QSTR(KX_QSTR_divisor), KX_ROM_PTR(&encoder_divisor_obj)},
};
KX_DEFINE_CONST_DICT(encoder_locals_dict, encoder_locals_table);

} // namespace

// The special accessors flag goes with the property objects in the locals table, whose getters and
// setters must run on attribute access.
KX_DEFINE_CONST_OBJ_TYPE(rotaryio_incrementalencoder_type, KX_QSTR_IncrementalEncoder,
                         KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new, encoder_make_new, locals_dict,
                         &encoder_locals_dict);
