// The `getpass` module's Python side.
#include "shared-bindings/getpass/__init__.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/runtime.h"

namespace {

// Parses the optional prompt and stream, both allowed by position or keyword, and leaves the
// prompting and reading to shared_module_getpass_getpass().
const kx_arg_t getpass_args[] = {
    {KX_QSTR_prompt, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
    {KX_QSTR_stream, KX_ARG_OBJ, {.u_obj = KX_OBJ_NONE}},
};

kx_obj_t getpass_getpass(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(getpass_args)];
    kx_arg_parse_all(n_args, args, kw_args, getpass_args, vals);
    // None and a missing argument both select the default text, while an empty string is kept as
    // given.
    const char *prompt = vals[0].u_obj == KX_OBJ_NONE ? "Password: " : kx_obj_str_get_str(vals[0].u_obj);
    // The stream is passed on unchecked, None included, so the native function has to handle both
    // cases.
    return shared_module_getpass_getpass(prompt, vals[1].u_obj);
}
KX_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

const kx_rom_map_elem_t getpass_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_getpass)},
    {KX_ROM_QSTR(KX_QSTR_getpass), KX_ROM_PTR(&getpass_getpass_obj)},
};
KX_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_getpass, getpass_module_globals);
