// lvfontio.OnDiskFont: the Python type.
#pragma once

#include "py/obj.h"
#include "shared-module/lvfontio/OnDiskFont.h"

extern const kx_obj_type_t lvfontio_ondiskfont_type;
