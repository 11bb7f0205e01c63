// Dictionaries: the `dict` and `OrderedDict` types, their views, and constant dictionaries.
//
// A dictionary is a `kx_map_t` with an object header. `dict` keeps a hash map, `OrderedDict` an
// insertion-ordered map (`is_ordered`); both share one set of slots and methods. Module globals
// and type locals of built-in code are constant dictionaries: `dict` records in read-only memory
// over a fixed map, made with KX_DEFINE_CONST_DICT. They can be read like any dictionary, and
// every attempt to change one raises TypeError.
#pragma once

#include <cstddef>

#include "py/map.h"
#include "py/obj.h"

struct kx_obj_dict_t {
    kx_obj_base_t base; // kx_type_dict, kx_type_ordereddict, or a run-time subclass
    kx_map_t map;
};

extern const kx_obj_type_t kx_type_dict;
extern const kx_obj_type_t kx_type_ordereddict;
extern const kx_obj_type_t kx_type_dict_view;
extern const kx_obj_type_t kx_type_dict_view_it;

// A constant `dict` over a constant table of kx_rom_map_elem_t (see py/map.h):
//   KX_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_dict_table);
#define KX_DEFINE_CONST_DICT(dict_name, table)                                                               \
    const kx_obj_dict_t dict_name = {{&kx_type_dict}, KX_CONST_MAP_INIT(table)}

// Native interface.
kx_obj_t kx_obj_new_dict(size_t n_args);
void kx_obj_dict_init(kx_obj_dict_t *dict, size_t n_args);
size_t kx_obj_dict_len(kx_obj_t self);
// The value stored under key; KeyError(key) when absent.
kx_obj_t kx_obj_dict_get(kx_obj_t self, kx_obj_t key);
// Returns self.
kx_obj_t kx_obj_dict_store(kx_obj_t self, kx_obj_t key, kx_obj_t value);
// Removes key (KeyError(key) when absent); returns self.
kx_obj_t kx_obj_dict_delete(kx_obj_t self, kx_obj_t key);
kx_obj_t kx_obj_dict_copy(kx_obj_t self);
// The map of a dictionary.
kx_map_t *kx_obj_dict_get_map(kx_obj_t self);
// A native dictionary: a pointer object whose type's constructor is the dictionary constructor
// (dict, OrderedDict and the native dictionary kinds below).
bool kx_obj_is_dict_or_ordereddict(kx_obj_t o);
// TypeError (no message) when the dictionary is constant.
void kx_ensure_not_fixed(const kx_obj_dict_t *dict);

// For the native dictionary kinds (Counter, defaultdict: types with dict's constructor, dict as
// their parent and a record that starts with a kx_obj_dict_t): dict's slots and methods, the
// constructor, which passes them on to their own (below), and update() from a dictionary or an
// iterable of pairs.
extern const kx_obj_type_t kx_type_counter;     // collections.Counter, py/objcounter.cpp
extern const kx_obj_type_t kx_type_defaultdict; // collections.defaultdict, py/objdefaultdict.cpp
extern const kx_obj_dict_t kx_obj_dict_locals_dict;
void kx_obj_dict_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind);
kx_obj_t kx_obj_dict_unary_op(kx_unary_op_t op, kx_obj_t self);
kx_obj_t kx_obj_dict_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs);
kx_obj_t kx_obj_dict_getiter(kx_obj_t self, kx_obj_iter_buf_t *iter_buf);
void kx_obj_dict_update(kx_obj_t self, kx_obj_t other);
kx_obj_t kx_obj_dict_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args);
kx_obj_t kx_obj_counter_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args);
kx_obj_t kx_obj_defaultdict_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const kx_obj_t *args);
