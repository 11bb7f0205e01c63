// Named tuples (see py/objnamedtuple.h): the type factory, construction with positional and
// keyword arguments, attribute access by field name, the "Name(field=value, ...)" printer and
// the methods _replace, _asdict and _make. Indexing, comparison, hashing and iteration are the
// tuple type's own slots. A class made by namedtuple() has a dictionary of its own: the shared
// methods and its `_fields`.
#include "py/objnamedtuple.h"

#include <cstring>

#include "py/misc.h"
#include "py/objattrtuple.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace {

// The cast holds only when the type of self is itself a named-tuple record: n_fields and fields
// lie past the part shared with kx_obj_type_t, so any other type would be read beyond its own
// layout.
const kx_obj_namedtuple_type_t *namedtuple_type_of(kx_obj_t self) {
    return reinterpret_cast<const kx_obj_namedtuple_type_t *>(kx_obj_get_type(self));
}

// Accepts only str and gives its interned id, so that later field lookups compare integers rather
// than text.
qstr field_name(kx_obj_t name) {
    if (!kx_obj_is_str(name)) {
        kx_raise_bad_implicit_conversion(name, &kx_type_str);
    }
    return kx_obj_str_get_qstr(name);
}

// Both forms of fields_in end up as a list, so one path reads the names: a str through its own
// split method, anything else through the list constructor.
kx_obj_t namedtuple(kx_obj_t name_in, kx_obj_t fields_in) {
    const qstr name = field_name(name_in);
    kx_obj_t fields;
    if (kx_obj_is_str(fields_in)) {
        kx_obj_t split[2];
        kx_load_method(fields_in, KX_QSTR_split, split);
        // With no arguments, split breaks at runs of white space, so "x  y" gives the two names x
        // and y.
        fields = kx_call_method_n_kw(0, 0, split);
    } else {
        fields = KX_OBJ_TYPE_GET_SLOT(&kx_type_list, make_new)(&kx_type_list, 1, 0, &fields_in);
    }
    size_t n_fields;
    kx_obj_t *items;
    kx_obj_list_get(fields, &n_fields, &items);
    kx_obj_namedtuple_type_t *nt = kx_obj_new_namedtuple_base(n_fields, items);
    // The base constructor checks the names and leaves the class name empty; it is set here.
    nt->name = static_cast<uint16_t>(name);
    // The class's own dictionary: the shared methods, and the field names as _fields.
    const kx_map_t &shared = kx_obj_namedtuple_locals_dict.map;
    // One slot more than the shared table, for _fields.
    kx_obj_t locals = kx_obj_new_dict(shared.used + 1);
    for (size_t i = 0; i < shared.used; ++i) {
        kx_obj_dict_store(locals, shared.table[i].key, shared.table[i].value);
    }
    // The extra byte keeps the request above zero when there are no fields. The array is scratch
    // space for building the tuple.
    kx_obj_t *names = static_cast<kx_obj_t *>(m_malloc(n_fields * sizeof(kx_obj_t) + 1));
    for (size_t i = 0; i < n_fields; ++i) {
        names[i] = KX_OBJ_NEW_QSTR(nt->fields[i]);
    }
    kx_obj_dict_store(locals, KX_OBJ_NEW_QSTR(KX_QSTR__fields), kx_obj_new_tuple(n_fields, names));
    m_free(names);
    // Slot 8 is the locals_dict slot that kx_namedtuple_fill_head pointed at the shared constant
    // table. The two must stay in step: if the slot order changes, this index has to change too.
    nt->slots[8].locals_dict = KX_OBJ_TO_PTR<kx_obj_dict_t>(locals);
    return KX_OBJ_FROM_PTR(nt);
}

kx_obj_t namedtuple_count(kx_obj_t self, kx_obj_t value) {
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(self, &len, &items);
    return kx_seq_count_obj(items, len, value);
}
KX_DEFINE_CONST_FUN_OBJ_2(namedtuple_count_obj, namedtuple_count);

