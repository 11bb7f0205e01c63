// tilepalettemapper.TilePaletteMapper: the Python type.
#pragma once

#include "py/obj.h"
#include "shared-module/tilepalettemapper/TilePaletteMapper.h"

extern const kx_obj_type_t tilepalettemapper_tilepalettemapper_type;
