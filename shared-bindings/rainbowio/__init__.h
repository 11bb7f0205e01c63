// The `rainbowio` module: colorwheel(pos), the colour at a position of a red-green-blue wheel of
// 256 positions, for LED effects.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_rainbowio);

// The colour 0xRRGGBB at `pos`; positions repeat every 256.
uint32_t shared_module_rainbowio_colorwheel(float pos);
