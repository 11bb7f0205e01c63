/*
 * The USB device stack: a device context with its descriptors (device codes and release, string
 * descriptors, configurations), the class instances registered on it by name ("cdc_acm_0",
 * "cdc_acm_1", "msc_0"), the message callback, and enabling the device on the bus.
 *
 * Order of use, as on Zephyr: add string descriptors and configurations, register classes, set
 * the device codes, then usbd_init; after that the composition is fixed (the add and register
 * calls fail with -EBUSY) and usbd_enable puts the device on the bus.
 */
#pragma once
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct device;

enum usbd_speed { USBD_SPEED_FS = 1, USBD_SPEED_HS = 2 };

// What a string descriptor describes.
enum usbd_str_desc_utype {
    USBD_DUT_STRING_LANG,
    USBD_DUT_STRING_MANUFACTURER,
    USBD_DUT_STRING_PRODUCT,
    USBD_DUT_STRING_SERIAL_NUMBER,
    USBD_DUT_STRING_CONFIG,
    USBD_DUT_STRING_INTERFACE,
};

struct usbd_desc_node {
    enum usbd_str_desc_utype utype;
    const char *string; // UTF-8 text; null for the language descriptor
    uint16_t langid;    // the language descriptor's one language
};

#define USBD_DESC_LANG_DEFINE(name) static struct usbd_desc_node name = {USBD_DUT_STRING_LANG, 0, 0x0409}
#define USBD_DESC_STRING_DEFINE(d_name, d_string, d_utype)                                                   \
    static struct usbd_desc_node d_name = {(d_utype), (d_string), 0}
#define USBD_DESC_MANUFACTURER_DEFINE(d_name, d_string)                                                      \
    USBD_DESC_STRING_DEFINE(d_name, d_string, USBD_DUT_STRING_MANUFACTURER)
#define USBD_DESC_PRODUCT_DEFINE(d_name, d_string)                                                           \
    USBD_DESC_STRING_DEFINE(d_name, d_string, USBD_DUT_STRING_PRODUCT)
#define USBD_DESC_CONFIG_DEFINE(d_name, d_string)                                                            \
    USBD_DESC_STRING_DEFINE(d_name, d_string, USBD_DUT_STRING_CONFIG)

// Configuration attributes (bmAttributes; bit 7 is always set on the wire).
#define USB_SCD_SELF_POWERED (1u << 6)
#define USB_SCD_REMOTE_WAKEUP (1u << 5)

struct usbd_config_node {
    uint8_t attributes;
    uint8_t max_power; // in 2 mA units
    struct usbd_desc_node *str_desc_nd;
};

#define USBD_CONFIGURATION_DEFINE(name, attrib, power, desc_nd)                                              \
    static struct usbd_config_node name = {(attrib), (power), (desc_nd)}

// Messages from the stack to the application.
enum usbd_msg_type {
    USBD_MSG_VBUS_READY,
    USBD_MSG_VBUS_REMOVED,
    USBD_MSG_RESUME,
    USBD_MSG_SUSPEND,
    USBD_MSG_RESET,
    USBD_MSG_UDC_ERROR,
    USBD_MSG_STACK_ERROR,
};

struct usbd_msg {
    enum usbd_msg_type type;
    int status;
};

struct usbd_context;
typedef void (*usbd_msg_cb_t)(struct usbd_context *const usbd_ctx, const struct usbd_msg *const msg);

#define USBD_MAX_CLASSES 4
#define USBD_MAX_STRING_DESCRIPTORS 8

struct usbd_context {
    const char *name;
    const struct device *udc;
    uint16_t vid;
    uint16_t pid;
    bool initialized;
    bool enabled;
    const char *classes[USBD_MAX_CLASSES];
    uint8_t class_count;
    struct usbd_desc_node *strings[USBD_MAX_STRING_DESCRIPTORS];
    uint8_t string_count;
    struct usbd_config_node *fs_config;
    uint16_t bcd_usb;
    uint16_t bcd_device;
    uint8_t device_class;
    uint8_t device_subclass;
    uint8_t device_protocol;
    bool self_powered;
    usbd_msg_cb_t msg_cb;
};

#define USBD_DEVICE_DEFINE(ctx_name, udc_dev, vendor, product)                                               \
    struct usbd_context ctx_name = {#ctx_name, (udc_dev), (vendor), (product)}

int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *dn);
int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed, struct usbd_config_node *cd);
int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg);
int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed, uint8_t base_class,
                                uint8_t subclass, uint8_t protocol);
int usbd_device_set_bcd_usb(struct usbd_context *ctx, enum usbd_speed speed, uint16_t bcd);
int usbd_device_set_bcd_device(struct usbd_context *ctx, uint16_t bcd);
int usbd_self_powered(struct usbd_context *ctx, bool status);
int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb);
// Whether the controller reports bus power (VBUS) through USBD_MSG_VBUS_READY / _REMOVED.
bool usbd_can_detect_vbus(struct usbd_context *ctx);
int usbd_init(struct usbd_context *ctx);
int usbd_enable(struct usbd_context *ctx);
int usbd_disable(struct usbd_context *ctx);
int usbd_shutdown(struct usbd_context *ctx);

#ifdef __cplusplus
}
#endif
