// Turning a failed Zephyr call into OSError, for the port's modules.
#pragma once

// 0 does nothing. Anything else prints the error's name (or its number) on the operating
// system's console and raises OSError with the errno -err.
void raise_zephyr_error(int err);
