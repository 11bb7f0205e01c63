// The inflater over a malloc'd buffer with a size cap, shared by the inflate tool and the
// inflater's fuzz target. The buffer starts and grows as zlib.decompress's does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lib/uzlib/uzlib.h"

namespace inflate_harness {

struct cap_t {
    size_t max_len;
};

inline uint8_t *grow(void *ctx, uint8_t *buf, size_t new_len) {
    if (new_len > static_cast<cap_t *>(ctx)->max_len) {
        return nullptr;
    }
    return static_cast<uint8_t *>(std::realloc(buf, new_len));
}

// Inflates data into out; returns the inflater's status (UZLIB_DONE on success). The output
// buffer starts at initial bytes, or, when that is 0, at the input's length rounded up to 16.
inline int inflate(uzlib_wrapper wrapper, const uint8_t *data, size_t len, size_t max_len,
                   std::vector<uint8_t> *out, size_t initial = 0) {
    if (initial == 0) {
        initial = len == 0 ? 16 : (len + 15) / 16 * 16;
    }
    auto *buf = static_cast<uint8_t *>(std::malloc(initial));
    uzlib_uncomp d;
    cap_t cap{max_len};
    size_t out_len = 0;
    const int status = uzlib_inflate_buffer(wrapper, data, len, &d, &buf, initial, grow, &cap, &out_len);
    if (status == UZLIB_DONE) {
        out->assign(buf, buf + out_len);
    } else {
        out->clear();
    }
    std::free(buf);
    return status;
}

} // namespace inflate_harness
