// The `random` module: a fast non-cryptographic generator (yasmarang) seeded from the hardware
// random source on first use, and the usual helpers over it. Its state is static, so it
// survives soft reboots, and a seeded sequence is the same on every board.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "py/objmodule.h"

KX_DECLARE_CONST_MODULE(kx_module_random);

// Restarts the generator from `seed` (the value the generator starts with makes the next draw
// seed itself from hardware again).
void shared_module_random_seed(uint32_t seed);
// The next 32 bits of output.
uint32_t shared_module_random_next();
// A uniformly drawn value of the range start, start + step, ... below stop (above it for a
// negative step); the range must not be empty. Wide enough that stop - start of any two machine
// ints fits.
int64_t shared_module_random_range(int64_t start, int64_t stop, int64_t step);
// A float in [0, 1) with 23 random bits.
float shared_module_random_float();
