// `digitalio.DigitalInOut`'s Python side.
//
// direction, value, drive_mode and pull are properties; value can only be set on an output,
// drive_mode only means something for an output and pull only for an input. Every member of a
// deinitialised object raises the one deinitialised ValueError.
#include "shared-bindings/digitalio/DigitalInOut.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "shared-bindings/util/enum.h"
#include "supervisor/port.h"

namespace {

// Turns Python calls on a pin object into common_hal calls, and the result codes that come back
// into Python exceptions. Getters and setters first pass self through live(), which raises once
// the pin is released; drive_mode and pull go through output() or input(), which add a direction
// check. `deinit`, `__del__` and `__exit__` share one function without that check.
// digitalinout_protocol_from_pin builds the same kind of object for C++ callers, on either of two
// heaps, and tells them through a flag whether they now own it.
digitalio_digitalinout_obj_t *live(kx_obj_t self_in) {
    auto *self = KX_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self_in);
    digitalinout_check_for_deinit(self);
    return self;
}

kx_obj_t digitalinout_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(1, 1, false));
    // Checked before the allocation, so a pin refused here leaves no half-made object behind.
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(args[0], KX_QSTR_pin);
    auto *self = static_cast<digitalio_digitalinout_obj_t *>(kx_obj_malloc_with_finaliser_helper(
        sizeof(digitalio_digitalinout_obj_t), &digitalio_digitalinout_type));
    // Cleared before construct: if that fails, the next line raises and the object is left to the
    // collector, whose `__del__` runs deinit on it. pin must not hold leftover memory by then.
    self->pin = nullptr;
    digitalinout_raise_for_result(common_hal_digitalio_digitalinout_construct(self, pin));
    return KX_OBJ_FROM_PTR(self);
}

