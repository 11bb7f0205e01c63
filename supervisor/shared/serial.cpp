// The serial console.
//
// Output goes to up to three sinks in order: the capture buffer while boot.py runs (cut at 512
// bytes with a note), the on-screen terminal, and the USB console port. Input comes only from
// the console port's queue, which its receive interrupt fills (Ctrl-C handling lives there).
#include "supervisor/shared/serial.h"

#include <cstring>

#include "common-hal/busio/UART.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared-bindings/usb_cdc/__init__.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/display.h"
#include "supervisor/shared/host_run.h"

vstr_t *boot_output = nullptr;
volatile int kx_interrupt_char = -1;

namespace {

constexpr size_t kBootOutputLimit = 512;

bool _serial_console_write_disabled = false;
bool _serial_display_write_disabled = false;
bool _serial_console_early_inited = false;
busio_uart_obj_t *usb_console = nullptr;
bool usb_cdc_console_is_enabled = true;
bool usb_cdc_data_is_enabled = false;
busio_uart_obj_t *usb_cdc_console_port = nullptr;
busio_uart_obj_t *usb_cdc_data_port = nullptr;

// Copies console output into the boot capture, ending it with a note when it would overflow.
void capture_boot_output(const char *str, size_t len) {
    if (boot_output == nullptr) {
        return;
    }
    kx_rom_error_text_t note = KX_ERROR_TEXT("[truncated due to length]");
    size_t note_size = decompress_length(note);
    size_t room = kBootOutputLimit - note_size;
    if (boot_output->len + len > room) {
        vstr_t *capture = boot_output;
        boot_output = nullptr;
        vstr_add_strn(capture, str, room > capture->len ? room - capture->len : 0);
        char text[32];
        vstr_add_str(capture, decompress(note, text));
        vstr_add_byte(capture, '\n');
        return;
    }
    vstr_add_strn(boot_output, str, len);
}

void write_cooked(const char *str, size_t len, void (*write)(const char *, size_t));

void port_serial_write_substring(const char *text, uint32_t length) {
    if (usb_console != nullptr) {
        common_hal_busio_uart_write(usb_console, reinterpret_cast<const uint8_t *>(text), length, nullptr);
    }
}

} // namespace

void serial_early_init() {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
}

void serial_init() {
    usb_console = usb_cdc_serial_get_console();
}

bool serial_connected() {
    if (supervisor_terminal_started()) {
        return true;
    }
    return usb_console != nullptr && !common_hal_busio_uart_deinited(usb_console);
}

char serial_read() {
    if (usb_console != nullptr && common_hal_busio_uart_rx_characters_available(usb_console) > 0) {
        uint8_t c = 0;
        common_hal_busio_uart_read(usb_console, &c, 1, nullptr);
        return static_cast<char>(c);
    }
    return static_cast<char>(0xFF);
}

uint32_t serial_bytes_available() {
    return usb_console != nullptr ? common_hal_busio_uart_rx_characters_available(usb_console) : 0;
}

void serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return;
    }
    if (!_serial_display_write_disabled) {
        supervisor_terminal_write(text, length);
    }
    if (_serial_console_write_disabled || !usb_cdc_console_is_enabled) {
        return;
    }
    port_serial_write_substring(text, length);
}

void serial_write(const char *text) {
    serial_write_substring(text, static_cast<uint32_t>(std::strlen(text)));
}

void serial_write_compressed(kx_rom_error_text_t message) {
    kx_printf(&kx_plat_print, "%S", message);
}

bool serial_console_write_disable(bool disabled) {
    bool previous = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return previous;
}

bool serial_display_write_disable(bool disabled) {
    bool previous = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return previous;
}

size_t kx_hal_stdout_tx_strn(const char *str, size_t len) {
#if TARNWELL_HOST
    if (host_run_active()) {
        // A program run from the host shows its output on a panel too, as on a board.
        if (!_serial_display_write_disabled) {
            supervisor_terminal_write(str, len);
        }
        host_run_write_stdout(str, len);
        return len;
    }
#endif
    capture_boot_output(str, len);
    serial_write_substring(str, static_cast<uint32_t>(len));
    return len;
}

void kx_hal_stdout_tx_str(const char *str) {
    kx_hal_stdout_tx_strn(str, std::strlen(str));
}

void kx_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
#if TARNWELL_HOST
    if (host_run_active()) {
        // A program run from the host writes its line feeds as they are; a panel gets them as
        // the console would.
        if (!_serial_display_write_disabled) {
            write_cooked(str, len, supervisor_terminal_write);
        }
        host_run_write_stdout(str, len);
        return;
    }
#endif
    write_cooked(str, len, [](const char *text, size_t length) { kx_hal_stdout_tx_strn(text, length); });
}

namespace {
// Text with every line feed not already after a carriage return written as "\r\n".
void write_cooked(const char *str, size_t len, void (*write)(const char *, size_t)) {
    bool last_cr = false;
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (str[i] == '\n' && !last_cr) {
            write(str + start, i - start);
            write("\r", 1);
            start = i;
        }
        last_cr = str[i] == '\r';
    }
    write(str + start, len - start);
}
} // namespace

int kx_hal_stdin_rx_chr() {
#if TARNWELL_HOST
    if (host_run_active()) {
        int c = host_run_read_stdin();
        return c < 0 ? 4 : c; // the end of the host's input reads as Ctrl-D
    }
#endif
    for (;;) {
        background_callback_run_all();
        // A KeyboardInterrupt typed while waiting (or a reload) is raised here.
        kx_handle_pending(true);
        if (serial_bytes_available() > 0) {
            return static_cast<uint8_t>(serial_read());
        }
        port_interrupt_after_ticks(1024);
        port_idle_until_interrupt();
    }
}

uintptr_t kx_hal_stdio_poll(uintptr_t poll_flags) {
    return (poll_flags & 1) && serial_bytes_available() > 0 ? 1 : 0;
}

void kx_hal_set_interrupt_char(int c) {
    kx_interrupt_char = c;
}

void usb_cdc_set_defaults() {
    usb_cdc_console_is_enabled = true;
    usb_cdc_data_is_enabled = false;
}
bool usb_cdc_console_enabled() {
    return usb_cdc_console_is_enabled;
}
bool usb_cdc_data_enabled() {
    return usb_cdc_data_is_enabled;
}

bool common_hal_usb_cdc_enable(bool console, bool data) {
    usb_cdc_console_is_enabled = console;
    usb_cdc_data_is_enabled = data;
    return true;
}

bool common_hal_usb_cdc_disable() {
    return common_hal_usb_cdc_enable(false, false);
}

busio_uart_obj_t *usb_cdc_serial_get_console() {
    return usb_cdc_console_is_enabled ? usb_cdc_console_port : nullptr;
}
busio_uart_obj_t *usb_cdc_serial_get_data() {
    return usb_cdc_data_is_enabled ? usb_cdc_data_port : nullptr;
}

void usb_cdc_set_ports(busio_uart_obj_t *console, busio_uart_obj_t *data) {
    usb_cdc_console_port = console;
    usb_cdc_data_port = data;
    usb_cdc_module_publish_ports(console, data);
}
