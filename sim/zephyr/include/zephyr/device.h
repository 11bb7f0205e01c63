/*
 * Devices. A device is a name, a constant table of driver operations and the driver's state;
 * callers see only the API functions of its class (GPIO, UART, flash, ...). Devices from the
 * board's device tree are named with DEVICE_DT_GET(DT_NODELABEL(label)).
 */
#pragma once
#include <stdbool.h>
#include <zephyr/devicetree.h>

#ifdef __cplusplus
extern "C" {
#endif

struct device {
    const char *name;
    const void *api;
    void *data;
    bool (*is_ready)(const struct device *dev);
};

bool device_is_ready(const struct device *dev);
const struct device *device_get_binding(const char *name);

#ifdef __cplusplus
}
#endif
