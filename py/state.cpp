// The one interpreter state (see py/state.h).
#include "py/state.h"

kx_state_ctx_t kx_state_ctx;
