// Setting the interpreter up for one program run and taking it down afterwards.
#pragma once

#include "py/obj.h"

void kx_init();
void kx_deinit();
bool kx_obj_is_reload_exception(kx_obj_t o);
