// The USB device stack on a board without a USB controller. The firmware composes its device
// as on the Pico 2 (descriptors, configuration, classes, callback), which is recorded so the
// calls behave as they would there; initialising the device then fails with -ENODEV, as
// "zephyr_udc0" does not exist. The serial ports don't depend on it here: they are UARTs
// (console.cpp), and the drive is simply never shown to a computer.
#include <zephyr/usb/class/usbd_msc.h>
#include <zephyr/usb/usbd.h>

#include <cerrno>

#include <zephyr/device.h>

namespace {
// The composition is fixed once the device is initialised.
int check_composing(const usbd_context *ctx) {
    return ctx->initialized ? -EBUSY : 0;
}
} // namespace

extern "C" int usbd_msc_lun_add(const struct usbd_msc_lun *lun) {
    return 0;
}

extern "C" int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *dn) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    if (ctx->string_count >= USBD_MAX_STRING_DESCRIPTORS) {
        return -ENOMEM;
    }
    ctx->strings[ctx->string_count++] = dn;
    return 0;
}

extern "C" int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed,
                                      struct usbd_config_node *cd) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    ctx->fs_config = cd;
    return 0;
}

extern "C" int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed,
                                   uint8_t cfg) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    if (ctx->class_count >= USBD_MAX_CLASSES) {
        return -ENOMEM;
    }
    ctx->classes[ctx->class_count++] = name;
    return 0;
}

extern "C" int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed,
                                           uint8_t base_class, uint8_t subclass, uint8_t protocol) {
    ctx->device_class = base_class;
    ctx->device_subclass = subclass;
    ctx->device_protocol = protocol;
    return check_composing(ctx);
}

extern "C" int usbd_device_set_bcd_usb(struct usbd_context *ctx, enum usbd_speed speed, uint16_t bcd) {
    ctx->bcd_usb = bcd;
    return check_composing(ctx);
}

extern "C" int usbd_device_set_bcd_device(struct usbd_context *ctx, uint16_t bcd) {
    ctx->bcd_device = bcd;
    return check_composing(ctx);
}

extern "C" int usbd_self_powered(struct usbd_context *ctx, bool status) {
    ctx->self_powered = status;
    return 0;
}

extern "C" int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb) {
    ctx->msg_cb = cb;
    return 0;
}

extern "C" bool usbd_can_detect_vbus(struct usbd_context *ctx) {
    return false;
}

extern "C" int usbd_init(struct usbd_context *ctx) {
    return device_is_ready(ctx->udc) ? -ENOTSUP : -ENODEV;
}
extern "C" int usbd_enable(struct usbd_context *ctx) {
    return -EPERM;
}
extern "C" int usbd_disable(struct usbd_context *ctx) {
    return -EALREADY;
}
extern "C" int usbd_shutdown(struct usbd_context *ctx) {
    return 0;
}
