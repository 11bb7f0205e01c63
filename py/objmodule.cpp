// Module objects: printing, attribute access, creation and registration, and the tables of
// modules built into the firmware.
//
// A module's attributes are its dictionary. Stores go into the dictionary of a module loaded
// from a file; a built-in module has a fixed dictionary, so a store there can only reach the
// module's mutable attributes (sys.path), and stores into `builtins` go to the builtins override
// dictionary, which name lookup consults before the built-in table.
#include "py/objmodule.h"

#include "py/builtin.h"
#include "py/modsys.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/state.h"

// Built-in modules defined elsewhere in the tree.
KX_DECLARE_CONST_MODULE(kx_module_aesio);
KX_DECLARE_CONST_MODULE(kx_module_array);
KX_DECLARE_CONST_MODULE(kx_module_board);
KX_DECLARE_CONST_MODULE(kx_module_builtins);
KX_DECLARE_CONST_MODULE(kx_module_busdisplay);
KX_DECLARE_CONST_MODULE(kx_module_busio);
KX_DECLARE_CONST_MODULE(kx_module_digitalio);
KX_DECLARE_CONST_MODULE(kx_module_microcontroller);
KX_DECLARE_CONST_MODULE(kx_module_quillfen_bus_device);
KX_DECLARE_CONST_MODULE(kx_module_quillfen_bus_device_i2c_device);
KX_DECLARE_CONST_MODULE(kx_module_quillfen_bus_device_spi_device);
KX_DECLARE_CONST_MODULE(kx_module_collections);
KX_DECLARE_CONST_MODULE(kx_module_displayio);
KX_DECLARE_CONST_MODULE(kx_module_errno);
KX_DECLARE_CONST_MODULE(kx_module_fontio);
KX_DECLARE_CONST_MODULE(kx_module_fourwire);
KX_DECLARE_CONST_MODULE(kx_module_gc);
KX_DECLARE_CONST_MODULE(kx_module_getpass);
KX_DECLARE_CONST_MODULE(kx_module_gifio);
KX_DECLARE_CONST_MODULE(kx_module_hashlib);
KX_DECLARE_CONST_MODULE(kx_module_i2cdisplaybus);
KX_DECLARE_CONST_MODULE(kx_module_io);
KX_DECLARE_CONST_MODULE(kx_module_json);
KX_DECLARE_CONST_MODULE(kx_module_kestrix);
KX_DECLARE_CONST_MODULE(kx_module_lvfontio);
KX_DECLARE_CONST_MODULE(kx_module_math);
KX_DECLARE_CONST_MODULE(kx_module_msgpack);
KX_DECLARE_CONST_MODULE(kx_module_nvm);
KX_DECLARE_CONST_MODULE(kx_module_struct);
KX_DECLARE_CONST_MODULE(kx_module_os);
KX_DECLARE_CONST_MODULE(kx_module_rainbowio);
KX_DECLARE_CONST_MODULE(kx_module_random);
KX_DECLARE_CONST_MODULE(kx_module_rotaryio);
KX_DECLARE_CONST_MODULE(kx_module_sdcardio);
KX_DECLARE_CONST_MODULE(kx_module_storage);
KX_DECLARE_CONST_MODULE(kx_module_supervisor);
KX_DECLARE_CONST_MODULE(kx_module_terminalio);
KX_DECLARE_CONST_MODULE(kx_module_tilepalettemapper);
KX_DECLARE_CONST_MODULE(kx_module_time);
KX_DECLARE_CONST_MODULE(kx_module___future__);
KX_DECLARE_CONST_MODULE(kx_module___main__);
KX_DECLARE_CONST_MODULE(kx_module_traceback);
KX_DECLARE_CONST_MODULE(kx_module_usb_cdc);
KX_DECLARE_CONST_MODULE(kx_module_vectorio);
KX_DECLARE_CONST_MODULE(kx_module_warnings);
KX_DECLARE_CONST_MODULE(kx_module_zlib);

namespace {

// ---------------------------------------------------------------------------------------------
// The type.

kx_obj_t globals_lookup(const kx_obj_dict_t *globals, qstr name) {
    const kx_map_elem_t *elem = kx_map_lookup(&globals->map, KX_OBJ_NEW_QSTR(name));
    return elem != nullptr ? elem->value : KX_OBJ_NULL;
}

void module_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    const kx_obj_dict_t *globals = kx_obj_module_get_globals(self);
    kx_print_str(print, "<module '");
    kx_obj_t name = globals_lookup(globals, KX_QSTR___name__);
    if (name != KX_OBJ_NULL) {
        kx_obj_print_helper(print, name, PRINT_STR);
    }
    kx_obj_t file = globals_lookup(globals, KX_QSTR___file__);
    if (file != KX_OBJ_NULL) {
        kx_print_str(print, "' from '");
        kx_obj_print_helper(print, file, PRINT_STR);
    }
    kx_print_str(print, "'>");
}

