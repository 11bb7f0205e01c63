// The quadrature decoding every rotaryio port shares: a table of the sixteen (old, new) state
// pairs, each a quarter step forward, back, or none (no change, or both pins at once, which
// can't be told apart), and a divisor that turns quarter steps into counts.
#pragma once

#include <cstdint>

#include "common-hal/rotaryio/IncrementalEncoder.h"

// Starts decoding from `state` ((A << 1) | B) with no quarter steps counted.
void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t state);
// An edge: the pins now read `new_state`.
void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state);
