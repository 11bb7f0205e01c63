// Name lookup in the current namespaces and the builtins (with the user's override), and the
// runtime's import helpers: __import__ dispatch, `from m import name` with the package
// sub-module rule, and `from m import *`.
#include <gtest/gtest.h>

#include <string>

#include "py/builtin.h"
#include "runtime_test_support.h"

namespace {

using namespace runtime_test;

// Checks name lookup and the import helpers on an interpreter that the base fixture sets up anew
// for each test. Tests repoint the thread's dict_globals and dict_locals to choose which
// namespaces are searched, and fill a VM-wide override dictionary that is consulted before the
// builtins table. For imports, a native function that reports its arguments takes the place of
// __import__, so the call can be compared as text. Two constant objects with just an attr slot act
// as the modules imported from.
class RuntimeNames : public Runtime {
  protected:
    kx_obj_dict_t *globals() { return KX_STATE_THREAD(dict_globals); }
    kx_obj_t fresh_dict() { return kx_obj_new_dict(0); }
    // The builtins override, as an assignment to builtins.<name> makes it.
    void override_builtin(qstr name, kx_obj_t value) {
        // The dictionary pointer can still be null before the first override, so it is created on
        // demand.
        if (KX_STATE_VM(kx_module_builtins_override_dict) == nullptr) {
            KX_STATE_VM(kx_module_builtins_override_dict) = KX_OBJ_TO_PTR<kx_obj_dict_t>(kx_obj_new_dict(1));
        }
        kx_obj_t dict = KX_OBJ_FROM_PTR(KX_STATE_VM(kx_module_builtins_override_dict));
        if (value == KX_OBJ_NULL) {
            kx_obj_dict_delete(dict, KX_OBJ_NEW_QSTR(name));
        } else {
            kx_obj_dict_store(dict, KX_OBJ_NEW_QSTR(name), value);
        }
    }
};

TEST_F(RuntimeNames, locals_then_globals_then_builtins) {
    kx_store_global(KX_QSTR_key, small(1));
    EXPECT_EQ(kx_load_name(KX_QSTR_key), small(1));
    EXPECT_EQ(kx_load_global(KX_QSTR___name__), qstr_obj("__main__"));

    // With a locals dictionary of its own, kx_store_name puts 2 there and leaves the global 1
    // alone, so the two lookups differ for the same name. Deleting the local uncovers the global
    // again.
    kx_obj_dict_t *function_locals = KX_OBJ_TO_PTR<kx_obj_dict_t>(fresh_dict());
    KX_STATE_THREAD(dict_locals) = function_locals;
    kx_store_name(KX_QSTR_key, small(2));
    EXPECT_EQ(kx_load_name(KX_QSTR_key), small(2)) << "the local hides the global";
    EXPECT_EQ(kx_load_global(KX_QSTR_key), small(1));
    kx_delete_name(KX_QSTR_key);
    EXPECT_EQ(kx_load_name(KX_QSTR_key), small(1));

    // The old globals hold __name__ = "__main__", which would end the search early. With empty
    // globals and locals it falls through to the builtins table.
    KX_STATE_THREAD(dict_globals) = KX_OBJ_TO_PTR<kx_obj_dict_t>(fresh_dict());
    EXPECT_EQ(kx_load_name(KX_QSTR___name__), qstr_obj("builtins")) << "from the builtins table";
}

TEST_F(RuntimeNames, unknown_names_and_deletes) {
    EXPECT_EQ(describe(raised_by([] { kx_load_name(KX_QSTR_key); })), "NameError: name 'key' isn't defined");
    EXPECT_EQ(describe(raised_by([] { kx_load_global(KX_QSTR_key); })),
              "NameError: name 'key' isn't defined");
    // Deleting an unbound name must give the NameError of a failed lookup, not the KeyError of a
    // dictionary.
    EXPECT_EQ(describe(raised_by([] { kx_delete_global(KX_QSTR_key); })),
              "NameError: name 'key' isn't defined");
    EXPECT_EQ(describe(raised_by([] { kx_delete_name(KX_QSTR_key); })),
              "NameError: name 'key' isn't defined");
    kx_store_global(KX_QSTR_key, small(1));
    kx_delete_global(KX_QSTR_key);
    EXPECT_EQ(describe(raised_by([] { kx_load_global(KX_QSTR_key); })),
              "NameError: name 'key' isn't defined");
}

TEST_F(RuntimeNames, builtins_override_wins_until_deleted) {
    kx_store_global(KX_QSTR_key, small(1));
    override_builtin(KX_QSTR___name__, small(5));
    override_builtin(KX_QSTR_key, small(6));
    // The old globals hold key = 1 and "__main__", which would be found before the overrides 6 and
    // 5.
    KX_STATE_THREAD(dict_globals) = KX_STATE_THREAD(dict_locals) = KX_OBJ_TO_PTR<kx_obj_dict_t>(fresh_dict());
    EXPECT_EQ(kx_load_global(KX_QSTR___name__), small(5));
    EXPECT_EQ(kx_load_name(KX_QSTR_key), small(6));
    override_builtin(KX_QSTR___name__, KX_OBJ_NULL);
    EXPECT_EQ(kx_load_global(KX_QSTR___name__), qstr_obj("builtins"));
}

TEST_F(RuntimeNames, build_class_is_the_builtin_unless_overridden) {
    EXPECT_EQ(kx_load_build_class(), KX_OBJ_FROM_PTR(&kx_builtin___build_class___obj));
    override_builtin(KX_QSTR___build_class__, describe_call_fun());
    EXPECT_EQ(kx_load_build_class(), describe_call_fun());
}

// ---------------------------------------------------------------------------------------------
// Import helpers.

TEST_F(RuntimeNames, import_calls_the_overriding_import_with_five_arguments) {
    override_builtin(KX_QSTR___import__, describe_call_fun());
    // The report shows the order name, globals, locals, fromlist, level: locals go out as None,
    // and the level 1 arrives last.
    kx_obj_t result = kx_import_name(KX_QSTR_key, KX_OBJ_NONE, small(1));
    std::string globals_repr = repr(KX_OBJ_FROM_PTR(globals()));
    EXPECT_EQ(text_of(result), "'key', " + globals_repr + ", None, None, 1");
}

// A package-like object: its attr slot answers `__path__`, `__name__` (= "pkg") and `value`.
void package_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    // A load comes in with dest[0] null; any other request is left unanswered. Leaving dest
    // untouched on a load means that there is no such attribute.
    if (dest[0] != KX_OBJ_NULL) {
        return;
    }
    if (attr == KX_QSTR___path__) {
        dest[0] = qstr_obj("/pkg");
    } else if (attr == KX_QSTR___name__) {
        dest[0] = qstr_obj("pkg");
    } else if (attr == KX_QSTR_value) {
        dest[0] = small(3);
    } else if (attr == KX_QSTR_append) {
        dest[0] = describe_call_fun();
        // Function and self are returned as a pair, which the caller has to bind into one object.
        dest[1] = self;
    }
}
KX_DEFINE_CONST_OBJ_TYPE(package_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, attr, package_attr);
const kx_obj_base_t package_obj = {&package_type};

