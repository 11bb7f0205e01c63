// `collections.defaultdict`: a dictionary that makes the value of a missing key by calling its
// default_factory (and keeps it).
//
// The record is a kx_obj_dict_t followed by the factory, and the type's parent is dict, so every
// dict method, iteration, `in` and `==` work on it unchanged. Only loading d[key] consults the
// factory: get(), `in` and setdefault() see the dictionary as it is. A factory of None makes a
// missing key a KeyError, as in a plain dict.
#include "py/argcheck.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/print.h"
#include "py/runtime.h"

namespace {

struct kx_obj_defaultdict_t {
    kx_obj_dict_t dict; // first: the record is a dictionary
    kx_obj_t default_factory;
};

kx_obj_defaultdict_t *defaultdict_of(kx_obj_t self) {
    kx_obj_t native = kx_obj_cast_to_native_base(self, &kx_type_defaultdict);
    if (native == KX_OBJ_NULL) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be of type %q, not %q"), KX_QSTR_self,
                                KX_QSTR_defaultdict, kx_obj_get_type_qstr(self));
    }
    return KX_OBJ_TO_PTR<kx_obj_defaultdict_t>(native);
}

kx_obj_defaultdict_t *new_defaultdict(kx_obj_t factory) {
    if (factory != KX_OBJ_NONE && !kx_obj_is_callable(factory)) {
        kx_raise_TypeError(KX_ERROR_TEXT("first argument must be callable or None"));
    }
    auto *d = kx_obj_malloc(kx_obj_defaultdict_t, &kx_type_defaultdict);
    kx_map_init(&d->dict.map, 0);
    d->default_factory = factory;
    return d;
}

// defaultdict(default_factory=None, [mapping-or-iterable], **entries)
} // namespace

kx_obj_t kx_obj_defaultdict_make_new(const kx_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const kx_obj_t *args) {
    kx_arg_check_num_sig(n_args, n_kw, kx_fun_sig(0, 2, true));
    kx_obj_defaultdict_t *d = new_defaultdict(n_args > 0 ? args[0] : KX_OBJ_NONE);
    const kx_obj_t self = KX_OBJ_FROM_PTR(d);
    if (n_args > 1) {
        kx_obj_dict_update(self, args[1]);
    }
    for (size_t i = 0; i < n_kw; ++i) {
        kx_obj_dict_store(self, args[n_args + 2 * i], args[n_args + 2 * i + 1]);
    }
    return self;
}

namespace {

kx_obj_t defaultdict_subscr(kx_obj_t self, kx_obj_t index, kx_obj_t value) {
    kx_obj_defaultdict_t *d = defaultdict_of(self);
    const kx_obj_t dict = KX_OBJ_FROM_PTR(&d->dict);
    if (value == KX_OBJ_NULL) {
        kx_obj_dict_delete(dict, index);
        return KX_OBJ_NONE;
    }
    if (value != KX_OBJ_SENTINEL) {
        kx_obj_dict_store(dict, index, value);
        return KX_OBJ_NONE;
    }
    const kx_map_elem_t *slot = kx_map_lookup(&d->dict.map, index);
    if (slot != nullptr) {
        return slot->value;
    }
    if (d->default_factory == KX_OBJ_NONE) {
        kx_raise_type_arg(&kx_type_KeyError, index);
    }
    const kx_obj_t made = kx_call_function_0(d->default_factory);
    kx_obj_dict_store(dict, index, made);
    return made;
}

kx_obj_t defaultdict_copy(kx_obj_t self) {
    const kx_obj_defaultdict_t *d = defaultdict_of(self);
    kx_obj_defaultdict_t *copy = new_defaultdict(d->default_factory);
    kx_obj_dict_update(KX_OBJ_FROM_PTR(copy), KX_OBJ_FROM_PTR(&d->dict));
    return KX_OBJ_FROM_PTR(copy);
}
KX_DEFINE_CONST_FUN_OBJ_1(defaultdict_copy_obj, defaultdict_copy);

// default_factory can be read and replaced; copy() keeps the factory; everything else is dict's.
void defaultdict_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    kx_obj_defaultdict_t *d = defaultdict_of(self);
    if (attr == KX_QSTR_default_factory) {
        if (dest[0] == KX_OBJ_NULL) {
            dest[0] = d->default_factory;
        } else if (dest[1] != KX_OBJ_NULL) {
            d->default_factory = dest[1];
            dest[0] = KX_OBJ_NULL;
        }
        return;
    }
    if (dest[0] != KX_OBJ_NULL) {
        return;
    }
    if (attr == KX_QSTR_copy) {
        dest[0] = KX_OBJ_FROM_PTR(&defaultdict_copy_obj);
        dest[1] = self;
        return;
    }
    dest[1] = KX_OBJ_SENTINEL;
}

// defaultdict(<factory>, {...}); JSON sees the plain dictionary.
void defaultdict_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_obj_defaultdict_t *d = defaultdict_of(self);
    // The entries print through a plain dict record over the same table.
    kx_obj_dict_t plain = {{&kx_type_dict}, d->dict.map};
    if (kind == PRINT_JSON) {
        kx_obj_dict_print(print, KX_OBJ_FROM_PTR(&plain), kind);
        return;
    }
    kx_print_str(print, "defaultdict(");
    kx_obj_print_helper(print, d->default_factory, PRINT_REPR);
    kx_print_str(print, ", ");
    kx_obj_dict_print(print, KX_OBJ_FROM_PTR(&plain), PRINT_REPR);
    kx_print_str(print, ")");
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_defaultdict, KX_QSTR_defaultdict,
                         KX_TYPE_FLAG_EQ_ANY_TYPE | KX_TYPE_FLAG_JSON, make_new, kx_obj_dict_make_new, print,
                         defaultdict_print, unary_op, kx_obj_dict_unary_op, binary_op, kx_obj_dict_binary_op,
                         attr, defaultdict_attr, subscr, defaultdict_subscr, getiter, kx_obj_dict_getiter,
                         parent, &kx_type_dict, locals_dict, &kx_obj_dict_locals_dict);
