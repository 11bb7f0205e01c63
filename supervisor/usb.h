// The USB device: serial ports and (later) the drive, set up once after boot.py.
#pragma once

void usb_init();
void usb_set_defaults();
void usb_setup_with_vm();
// Whether a host has configured the device; this port never reports it.
bool usb_connected();
