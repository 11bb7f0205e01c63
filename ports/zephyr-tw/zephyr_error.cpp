// Zephyr error codes as OSError.
#include "zephyr_error.h"

#include <errno.h>

#include <zephyr/sys/printk.h>

#include "py/objexcept.h"

namespace {

struct error_name_t {
    int err;
    const char *line;
};

// The errors the port's modules meet, by name.
constexpr error_name_t error_names[] = {
    {-ENOTSUP, "ENOTSUP\n"},
    {-ENOTCONN, "ENOTCONN\n"},
    {-EISCONN, "EISCONN\n"},
    {-ENETRESET, "ENETRESET\n"},
    {-EADDRNOTAVAIL, "EADDRNOTAVAIL\n"},
    {-EPROTONOSUPPORT, "EPROTONOSUPPORT\n"},
    {-EMSGSIZE, "EMSGSIZE\n"},
    {-EDESTADDRREQ, "EDESTADDRREQ\n"},
    {-EALREADY, "EALREADY\n"},
    {-EADDRINUSE, "EADDRINUSE\n"},
    {-ENOSYS, "ENOSYS\n"},
    {-EINVAL, "EINVAL\n"},
    {-EIO, "EIO\n"},
};

} // namespace

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    const char *line = nullptr;
    for (const error_name_t &e : error_names) {
        if (e.err == err) {
            line = e.line;
            break;
        }
    }
    if (line != nullptr) {
        printk("%s", line);
    } else {
        printk("Zephyr error %d\n", err);
    }
    kx_raise_OSError(-err);
}
