// The `usb_cdc` module: which USB serial ports the board offers (chosen in boot.py, applied
// when USB starts) and the port objects once it has.
#pragma once

#include "py/objmodule.h"
#include "shared-bindings/usb_cdc/Serial.h"

KX_DECLARE_CONST_MODULE(kx_module_usb_cdc);

// Makes the ports the USB set-up created visible as usb_cdc.console and usb_cdc.data (None for
// a port that is absent).
void usb_cdc_module_publish_ports(usb_cdc_serial_obj_t *console, usb_cdc_serial_obj_t *data);
