// The `warnings` module: one action for all warnings, chosen with simplefilter ("error" raises
// them, "ignore" drops them, anything else prints "Category: message" on the console). The
// action lives in the interpreter's thread state and starts as the default with every run.
#pragma once

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_warnings);

// Warns with `message` (a str) under `category` (a subclass of Warning), by the current action.
void shared_module_warnings_warn(const kx_obj_type_t *category, kx_obj_t message);