// args[0] is the tuple and args[1] the value sought; the optional start and stop follow. The whole
// argument array is passed on.
kx_obj_t namedtuple_index(size_t n_args, const kx_obj_t *args) {
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(args[0], &len, &items);
    return kx_seq_index_obj(items, len, n_args, args);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(namedtuple_index_obj, 2, 4, namedtuple_index);

// _replace(**changes): a new record of the same type with the named fields changed.
kx_obj_t namedtuple_replace(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    // The count includes the instance itself, so 1 means no positional changes.
    if (n_args != 1) {
        kx_raise_TypeError(KX_ERROR_TEXT("_replace() takes keyword arguments only"));
    }
    const kx_obj_namedtuple_type_t *nt = namedtuple_type_of(args[0]);
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(args[0], &len, &items);
    // Copies the current items through the generic constructor, not the type's make_new slot, so a
    // record type's own constructor is not run. The changes then go into the copy, and the
    // original stays as it was.
    kx_obj_t result = namedtuple_make_new(kx_obj_namedtuple_as_type(nt), len, 0, items);
    kx_obj_t *new_items;
    kx_obj_tuple_get(result, &len, &new_items);
    size_t cur = 0;
    // kw_args may be null, in which case the plain copy is returned.
    for (const kx_map_elem_t *e; kw_args != nullptr && (e = kx_map_iter_next(kw_args, &cur)) != nullptr;) {
        const kx_int_t i = kx_obj_namedtuple_find_field(nt, KX_OBJ_QSTR_VALUE(e->key));
        if (i < 0) {
            kx_raise_ValueError_varg(KX_ERROR_TEXT("Got unexpected field name: '%q'"),
                                     KX_OBJ_QSTR_VALUE(e->key));
        }
        new_items[i] = e->value;
    }
    return result;
}
KX_DEFINE_CONST_FUN_OBJ_KW(namedtuple_replace_obj, 1, namedtuple_replace);

// _asdict(): a dict from field name to value.
kx_obj_t namedtuple_asdict(kx_obj_t self) {
    const kx_obj_namedtuple_type_t *nt = namedtuple_type_of(self);
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(self, &len, &items);
    kx_obj_t dict = kx_obj_new_dict(len);
    // Pairing by index relies on the instance having as many items as its type has fields, which
    // namedtuple_make_new enforces.
    for (size_t i = 0; i < len; ++i) {
        kx_obj_dict_store(dict, KX_OBJ_NEW_QSTR(nt->fields[i]), items[i]);
    }
    return dict;
}
KX_DEFINE_CONST_FUN_OBJ_1(namedtuple_asdict_obj, namedtuple_asdict);

// _make(iterable) (a class method): a record of the iterable's items.
kx_obj_t namedtuple_make(kx_obj_t cls, kx_obj_t iterable) {
    // Going through a tuple gives the length and a contiguous array, whatever kind of iterable
    // came in.
    kx_obj_t items = kx_call_function_1(KX_OBJ_FROM_PTR(&kx_type_tuple), iterable);
    size_t len;
    kx_obj_t *values;
    kx_obj_tuple_get(items, &len, &values);
    const auto *type = KX_OBJ_TO_PTR<kx_obj_type_t>(cls);
    // Unlike _replace, this uses the class's own make_new slot, so a record type with a special
    // constructor gets the values.
    return KX_OBJ_TYPE_GET_SLOT(type, make_new)(type, len, 0, values);
}
KX_DEFINE_CONST_FUN_OBJ_2(namedtuple_make_fun_obj, namedtuple_make);
KX_DEFINE_CONST_CLASSMETHOD_OBJ(namedtuple_make_obj, &namedtuple_make_fun_obj);

// Classes from namedtuple() copy these entries, while other named-tuple types point at the table
// directly, so a method added here reaches both.
const kx_rom_map_elem_t namedtuple_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_PTR(&namedtuple_count_obj)},
    {KX_ROM_QSTR(KX_QSTR_index), KX_ROM_PTR(&namedtuple_index_obj)},
    {KX_ROM_QSTR(KX_QSTR__replace), KX_ROM_PTR(&namedtuple_replace_obj)},
    {KX_ROM_QSTR(KX_QSTR__asdict), KX_ROM_PTR(&namedtuple_asdict_obj)},
    {KX_ROM_QSTR(KX_QSTR__make), KX_ROM_PTR(&namedtuple_make_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_obj_namedtuple_locals_dict, namedtuple_locals_dict_table);
KX_DEFINE_CONST_FUN_OBJ_2(kx_namedtuple_obj, namedtuple);

kx_obj_namedtuple_type_t *kx_obj_new_namedtuple_base(size_t n_fields, const kx_obj_t *fields) {
    // Keeps the size computed below from wrapping around to a small allocation that the field loop
    // would overrun.
    if (n_fields > (SIZE_MAX - sizeof(kx_obj_namedtuple_type_t)) / sizeof(qstr)) {
        m_malloc_fail(SIZE_MAX);
    }
    auto *nt = static_cast<kx_obj_namedtuple_type_t *>(
        m_malloc(sizeof(kx_obj_namedtuple_type_t) + n_fields * sizeof(qstr)));
    for (size_t i = 0; i < n_fields; ++i) {
        nt->fields[i] = field_name(fields[i]);
    }
    kx_namedtuple_fill_head(*nt, KX_QSTRX_empty, n_fields, namedtuple_make_new);
    return nt;
}

// A linear search by interned id; if a name occurs twice, the lower index wins.
kx_int_t kx_obj_namedtuple_find_field(const kx_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return static_cast<kx_int_t>(i);
        }
    }
    return -1;
}

