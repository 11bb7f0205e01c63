// Reading a password from the console: bytes one at a time, none of them echoed.
#include "py/objexcept.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stream.h"
#include "py/vstr.h"
#include "shared-bindings/getpass/__init__.h"
#include "supervisor/shared/host_run.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr int kCtrlC = 3;
constexpr int kCtrlD = 4;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;
constexpr int kCarriageReturn = 13;
constexpr int kFirstPrintable = 32;

// The next console byte, or -1 when the input has ended (only a host's piped input ends).
int next_console_byte() {
#if TARNWELL_HOST
    if (host_run_active()) {
        return host_run_read_stdin();
    }
#endif
    return kx_hal_stdin_rx_chr();
}

} // namespace

kx_obj_t shared_module_getpass_getpass(const char *prompt, kx_obj_t stream) {
    if (stream != KX_OBJ_NONE) {
        kx_get_stream_raise(stream, KX_STREAM_OP_WRITE);
        const kx_print_t print = {reinterpret_cast<void *>(stream), kx_stream_write_adaptor};
        kx_print_str(&print, prompt);
    } else {
        kx_print_str(&kx_plat_print, prompt);
    }
    vstr_t line;
    vstr_init(&line, 16);
    for (;;) {
        const int c = next_console_byte();
        if (c == kCtrlC) {
            kx_raise_o(kx_obj_new_exception(&kx_type_KeyboardInterrupt));
        }
        if (c == kCtrlD || c < 0) {
            if (line.len == 0) {
                kx_raise_o(kx_obj_new_exception(&kx_type_EOFError));
            }
            if (c < 0) {
                break; // the host's input ended after the text: that text is the line
            }
            continue;
        }
        if (c == kBackspace || c == kDelete) {
            if (line.len > 0) {
                line.len -= 1;
            }
        } else if (c == kCarriageReturn) {
            break;
        } else if (c >= kFirstPrintable) {
            vstr_add_byte(&line, static_cast<uint8_t>(c));
        }
    }
    kx_print_str(&kx_plat_print, "\r\n");
    return kx_obj_new_str_from_vstr(&line);
}
