// libFuzzer target for the inflater (preset "fuzz"): the first byte chooses the wrapper (raw,
// zlib or gzip), the rest is the stream. Every input must end in a status, never a crash, a
// sanitizer report (an out-of-bounds read or write) or a loop that does not end; a success must
// agree with itself when the output buffer starts at another size. Whether the outputs equal
// those of the reference library is checked on the corpus by inflate_oracle.py.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "inflate_harness.h"

namespace {

// Small enough that a stream which keeps growing its output in 256-byte steps stays quick under
// the sanitizers (their realloc always copies).
constexpr size_t MAX_OUTPUT = 256u * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto wrapper = static_cast<uzlib_wrapper>(data[0] % 3);
    std::vector<uint8_t> out;
    const int status = inflate_harness::inflate(wrapper, data + 1, size - 1, MAX_OUTPUT, &out);
    if (status != UZLIB_DONE && status != UZLIB_DATA_ERROR && status != UZLIB_CHECKSUM_ERROR &&
        status != UZLIB_NO_MEMORY) {
        std::abort();
    }
    if (status == UZLIB_DONE) {
        // Resumed after every 256 bytes from an odd start: the same bytes.
        std::vector<uint8_t> again;
        if (inflate_harness::inflate(wrapper, data + 1, size - 1, MAX_OUTPUT, &again, 1) != UZLIB_DONE ||
            again != out) {
            std::abort();
        }
    }
    return 0;
}
