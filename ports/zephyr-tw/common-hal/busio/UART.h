// A byte stream over a Zephyr UART device: the receive interrupt fills a message queue of
// single bytes, reads take from it with a timeout, writes are blocking. The USB serial ports
// (usb_cdc.Serial) are this same record.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_uart_obj_t {
    kx_obj_base_t base;
    const struct device *uart_device;
    struct k_msgq msgq;
    k_timeout_t timeout;
    k_timeout_t write_timeout;
    volatile bool rx_paused; // a byte was dropped because the queue was full
};

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart_device,
                                                 uint16_t receiver_buffer_size, uint8_t *receiver_buffer);
size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode);
size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode);
uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self);
void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self);
bool common_hal_busio_uart_deinited(busio_uart_obj_t *self);