// Positional values come first in args, then key and value pairs. With 3 fields, n_args 1 and n_kw
// 2, args[0] fills item 0, args[1] and args[3] are keys, and args[2] and args[4] their values.
kx_obj_t namedtuple_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const auto *nt = reinterpret_cast<const kx_obj_namedtuple_type_t *>(type);
    const size_t n = nt->n_fields;
    // With the total equal to n, and unknown or repeated names refused below, every field ends up
    // filled exactly once.
    if (n_args + n_kw != n) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(n), static_cast<int>(n_args + n_kw));
    }
    // Its own record even with no fields: the shared empty tuple can't take another type.
    auto *t = static_cast<kx_obj_tuple_t *>(m_malloc(sizeof(kx_obj_tuple_t) + n * sizeof(kx_obj_t)));
    t->base.type = type;
    t->len = n;
    if (n_args != 0) {
        std::memcpy(t->items, args, n_args * sizeof(kx_obj_t));
    }
    for (size_t k = 0; k < n_kw; ++k) {
        const qstr key = kx_obj_str_get_qstr(args[n_args + 2 * k]);
        const kx_int_t i = kx_obj_namedtuple_find_field(nt, key);
        if (i < 0) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("unexpected keyword argument '%q'"), key);
        }
        // A non-null slot was already set by position or by an earlier keyword. This needs
        // unfilled slots to read as null, so it depends on m_malloc returning zeroed memory.
        if (t->items[i] != KX_OBJ_NULL) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("function got multiple values for argument '%q'"), key);
        }
        t->items[i] = args[n_args + 2 * k + 1];
    }
    return KX_OBJ_FROM_PTR(t);
}

void namedtuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_obj_namedtuple_type_t *nt = namedtuple_type_of(self);
    kx_printf(print, "%q", static_cast<qstr>(nt->name));
    kx_obj_attrtuple_print_helper(print, nt->fields, self);
}

// A non-null dest[0] means a store or a delete, and both are refused. Fields are searched before
// methods, so a field named count hides the count method.
void namedtuple_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] != KX_OBJ_NULL) {
        kx_raise_AttributeError(KX_ERROR_TEXT("can't set attribute"));
    }
    const kx_int_t i = kx_obj_namedtuple_find_field(namedtuple_type_of(self), attr);
    if (i < 0) {
        dest[1] = KX_OBJ_SENTINEL; // go on to the tuple methods
        return;
    }
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(self, &len, &items);
    dest[0] = items[i];
}

// The slot is taken from kx_type_tuple by name; looking it up in the object's own type would lead
// straight back here. The next two functions do the same.
kx_obj_t namedtuple_unary_op(kx_unary_op_t op, kx_obj_t self) {
    return KX_OBJ_TYPE_GET_SLOT(&kx_type_tuple, unary_op)(op, self);
}

kx_obj_t namedtuple_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    return KX_OBJ_TYPE_GET_SLOT(&kx_type_tuple, binary_op)(op, lhs, rhs);
}

kx_obj_t namedtuple_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    return KX_OBJ_TYPE_GET_SLOT(&kx_type_tuple, subscr)(self, index, value);
}
