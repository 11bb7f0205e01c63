// The USB device side of the simulated board: the device stack's context API (descriptors,
// configurations, classes, the message callback) and what enabling the device does on the
// simulated bus: the registered serial classes connect to the host ends of the console and data
// ports, and the mass-storage class starts answering on the drive's socket.
//
// The board's controller does not report bus power, so the firmware enables the device itself.
#include "board/board.h"

#include <zephyr/device.h>
#include <zephyr/usb/usbd.h>

#include <cerrno>
#include <cstring>

// Keeps the firmware's USB device context and turns its state changes into connections on the
// simulated bus. The firmware first adds descriptors, a configuration and then classes;
// usbd_init() freezes that composition, and usbd_enable() makes the context active and connects
// each registered class. usbd_disable() disconnects them, and usbd_shutdown() also empties the
// composition so that it can be built again. The rest of the simulator sees the result through
// enabled() and device(), which read the shared `active` pointer.
extern "C" const struct device tw_device_zephyr_udc0 = {"usbd@50100000", nullptr, nullptr, nullptr};

namespace sim::usb {
namespace {
usbd_context *active = nullptr;

// Maps a class name to its serial port number; -1 means that it isn't a serial class, and
// connect() skips it.
int port_of_class(const char *name) {
    if (std::strcmp(name, "cdc_acm_0") == 0) {
        return 0;
    }
    if (std::strcmp(name, "cdc_acm_1") == 0) {
        return 1;
    }
    return -1;
}

bool has_class(const usbd_context *ctx, const char *name) {
    for (uint8_t i = 0; i < ctx->class_count; ++i) {
        if (std::strcmp(ctx->classes[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// Drives both directions from the list of registered classes, so a class that was never registered
// is left alone and the list must still be intact when disconnecting.
void connect(usbd_context *ctx, bool on) {
    for (uint8_t i = 0; i < ctx->class_count; ++i) {
        int port = port_of_class(ctx->classes[i]);
        if (port >= 0) {
            cdc::set_ready(port, on);
        }
    }
    if (has_class(ctx, "msc_0")) {
        if (on) {
            usb_msc::attach();
        } else {
            usb_msc::detach();
        }
    }
}

// The composition is fixed once the device is initialised.
int check_composing(const usbd_context *ctx) {
    return ctx->initialized ? -EBUSY : 0;
}
} // namespace

bool enabled() {
    // Both tests are needed: usbd_disable() clears the flag but leaves `active` set.
    return active != nullptr && active->enabled;
}

const ::usbd_context *device() {
    return active;
}

void reset() {
    if (active) {
        // Disconnects before the pointer is dropped, because the class list is reached through it.
        connect(active, false);
        active = nullptr;
    }
}
} // namespace sim::usb

using sim::usb::check_composing;

extern "C" int usbd_add_descriptor(struct usbd_context *ctx, struct usbd_desc_node *dn) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    if (ctx->string_count >= USBD_MAX_STRING_DESCRIPTORS) {
        return -ENOMEM;
    }
    // Duplicates are found by node address, not by content. The capacity test comes first, so when
    // the list is full even a repeated node gets -ENOMEM.
    for (uint8_t i = 0; i < ctx->string_count; ++i) {
        if (ctx->strings[i] == dn) {
            return -EALREADY;
        }
    }
    ctx->strings[ctx->string_count++] = dn;
    return 0;
}

extern "C" int usbd_add_configuration(struct usbd_context *ctx, enum usbd_speed speed,
                                      struct usbd_config_node *cd) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP; // the RP2350's controller is full speed only
    }
    if (ctx->fs_config != nullptr) {
        return -EALREADY;
    }
    ctx->fs_config = cd;
    return 0;
}

extern "C" int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed,
                                   uint8_t cfg) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    // Configuration 1 is the only one accepted, and it must already have been added, so
    // usbd_add_configuration() has to come before any class.
    if (speed != USBD_SPEED_FS || cfg != 1 || ctx->fs_config == nullptr) {
        return -ENODEV; // no such configuration
    }
    if (ctx->class_count >= USBD_MAX_CLASSES) {
        return -ENOMEM;
    }
    if (sim::usb::has_class(ctx, name)) {
        return -EALREADY;
    }
    // Only the pointer is stored, so the name must stay valid for as long as the class is
    // registered.
    ctx->classes[ctx->class_count++] = name;
    return 0;
}

extern "C" int usbd_device_set_code_triple(struct usbd_context *ctx, enum usbd_speed speed,
                                           uint8_t base_class, uint8_t subclass, uint8_t protocol) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    ctx->device_class = base_class;
    ctx->device_subclass = subclass;
    ctx->device_protocol = protocol;
    return 0;
}

extern "C" int usbd_device_set_bcd_usb(struct usbd_context *ctx, enum usbd_speed speed, uint16_t bcd) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    if (speed != USBD_SPEED_FS) {
        return -ENOTSUP;
    }
    ctx->bcd_usb = bcd;
    return 0;
}

extern "C" int usbd_device_set_bcd_device(struct usbd_context *ctx, uint16_t bcd) {
    if (int err = check_composing(ctx)) {
        return err;
    }
    ctx->bcd_device = bcd;
    return 0;
}

// Unlike the descriptor setters, this may be called after usbd_init().
extern "C" int usbd_self_powered(struct usbd_context *ctx, bool status) {
    ctx->self_powered = status;
    return 0;
}

extern "C" int usbd_msg_register_cb(struct usbd_context *ctx, usbd_msg_cb_t cb) {
    // One callback at a time; it can be replaced only after usbd_shutdown() has cleared it.
    if (ctx->msg_cb != nullptr) {
        return -EALREADY;
    }
    ctx->msg_cb = cb;
    return 0;
}

extern "C" bool usbd_can_detect_vbus(struct usbd_context *ctx) {
    return false;
}

extern "C" int usbd_init(struct usbd_context *ctx) {
    if (ctx->initialized) {
        return -EALREADY;
    }
    // From here on check_composing() returns -EBUSY, so the class list tested below can't change
    // until shutdown.
    ctx->initialized = true;
    if (sim::usb::has_class(ctx, "msc_0")) {
        sim::usb_msc::init();
    }
    return 0;
}

extern "C" int usbd_enable(struct usbd_context *ctx) {
    // Initialising first is required, so the mass-storage setup has run before connect() attaches
    // the drive.
    if (!ctx->initialized) {
        return -EPERM;
    }
    if (ctx->enabled) {
        return -EALREADY;
    }
    ctx->enabled = true;
    // Set before connecting, so that enabled() and device() already describe this context while
    // the classes come up.
    sim::usb::active = ctx;
    sim::usb::connect(ctx, true);
    return 0;
}

extern "C" int usbd_disable(struct usbd_context *ctx) {
    if (!ctx->enabled) {
        return -EALREADY;
    }
    sim::usb::connect(ctx, false);
    ctx->enabled = false;
    return 0;
}

extern "C" int usbd_shutdown(struct usbd_context *ctx) {
    // Disabling must come before the counts are cleared: connect() walks the class list, and with
    // class_count at 0 it would leave the ports and the drive connected.
    if (ctx->enabled) {
        usbd_disable(ctx);
    }
    ctx->initialized = false;
    // Resetting the counts is enough to empty the lists, since the loops over them stop at the
    // count. The device codes and version numbers keep their values.
    ctx->class_count = 0;
    ctx->string_count = 0;
    ctx->fs_config = nullptr;
    ctx->msg_cb = nullptr;
    if (sim::usb::active == ctx) {
        sim::usb::active = nullptr;
    }
    return 0;
}
