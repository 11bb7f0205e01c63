// Native enumerations: printing and lookup by value.
#include "shared-bindings/util/enum.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/print.h"

// Prints enumeration members and maps between them and their integer values, using the type's
// locals dictionary as the only list of members.
void tw_enum_obj_print_helper(qstr module, const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const auto *member = KX_OBJ_TO_PTR<const tw_enum_obj_t>(self);
    kx_printf(print, "%q.%q.%q", module, static_cast<qstr>(member->base.type->name),
              static_cast<qstr>(member->name));
}

kx_obj_t tw_enum_find(const kx_obj_type_t *type, int value) {
    const kx_map_t &map = KX_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
    for (size_t i = 0; i < map.used; ++i) {
        kx_obj_t member = map.table[i].value;
        // The dictionary may hold entries other than members, so the type is checked before the
        // cast; small integers are ruled out first because they carry no type pointer.
        if (kx_obj_is_obj(member) && kx_obj_is_exact_type(member, type) &&
            KX_OBJ_TO_PTR<const tw_enum_obj_t>(member)->value == value) {
            return member;
        }
    }
    return KX_OBJ_NONE;
}

int tw_enum_value(const kx_obj_type_t *type, kx_obj_t obj, qstr arg_name) {
    kx_arg_validate_type(obj, type, arg_name);
    return KX_OBJ_TO_PTR<const tw_enum_obj_t>(obj)->value;
}
