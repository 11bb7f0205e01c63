// The `errno` module and the texts of error numbers.
//
// One list of (number, name) pairs feeds both constant tables: the module's globals (name ->
// number) and `errorcode` (number -> name). errorcode is keyed by integers, so its fixed map is
// made without the all-keys-are-qstrs flag that constant tables of names carry.
#include "py/moderrno.h"

#include "py/map.h"
#include "py/objdict.h"
#include "supervisor/shared/messages.h"

namespace {

// In the module's table order.
#define KX_ERRNO_LIST(X)                                                                                     \
    X(KX_EPERM, KX_QSTR_EPERM)                                                                               \
    X(KX_ENOENT, KX_QSTR_ENOENT)                                                                             \
    X(KX_EIO, KX_QSTR_EIO)                                                                                   \
    X(KX_EBADF, KX_QSTR_EBADF)                                                                               \
    X(KX_EAGAIN, KX_QSTR_EAGAIN)                                                                             \
    X(KX_ENOMEM, KX_QSTR_ENOMEM)                                                                             \
    X(KX_EACCES, KX_QSTR_EACCES)                                                                             \
    X(KX_EEXIST, KX_QSTR_EEXIST)                                                                             \
    X(KX_ENODEV, KX_QSTR_ENODEV)                                                                             \
    X(KX_EISDIR, KX_QSTR_EISDIR)                                                                             \
    X(KX_EINVAL, KX_QSTR_EINVAL)                                                                             \
    X(KX_ENOSPC, KX_QSTR_ENOSPC)                                                                             \
    X(KX_EROFS, KX_QSTR_EROFS)                                                                               \
    X(KX_EOPNOTSUPP, KX_QSTR_EOPNOTSUPP)                                                                     \
    X(KX_EADDRINUSE, KX_QSTR_EADDRINUSE)                                                                     \
    X(KX_ECONNABORTED, KX_QSTR_ECONNABORTED)                                                                 \
    X(KX_ECONNRESET, KX_QSTR_ECONNRESET)                                                                     \
    X(KX_ENOBUFS, KX_QSTR_ENOBUFS)                                                                           \
    X(KX_ENOTCONN, KX_QSTR_ENOTCONN)                                                                         \
    X(KX_ETIMEDOUT, KX_QSTR_ETIMEDOUT)                                                                       \
    X(KX_ECONNREFUSED, KX_QSTR_ECONNREFUSED)                                                                 \
    X(KX_EHOSTUNREACH, KX_QSTR_EHOSTUNREACH)                                                                 \
    X(KX_EALREADY, KX_QSTR_EALREADY)                                                                         \
    X(KX_EINPROGRESS, KX_QSTR_EINPROGRESS)

// Each pair becomes a braced entry with its own trailing comma, so the list needs no separators.
// X(KX_ENOENT, KX_QSTR_ENOENT) gives an entry with the integer 2 as key and the qstr ENOENT as
// value.
#define KX_ERRORCODE_ENTRY(number, name) {KX_ROM_INT(number), KX_ROM_QSTR(name)},
constexpr kx_rom_map_elem_t errorcode_table[] = {KX_ERRNO_LIST(KX_ERRORCODE_ENTRY)};
#undef KX_ERRORCODE_ENTRY

// Both lengths come from the table, which is therefore full (24 entries of 24) and stays so when
// the list grows. The cast drops const only to fit the map's pointer type: the table is constexpr,
// so nothing may write through it.
const kx_obj_dict_t errorcode_dict = {{&kx_type_dict},
                                      kx_map_t{0, 1, 1, kx_rom_table_len(errorcode_table),
                                               kx_rom_table_len(errorcode_table),
                                               (kx_map_elem_t *)errorcode_table}};

// Key and value change places here: the ENOENT pair now has the qstr as key and 2 as value.
#define KX_GLOBALS_ENTRY(number, name) {KX_ROM_QSTR(name), KX_ROM_INT(number)},
// errorcode points at the dictionary above, so Python code and kx_errno_to_str read the same
// table.
constexpr kx_rom_map_elem_t errno_module_globals_table[] = {
    {KX_ROM_QSTR(KX_QSTR___name__), KX_ROM_QSTR(KX_QSTR_errno)},
    {KX_ROM_QSTR(KX_QSTR_errorcode), KX_ROM_PTR(&errorcode_dict)},
    KX_ERRNO_LIST(KX_GLOBALS_ENTRY)};
#undef KX_GLOBALS_ENTRY

#undef KX_ERRNO_LIST

// The common sentences; null for numbers without one.
kx_rom_error_text_t common_text(kx_int_t number) {
    // Nine numbers have a sentence; one such as EAGAIN (11) reaches the default, and
    // kx_common_errno_to_str then turns to its name. The longest sentences have 23 characters, 24
    // with a terminator, within the 32 of KX_ERRNO_TEXT_BUF_SIZE.
    switch (number) {
    case KX_EPERM:
        return KX_ERROR_TEXT("Operation not permitted");
    case KX_ENOENT:
        return KX_ERROR_TEXT("No such file/directory");
    case KX_EIO:
        return KX_ERROR_TEXT("Input/output error");
    case KX_EACCES:
        return KX_ERROR_TEXT("Permission denied");
    case KX_EEXIST:
        return KX_ERROR_TEXT("File exists");
    case KX_ENODEV:
        return KX_ERROR_TEXT("No such device");
    case KX_EINVAL:
        return KX_ERROR_TEXT("Invalid argument");
    case KX_ENOSPC:
        return KX_ERROR_TEXT("No space left on device");
    case KX_EROFS:
        return KX_ERROR_TEXT("Read-only filesystem");
    default:
        return nullptr;
    }
}

} // namespace

KX_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);
KX_DEFINE_CONST_MODULE(kx_module_errno, errno_module_globals);

// A number missing from the table becomes the null qstr: 11 gives EAGAIN, 3 gives KX_QSTRnull. A
// found value can be read as a qstr without a check because errorcode_table makes its values with
// KX_ROM_QSTR.
qstr kx_errno_to_str(kx_obj_t errno_val) {
    const kx_map_elem_t *elem = kx_map_lookup(&errorcode_dict.map, errno_val);
    return elem == nullptr ? KX_QSTRnull : KX_OBJ_QSTR_VALUE(elem->value);
}

// The text is in buf only when a sentence was expanded; a name comes from the qstr's own storage
// and leaves buf untouched. Callers must therefore use the returned pointer, and keep buf alive
// while they do. For 2, a 32-byte buffer gives the sentence and a 4-byte one gives ENOENT.
const char *kx_common_errno_to_str(kx_obj_t errno_val, char *buf, size_t len) {
    // This test comes first because KX_OBJ_SMALL_INT_VALUE below is meaningful only for a small
    // int.
    if (!kx_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    kx_rom_error_text_t text = common_text(KX_OBJ_SMALL_INT_VALUE(errno_val));
    // The length has to be checked before expanding, as decompress is not told how large buf is. A
    // sentence that does not fit is not cut short but gives way to the name.
    if (text != nullptr && decompress_length(text) <= len) {
        return decompress(text, buf);
    }
    qstr name = kx_errno_to_str(errno_val);
    // The null qstr is ruled out before a length is asked for; an empty name counts as none.
    if (name == KX_QSTRnull || qstr_len(name) == 0) {
        return nullptr;
    }
    return qstr_str(name);
}
