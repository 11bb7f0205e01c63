// displayio.Group: construction, placement properties, the list-like member methods and
// subscription.
#include "shared-bindings/displayio/Group.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/runtime.h"

namespace {

// Gives Python a group that is placed by scale, x and y and handled much like a list of layers.
// Each method gets the native struct through native_group, which also accepts instances of
// subclasses, then checks ranges or normalises indices, because the common_hal operations expect
// indices that are already valid. Length, truth value, subscription and iteration are reached
// through the slots of the type object, and the named methods and properties through its locals
// table.
constexpr kx_int_t MAX_SCALE = 32767;

// Accepts 1 to 32767, so a scale of 0 raises. The constructor makes the same check directly, since
// its argument is already parsed to a native integer.
kx_int_t checked_scale(kx_obj_t scale) {
    return kx_arg_validate_int_range(kx_obj_get_int(scale), 1, MAX_SCALE, KX_QSTR_scale);
}

// The range is checked before narrowing, so the cast cannot change the value: 32768 raises instead
// of wrapping to -32768. The name tells the caller which argument was wrong.
int16_t checked_coordinate(kx_int_t v, qstr name) {
    return int16_t(kx_arg_validate_int_range(v, INT16_MIN, INT16_MAX, name));
}

// The order must match the vals indices in group_make_new: scale, x, y. All three are keyword
// only, and the defaults give an unscaled group at the origin.
const kx_arg_t make_new_args[] = {
    {KX_QSTR_scale, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 1}},
    {KX_QSTR_x, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
    {KX_QSTR_y, KX_ARG_INT | KX_ARG_KW_ONLY, {.u_int = 0}},
};

kx_obj_t group_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    kx_arg_val_t vals[std::size(make_new_args)];
    kx_arg_parse_all_kw_array(n_args, n_kw, args, make_new_args, vals);
    // All three values are checked before the object is allocated, so a bad argument leaves no
    // half-built group.
    const kx_int_t scale = kx_arg_validate_int_range(vals[0].u_int, 1, MAX_SCALE, KX_QSTR_scale);
    const int16_t x = checked_coordinate(vals[1].u_int, KX_QSTR_x);
    const int16_t y = checked_coordinate(vals[2].u_int, KX_QSTR_y);
    auto *self = kx_obj_malloc(displayio_group_t, type);
    common_hal_displayio_group_construct(self, uint32_t(scale), x, y);
    return KX_OBJ_FROM_PTR(self);
}

