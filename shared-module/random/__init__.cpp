// The yasmarang generator behind the `random` module, and draws from ranges by rejection.
//
// Four words of state, all static: a run never resets them, and the first draw after power-up
// fills `pad` from the hardware random source (or, failing that, the millisecond clock) unless
// a program seeded the generator first.
#include <bit>
#include <cstring>

#include "shared-bindings/os/__init__.h"
#include "shared-bindings/random/__init__.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t kUnseededPad = 0xeda4baba;
constexpr uint32_t kInitialN = 69;
constexpr uint32_t kInitialD = 233;

uint32_t yasmarang_pad = kUnseededPad;
uint32_t yasmarang_n = kInitialN;
uint32_t yasmarang_d = kInitialD;
uint8_t yasmarang_dat = 0;

void seed_from_hardware() {
    uint8_t bytes[4];
    if (common_hal_os_urandom(bytes, sizeof bytes)) {
        std::memcpy(&yasmarang_pad, bytes, sizeof bytes);
    } else {
        yasmarang_pad = supervisor_ticks_ms32();
    }
}

} // namespace

void shared_module_random_seed(uint32_t seed) {
    yasmarang_pad = seed;
    yasmarang_n = kInitialN;
    yasmarang_d = kInitialD;
    yasmarang_dat = 0;
}

uint32_t shared_module_random_next() {
    if (yasmarang_pad == kUnseededPad) {
        seed_from_hardware();
    }
    const uint32_t t = yasmarang_pad + yasmarang_dat + yasmarang_n * yasmarang_d;
    yasmarang_d ^= std::rotl(t, 2);
    yasmarang_pad = std::rotl(t, 3);
    yasmarang_dat = static_cast<uint8_t>(yasmarang_dat ^ (yasmarang_d >> 8) ^ yasmarang_pad ^ 1);
    yasmarang_n = yasmarang_pad | 2;
    return yasmarang_pad ^ (yasmarang_pad >> 18) ^ (yasmarang_d << 5) ^
           (static_cast<uint32_t>(yasmarang_dat) << 1);
}

int64_t shared_module_random_range(int64_t start, int64_t stop, int64_t step) {
    const int64_t span = stop - start;
    const int64_t count = step > 0 ? (span + step - 1) / step : (span + step + 1) / step;
    const uint64_t n = static_cast<uint64_t>(count);
    uint64_t mask = 1;
    while ((n & mask) < n) {
        mask = mask * 2 + 1;
    }
    uint64_t value;
    do {
        value = shared_module_random_next() & mask;
    } while (value >= n);
    return start + step * static_cast<int64_t>(value);
}

float shared_module_random_float() {
    const uint32_t bits = 0x3f800000u | (shared_module_random_next() & 0x7fffffu);
    return std::bit_cast<float>(bits) - 1.0f;
}
