// The `sys` module.
//
// Everything but `path` is in the constant globals table: the version records are constant
// objects in read-only memory, `argv` is the list record in the interpreter state, and `modules`
// is the registry. `path` is a mutable attribute (kx_state_ctx.vm.sys_mutable) that the attr
// slot of modules reaches through kx_module_sys_attr; programs can read it and replace it.
#include "py/modsys.h"

#include "py/builtin.h"
#include "py/objattrtuple.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/state.h"
#include "shared/runtime/sys_stdio.h"
#include "supervisor/shared/version.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Constant objects. A str or tuple in read-only memory has the layout of its heap record.

template <size_t N> constexpr kx_obj_str_t rom_str(const uint8_t (&text)[N]) {
    // N counts the array's terminating zero, so a six-byte "3.4.0" gets length 5. The record
    // points at the array instead of copying it, so the array must live as long as the object.
    return {{&kx_type_str}, 0, N - 1, text};
}

// The length isn't derived from N: each initialiser writes it by hand, and it must equal N or
// readers of the tuple would miss items or run past them.
template <size_t N> struct rom_tuple_t {
    kx_obj_base_t base;
    size_t len;
    kx_rom_obj_t items[N];
};

// The release text splits into major.minor.micro and, after a '-', the pre-release text.
constexpr uint8_t release_text[] = TARNWELL_VERSION;

// Index of the text after the first '-', or of the terminating zero when there is none. For
// "1.2.3-rc.1" it is 6, leaving a length of 11 - 1 - 6 = 4; for "1.2.3" it is 5, leaving length 0.
constexpr size_t prerelease_offset() {
    for (size_t i = 0; i + 1 < sizeof(release_text); ++i) {
        if (release_text[i] == '-') {
            return i + 1;
        }
    }
    return sizeof(release_text) - 1;
}

// Skips `which` dots, then reads decimal digits up to the first other character: in "1.12.3-rc.1",
// which = 1 stops at index 2 and gives 12. The skipping loop doesn't test for the end, so the text
// must contain at least that many dots.
constexpr kx_int_t release_number(size_t which) {
    size_t i = 0;
    for (size_t dots = 0; dots < which; ++i) {
        if (release_text[i] == '.') {
            ++dots;
        }
    }
    kx_int_t value = 0;
    for (; release_text[i] >= '0' && release_text[i] <= '9'; ++i) {
        value = value * 10 + (release_text[i] - '0');
    }
    return value;
}

const kx_obj_str_t release_prerelease_obj = {
    {&kx_type_str}, 0, sizeof(release_text) - 1 - prerelease_offset(), release_text + prerelease_offset()};

// The pieces join only as adjacent string literals, so the macros must expand to literals. The
// leading 3.4.0 is repeated as numbers in version_info_obj; change both together.
constexpr uint8_t version_text[] = "3.4.0; Tarnwell " TARNWELL_VERSION " on " TARNWELL_BUILD_DATE;
const kx_obj_str_t version_obj = rom_str(version_text);

const rom_tuple_t<3> version_info_obj = {{&kx_type_tuple}, 3, {KX_ROM_INT(3), KX_ROM_INT(4), KX_ROM_INT(0)}};

const rom_tuple_t<4> release_version_obj = {{&kx_type_tuple},
                                            4,
                                            {KX_ROM_INT(release_number(0)), KX_ROM_INT(release_number(1)),
                                             KX_ROM_INT(release_number(2)),
                                             KX_ROM_PTR(&release_prerelease_obj)}};

constexpr uint8_t machine_text[] = TARNWELL_BOARD_NAME " with " TARNWELL_MCU_NAME;
const kx_obj_str_t machine_obj = rom_str(machine_text);

// The precompiled-file version and sub-version this firmware loads.
constexpr kx_int_t kxb_version = KX_KXB_VERSION | (KX_KXB_SUB_VERSION << 8);
// 774 is 3 * 256 + 6: sub-version 3 in the high byte, version 6 in the low one. A change to either
// macro stops the build here until this number is updated too.
static_assert(kxb_version == 774);

// Names pair with the items of implementation_obj by position, so both lists must keep the same
// order.
constexpr qstr implementation_fields[] = {KX_QSTR_name, KX_QSTR_version, KX_QSTR__machine, KX_QSTR__kxb};
const kx_rom_attrtuple_t<4> implementation_obj = {{&kx_type_attrtuple},
                                                  4,
                                                  {KX_ROM_QSTR(KX_QSTR_tarnwell),
                                                   KX_ROM_PTR(&release_version_obj), KX_ROM_PTR(&machine_obj),
                                                   KX_ROM_INT(kxb_version)},
                                                  implementation_fields};

