// The USB device side of the simulated board. Enabling the device connects its registered
// serial classes to the host ends of the console and data ports.
#include "board/board.h"

#include <zephyr/usb/usbd.h>

#include <cerrno>
#include <cstring>

namespace sim::usb {
namespace {
usbd_context *active = nullptr;

int port_of_class(const char *name) {
    if (std::strcmp(name, "cdc_acm_0") == 0) {
        return 0;
    }
    if (std::strcmp(name, "cdc_acm_1") == 0) {
        return 1;
    }
    return -1;
}

void connect(usbd_context *ctx, bool on) {
    for (uint8_t i = 0; i < ctx->class_count; ++i) {
        int port = port_of_class(ctx->classes[i]);
        if (port >= 0) {
            cdc::set_ready(port, on);
        }
    }
}
} // namespace

bool enabled() { return active != nullptr && active->enabled; }

void reset() {
    if (active) {
        connect(active, false);
        active = nullptr;
    }
}
} // namespace sim::usb

extern "C" int usbd_register_class(struct usbd_context *ctx, const char *name, enum usbd_speed speed, uint8_t cfg) {
    if (ctx->initialized) {
        return -EBUSY;
    }
    if (ctx->class_count >= USBD_MAX_CLASSES) {
        return -ENOMEM;
    }
    for (uint8_t i = 0; i < ctx->class_count; ++i) {
        if (std::strcmp(ctx->classes[i], name) == 0) {
            return -EALREADY;
        }
    }
    ctx->classes[ctx->class_count++] = name;
    return 0;
}

extern "C" int usbd_init(struct usbd_context *ctx) {
    if (ctx->initialized) {
        return -EALREADY;
    }
    ctx->initialized = true;
    return 0;
}

extern "C" int usbd_enable(struct usbd_context *ctx) {
    if (!ctx->initialized) {
        return -EPERM;
    }
    if (ctx->enabled) {
        return -EALREADY;
    }
    ctx->enabled = true;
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
    if (ctx->enabled) {
        usbd_disable(ctx);
    }
    ctx->initialized = false;
    ctx->class_count = 0;
    if (sim::usb::active == ctx) {
        sim::usb::active = nullptr;
    }
    return 0;
}