kx_obj_t group_get_hidden(kx_obj_t self) {
    return kx_obj_new_bool(common_hal_displayio_group_get_hidden(native_group(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(group_get_hidden_obj, group_get_hidden);
// Takes the truth value of whatever is assigned, so 1 hides the group and 0 shows it.
kx_obj_t group_set_hidden(kx_obj_t self, kx_obj_t value) {
    common_hal_displayio_group_set_hidden(native_group(self), kx_obj_is_true(value));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(group_set_hidden_obj, group_set_hidden);
constexpr kx_rom_property_t group_hidden_obj =
    kx_rom_property_getset(&group_get_hidden_obj, &group_set_hidden_obj);

kx_obj_t group_get_scale(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_scale(native_group(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(group_get_scale_obj, group_get_scale);
kx_obj_t group_set_scale(kx_obj_t self, kx_obj_t value) {
    // The group is resolved before the value is checked, so a wrong self is reported first.
    displayio_group_t *group = native_group(self);
    common_hal_displayio_group_set_scale(group, uint32_t(checked_scale(value)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(group_set_scale_obj, group_set_scale);
constexpr kx_rom_property_t group_scale_obj =
    kx_rom_property_getset(&group_get_scale_obj, &group_set_scale_obj);

kx_obj_t group_get_x(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_x(native_group(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(group_get_x_obj, group_get_x);
// Unlike the constructor, which gets a parsed integer, the setter converts the object itself
// before the range check.
kx_obj_t group_set_x(kx_obj_t self, kx_obj_t value) {
    displayio_group_t *group = native_group(self);
    common_hal_displayio_group_set_x(group, checked_coordinate(kx_obj_get_int(value), KX_QSTR_x));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(group_set_x_obj, group_set_x);
constexpr kx_rom_property_t group_x_obj = kx_rom_property_getset(&group_get_x_obj, &group_set_x_obj);

kx_obj_t group_get_y(kx_obj_t self) {
    return KX_OBJ_NEW_SMALL_INT(common_hal_displayio_group_get_y(native_group(self)));
}
KX_DEFINE_CONST_FUN_OBJ_1(group_get_y_obj, group_get_y);
kx_obj_t group_set_y(kx_obj_t self, kx_obj_t value) {
    displayio_group_t *group = native_group(self);
    common_hal_displayio_group_set_y(group, checked_coordinate(kx_obj_get_int(value), KX_QSTR_y));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(group_set_y_obj, group_set_y);
constexpr kx_rom_property_t group_y_obj = kx_rom_property_getset(&group_get_y_obj, &group_set_y_obj);

// An index normalised as a list normalises it (IndexError when out of range).
size_t member_index(displayio_group_t *self, kx_obj_t index) {
    // The last argument asks for an error and not for clamping. With 3 members, -1 gives 2 and 3
    // raises; in an empty group every index raises.
    return kx_get_index(&displayio_group_type, common_hal_displayio_group_get_len(self), index, false);
}

// Appending is an insertion at the current length, a position member_index would reject, so the
// length is passed on directly.
kx_obj_t group_append(kx_obj_t self_in, kx_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    common_hal_displayio_group_insert(self, common_hal_displayio_group_get_len(self), layer);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(group_append_obj, group_append);

// Allows one position more than member_index does, the end. With 3 members, 3 appends, -1 inserts
// before the last member, and 4 raises, where a Python list would clamp it.
kx_obj_t group_insert(kx_obj_t self_in, kx_obj_t index_in, kx_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    const size_t len = common_hal_displayio_group_get_len(self);
    kx_int_t requested;
    // requested is compared only if the conversion succeeded; an index that is not an integer goes
    // on to member_index.
    const bool at_end = kx_obj_get_int_maybe(index_in, &requested) && requested == kx_int_t(len);
    common_hal_displayio_group_insert(self, at_end ? len : member_index(self, index_in), layer);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_3(group_insert_obj, group_insert);

// Turns the native -1 for an absent layer into the ValueError a Python list would raise. Both
// index and remove rely on it, and remove can cast the result to size_t because it is never
// negative.
kx_int_t index_of(displayio_group_t *self, kx_obj_t layer) {
    const kx_int_t index = common_hal_displayio_group_index(self, layer);
    if (index < 0) {
        kx_raise_ValueError(KX_ERROR_TEXT("object not in sequence"));
    }
    return index;
}

kx_obj_t group_index(kx_obj_t self_in, kx_obj_t layer) {
    return KX_OBJ_NEW_SMALL_INT(index_of(native_group(self_in), layer));
}
KX_DEFINE_CONST_FUN_OBJ_2(group_index_obj, group_index);

// The default of -1 makes pop() take the last member, as a list does.
const kx_arg_t pop_args[] = {
    {KX_QSTR_i, KX_ARG_OBJ, {.u_obj = KX_OBJ_NEW_SMALL_INT(-1)}},
};

kx_obj_t group_pop(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    displayio_group_t *self = native_group(args[0]);
    kx_arg_val_t vals[std::size(pop_args)];
    // self is args[0], so parsing starts one further on, with one argument fewer.
    kx_arg_parse_all(n_args - 1, args + 1, kw_args, pop_args, vals);
    // On an empty group the default -1 is out of range and raises in member_index, so the native
    // pop gets only an existing index.
    return common_hal_displayio_group_pop(self, member_index(self, vals[0].u_obj));
}
KX_DEFINE_CONST_FUN_OBJ_KW(group_pop_obj, 1, group_pop);

kx_obj_t group_remove(kx_obj_t self_in, kx_obj_t layer) {
    displayio_group_t *self = native_group(self_in);
    // The removed layer that pop returns is dropped, since remove gives None.
    common_hal_displayio_group_pop(self, size_t(index_of(self, layer)));
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_2(group_remove_obj, group_remove);

// Sorting only reorders the members: nothing is marked for redrawing.
kx_obj_t group_sort(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    displayio_group_t *self = native_group(args[0]);
    // This is the group's own member list and not a copy, so the sort takes effect in place.
    kx_obj_t list_args[1] = {KX_OBJ_FROM_PTR(self->members)};
    // Rejects positional arguments after self. Keywords are not counted here, but are passed on
    // for the list sort to interpret.
    kx_arg_check_num_sig(n_args - 1, 0, kx_fun_sig(0, 0, true));
    return kx_obj_list_sort(1, list_args, kw_args);
}
KX_DEFINE_CONST_FUN_OBJ_KW(group_sort_obj, 1, group_sort);

kx_obj_t group_unary_op(kx_unary_op_t op, kx_obj_t self_in) {
    const size_t len = common_hal_displayio_group_get_len(native_group(self_in));
    switch (op) {
    case KX_UNARY_OP_BOOL:
        return kx_obj_new_bool(len != 0);
    case KX_UNARY_OP_LEN:
        return KX_OBJ_NEW_SMALL_INT(kx_int_t(len));
    default:
        // A null object tells the runtime that the operator is not supported.
        return KX_OBJ_NULL;
    }
}

// One slot serves three operations, told apart by value: the sentinel means read, null means
// delete, and anything else is the layer to store. Slices are refused first, for all three.
kx_obj_t group_subscr(kx_obj_t self_in, kx_obj_t index_in, kx_obj_t value) {
    displayio_group_t *self = native_group(self_in);
    if (kx_obj_is_slice(index_in)) {
        kx_raise_NotImplementedError(KX_ERROR_TEXT("Slices not supported"));
    }
    const size_t index = member_index(self, index_in);
    if (value == KX_OBJ_SENTINEL) {
        return common_hal_displayio_group_get(self, index);
    }
    if (value == KX_OBJ_NULL) {
        // The popped layer is not returned; None reports that the deletion was carried out.
        common_hal_displayio_group_pop(self, index);
    } else {
        common_hal_displayio_group_set(self, index, value);
    }
    return KX_OBJ_NONE;
}

const kx_rom_map_elem_t group_locals_table[] = {
    {KX_ROM_QSTR(KX_QSTR_hidden), KX_ROM_PTR(&group_hidden_obj)},
    {KX_ROM_QSTR(KX_QSTR_scale), KX_ROM_PTR(&group_scale_obj)},
    {KX_ROM_QSTR(KX_QSTR_x), KX_ROM_PTR(&group_x_obj)},
    {KX_ROM_QSTR(KX_QSTR_y), KX_ROM_PTR(&group_y_obj)},
    {KX_ROM_QSTR(KX_QSTR_append), KX_ROM_PTR(&group_append_obj)},
    {KX_ROM_QSTR(KX_QSTR_insert), KX_ROM_PTR(&group_insert_obj)},
    {KX_ROM_QSTR(KX_QSTR_index), KX_ROM_PTR(&group_index_obj)},
    {KX_ROM_QSTR(KX_QSTR_pop), KX_ROM_PTR(&group_pop_obj)},
    {KX_ROM_QSTR(KX_QSTR_remove), KX_ROM_PTR(&group_remove_obj)},
    {KX_ROM_QSTR(KX_QSTR_sort), KX_ROM_PTR(&group_sort_obj)},
};
KX_DEFINE_CONST_DICT(group_locals_dict, group_locals_table);

} // namespace

// Iteration has no code of its own: the generic iterator reads indices 0, 1, 2 and so on through
// group_subscr and ends when the index runs past the last member.
KX_DEFINE_CONST_OBJ_TYPE(displayio_group_type, KX_QSTR_Group, KX_TYPE_FLAG_SPECIAL_ACCESSORS, make_new,
                         group_make_new, unary_op, group_unary_op, subscr, group_subscr, getiter,
                         kx_obj_generic_subscript_getiter, locals_dict, &group_locals_dict);

// For an instance of a Python subclass, the cast finds the native Group held inside it; for a
// Group it gives the object itself. Null means neither, and must be ruled out before the next
// check, which confirms that the native part has been initialised.
displayio_group_t *native_group(kx_obj_t obj) {
    kx_obj_t native = kx_obj_cast_to_native_base(obj, &displayio_group_type);
    if (native == KX_OBJ_NULL) {
        kx_raise_ValueError_varg(KX_ERROR_TEXT("Must be a %q subclass."), KX_QSTR_Group);
    }
    kx_obj_assert_native_inited(native);
    return KX_OBJ_TO_PTR<displayio_group_t>(native);
}