// 2147483647 as a long int over two constant digits.
constexpr mpz_dig_t maxsize_digits[] = {0xffff, 0x7fff};
// Least significant digit first: 0x7fff * 65536 + 0xffff = 2147483647. The fixed-digits flag (the
// 1) keeps mpz_deinit from freeing the constant array; the cast only satisfies the field's type,
// and the digits must not be written.
const kx_obj_int_t maxsize_obj = {{&kx_type_int}, {0, 1, 2, 2, const_cast<mpz_dig_t *>(maxsize_digits)}};

// ---------------------------------------------------------------------------------------------
// Functions.

kx_obj_t sys_exit(size_t n_args, const kx_obj_t *args) {
    // The optional argument becomes the exception's argument; control leaves by the raise, so
    // nothing is returned.
    kx_raise_o(kx_obj_new_exception_args(&kx_type_SystemExit, n_args, args));
}
KX_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(sys_exit_obj, 0, 1, sys_exit);

// ---------------------------------------------------------------------------------------------
// The module.

const kx_rom_map_elem_t sys_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_sys)},
    {KX_ROM_QSTR(KX_QSTR_argv), KX_ROM_PTR(&kx_state_ctx.vm.kx_sys_argv_obj)},
    {KX_ROM_QSTR(KX_QSTR_version), KX_ROM_PTR(&version_obj)},
    {KX_ROM_QSTR(KX_QSTR_version_info), KX_ROM_PTR(&version_info_obj)},
    {KX_ROM_QSTR(KX_QSTR_implementation), KX_ROM_PTR(&implementation_obj)},
    {KX_ROM_QSTR(KX_QSTR_platform), KX_ROM_QSTR(KX_QSTR_Zephyr)},
    {KX_ROM_QSTR(KX_QSTR_byteorder), KX_ROM_QSTR(KX_QSTR_little)},
    {KX_ROM_QSTR(KX_QSTR_maxsize), KX_ROM_PTR(&maxsize_obj)},
    {KX_ROM_QSTR(KX_QSTR_exit), KX_ROM_PTR(&sys_exit_obj)},
    {KX_ROM_QSTR(KX_QSTR_stdin), KX_ROM_PTR(&kx_sys_stdin_obj)},
    {KX_ROM_QSTR(KX_QSTR_stdout), KX_ROM_PTR(&kx_sys_stdout_obj)},
    {KX_ROM_QSTR(KX_QSTR_stderr), KX_ROM_PTR(&kx_sys_stderr_obj)},
    {KX_ROM_QSTR(KX_QSTR_modules), KX_ROM_PTR(&kx_state_ctx.vm.kx_loaded_modules_dict)},
};

// A key's position is its slot in sys_mutable, so `path` must stay at KX_SYS_MUTABLE_PATH; the
// null entry ends the list.
constexpr uint16_t sys_mutable_keys[] = {KX_QSTR_path, KX_QSTRnull};
// The - 1 leaves out the terminator, so keys and value slots must be equal in number.
static_assert(sizeof(sys_mutable_keys) / sizeof(sys_mutable_keys[0]) - 1 ==
              sizeof(kx_state_vm_t::sys_mutable) / sizeof(kx_obj_t));

} // namespace

KX_DEFINE_CONST_DICT(kx_module_sys_globals, sys_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_sys, kx_module_sys_globals);

void kx_module_sys_attr(qstr attr, kx_obj_t *dest) {
    kx_module_generic_attr(attr, dest, sys_mutable_keys, KX_STATE_VM(sys_mutable));
}

void kx_sys_init0() {
    // Initialised in place, because the constant globals table holds this record's address.
    kx_obj_list_init(&KX_STATE_VM(kx_sys_argv_obj), 0);
    const char *const default_path[] = {""};
    kx_sys_set_path(1, default_path);
}

void kx_sys_set_path(size_t n, const char *const *entries) {
    kx_obj_t path = kx_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; ++i) {
        kx_obj_list_append(path, kx_obj_new_str_via_qstr(entries[i], std::strlen(entries[i])));
    }
    // Stored only once the list is complete, so an exception while building it leaves the previous
    // path in place.
    KX_STATE_VM(sys_mutable)[KX_SYS_MUTABLE_PATH] = path;
}

kx_obj_t kx_sys_path() {
    return KX_STATE_VM(sys_mutable)[KX_SYS_MUTABLE_PATH];
}
