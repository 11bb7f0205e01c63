/*
 * The board's device tree, as the firmware names it: DEVICE_DT_GET(DT_NODELABEL(gpio0)) is the
 * GPIO controller. The simulated Pico 2 defines these devices in sim/board. Every node the
 * simulated board can have is declared here; the ones the hardware file leaves out (the SPI
 * controllers, unless it declares them) are disabled, and device_is_ready() says so.
 */
#pragma once

#define DT_NODELABEL(label) label
#define DEVICE_DT_GET(node) Z_DEVICE_DT_GET(node)
#define Z_DEVICE_DT_GET(node) (&tw_device_##node)
#define DT_NODE_HAS_STATUS_OKAY(node) 1

#ifdef __cplusplus
extern "C" {
#endif
struct device;
extern const struct device tw_device_gpio0;
extern const struct device tw_device_cdc_acm_uart0;
extern const struct device tw_device_cdc_acm_uart1;
extern const struct device tw_device_flash0;
extern const struct device tw_device_retainedmem0;
extern const struct device tw_device_zephyr_udc0;
extern const struct device tw_device_i2c0;
extern const struct device tw_device_i2c1;
extern const struct device tw_device_spi0;
extern const struct device tw_device_spi1;
extern const struct device tw_device_uart0;
#ifdef __cplusplus
}
#endif