TEST_F(RuntimeNames, import_from_takes_the_attribute_or_imports_the_submodule) {
    kx_obj_t pkg = KX_OBJ_FROM_PTR(&package_obj);
    EXPECT_EQ(kx_import_from(pkg, KX_QSTR_value), small(3));
    // The call passes no arguments, so the "<kestrix>" in the report can only be the self kept in
    // the bound method.
    kx_obj_t meth = kx_import_from(pkg, KX_QSTR_append);
    EXPECT_EQ(text_of(kx_call_function_0(meth)), "<kestrix>") << "a method comes bound";

    override_builtin(KX_QSTR___import__, describe_call_fun());
    size_t before = kx_pystack_usage();
    // The attr slot doesn't answer key, but it has __path__, so __name__ and the name are joined
    // to "pkg.key" and imported at level 0.
    kx_obj_t result = kx_import_from(pkg, KX_QSTR_key);
    EXPECT_EQ(kx_pystack_usage(), before);
    std::string globals_repr = repr(KX_OBJ_FROM_PTR(globals()));
    EXPECT_EQ(text_of(result), "'pkg.key', " + globals_repr + ", None, True, 0");

    // An int has no __path__, so no sub-module is tried: the error appears although __import__ is
    // still overridden.
    EXPECT_EQ(describe(raised_by([] { kx_import_from(small(1), KX_QSTR_key); })),
              "ImportError: can't import name key");
}

// An object whose __dict__ is a dictionary with public and private names.
kx_obj_t star_dict = KX_OBJ_NULL;
void star_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] == KX_OBJ_NULL && attr == KX_QSTR___dict__) {
        dest[0] = star_dict;
    }
}
KX_DEFINE_CONST_OBJ_TYPE(star_type, KX_QSTR_kestrix, KX_TYPE_FLAG_NONE, attr, star_attr);
const kx_obj_base_t star_obj = {&star_type};

TEST_F(RuntimeNames, import_all_copies_the_public_names) {
    star_dict = fresh_dict();
    kx_obj_dict_store(star_dict, qstr_obj("key"), small(1));
    kx_obj_dict_store(star_dict, qstr_obj("_private"), small(2));
    // This key is a heap str, yet it must be bound under its qstr, because the lookup of value
    // below goes by qstr.
    kx_obj_dict_store(star_dict, heap_str("value"), small(3));
    kx_import_all(KX_OBJ_FROM_PTR(&star_obj));
    EXPECT_EQ(kx_load_name(KX_QSTR_key), small(1));
    EXPECT_EQ(kx_load_name(KX_QSTR_value), small(3));
    EXPECT_EQ(describe(raised_by([] { kx_load_name(qstr_from_str("_private")); })),
              "NameError: name '_private' isn't defined");
}

} // namespace
