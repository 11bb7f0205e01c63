// The `getpass` module: getpass(prompt="Password: ", stream=None) reads a line from the console
// without echoing it. Backspace and delete remove the last byte; carriage return ends the line;
// Ctrl-C raises KeyboardInterrupt and Ctrl-D on an empty line EOFError.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_getpass);

// Writes the prompt (to `stream` when it is not None, else to the console) and returns the
// line typed, as a str.
kx_obj_t shared_module_getpass_getpass(const char *prompt, kx_obj_t stream);
