// The settings file: key = value lines in "/settings.toml" on the internal drive, in a small
// subset of TOML.
//
// Nothing is cached: every lookup opens the file, scans it from the start for the key (keys
// after the first [table] header are never seen), reads that one value and closes the file, so
// lookups work before, during and between program runs and need no memory beyond the caller's
// buffer.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/vstr.h"

enum settings_err_t {
    SETTINGS_OK = 0,
    SETTINGS_ERR_OPEN = 1,      // no internal drive, or the file can't be opened
    SETTINGS_ERR_UNICODE = 2,   // a \u or \U escape beyond U+10FFFF
    SETTINGS_ERR_LENGTH = 3,    // the value (with its NUL) doesn't fit the caller's buffer
    SETTINGS_ERR_NOT_FOUND = 4, // the key isn't there (before the first table header)
    SETTINGS_ERR_BAD_VALUE = 5, // missing, malformed, or not of the kind asked for
};

// The value as text, quoted or bare, appended to vstr (a fixed buffer counts what doesn't fit).
settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr);
// The value NUL-terminated in buf of len bytes; *quoted tells whether it was a quoted string.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted);
// A quoted string value; errors other than "no file" and "no key" are reported on the console.
settings_err_t settings_get_str(const char *key, char *buf, size_t len);
// An integer value (strtol with base 0), stored only on success; errors reported as above.
settings_err_t settings_get_int(const char *key, kx_int_t *value);
// The value as an object: a str when quoted, else True/False, an int or a float.
settings_err_t settings_get_obj(const char *key, kx_obj_t *value);

// os.getenv(key, default): the value as a str, or default when there is none.
kx_obj_t common_hal_os_getenv(const char *key, kx_obj_t default_val);
