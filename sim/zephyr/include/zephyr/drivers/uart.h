/* UART, interrupt-driven: the receive callback drains the FIFO; output is blocking per byte. */
#pragma once
#include <errno.h>
#include <stdint.h>
#include <zephyr/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* user_data is the pointer given when the callback was set. */
typedef void (*uart_irq_callback_user_data_t)(const struct device *dev, void *user_data);

/* A driver may leave any entry null; the wrappers below test each one before calling it. */
struct uart_driver_api {
    int (*poll_in)(const struct device *dev, unsigned char *c);
    void (*poll_out)(const struct device *dev, unsigned char c);
    int (*fifo_read)(const struct device *dev, uint8_t *rx_data, int size);
    void (*irq_rx_enable)(const struct device *dev);
    void (*irq_rx_disable)(const struct device *dev);
    int (*irq_rx_ready)(const struct device *dev);
    int (*irq_update)(const struct device *dev);
    void (*irq_callback_set)(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data);
};

/* The cast is unchecked, so dev must be a UART device whose api points to this table. */
static inline const struct uart_driver_api *z_uart_api(const struct device *dev) {
    return (const struct uart_driver_api *)dev->api;
}
static inline int uart_poll_in(const struct device *dev, unsigned char *c) {
    return z_uart_api(dev)->poll_in ? z_uart_api(dev)->poll_in(dev, c) : -ENOSYS;
}
/* With no return value to carry -ENOSYS, a byte for a driver without poll_out is dropped silently. */
static inline void uart_poll_out(const struct device *dev, unsigned char c) {
    if (z_uart_api(dev)->poll_out) z_uart_api(dev)->poll_out(dev, c);
}
static inline int uart_fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    return z_uart_api(dev)->fifo_read ? z_uart_api(dev)->fifo_read(dev, rx_data, size) : -ENOSYS;
}
static inline void uart_irq_rx_enable(const struct device *dev) {
    if (z_uart_api(dev)->irq_rx_enable) z_uart_api(dev)->irq_rx_enable(dev);
}
static inline void uart_irq_rx_disable(const struct device *dev) {
    if (z_uart_api(dev)->irq_rx_disable) z_uart_api(dev)->irq_rx_disable(dev);
}
/* Without the driver entry this gives -ENOSYS, which is nonzero and so counts as true in a plain
   condition. */
static inline int uart_irq_rx_ready(const struct device *dev) {
    return z_uart_api(dev)->irq_rx_ready ? z_uart_api(dev)->irq_rx_ready(dev) : -ENOSYS;
}
static inline int uart_irq_update(const struct device *dev) {
    return z_uart_api(dev)->irq_update ? z_uart_api(dev)->irq_update(dev) : -ENOSYS;
}
/* The driver's setter returns nothing, so 0 here means only that the entry exists and was called.
   One call replaces both callback and user_data, which travel together. */
static inline int uart_irq_callback_user_data_set(const struct device *dev, uart_irq_callback_user_data_t cb,
                                                  void *user_data) {
    if (!z_uart_api(dev)->irq_callback_set) return -ENOSYS;
    z_uart_api(dev)->irq_callback_set(dev, cb, user_data);
    return 0;
}

#ifdef __cplusplus
}
#endif
