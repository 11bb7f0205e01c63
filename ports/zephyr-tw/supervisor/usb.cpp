// The USB device on Zephyr's device stack: the console serial port (and the data port when
// boot.py asked for it). Each port's receive queue gets a 128-byte buffer from the supervisor
// heap.
#include "supervisor/usb.h"

#include <zephyr/device.h>
#include <zephyr/sys/printk.h>
#include <zephyr/usb/usbd.h>

#include "common-hal/busio/UART.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

namespace {

constexpr uint16_t kVendorId = 0x1209;
constexpr uint16_t kProductId = 0x000C;
constexpr uint16_t kReceiveBufferSize = 128;

USBD_DEVICE_DEFINE(main_usbd, nullptr, kVendorId, kProductId);
bool usb_started = false;

busio_uart_obj_t *make_serial_port(const struct device *uart) {
    auto *port = static_cast<busio_uart_obj_t *>(port_malloc(sizeof(busio_uart_obj_t), false));
    auto *buffer = static_cast<uint8_t *>(port_malloc(kReceiveBufferSize, false));
    if (port == nullptr || buffer == nullptr) {
        port_free(port);
        port_free(buffer);
        return nullptr;
    }
    port->base.type = nullptr; // usb_cdc.Serial joins when the module does
    common_hal_busio_uart_construct_from_device(port, uart, kReceiveBufferSize, buffer);
    return port;
}

void register_class(const char *name) {
    int err = usbd_register_class(&main_usbd, name, USBD_SPEED_FS, 1);
    if (err != 0) {
        printk("Failed to register %s: %d\n", name, err);
    }
}

} // namespace

void usb_set_defaults() { usb_cdc_set_defaults(); }

void usb_init() {
    if (usb_started) {
        return;
    }
    usb_started = true;
    busio_uart_obj_t *console = nullptr;
    busio_uart_obj_t *data = nullptr;
    if (usb_cdc_console_enabled()) {
        register_class("cdc_acm_0");
        console = make_serial_port(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart0)));
    }
    if (usb_cdc_data_enabled()) {
        register_class("cdc_acm_1");
        data = make_serial_port(DEVICE_DT_GET(DT_NODELABEL(cdc_acm_uart1)));
    }
    usb_cdc_set_ports(console, data);
    int err = usbd_init(&main_usbd);
    if (err == 0) {
        err = usbd_enable(&main_usbd);
    }
    if (err != 0) {
        printk("Failed to enable USB: %d\n", err);
    }
}

void usb_setup_with_vm() {}
