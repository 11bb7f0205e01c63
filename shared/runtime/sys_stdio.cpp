// sys.stdin, sys.stdout and sys.stderr over the serial console.
//
// The three objects are constant records sharing one type; the fd field alone says which way
// the bytes go. The stream functions report a wrong direction as EPERM, like a file opened
// for the other direction, and leave all argument handling to the generic stream methods.
#include "shared/runtime/sys_stdio.h"

#include "py/moderrno.h"
#include "py/objdict.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "supervisor/shared/host_run.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr uint8_t kCarriageReturn = '\r';
constexpr uint8_t kLineFeed = '\n';

int stdio_fd(kx_obj_t self) {
    return KX_OBJ_TO_PTR<const sys_stdio_obj_t>(self)->fd;
}

// The next console byte, or -1 when the input has ended (only a host's piped input ends).
int next_input_byte() {
#if TARNWELL_HOST
    if (host_run_active()) {
        return host_run_read_stdin();
    }
#endif
    return kx_hal_stdin_rx_chr();
}

// Exactly `size` bytes from the console (fewer only at the end of a host's input); Enter
// arrives as a carriage return and is handed on as a line feed.
kx_uint_t stdio_read(kx_obj_t self, void *buf, kx_uint_t size, int *errcode) {
    if (stdio_fd(self) != 0) {
        *errcode = KX_EPERM;
        return KX_STREAM_ERROR;
    }
    auto *out = static_cast<uint8_t *>(buf);
    for (kx_uint_t i = 0; i < size; ++i) {
        int c = next_input_byte();
        if (c < 0) {
            return i;
        }
        out[i] = c == kCarriageReturn ? kLineFeed : static_cast<uint8_t>(c);
    }
    return size;
}

kx_uint_t stdio_write(kx_obj_t self, const void *buf, kx_uint_t size, int *errcode) {
    const int fd = stdio_fd(self);
    if (fd == 0) {
        *errcode = KX_EPERM;
        return KX_STREAM_ERROR;
    }
    const char *text = static_cast<const char *>(buf);
#if TARNWELL_HOST
    if (fd == 2 && host_run_active()) {
        host_run_write_stderr(text, size); // a host run keeps the program's two outputs apart
        return size;
    }
#endif
    kx_hal_stdout_tx_strn_cooked(text, size);
    return size;
}

kx_uint_t stdio_ioctl(kx_obj_t self, kx_uint_t request, uintptr_t arg, int *errcode) {
    switch (request) {
    case KX_STREAM_POLL:
        return kx_hal_stdio_poll(arg);
    case KX_STREAM_CLOSE:
        return 0; // the console stays open
    default:
        *errcode = KX_EINVAL;
        return KX_STREAM_ERROR;
    }
}

constexpr kx_stream_p_t stdio_stream_p = {0, stdio_read, stdio_write, stdio_ioctl, true};

void stdio_print(const kx_print_t *print, kx_obj_t self, kx_print_kind_t kind) {
    kx_printf(print, "<io.%q %d>", static_cast<qstr>(kx_obj_get_type(self)->name), stdio_fd(self));
}

const kx_rom_map_elem_t stdio_locals_dict_table[] = {
    {KX_ROM_QSTR(KX_QSTR_read), KX_ROM_PTR(&kx_stream_read_obj)},
    {KX_ROM_QSTR(KX_QSTR_readinto), KX_ROM_PTR(&kx_stream_readinto_obj)},
    {KX_ROM_QSTR(KX_QSTR_readline), KX_ROM_PTR(&kx_stream_unbuffered_readline_obj)},
    {KX_ROM_QSTR(KX_QSTR_readlines), KX_ROM_PTR(&kx_stream_unbuffered_readlines_obj)},
    {KX_ROM_QSTR(KX_QSTR_write), KX_ROM_PTR(&kx_stream_write_obj)},
    {KX_ROM_QSTR(KX_QSTR_close), KX_ROM_PTR(&kx_identity_obj)},
    {KX_ROM_QSTR(KX_QSTR___enter__), KX_ROM_PTR(&kx_identity_obj)},
    {KX_ROM_QSTR(KX_QSTR___exit__), KX_ROM_PTR(&kx_stream___exit___obj)},
};
KX_DEFINE_CONST_DICT(stdio_locals_dict, stdio_locals_dict_table);

} // namespace

KX_DEFINE_CONST_OBJ_TYPE(kx_type_sys_stdio, KX_QSTR_TextIOWrapper, KX_TYPE_FLAG_ITER_IS_STREAM, print,
                         stdio_print, protocol, &stdio_stream_p, locals_dict, &stdio_locals_dict);

const sys_stdio_obj_t kx_sys_stdin_obj = {{&kx_type_sys_stdio}, 0};
const sys_stdio_obj_t kx_sys_stdout_obj = {{&kx_type_sys_stdio}, 1};
const sys_stdio_obj_t kx_sys_stderr_obj = {{&kx_type_sys_stdio}, 2};

const kx_print_t kx_sys_stdout_stream_print = {const_cast<sys_stdio_obj_t *>(&kx_sys_stdout_obj),
                                               kx_stream_write_adaptor};
