// The serial console: output to its sinks (the boot.py capture, the on-screen terminal, the
// USB console port), input from the USB console port, and the interrupt character.
#pragma once

#include <cstddef>
#include <cstdint>

#include "supervisor/shared/messages.h"

struct vstr_t;
struct busio_uart_obj_t;

// While set, every byte written to the console is also captured here (boot.py's output).
extern vstr_t *boot_output;
// The byte that raises KeyboardInterrupt when received; -1 for none.
extern volatile int kx_interrupt_char;

void serial_early_init();
void serial_init();
bool serial_connected();
char serial_read();
uint32_t serial_bytes_available();
void serial_write(const char *text);
void serial_write_substring(const char *text, uint32_t length);
void serial_write_compressed(kx_rom_error_text_t message);
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

size_t kx_hal_stdout_tx_strn(const char *str, size_t len);
void kx_hal_stdout_tx_str(const char *str);
void kx_hal_stdout_tx_strn_cooked(const char *str, size_t len);
int kx_hal_stdin_rx_chr();
uintptr_t kx_hal_stdio_poll(uintptr_t poll_flags);
void kx_hal_set_interrupt_char(int c);

// The USB serial ports (usb_cdc): which are wanted, and the console port once USB is up.
void usb_cdc_set_defaults();
bool usb_cdc_console_enabled();
bool usb_cdc_data_enabled();
bool common_hal_usb_cdc_enable(bool console, bool data);
bool common_hal_usb_cdc_disable();
busio_uart_obj_t *usb_cdc_serial_get_console();
busio_uart_obj_t *usb_cdc_serial_get_data();
// Called by the USB set-up to publish the ports it created (null when disabled).
void usb_cdc_set_ports(busio_uart_obj_t *console, busio_uart_obj_t *data);
