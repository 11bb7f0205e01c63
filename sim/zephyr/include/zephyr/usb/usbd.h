/*
 * The USB device stack: a device context, the class instances registered on it by name
 * ("cdc_acm_0", "cdc_acm_1", "msc_0"), and enabling the device on the bus.
 */
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum usbd_speed { USBD_SPEED_FS = 1, USBD_SPEED_HS = 2 };

#define USBD_MAX_CLASSES 4

struct usbd_context {
    const char *name;
    uint16_t vid;
    uint16_t pid;
    bool initialized;
    bool enabled;
    const char *classes[USBD_MAX_CLASSES];
    uint8_t class_count;
};

#define USBD_DEVICE_DEFINE(ctx_name, udc, vendor, product) \
    struct usbd_context ctx_name = {#ctx_name, (vendor), (product), false, false, {0}, 0}

int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_init(struct usbd_context *ctx);
int usbd_enable(struct usbd_context *ctx);
int usbd_disable(struct usbd_context *ctx);
int usbd_shutdown(struct usbd_context *ctx);

#ifdef __cplusplus
}
#endif
