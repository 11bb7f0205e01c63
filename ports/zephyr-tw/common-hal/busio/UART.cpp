// Byte streams over Zephyr UART devices.
#include "common-hal/busio/UART.h"

#include <zephyr/drivers/uart.h>
#include <zephyr/sys/printk.h>

#include "py/scheduler.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/serial.h"

namespace {

// Runs in interrupt context: drains the FIFO into the queue; the interrupt character instead
// discards what was typed ahead and asks the interpreter for a KeyboardInterrupt.
void serial_cb(const struct device *dev, void *user_data) {
    auto *self = static_cast<busio_uart_obj_t *>(user_data);
    if (uart_irq_update(dev) == 0) {
        return;
    }
    if (uart_irq_rx_ready(dev) == 0) {
        return;
    }
    uint8_t c;
    while (uart_fifo_read(dev, &c, 1) == 1) {
        if (kx_interrupt_char >= 0 && c == kx_interrupt_char) {
            k_msgq_purge(&self->msgq);
            kx_sched_keyboard_interrupt();
            continue;
        }
        if (self->rx_paused) {
            continue;
        }
        if (k_msgq_put(&self->msgq, &c, K_NO_WAIT) != 0) {
            self->rx_paused = true;
        }
    }
    port_wake_main_task(); // an idle interpreter thread looks at the new input at once
}

// How long a reader waits before it looks for a pending exception again.
constexpr k_timeout_t kPendingCheckInterval = K_MSEC(10);

// One byte from the queue within the object's timeout. The wait is cut into slices: a Ctrl-C
// empties the queue and makes a KeyboardInterrupt pending, and the reader must then give up
// (the interpreter raises the exception at its next check) instead of waiting on for a byte
// that may never come.
bool receive_byte(busio_uart_obj_t *self, uint8_t *c) {
    const k_timepoint_t end = sys_timepoint_calc(self->timeout);
    for (;;) {
        const k_timeout_t remaining = sys_timepoint_timeout(end);
        const bool last_slice =
            !K_TIMEOUT_EQ(remaining, K_FOREVER) && remaining.ticks <= kPendingCheckInterval.ticks;
        if (k_msgq_get(&self->msgq, c, last_slice ? remaining : kPendingCheckInterval) == 0) {
            return true;
        }
        if (last_slice || KX_STATE_THREAD(kx_pending_exception) != KX_OBJ_NULL) {
            return false;
        }
    }
}

} // namespace

void common_hal_busio_uart_construct_from_device(busio_uart_obj_t *self, const struct device *uart_device,
                                                 uint16_t receiver_buffer_size, uint8_t *receiver_buffer) {
    self->uart_device = uart_device;
    // The queue is ready before the callback that fills it can run.
    k_msgq_init(&self->msgq, reinterpret_cast<char *>(receiver_buffer), 1, receiver_buffer_size);
    int ret = uart_irq_callback_user_data_set(uart_device, serial_cb, self);
    if (ret < 0) {
        printk("Failed to set UART IRQ callback: %d\n", ret);
    }
    self->timeout = K_FOREVER;
    self->write_timeout = K_FOREVER;
    self->rx_paused = false;
    uart_irq_rx_enable(uart_device);
}

size_t common_hal_busio_uart_read(busio_uart_obj_t *self, uint8_t *data, size_t len, int *errcode) {
    size_t count = 0;
    while (count < len && receive_byte(self, data + count)) {
        ++count;
    }
    if (count > 0) {
        self->rx_paused = false;
    }
    return count;
}

size_t common_hal_busio_uart_write(busio_uart_obj_t *self, const uint8_t *data, size_t len, int *errcode) {
    for (size_t i = 0; i < len; ++i) {
        uart_poll_out(self->uart_device, data[i]);
    }
    return len;
}

uint32_t common_hal_busio_uart_rx_characters_available(busio_uart_obj_t *self) {
    return k_msgq_num_used_get(&self->msgq);
}

void common_hal_busio_uart_clear_rx_buffer(busio_uart_obj_t *self) {
    k_msgq_purge(&self->msgq);
}

bool common_hal_busio_uart_deinited(busio_uart_obj_t *self) {
    return !device_is_ready(self->uart_device);
}