// Built-in modules with mutable attributes, and the function that handles them.
struct attr_delegate_t {
    const kx_obj_module_t *module;
    void (*attr)(qstr attr, kx_obj_t *dest);
};
constexpr attr_delegate_t attr_delegates[] = {
    {&kx_module_sys, kx_module_sys_attr},
};

void delegate_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    for (const attr_delegate_t &d : attr_delegates) {
        if (KX_OBJ_FROM_PTR(d.module) == self) {
            d.attr(attr, dest);
            return;
        }
    }
}

void module_load_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    kx_obj_dict_t *globals = kx_obj_module_get_globals(self);
    // What was assigned to builtins reads back as it does for name lookup: overrides first.
    const kx_obj_dict_t *override = KX_STATE_VM(kx_module_builtins_override_dict);
    if (override != nullptr && self == KX_OBJ_FROM_PTR(&kx_module_builtins)) {
        kx_obj_t value = globals_lookup(override, attr);
        if (value != KX_OBJ_NULL) {
            dest[0] = value;
            return;
        }
    }
    kx_obj_t value = globals_lookup(globals, attr);
    if (value != KX_OBJ_NULL) {
        dest[0] = value;
        return;
    }
    if (attr == KX_QSTR___dict__) {
        dest[0] = KX_OBJ_FROM_PTR(globals);
        return;
    }
    if (attr != KX_QSTR___getattr__) {
        kx_obj_t getattr = globals_lookup(globals, KX_QSTR___getattr__);
        if (getattr != KX_OBJ_NULL) {
            dest[0] = kx_call_function_1(getattr, KX_OBJ_NEW_QSTR(attr));
            return;
        }
    }
    delegate_attr(self, attr, dest);
}

// The override dictionary of `builtins`, made with one slot on first use.
kx_obj_dict_t *builtins_override_dict() {
    if (KX_STATE_VM(kx_module_builtins_override_dict) == nullptr) {
        KX_STATE_VM(kx_module_builtins_override_dict) = KX_OBJ_TO_PTR<kx_obj_dict_t>(kx_obj_new_dict(1));
    }
    return KX_STATE_VM(kx_module_builtins_override_dict);
}

void store_or_delete(kx_obj_dict_t *dict, qstr attr, kx_obj_t value) {
    if (value == KX_OBJ_NULL) {
        kx_obj_dict_delete(KX_OBJ_FROM_PTR(dict), KX_OBJ_NEW_QSTR(attr));
    } else {
        kx_obj_dict_store(KX_OBJ_FROM_PTR(dict), KX_OBJ_NEW_QSTR(attr), value);
    }
}

void module_store_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    kx_obj_dict_t *globals = kx_obj_module_get_globals(self);
    if (!globals->map.is_fixed) {
        store_or_delete(globals, attr, dest[1]);
    } else if (self == KX_OBJ_FROM_PTR(&kx_module_builtins)) {
        store_or_delete(builtins_override_dict(), attr, dest[1]);
    } else {
        delegate_attr(self, attr, dest); // leaves dest[0] set when the attribute is not mutable
        return;
    }
    dest[0] = KX_OBJ_NULL;
}

void module_attr(kx_obj_t self, qstr attr, kx_obj_t *dest) {
    if (dest[0] == KX_OBJ_NULL) {
        module_load_attr(self, attr, dest);
    } else {
        module_store_attr(self, attr, dest);
    }
}

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_module, KX_QSTR_module, KX_TYPE_FLAG_NONE, print, module_print, attr,
                         module_attr);

// ---------------------------------------------------------------------------------------------
// The built-in tables. A module joins its table once it exists in the tree; the names still to
// come are listed in their places so that the order stays the one users see in help("modules").
// tests/py/builtins/help.py.exp shows that listing: update it with the tables.