// Leaves out live() because it can run on an object already released: `with DigitalInOut(p) as d:
// d.deinit()` reaches it once from the body and again from `__exit__`. The common_hal function
// must therefore accept repeated calls.
kx_obj_t digitalinout_deinit(kx_obj_t self) {
    common_hal_digitalio_digitalinout_deinit(KX_OBJ_TO_PTR<digitalio_digitalinout_obj_t>(self));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(digitalinout_deinit_obj, digitalinout_deinit);

// Returns the object itself, which is what `with ... as` binds; a released object can't be entered
// again.
kx_obj_t digitalinout_enter(kx_obj_t self) {
    live(self);
    return self;
}
KX_DEFINE_CONST_FUN_OBJ_1(digitalinout_enter_obj, digitalinout_enter);

// The four arguments are self and the exception type, value and traceback, which are ignored. The
// None that comes back lets an exception from the `with` body carry on.
kx_obj_t digitalinout_exit(size_t n_args, const kx_obj_t *args) {
    return digitalinout_deinit(args[0]);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(digitalinout_exit_obj, 4, 4, digitalinout_exit);

// vals[] is read by position, so the order here must match vals[0] and vals[1] in
// digitalinout_switch_to_output. KX_OBJ_NULL marks an omitted drive_mode, which keeps it apart
// from a None the caller passed.
const kx_arg_t switch_to_output_args[] = {
    {KX_QSTR_value, KX_ARG_BOOL, {.u_bool = false}},
    {KX_QSTR_drive_mode, KX_ARG_OBJ, {.u_obj = KX_OBJ_NULL}},
};

digitalio_drive_mode_t drive_mode_of(kx_obj_t obj) {
    return static_cast<digitalio_drive_mode_t>(
        tw_enum_value(&digitalio_drive_mode_type, obj, KX_QSTR_drive_mode));
}

kx_obj_t digitalinout_switch_to_output(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    digitalio_digitalinout_obj_t *self = live(args[0]);
    kx_arg_val_t vals[std::size(switch_to_output_args)];
    // Skips args[0], which is self, so the table describes only what the Python caller writes.
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, switch_to_output_args, vals);
    // Worked out before the pin is touched, so a bad drive_mode leaves it as it was. Only an
    // omitted argument becomes push-pull; a passed None goes to drive_mode_of like other objects.
    digitalio_drive_mode_t mode =
        vals[1].u_obj == KX_OBJ_NULL ? DRIVE_MODE_PUSH_PULL : drive_mode_of(vals[1].u_obj);
    digitalinout_raise_for_result(
        common_hal_digitalio_digitalinout_switch_to_output(self, vals[0].u_bool, mode));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_output_obj, 1, digitalinout_switch_to_output);

const kx_arg_t switch_to_input_args[] = {
    {KX_QSTR_pull, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
};

// Works like digitalinout_switch_to_output, but the default is a real None, since None is itself a
// valid pull and means the same as leaving the argument out.
kx_obj_t digitalinout_switch_to_input(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    digitalio_digitalinout_obj_t *self = live(args[0]);
    kx_arg_val_t vals[std::size(switch_to_input_args)];
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, switch_to_input_args, vals);
    digitalio_pull_t pull = validate_pull(vals[0].u_obj, KX_QSTR_pull);
    digitalinout_raise_for_result(common_hal_digitalio_digitalinout_switch_to_input(self, pull));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(digitalinout_switch_to_input_obj, 1, digitalinout_switch_to_input);

kx_obj_t digitalinout_get_direction(kx_obj_t self) {
    return digitalio_direction_obj(common_hal_digitalio_digitalinout_get_direction(live(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_direction_obj, digitalinout_get_direction);

// Assigning a direction is a full switch with default settings, even when the direction stays the
// same: `d.direction = Direction.OUTPUT` on an output that is high asks for value false and
// push-pull, and INPUT asks for no pull. The switch_to_ methods are the way to choose other
// settings in one step.
kx_obj_t digitalinout_set_direction(kx_obj_t self_in, kx_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    // Tested here so that a wrong object gives the "invalid direction" error, before tw_enum_value
    // reads it as a member.
    if (!kx_obj_is_exact_type(value, &digitalio_direction_type)) {
        kx_arg_error_invalid(KX_QSTR_direction);
    }
    bool input = tw_enum_value(&digitalio_direction_type, value, KX_QSTR_direction) == DIRECTION_INPUT;
    digitalinout_raise_for_result(
        input ? common_hal_digitalio_digitalinout_switch_to_input(self, PULL_NONE)
              : common_hal_digitalio_digitalinout_switch_to_output(self, false, DRIVE_MODE_PUSH_PULL));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_direction_obj, digitalinout_set_direction);

// Allowed in both directions, unlike the setter.
kx_obj_t digitalinout_get_value(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_digitalio_digitalinout_get_value(live(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_value_obj, digitalinout_get_value);

kx_obj_t digitalinout_set_value(kx_obj_t self_in, kx_obj_t value) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        kx_raise_AttributeError(KX_ERROR_TEXT("Cannot set value when direction is input."));
    }
    // Python truthiness decides the level: 1, "a" and True all mean high; 0, "" and None mean low.
    common_hal_digitalio_digitalinout_set_value(self, kx_obj_is_true(value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_value_obj, digitalinout_set_value);

// The guard for drive_mode's getter and setter. live() comes first, so a released object gets the
// deinitialised error and its direction is never asked for.
digitalio_digitalinout_obj_t *output(kx_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_INPUT) {
        kx_raise_AttributeError(KX_ERROR_TEXT("Drive mode not used when direction is input."));
    }
    return self;
}

kx_obj_t digitalinout_get_drive_mode(kx_obj_t self) {
    return digitalio_drive_mode_obj(common_hal_digitalio_digitalinout_get_drive_mode(output(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_drive_mode_obj, digitalinout_get_drive_mode);

kx_obj_t digitalinout_set_drive_mode(kx_obj_t self_in, kx_obj_t value) {
    // A statement of its own so that the state is checked before the value: on an input, even a
    // wrong value raises the AttributeError about direction.
    digitalio_digitalinout_obj_t *self = output(self_in);
    digitalinout_raise_for_result(
        common_hal_digitalio_digitalinout_set_drive_mode(self, drive_mode_of(value)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_drive_mode_obj, digitalinout_set_drive_mode);

// The mirror of output(), for pull: it refuses outputs, where output() refuses inputs.
digitalio_digitalinout_obj_t *input(kx_obj_t self_in) {
    digitalio_digitalinout_obj_t *self = live(self_in);
    if (common_hal_digitalio_digitalinout_get_direction(self) == DIRECTION_OUTPUT) {
        kx_raise_AttributeError(KX_ERROR_TEXT("Pull not used when direction is output."));
    }
    return self;
}

kx_obj_t digitalinout_get_pull(kx_obj_t self) {
    return digitalio_pull_obj(common_hal_digitalio_digitalinout_get_pull(input(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(digitalinout_get_pull_obj, digitalinout_get_pull);

kx_obj_t digitalinout_set_pull(kx_obj_t self_in, kx_obj_t value) {
    // As in the drive_mode setter, the direction is checked before validate_pull looks at the
    // value.
    digitalio_digitalinout_obj_t *self = input(self_in);
    digitalinout_raise_for_result(
        common_hal_digitalio_digitalinout_set_pull(self, validate_pull(value, KX_QSTR_pull)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(digitalinout_set_pull_obj, digitalinout_set_pull);

constexpr kx_rom_property_t digitalinout_direction_obj =
    kx_rom_property_getset(&digitalinout_get_direction_obj, &digitalinout_set_direction_obj);
constexpr kx_rom_property_t digitalinout_value_obj =
    kx_rom_property_getset(&digitalinout_get_value_obj, &digitalinout_set_value_obj);
constexpr kx_rom_property_t digitalinout_drive_mode_obj =
    kx_rom_property_getset(&digitalinout_get_drive_mode_obj, &digitalinout_set_drive_mode_obj);
constexpr kx_rom_property_t digitalinout_pull_obj =
    kx_rom_property_getset(&digitalinout_get_pull_obj, &digitalinout_set_pull_obj);

// `__del__` and `deinit` name the same function, so collecting a forgotten object releases its
// pin. The allocation must be one with a finaliser for that to happen, as in
// digitalinout_make_new.
const kx_rom_map_elem_t digitalinout_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_deinit), KX_ROM_PTR(&digitalinout_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___del__), KX_ROM_PTR(&digitalinout_deinit_obj)},
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&digitalinout_enter_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&digitalinout_exit_obj)},
    {KX_ROM_QSTR(KX_QSTR_switch_to_output), KX_ROM_PTR(&digitalinout_switch_to_output_obj)},
    {KX_ROM_QSTR(KX_QSTR_switch_to_input), KX_ROM_PTR(&digitalinout_switch_to_input_obj)},
    {KX_ROM_QSTR(KX_QSTR_direction), KX_ROM_PTR(&digitalinout_direction_obj)},
    {KX_ROM_QSTR(KX_QSTR_value), KX_ROM_PTR(&digitalinout_value_obj)},
    {KX_ROM_QSTR(KX_QSTR_drive_mode), KX_ROM_PTR(&digitalinout_drive_mode_obj)},
    {KX_ROM_QSTR(KX_QSTR_pull), KX_ROM_PTR(&digitalinout_pull_obj)},
};
KX_DEFINE_CONST_DICT(digitalinout_locals_dict, digitalinout_locals_table);

} // namespace

// The special accessors flag goes with the property objects in the locals table; types here that
// have no properties use KX_TYPE_FLAG_NONE.
KX_DEFINE_CONST_OBJ_TYPE(digitalio_digitalinout_type, KX_QSTR_DigitalInOut, KX_TYPE_FLAG_SPECIAL_ACCESSORS,
                         make_new, digitalinout_make_new, locals_dict, &digitalinout_locals_dict);

void digitalinout_check_for_deinit(digitalio_digitalinout_obj_t *self) {
    if (common_hal_digitalio_digitalinout_deinited(self)) {
        kx_raise_ValueError(
            KX_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
    }
}

// Returns only for a result that needs no exception, so callers can carry on without a test. The
// cases need no break because the raising functions don't return.
void digitalinout_raise_for_result(digitalinout_result_t result) {
    switch (result) {
    case DIGITALINOUT_OK:
        return;
    case DIGITALINOUT_PIN_BUSY:
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q in use"), KX_QSTR_Pin);
    case DIGITALINOUT_INVALID_PULL:
        kx_arg_error_invalid(KX_QSTR_pull);
    }
}

digitalio_digitalinout_obj_t *digitalinout_protocol_from_pin(kx_obj_t pin_or_none, qstr arg_name,
                                                             bool allow_none, bool use_port_allocation,
                                                             bool *out_owns_pin) {
    *out_owns_pin = false;
    // With allow_none false, None falls through to the type check and raises TypeError like other
    // objects that aren't pins.
    if (allow_none && pin_or_none == KX_OBJ_NONE) {
        return nullptr;
    }
    // An exact match: a DigitalInOut made in Python isn't accepted either, only the bare pin.
    if (!kx_obj_is_exact_type(pin_or_none, &mcu_pin_type)) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("'%q' object does not support '%q'"),
                                kx_obj_get_type_qstr(pin_or_none), KX_QSTR_DigitalInOut);
    }
    const mcu_pin_obj_t *pin = validate_obj_is_free_pin(pin_or_none, arg_name);
    digitalio_digitalinout_obj_t *self;
    if (use_port_allocation) {
        self = static_cast<digitalio_digitalinout_obj_t *>(
            port_malloc(sizeof(digitalio_digitalinout_obj_t), false));
        if (self == nullptr) {
            kx_raise_ValueError_varg(KX_ERROR_TEXT("%q init failed"), arg_name);
        }
        // port_malloc hands back plain memory, so the type that the other branch passes to its
        // allocator has to be filled in by hand.
        self->base.type = &digitalio_digitalinout_type;
    } else {
        self = static_cast<digitalio_digitalinout_obj_t *>(kx_obj_malloc_with_finaliser_helper(
            sizeof(digitalio_digitalinout_obj_t), &digitalio_digitalinout_type));
    }
    self->pin = nullptr;
    // Every failure becomes the same "init failed" error with the caller's argument name, instead
    // of the separate errors of digitalinout_raise_for_result.
    if (common_hal_digitalio_digitalinout_construct(self, pin) != DIGITALINOUT_OK) {
        // The collector doesn't look after this memory, so it must be freed before the raise,
        // which doesn't return. An object from the other branch is left to the collector.
        if (use_port_allocation) {
            port_free(self);
        }
        kx_raise_ValueError_varg(KX_ERROR_TEXT("%q init failed"), arg_name);
    }
    *out_owns_pin = true;
    return self;
}
