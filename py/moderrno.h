// Error numbers: the ones the firmware names, their names and texts, and the `errno` module.
//
// An OSError carries one of these numbers as its first argument. Printing it looks the number up
// here: a few common numbers have a sentence ("No such file/directory"), the others that are
// named print their name (EAGAIN), and unnamed numbers print as they are.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/objmodule.h"
#include "py/qstr.h"

// The named error numbers.
enum kx_errno_t : int {
    KX_EPERM = 1,
    KX_ENOENT = 2,
    KX_EIO = 5,
    KX_EBADF = 9,
    KX_EAGAIN = 11,
    KX_ENOMEM = 12,
    KX_EACCES = 13,
    KX_EEXIST = 17,
    KX_ENODEV = 19,
    KX_EISDIR = 21,
    KX_EINVAL = 22,
    KX_ENOSPC = 28,
    KX_EROFS = 30,
    KX_EOPNOTSUPP = 95,
    KX_EADDRINUSE = 112,
    KX_ECONNABORTED = 113,
    KX_ECONNRESET = 104,
    KX_ENOBUFS = 105,
    KX_ENOTCONN = 128,
    KX_ETIMEDOUT = 116,
    KX_ECONNREFUSED = 111,
    KX_EHOSTUNREACH = 118,
    KX_EALREADY = 120,
    KX_EINPROGRESS = 119,
};

// A buffer of this size holds every common error text with its terminator.
constexpr size_t KX_ERRNO_TEXT_BUF_SIZE = 32;

// The name of the error number errno_val (a small int) from errno.errorcode, or the null qstr
// when the number has no name.
qstr kx_errno_to_str(kx_obj_t errno_val);
// The text for an error number: the common sentence expanded into buf when errno_val is a small
// int that has one and buf (of len bytes) holds it; otherwise the number's name; null when it
// has neither (or errno_val is no integer).
const char *kx_common_errno_to_str(kx_obj_t errno_val, char *buf, size_t len);

KX_DECLARE_CONST_MODULE(kx_module_errno);
