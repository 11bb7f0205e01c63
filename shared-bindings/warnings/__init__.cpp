// The `warnings` module's Python side: warn and simplefilter.
#include "shared-bindings/warnings/__init__.h"

#include <iterator>

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objexcept.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Checks the arguments of warn and simplefilter in front of the single stored action. simplefilter
// turns a string into one of three action values in the thread state, and warn hands a checked
// category and message on to shared_module_warnings_warn, which acts by that value. Both raise
// before they store or pass on anything, so a bad call leaves the action as it was.
const kx_arg_t warn_args[] = {
    {KX_QSTR_message, KX_ARG_OBJ | KX_ARG_REQUIRED, {}},
    {KX_QSTR_category, KX_ARG_OBJ, {.u_rom_obj = KX_ROM_PTR(&kx_type_Warning)}},
};

kx_obj_t warnings_warn(size_t n_args, const kx_obj_t *args, kx_map_t *kw_args) {
    kx_arg_val_t vals[std::size(warn_args)];
    kx_arg_parse_all(n_args, args, kw_args, warn_args, vals);
    const kx_obj_t message = vals[0].u_obj;
    const kx_obj_t category = vals[1].u_obj;
    if (!kx_obj_is_str(message)) {
        kx_raise_bad_implicit_conversion(message, &kx_type_str);
    }
    // The test for being a type comes first because the subclass test takes a class: warn("x", 3)
    // fails here with the same TypeError as a class outside Warning.
    if (!kx_obj_is_type(category, &kx_type_type) ||
        !kx_obj_is_subclass_fast(category, KX_OBJ_FROM_PTR(&kx_type_Warning))) {
        kx_raise_TypeError_varg(KX_ERROR_TEXT("%q must be a subclass of %q"), KX_QSTR_category,
                                KX_QSTR_Warning);
    }
    shared_module_warnings_warn(KX_OBJ_TO_PTR<const kx_obj_type_t>(category), message);
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_KW(warnings_warn_obj, 1, warnings_warn);

kx_obj_t warnings_simplefilter(kx_obj_t action_in) {
    // A non-string becomes KX_QSTRnull, which matches no case, so simplefilter(3) ends in the same
    // ValueError as an unknown word.
    const qstr action = kx_obj_is_str(action_in) ? kx_obj_str_get_qstr(action_in) : KX_QSTRnull;
    switch (action) {
    case KX_QSTR_error:
        KX_STATE_THREAD(warnings_action) = WARNINGS_ERROR;
        break;
    case KX_QSTR_ignore:
        KX_STATE_THREAD(warnings_action) = WARNINGS_IGNORE;
        break;
    case KX_QSTR_always:
        KX_STATE_THREAD(warnings_action) = WARNINGS_ALWAYS;
        break;
    default:
        kx_raise_ValueError(nullptr);
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_1(warnings_simplefilter_obj, warnings_simplefilter);

const kx_rom_map_elem_t warnings_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_warnings)},
    {KX_ROM_QSTR(KX_QSTR_warn), KX_ROM_PTR(&warnings_warn_obj)},
    {KX_ROM_QSTR(KX_QSTR_simplefilter), KX_ROM_PTR(&warnings_simplefilter_obj)},
};
KX_DEFINE_CONST_DICT(warnings_module_globals, warnings_module_globals_table);

} // namespace

KX_DEFINE_CONST_MODULE(kx_module_warnings, warnings_module_globals);
