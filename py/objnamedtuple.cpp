// Named tuples (see py/objnamedtuple.h): the type factory, construction with positional and
// keyword arguments, attribute access by field name and the "Name(field=value, ...)" printer.
// Indexing, comparison, hashing and iteration are the tuple type's own slots.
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

// The cast is unchecked: self must be an instance whose type record is a whole
// kx_obj_namedtuple_type_t, since callers go on to read its fields and n_fields.
const kx_obj_namedtuple_type_t *namedtuple_type_of(kx_obj_t self) {
    return reinterpret_cast<const kx_obj_namedtuple_type_t *>(kx_obj_get_type(self));
}

// Field and type names are kept as interned strings, so a later lookup can compare integers
// instead of text. Anything but a string raises before the conversion.
qstr field_name(kx_obj_t name) {
    if (!kx_obj_is_str(name)) {
        kx_raise_bad_implicit_conversion(name, &kx_type_str);
    }
    return kx_obj_str_get_qstr(name);
}

kx_obj_t namedtuple(kx_obj_t name_in, kx_obj_t fields_in) {
    const qstr name = field_name(name_in);
    kx_obj_t fields;
    if (kx_obj_is_str(fields_in)) {
        kx_obj_t split[2];
        kx_load_method(fields_in, KX_QSTR_split, split);
        // With no arguments, split cuts at whitespace: "x y" gives the fields x and y, while "x,y"
        // stays one single name.
        fields = kx_call_method_n_kw(0, 0, split);
    } else {
        // Passing other iterables through the list constructor gives one contiguous array of
        // handles, whatever kind of iterable came in.
        fields = KX_OBJ_TYPE_GET_SLOT(&kx_type_list, make_new)(&kx_type_list, 1, 0, &fields_in);
    }
    size_t n_fields;
    kx_obj_t *items;
    kx_obj_list_get(fields, &n_fields, &items);
    kx_obj_namedtuple_type_t *nt = kx_obj_new_namedtuple_base(n_fields, items);
    // The base constructor leaves the name empty, so it has to be set here before the type is
    // handed out.
    nt->name = static_cast<uint16_t>(name);
    return KX_OBJ_FROM_PTR(nt);
}

kx_obj_t namedtuple_count(kx_obj_t self, kx_obj_t value) {
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(self, &len, &items);
    return kx_seq_count_obj(items, len, value);
}
KX_DEFINE_CONST_FUN_OBJ_2(namedtuple_count_obj, namedtuple_count);

// args[0] is the tuple and args[1] the value sought; the optional start and stop follow, hence 2
// to 4 arguments.
kx_obj_t namedtuple_index(size_t n_args, const kx_obj_t *args) {
    size_t len;
    kx_obj_t *items;
    kx_obj_tuple_get(args[0], &len, &items);
    return kx_seq_index_obj(items, len, n_args, args);
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(namedtuple_index_obj, 2, 4, namedtuple_index);

const kx_rom_map_elem_t namedtuple_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_count), KX_ROM_PTR(&namedtuple_count_obj)},
    {KX_ROM_QSTR(KX_QSTR_index), KX_ROM_PTR(&namedtuple_index_obj)},
};

} // namespace

KX_DEFINE_CONST_DICT(kx_obj_namedtuple_locals_dict, namedtuple_locals_dict_table);
KX_DEFINE_CONST_FUN_OBJ_2(kx_namedtuple_obj, namedtuple);

kx_obj_namedtuple_type_t *kx_obj_new_namedtuple_base(size_t n_fields, const kx_obj_t *fields) {
    // Dividing the limit rather than multiplying n_fields keeps the test itself from wrapping; a
    // wrapped size would allocate a record too short for the loop below.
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

// A linear scan that gives the position of the field, which is also its index in the tuple's
// items, or -1. Callers must test the sign before indexing.
kx_int_t kx_obj_namedtuple_find_field(const kx_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; ++i) {
        if (type->fields[i] == name) {
            return static_cast<kx_int_t>(i);
        }
    }
    return -1;
}

kx_obj_t namedtuple_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw, const kx_obj_t *args) {
    const auto *nt = reinterpret_cast<const kx_obj_namedtuple_type_t *>(type);
    const size_t n = nt->n_fields;
    // Exactly one value per field is required. As the keyword loop refuses unknown and repeated
    // names, a matching total means that no slot stays empty: with 3 fields, 1 positional and 2
    // keywords, the keywords must land in slots 1 and 2.
    if (n_args + n_kw != n) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                static_cast<int>(n), static_cast<int>(n_args + n_kw));
    }
    // Its own record even with no fields: the shared empty tuple can't take another type.
    auto *t = static_cast<kx_obj_tuple_t *>(m_malloc(sizeof(kx_obj_tuple_t) + n * sizeof(kx_obj_t)));
    t->base.type = type;
    t->len = n;
    // memcpy may not be given a null pointer even for zero bytes, so a call without positional
    // arguments skips it.
    if (n_args != 0) {
        std::memcpy(t->items, args, n_args * sizeof(kx_obj_t));
    }
    for (size_t k = 0; k < n_kw; ++k) {
        // Keywords follow the positional arguments as name, value pairs: with n_args 1, the first
        // name is args[1] and its value args[2].
        const qstr key = kx_obj_str_get_qstr(args[n_args + 2 * k]);
        const kx_int_t i = kx_obj_namedtuple_find_field(nt, key);
        if (i < 0) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("unexpected keyword argument '%q'"), key);
        }
        // A filled slot means the field was already given, by position or by an earlier keyword.
        // The test needs slots not yet assigned to hold null.
        if (t->items[i] != KX_OBJ_NULL) {
            kx_raise_TypeError_varg(KX_ERROR_TEXT("function got multiple values for argument '%q'"), key);
        }
        t->items[i] = args[n_args + 2 * k + 1];
    }
    return KX_OBJ_FROM_PTR(t);
}

// kind is not used, so str and repr of a named tuple give the same text.
void namedtuple_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_obj_namedtuple_type_t *nt = namedtuple_type_of(self);
    kx_printf(print, "%q", static_cast<qstr>(nt->name));
    kx_obj_attrtuple_print_helper(print, nt->fields, self);
}

void namedtuple_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    // A non-null dest[0] marks a store or a delete; both are refused, for fields and other names
    // alike.
    if (dest[0] != KX_OBJ_NULL) {
        kx_raise_AttributeError(KX_ERROR_TEXT("can't set attribute"));
    }
    // Fields are tried before methods, so a field called count hides the count method on instances
    // of that type.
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

// This and the two functions below forward to the tuple type's slots, which works because
// instances are laid out as a kx_obj_tuple_t with only the type pointer differing.
kx_obj_t namedtuple_unary_op(kx_unary_op_t op, kx_obj_t self) {
    return KX_OBJ_TYPE_GET_SLOT(&kx_type_tuple, unary_op)(op, self);
}

kx_obj_t namedtuple_binary_op(kx_binary_op_t op, kx_obj_t lhs, kx_obj_t rhs) {
    return KX_OBJ_TYPE_GET_SLOT(&kx_type_tuple, binary_op)(op, lhs, rhs);
}

kx_obj_t namedtuple_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    return KX_OBJ_TYPE_GET_SLOT(&kx_type_tuple, subscr)(self, index, value);
}
