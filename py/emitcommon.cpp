// The tables one compilation shares between all its scopes: the module's qstrs and constants.
//
// Bytecode names qstrs and constant objects by their index in per-module tables, so every use
// goes through here. Qstrs get their index in order of first use, kept in a hash map from the
// qstr to its index (a module uses a few hundred names, each many times). Constants are few: a
// linear search with strict equality finds an existing one.
#include <cstring>

#include "py/emit.h"
#include "py/misc.h"
#include "py/objtuple.h"

namespace {

constexpr size_t CONST_LIST_FIRST_ALLOC = 8;

// Strictly equal constants: same type and same value, where float zeros of the two signs differ
// (so do the zeros in complex parts) and tuples compare item by item with the same rule.
bool const_strict_equal(kx_obj_t a, kx_obj_t b) {
    if (a == b) {
        return true;
    }
    // Distinct float handles are distinct bit patterns (every NaN has the one handle).
    if (kx_obj_is_float(a) || kx_obj_is_float(b)) {
        return false;
    }
    const kx_obj_type_t *type = kx_obj_get_type(a);
    if (type != kx_obj_get_type(b)) {
        return false;
    }
    if (type == &kx_type_tuple) {
        size_t len_a;
        size_t len_b;
        kx_obj_t *items_a;
        kx_obj_t *items_b;
        kx_obj_tuple_get(a, &len_a, &items_a);
        kx_obj_tuple_get(b, &len_b, &items_b);
        if (len_a != len_b) {
            return false;
        }
        for (size_t i = 0; i < len_a; ++i) {
            if (!const_strict_equal(items_a[i], items_b[i])) {
                return false;
            }
        }
        return true;
    }
    if (type->name == KX_QSTR_complex) {
        kx_float_t parts[4];
        kx_obj_get_complex(a, &parts[0], &parts[1]);
        kx_obj_get_complex(b, &parts[2], &parts[3]);
        return std::memcmp(&parts[0], &parts[2], 2 * sizeof(kx_float_t)) == 0;
    }
    return kx_obj_equal(a, b);
}

} // namespace

void kx_emit_common_init(kx_emit_common_t *common, qstr source_file) {
    std::memset(common, 0, sizeof *common);
    kx_map_init(&common->qstr_map, 0);
    kx_emit_common_use_qstr(common, source_file);
}

size_t kx_emit_common_use_qstr(kx_emit_common_t *common, qstr qst) {
    kx_map_t *map = &common->qstr_map;
    kx_map_elem_t *elem = kx_map_lookup(map, KX_OBJ_NEW_QSTR(qst), KX_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    if (elem->value == KX_OBJ_NULL) {
        elem->value = KX_OBJ_NEW_SMALL_INT(map->used - 1); // the entry just added is the last
    }
    return static_cast<size_t>(KX_OBJ_SMALL_INT_VALUE(elem->value));
}

size_t kx_emit_common_use_const_obj(kx_emit_common_t *common, kx_obj_t obj) {
    kx_emit_const_list_t *list = &common->const_obj_list;
    for (size_t i = 0; i < list->len; ++i) {
        if (const_strict_equal(list->items[i], obj)) {
            return i;
        }
    }
    if (list->len == list->alloc) {
        size_t alloc = list->alloc == 0 ? CONST_LIST_FIRST_ALLOC : 2 * list->alloc;
        list->items = static_cast<kx_obj_t *>(m_realloc(list->items, alloc * sizeof(kx_obj_t)));
        list->alloc = alloc;
    }
    list->items[list->len] = obj;
    return list->len++;
}

void kx_emit_common_make_constants(const kx_emit_common_t *common, kx_module_constants_t *constants) {
    const size_t n_obj = common->const_obj_list.len;
    kx_module_constants_alloc(constants, common->qstr_map.used, n_obj);
    size_t cur = 0;
    while (const kx_map_elem_t *elem = kx_map_iter_next(&common->qstr_map, &cur)) {
        constants->qstr_table[KX_OBJ_SMALL_INT_VALUE(elem->value)] =
            static_cast<uint16_t>(KX_OBJ_QSTR_VALUE(elem->key));
    }
    if (n_obj != 0) {
        std::memcpy(constants->obj_table, common->const_obj_list.items, n_obj * sizeof(kx_obj_t));
    }
}
