// The import machinery: `__import__`, the search of sys.path, and loading a module from a file.
//
// A dotted name is imported one component at a time, left to right. For each prefix the
// registry (sys.modules) is asked first, then, for the first component, the built-in table, the
// entries of sys.path and last the extensible built-in table; a later component is a sub-module
// found in its package's directory (`__path__`), or a module object held by a built-in module.
// A module loaded from a file is registered before its code runs, so circular imports find it,
// and unregistered again when its code raises, so a failed module is never left behind.
//
// The search itself uses no heap: paths are built in a fixed stack buffer and the name of a
// relative import on the Python frame stack.
#include "py/builtinimport.h"

#include <cstring>

#include "py/builtin.h"
#include "py/compile.h"
#include "py/gc.h"
#include "py/gchelper.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/modsys.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The search.

kx_import_stat_t stat_path(vstr_t *path) {
    return kx_vfs_import_stat(vstr_null_terminated_str(path));
}

bool ends_with(const vstr_t *path, const char *suffix) {
    const size_t n = std::strlen(suffix);
    return path->len >= n && std::memcmp(path->buf + path->len - n, suffix, n) == 0;
}

// The source file (path + ".py") if it exists, else the precompiled one (path + ".kxb"); the
// path keeps the extension of the file found, and is left as it was when there is none.
kx_import_stat_t stat_file_py_or_kxb(vstr_t *path) {
    const size_t base_len = path->len;
    vstr_add_str(path, ".py");
    if (stat_path(path) == KX_IMPORT_STAT_FILE) {
        return KX_IMPORT_STAT_FILE;
    }
    vstr_cut_tail_bytes(path, path->len - base_len);
    vstr_add_str(path, ".kxb");
    if (stat_path(path) == KX_IMPORT_STAT_FILE) {
        return KX_IMPORT_STAT_FILE;
    }
    vstr_cut_tail_bytes(path, path->len - base_len);
    return KX_IMPORT_STAT_NO_EXIST;
}

} // namespace

kx_import_stat_t kx_import_stat_module(vstr_t *path) {
    if (stat_path(path) != KX_IMPORT_STAT_DIR) {
        return stat_file_py_or_kxb(path);
    }
    const size_t dir_len = path->len;
    vstr_add_str(path, "/__init__");
    const kx_import_stat_t init = stat_file_py_or_kxb(path);
    vstr_cut_tail_bytes(path, path->len - dir_len);
    if (init == KX_IMPORT_STAT_FILE) {
        return KX_IMPORT_STAT_DIR;
    }
    if (stat_file_py_or_kxb(path) == KX_IMPORT_STAT_FILE) {
        return KX_IMPORT_STAT_FILE;
    }
    return KX_IMPORT_STAT_DIR; // a namespace package
}