namespace {

// clang-format off
constexpr kx_rom_map_elem_t builtin_module_table[] = {
    {KX_ROM_QSTR(KX_QSTR_quillfen_bus_device), KX_ROM_PTR(&kx_module_quillfen_bus_device)},
    {KX_ROM_QSTR(KX_QSTRX_quillfen_bus_device_dot_i2c_device), KX_ROM_PTR(&kx_module_quillfen_bus_device_i2c_device)},
    {KX_ROM_QSTR(KX_QSTRX_quillfen_bus_device_dot_spi_device), KX_ROM_PTR(&kx_module_quillfen_bus_device_spi_device)},
    {KX_ROM_QSTR(KX_QSTR_aesio), KX_ROM_PTR(&kx_module_aesio)},
    // bitmapfilter, bitmaptools
    {KX_ROM_QSTR(KX_QSTR_board), KX_ROM_PTR(&kx_module_board)},
    {KX_ROM_QSTR(KX_QSTR_builtins), KX_ROM_PTR(&kx_module_builtins)},
    {KX_ROM_QSTR(KX_QSTR_busdisplay), KX_ROM_PTR(&kx_module_busdisplay)},
    {KX_ROM_QSTR(KX_QSTR_busio), KX_ROM_PTR(&kx_module_busio)},
    {KX_ROM_QSTR(KX_QSTR_digitalio), KX_ROM_PTR(&kx_module_digitalio)},
    {KX_ROM_QSTR(KX_QSTR_displayio), KX_ROM_PTR(&kx_module_displayio)},
    // epaperdisplay
    {KX_ROM_QSTR(KX_QSTR_fontio), KX_ROM_PTR(&kx_module_fontio)},
    {KX_ROM_QSTR(KX_QSTR_fourwire), KX_ROM_PTR(&kx_module_fourwire)},
    // framebufferio
    {KX_ROM_QSTR(KX_QSTR_gc), KX_ROM_PTR(&kx_module_gc)},
    {KX_ROM_QSTR(KX_QSTR_getpass), KX_ROM_PTR(&kx_module_getpass)},
    {KX_ROM_QSTR(KX_QSTR_gifio), KX_ROM_PTR(&kx_module_gifio)},
    {KX_ROM_QSTR(KX_QSTR_hashlib), KX_ROM_PTR(&kx_module_hashlib)},
    {KX_ROM_QSTR(KX_QSTR_i2cdisplaybus), KX_ROM_PTR(&kx_module_i2cdisplaybus)},
    // jpegio
    {KX_ROM_QSTR(KX_QSTR_lvfontio), KX_ROM_PTR(&kx_module_lvfontio)},
    {KX_ROM_QSTR(KX_QSTR_math), KX_ROM_PTR(&kx_module_math)},
    {KX_ROM_QSTR(KX_QSTR_microcontroller), KX_ROM_PTR(&kx_module_microcontroller)},
    {KX_ROM_QSTR(KX_QSTR_kestrix), KX_ROM_PTR(&kx_module_kestrix)},
    {KX_ROM_QSTR(KX_QSTR_msgpack), KX_ROM_PTR(&kx_module_msgpack)},
    {KX_ROM_QSTR(KX_QSTR_nvm), KX_ROM_PTR(&kx_module_nvm)},
    {KX_ROM_QSTR(KX_QSTR_os), KX_ROM_PTR(&kx_module_os)},
    {KX_ROM_QSTR(KX_QSTR_rainbowio), KX_ROM_PTR(&kx_module_rainbowio)},
    {KX_ROM_QSTR(KX_QSTR_random), KX_ROM_PTR(&kx_module_random)},
    {KX_ROM_QSTR(KX_QSTR_rotaryio), KX_ROM_PTR(&kx_module_rotaryio)},
    {KX_ROM_QSTR(KX_QSTR_sdcardio), KX_ROM_PTR(&kx_module_sdcardio)},
    // sharpdisplay
    {KX_ROM_QSTR(KX_QSTR_storage), KX_ROM_PTR(&kx_module_storage)},
    {KX_ROM_QSTR(KX_QSTR_struct), KX_ROM_PTR(&kx_module_struct)},
    {KX_ROM_QSTR(KX_QSTR_supervisor), KX_ROM_PTR(&kx_module_supervisor)},
    {KX_ROM_QSTR(KX_QSTR_sys), KX_ROM_PTR(&kx_module_sys)},
    {KX_ROM_QSTR(KX_QSTR_terminalio), KX_ROM_PTR(&kx_module_terminalio)},
    {KX_ROM_QSTR(KX_QSTR_tilepalettemapper), KX_ROM_PTR(&kx_module_tilepalettemapper)},
    {KX_ROM_QSTR(KX_QSTR_time), KX_ROM_PTR(&kx_module_time)},
    {KX_ROM_QSTR(KX_QSTR_traceback), KX_ROM_PTR(&kx_module_traceback)},
    {KX_ROM_QSTR(KX_QSTR_usb_cdc), KX_ROM_PTR(&kx_module_usb_cdc)},
    {KX_ROM_QSTR(KX_QSTR_vectorio), KX_ROM_PTR(&kx_module_vectorio)},
    {KX_ROM_QSTR(KX_QSTR_warnings), KX_ROM_PTR(&kx_module_warnings)},
    {KX_ROM_QSTR(KX_QSTR_zlib), KX_ROM_PTR(&kx_module_zlib)},
    {KX_ROM_QSTR(KX_QSTR___future__), KX_ROM_PTR(&kx_module___future__)},
    {KX_ROM_QSTR(KX_QSTR___main__), KX_ROM_PTR(&kx_module___main__)},
};

// Found only after the search of sys.path.
constexpr kx_rom_map_elem_t builtin_extensible_module_table[] = {
    {KX_ROM_QSTR(KX_QSTR_array), KX_ROM_PTR(&kx_module_array)},
    {KX_ROM_QSTR(KX_QSTR_collections), KX_ROM_PTR(&kx_module_collections)},
    {KX_ROM_QSTR(KX_QSTR_errno), KX_ROM_PTR(&kx_module_errno)},
    {KX_ROM_QSTR(KX_QSTR_io), KX_ROM_PTR(&kx_module_io)},
    {KX_ROM_QSTR(KX_QSTR_json), KX_ROM_PTR(&kx_module_json)},
};
// clang-format on

} // namespace

