// tarnwell_inflate: the inflater on the host, for tests that compare it with other
// implementations on streams too large for the board's heap.
//
//   tarnwell_inflate raw|zlib|gzip < STREAM > DATA     one stream; exit status 0, or 1 with the
//                                                       inflater's status on standard error
//   tarnwell_inflate --batch < RECORDS > RESULTS       many streams
//
// Batch records are a wrapper byte (0 raw, 1 zlib, 2 gzip), a 4-byte little-endian length and
// the stream; each result is a 4-byte little-endian status (as a signed number), a 4-byte
// length and the output (empty unless the status is 1). Output beyond 64 MB counts as a failure
// to grow (status -5).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "inflate_harness.h"

namespace {

constexpr size_t MAX_OUTPUT = 64u * 1024 * 1024;

bool read_exact(void *buf, size_t len) {
    return std::fread(buf, 1, len, stdin) == len;
}

void write_u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, stdout);
}

int batch() {
    for (;;) {
        uint8_t head[5];
        if (!read_exact(head, 1)) {
            return 0;
        }
        if (!read_exact(head + 1, 4) || head[0] > 2) {
            std::fprintf(stderr, "tarnwell_inflate: bad batch record\n");
            return 2;
        }
        const uint32_t len =
            head[1] | (uint32_t(head[2]) << 8) | (uint32_t(head[3]) << 16) | (uint32_t(head[4]) << 24);
        std::vector<uint8_t> stream(len);
        if (len != 0 && !read_exact(stream.data(), len)) {
            std::fprintf(stderr, "tarnwell_inflate: short batch record\n");
            return 2;
        }
        std::vector<uint8_t> out;
        const int status = inflate_harness::inflate(static_cast<uzlib_wrapper>(head[0]), stream.data(), len,
                                                    MAX_OUTPUT, &out);
        write_u32(uint32_t(status));
        write_u32(uint32_t(out.size()));
        if (!out.empty()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwell_inflate raw|zlib|gzip|--batch\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "--batch") {
        return batch();
    }
    uzlib_wrapper wrapper;
    if (mode == "raw") {
        wrapper = uzlib_wrapper::raw;
    } else if (mode == "zlib") {
        wrapper = uzlib_wrapper::zlib;
    } else if (mode == "gzip") {
        wrapper = uzlib_wrapper::gzip;
    } else {
        std::fprintf(stderr, "tarnwell_inflate: unknown wrapper '%s'\n", argv[1]);
        return 2;
    }
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out;
    const int status = inflate_harness::inflate(wrapper, stream.data(), stream.size(), MAX_OUTPUT, &out);
    if (status != UZLIB_DONE) {
        std::fprintf(stderr, "%d\n", status);
        return 1;
    }
    if (!out.empty()) {
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    return 0;
}