namespace {

// ---------------------------------------------------------------------------------------------
// Loading.

[[noreturn]] void raise_no_module(qstr full_name) {
    kx_raise_msg_varg(&kx_type_ImportError, KX_ERROR_TEXT("no module named '%q'"), full_name);
}

void store_global(kx_obj_t module, qstr name, kx_obj_t value) {
    kx_obj_dict_store(KX_OBJ_FROM_PTR(kx_obj_module_get_globals(module)), KX_OBJ_NEW_QSTR(name), value);
}

kx_obj_t lookup_global(kx_obj_t module, qstr name) {
    const kx_map_elem_t *elem = kx_map_lookup(&kx_obj_module_get_globals(module)->map, KX_OBJ_NEW_QSTR(name));
    return elem != nullptr ? elem->value : KX_OBJ_NULL;
}

// Loads a precompiled file into a context bound to the module and runs its top-level code.
void exec_precompiled_in_module(kx_obj_t module, qstr file) {
    auto *context = static_cast<kx_module_context_t *>(m_malloc(sizeof(kx_module_context_t)));
    context->module = *KX_OBJ_TO_PTR<kx_obj_module_t>(module);
    kx_compiled_module_t cm = {context, nullptr};
    kx_raw_code_load_file(file, &cm);
    store_global(module, KX_QSTR___file__, KX_OBJ_NEW_QSTR(file));
    kx_obj_t module_fun = kx_make_function_from_proto_fun(cm.rc, context, nullptr);
    // The loader's reader and buffers are freed, and the module's frames are built where the
    // loader's were (see kx_parse_compile).
    gc_clear_dead_stack();
    kx_obj_dict_t *globals = kx_obj_module_get_globals(module);
    kx_call_in_namespaces(module_fun, globals, globals);
}

// The source of a module's code: its file, and the module that gets it as __file__.
struct module_source_t {
    kx_obj_t module;
    qstr file;
};

kx_lexer_t *make_module_lexer(void *source) {
    auto *s = static_cast<const module_source_t *>(source);
    kx_lexer_t *lex = kx_lexer_new_from_file(s->file);
    store_global(s->module, KX_QSTR___file__, KX_OBJ_NEW_QSTR(lex->source_name));
    return lex;
}

void exec_source_in_module(kx_obj_t module, qstr file) {
    module_source_t source = {module, file};
    kx_obj_dict_t *globals = kx_obj_module_get_globals(module);
    kx_parse_compile_execute(make_module_lexer, &source, KX_PARSE_FILE_INPUT, globals, globals);
}

// Runs the file at path (ending in ".py" or ".kxb") in the module; the extension alone decides.
void exec_file_in_module(kx_obj_t module, const vstr_t *path) {
    qstr file = qstr_from_strn(path->buf, path->len);
    if (ends_with(path, ".py")) {
        exec_source_in_module(module, file);
    } else {
        exec_precompiled_in_module(module, file);
    }
}

// Removes a module from the registry when its loading is cut short by an exception.
struct registry_guard_t {
    nlr_jump_callback_node_t node; // first: the callback receives this record
    qstr name;
};

void unregister_module(void *node) {
    auto *guard = static_cast<registry_guard_t *>(node);
    kx_map_lookup(&KX_STATE_VM(kx_loaded_modules_dict).map, KX_OBJ_NEW_QSTR(guard->name),
                  KX_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// Creates, registers and runs the module found at path (a package directory or a module file);
// a sub-module becomes an attribute of its package.
kx_obj_t load_module(qstr full_name, kx_import_stat_t stat, vstr_t *path, kx_obj_t outer, qstr component) {
    kx_obj_t module = kx_obj_new_module(full_name);
    registry_guard_t guard;
    guard.name = full_name;
    nlr_push_jump_callback(&guard.node, unregister_module);
    if (stat == KX_IMPORT_STAT_DIR) {
        store_global(module, KX_QSTR___path__, KX_OBJ_NEW_QSTR(qstr_from_strn(path->buf, path->len)));
        vstr_add_str(path, "/__init__");
        if (stat_file_py_or_kxb(path) == KX_IMPORT_STAT_FILE) {
            exec_file_in_module(module, path);
        }
    } else {
        exec_file_in_module(module, path);
    }
    gc_collect(); // compiling and running a module churns the heap
    if (outer != KX_OBJ_NULL) {
        store_global(outer, component, module);
    }
    nlr_pop_jump_callback(false);
    return module;
}

// The entries of sys.path (one empty entry before the interpreter has set sys up).
void get_search_path(size_t *n, kx_obj_t **entries) {
    static kx_obj_t default_entry = KX_OBJ_NEW_QSTR(KX_QSTRX_empty);
    kx_obj_t path = kx_sys_path();
    if (path == KX_OBJ_NULL) {
        *n = 1;
        *entries = &default_entry;
        return;
    }
    if (kx_obj_is_exact_type(path, &kx_type_list)) {
        kx_obj_list_get(path, n, entries);
    } else {
        kx_obj_get_array(path, n, entries);
    }
}

// Appends the text of a str to the path buffer.
void add_str(vstr_t *path, kx_obj_t text) {
    size_t len = 0;
    const uint8_t *data = kx_obj_str_get_data(text, &len);
    vstr_add_strn(path, reinterpret_cast<const char *>(data), len);
}

// "<dir>/<name>", or the name alone when dir is empty.
void build_path(vstr_t *path, kx_obj_t dir, qstr name) {
    vstr_reset(path);
    add_str(path, dir);
    if (path->len != 0 && path->buf[path->len - 1] != '/') {
        vstr_add_byte(path, '/');
    }
    size_t len = 0;
    const uint8_t *data = qstr_data(name, &len);
    vstr_add_strn(path, reinterpret_cast<const char *>(data), len);
}

// A top-level module: the built-in table, then each entry of sys.path, then the extensible
// built-in table.
kx_obj_t import_top_level(qstr name, size_t n_entries, const kx_obj_t *entries, vstr_t *path) {
    kx_obj_t builtin = kx_module_get_builtin(name, false);
    if (builtin != KX_OBJ_NULL) {
        return builtin;
    }
    for (size_t i = 0; i < n_entries; ++i) {
        build_path(path, entries[i], name);
        kx_import_stat_t stat = kx_import_stat_module(path);
        if (stat != KX_IMPORT_STAT_NO_EXIST) {
            return load_module(name, stat, path, KX_OBJ_NULL, name);
        }
    }
    builtin = kx_module_get_builtin(name, true);
    if (builtin == KX_OBJ_NULL) {
        raise_no_module(name);
    }
    return builtin;
}

// A sub-module: a module object held by a built-in module, or a file or directory in the
// package's directory.
kx_obj_t import_submodule(qstr full_name, qstr component, kx_obj_t outer, vstr_t *path) {
    if (!kx_obj_is_module(outer)) {
        raise_no_module(full_name); // sys.modules held something else under the outer name
    }
    if (kx_obj_module_is_builtin(outer)) {
        kx_obj_t inner = lookup_global(outer, component);
        if (inner != KX_OBJ_NULL && kx_obj_is_module(inner)) {
            return inner;
        }
    }
    kx_obj_t package_path = lookup_global(outer, KX_QSTR___path__);
    if (package_path == KX_OBJ_NULL) {
        raise_no_module(full_name);
    }
    build_path(path, package_path, component);
    kx_import_stat_t stat = kx_import_stat_module(path);
    if (stat == KX_IMPORT_STAT_NO_EXIST) {
        raise_no_module(full_name);
    }
    return load_module(full_name, stat, path, outer, component);
}

kx_obj_t import_component(qstr full_name, qstr component, kx_obj_t outer) {
    size_t n_entries = 0;
    kx_obj_t *entries = nullptr;
    get_search_path(&n_entries, &entries);
    // An empty sys.path bypasses the registry, so only built-in modules can be had.
    if (n_entries != 0) {
        const kx_map_elem_t *known =
            kx_map_lookup(&KX_STATE_VM(kx_loaded_modules_dict).map, KX_OBJ_NEW_QSTR(full_name));
        if (known != nullptr) {
            return known->value;
        }
    }
    char buf[KX_IMPORT_PATH_MAX];
    vstr_t path;
    vstr_init_fixed_buf(&path, sizeof buf, buf);
    if (outer == KX_OBJ_NULL) {
        return import_top_level(full_name, n_entries, entries, &path);
    }
    return import_submodule(full_name, component, outer, &path);
}

// ---------------------------------------------------------------------------------------------
// Relative names.

// The absolute name of a relative import of `name` (possibly empty) at `level` from the module
// whose globals are given.
qstr resolve_relative_name(const char *name, size_t len, kx_int_t level, const kx_obj_dict_t *globals) {
    const kx_map_elem_t *name_elem = kx_map_lookup(&globals->map, KX_OBJ_NEW_QSTR(KX_QSTR___name__));
    size_t this_len = 0;
    const char *this_name = "";
    if (name_elem != nullptr) {
        this_name = reinterpret_cast<const char *>(kx_obj_str_get_data(name_elem->value, &this_len));
    }
    // In a package the package itself is the first level.
    if (kx_map_lookup(&globals->map, KX_OBJ_NEW_QSTR(KX_QSTR___path__)) != nullptr) {
        --level;
    }
    const char *p = this_name + this_len;
    while (level > 0 && p > this_name) {
        if (*--p == '.') {
            --level;
        }
    }
    if (p == this_name) {
        kx_raise_msg(&kx_type_ImportError, KX_ERROR_TEXT("can't perform relative import"));
    }
    const size_t prefix_len = static_cast<size_t>(p - this_name);
    const size_t new_len = len == 0 ? prefix_len : prefix_len + 1 + len;
    char *buf = static_cast<char *>(kx_pystack_alloc(new_len));
    std::memcpy(buf, this_name, prefix_len);
    if (len != 0) {
        buf[prefix_len] = '.';
        std::memcpy(buf + prefix_len + 1, name, len);
    }
    qstr resolved = qstr_from_strn(buf, new_len);
    kx_pystack_free(buf);
    return resolved;
}

const kx_obj_dict_t *relative_import_globals(size_t n_args, const kx_obj_t *args) {
    if (n_args < 2 || args[1] == KX_OBJ_NONE) {
        return KX_STATE_THREAD(dict_globals);
    }
    if (!kx_obj_is_dict_or_ordereddict(args[1])) {
        kx_raise_msg(&kx_type_TypeError, nullptr);
    }
    return KX_OBJ_TO_PTR<kx_obj_dict_t>(args[1]);
}

} // namespace

[[gnu::noinline]] kx_obj_t kx_builtin___import___default(size_t n_args, const kx_obj_t *args) {
    const kx_obj_t fromlist = n_args >= 4 ? args[3] : KX_OBJ_NONE;
    const kx_int_t level = n_args >= 5 ? kx_obj_get_int(args[4]) : 0;
    if (level < 0) {
        kx_raise_msg(&kx_type_ValueError, nullptr);
    }
    size_t len = 0;
    const char *name = reinterpret_cast<const char *>(kx_obj_str_get_data(args[0], &len));
    if (level > 0) {
        qstr resolved = resolve_relative_name(name, len, level, relative_import_globals(n_args, args));
        name = reinterpret_cast<const char *>(qstr_data(resolved, &len));
    }
    if (len == 0) {
        kx_raise_msg(&kx_type_ValueError, nullptr);
    }
    kx_obj_t top = KX_OBJ_NULL;
    kx_obj_t module = KX_OBJ_NULL;
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && name[i] != '.') {
            continue;
        }
        qstr full_name = qstr_from_strn(name, i);
        if (i == start) {
            raise_no_module(full_name); // an empty component, as in "a..b" or "a."
        }
        module = import_component(full_name, qstr_from_strn(name + start, i - start), module);
        if (top == KX_OBJ_NULL) {
            top = module;
        }
        start = i + 1;
    }
    return fromlist == KX_OBJ_NONE ? top : module;
}

bool kx_import_may_load_file(qstr name, kx_obj_t level) {
    if (level != KX_OBJ_NEW_SMALL_INT(0)) {
        return true; // relative: the name is resolved by the import itself
    }
    if (kx_map_lookup(&KX_STATE_VM(kx_loaded_modules_dict).map, KX_OBJ_NEW_QSTR(name)) != nullptr) {
        return false;
    }
    size_t len = 0;
    const char *text = reinterpret_cast<const char *>(qstr_data(name, &len));
    return std::memchr(text, '.', len) != nullptr || kx_module_get_builtin(name, false) == KX_OBJ_NULL;
}

namespace {

// __import__ called as a function (see kx_import_may_load_file).
kx_obj_t builtin_import(size_t n_args, const kx_obj_t *args) {
    if (!kx_obj_is_qstr(args[0]) ||
        kx_import_may_load_file(KX_OBJ_QSTR_VALUE(args[0]),
                                n_args >= 5 ? args[4] : KX_OBJ_NEW_SMALL_INT(0))) {
        gc_clear_dead_stack();
    }
    return kx_builtin___import___default(n_args, args);
}

} // namespace

KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(kx_builtin___import___obj, 1, 5, builtin_import);
