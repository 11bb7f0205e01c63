// The RP2350's UART0 (0x40070000) on GP0 and GP1: the hardware UART that carries the operating
// system's log. What the firmware writes to it joins the log; nothing is ever received.
#include "board/board.h"

#include <zephyr/drivers/uart.h>

namespace sim::uart0 {
namespace {

int poll_in(const struct device *dev, unsigned char *c) {
    return -1;
}
void poll_out(const struct device *dev, unsigned char c) {
    log::write(reinterpret_cast<const char *>(&c), 1);
}
int fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    return 0;
}
void irq_rx_enable(const struct device *dev) {}
void irq_rx_disable(const struct device *dev) {}
int irq_rx_ready(const struct device *dev) {
    return 0;
}
int irq_update(const struct device *dev) {
    return 1;
}
void irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {}

const uart_driver_api api = {poll_in,        poll_out,     fifo_read,  irq_rx_enable,
                             irq_rx_disable, irq_rx_ready, irq_update, irq_callback_set};

} // namespace
} // namespace sim::uart0

extern "C" const struct device tw_device_uart0 = {"uart@40070000", &sim::uart0::api, nullptr, nullptr};
