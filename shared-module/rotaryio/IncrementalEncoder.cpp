// Quadrature decoding, called from the pins' interrupt handlers.
#include "shared-module/rotaryio/IncrementalEncoder.h"

namespace {

// Indexed by (old state << 2) | new state. A turn with A leading (00 -> 10 -> 11 -> 01 -> 00)
// counts up.
constexpr int8_t transitions[16] = {
    0,  -1, +1, 0,  // from 00
    +1, 0,  0,  -1, // from 01
    -1, 0,  0,  +1, // from 10
    0,  +1, -1, 0,  // from 11
};

} // namespace

void shared_module_softencoder_state_init(rotaryio_incrementalencoder_obj_t *self, uint8_t state) {
    self->state = state & 3;
    self->sub_count = 0;
}

void shared_module_softencoder_state_update(rotaryio_incrementalencoder_obj_t *self, uint8_t new_state) {
    new_state &= 3;
    int sub_count = self->sub_count + transitions[(self->state << 2) | new_state];
    self->state = new_state;
    if (sub_count >= self->divisor || sub_count <= -self->divisor) {
        self->position = self->position + (sub_count >= self->divisor ? 1 : -1);
        sub_count = 0;
    }
    self->sub_count = static_cast<int8_t>(sub_count);
}
