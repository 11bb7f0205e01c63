// The colour wheel: red fades into green over positions 0 to 85, green into blue up to 170 and
// blue back into red up to 256.
#include <cmath>

#include "shared-bindings/rainbowio/__init__.h"

namespace {

constexpr float kWheel = 256.0f;

// trunc(x × 3) clamped to a channel value (NaN gives 0).
uint32_t ramp(float x) {
    const float v = std::trunc(x * 3.0f);
    if (!(v > 0.0f)) {
        return 0;
    }
    return v >= 255.0f ? 255u : static_cast<uint32_t>(v);
}

} // namespace

uint32_t shared_module_rainbowio_colorwheel(float pos) {
    pos = pos - kWheel * std::trunc(pos / kWheel);
    if (pos < 0.0f) {
        pos += kWheel; // a negative position wraps to the same place on the wheel
    }
    uint32_t red;
    uint32_t green;
    uint32_t blue;
    if (pos < 85.0f) {
        const uint32_t v = ramp(pos);
        red = 255 - v;
        green = v;
        blue = 0;
    } else if (pos < 170.0f) {
        const uint32_t v = ramp(pos - 85.0f);
        red = 0;
        green = 255 - v;
        blue = v;
    } else {
        const uint32_t v = ramp(pos - 170.0f);
        red = v;
        green = 0;
        blue = 255 - v;
    }
    return (red << 16) | (green << 8) | blue;
}