const kx_map_t kx_builtin_module_map = KX_CONST_MAP_INIT(builtin_module_table);
const kx_map_t kx_builtin_extensible_module_map = KX_CONST_MAP_INIT(builtin_extensible_module_table);

// The `__main__` module: its dictionary is the interpreter's main dictionary, where the program
// and the REPL run.
KX_DEFINE_CONST_MODULE(kx_module___main__, kx_state_ctx.vm.dict_main);

// ---------------------------------------------------------------------------------------------
// Creation and lookup.

kx_obj_t kx_obj_new_module(qstr module_name) {
    kx_map_t *registry = &KX_STATE_VM(kx_loaded_modules_dict).map;
    const kx_obj_t key = KX_OBJ_NEW_QSTR(module_name);
    const kx_map_elem_t *known = kx_map_lookup(static_cast<const kx_map_t *>(registry), key);
    if (known != nullptr && kx_obj_is_module(known->value)) {
        return known->value; // anything else a program put into sys.modules is replaced
    }
    // Everything that can fail for lack of memory happens before the module is registered.
    kx_obj_module_t *module = kx_obj_malloc(kx_obj_module_t, &kx_type_module);
    kx_obj_t globals = kx_obj_new_dict(1);
    kx_obj_dict_store(globals, KX_OBJ_NEW_QSTR(KX_QSTR___name__), key);
    module->globals = KX_OBJ_TO_PTR<kx_obj_dict_t>(globals);
    kx_obj_dict_store(KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_loaded_modules_dict)), key, KX_OBJ_FROM_PTR(module));
    return KX_OBJ_FROM_PTR(module);
}

kx_obj_t kx_module_get_builtin(qstr module_name, bool extensible) {
    const kx_map_t *table = extensible ? &kx_builtin_extensible_module_map : &kx_builtin_module_map;
    const kx_map_elem_t *elem = kx_map_lookup(table, KX_OBJ_NEW_QSTR(module_name));
    if (elem == nullptr) {
        return module_name == KX_QSTR_usys ? KX_OBJ_FROM_PTR(&kx_module_sys) : KX_OBJ_NULL;
    }
    kx_obj_t init = globals_lookup(kx_obj_module_get_globals(elem->value), KX_QSTR___init__);
    if (init != KX_OBJ_NULL) {
        kx_call_function_0(init);
    }
    return elem->value;
}

void kx_module_generic_attr(qstr attr, kx_obj_t *dest, const uint16_t *keys, kx_obj_t *values) {
    for (size_t i = 0; keys[i] != KX_QSTRnull; ++i) {
        if (keys[i] != attr) {
            continue;
        }
        if (dest[0] == KX_OBJ_NULL) {
            dest[0] = values[i];
        } else if (dest[1] != KX_OBJ_NULL) {
            // Only stores: a mutable attribute can be replaced but not deleted.
            values[i] = dest[1];
            dest[0] = KX_OBJ_NULL;
        }
        return;
    }
}
