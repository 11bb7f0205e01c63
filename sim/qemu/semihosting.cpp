// Semihosting calls (see semihosting.h).
#include "semihosting.h"

#include <cstring>

namespace semihosting {
namespace {

enum Operation : uint32_t {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C,
    SYS_GET_CMDLINE = 0x15,
    SYS_EXIT_EXTENDED = 0x20,
};
constexpr uint32_t ADP_Stopped_ApplicationExit = 0x20026;
bool unavailable = false;

// The operation number goes in r0 and the block's address in r1; the host's result replaces r0.
// The memory clobber makes the compiler store the block before the trap and reload buffers the
// host filled.
int32_t call(Operation op, const void *block) {
    register uint32_t r0 asm("r0") = op;
    register const void *r1 asm("r1") = block;
    asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    // 0xFFFFFFFF becomes -1 here, the failure value that open and length pass on.
    return static_cast<int32_t>(r0);
}

} // namespace

bool available() {
    return !unavailable;
}
void mark_unavailable() {
    unavailable = true;
}

int open(const char *path, Mode mode) {
    const uint32_t block[3] = {reinterpret_cast<uint32_t>(path), static_cast<uint32_t>(mode),
                               static_cast<uint32_t>(std::strlen(path))};
    return call(SYS_OPEN, block);
}

void close(int handle) {
    const uint32_t block[1] = {static_cast<uint32_t>(handle)};
    call(SYS_CLOSE, block);
}

// Both calls return the number of bytes not transferred.
bool read(int handle, void *data, size_t len) {
    // A short read counts as failure: if 10 of 16 bytes arrive, the host returns 6 and the result
    // is false.
    const uint32_t block[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(data), len};
    return call(SYS_READ, block) == 0;
}

bool write(int handle, const void *data, size_t len) {
    const uint32_t block[3] = {static_cast<uint32_t>(handle), reinterpret_cast<uint32_t>(data), len};
    return call(SYS_WRITE, block) == 0;
}

bool seek(int handle, uint32_t position) {
    const uint32_t block[2] = {static_cast<uint32_t>(handle), position};
    return call(SYS_SEEK, block) == 0;
}

int32_t length(int handle) {
    const uint32_t block[1] = {static_cast<uint32_t>(handle)};
    return call(SYS_FLEN, block);
}

bool command_line(char *buffer, size_t size) {
    // Not const, because the host replaces block[1] with the command line's length.
    uint32_t block[2] = {reinterpret_cast<uint32_t>(buffer), size};
    // Size 0 is refused before the trap, as size - 1 below would wrap.
    if (size == 0 || call(SYS_GET_CMDLINE, block) != 0) {
        return false;
    }
    // With size 512, length 20 puts the terminator at buffer[20], and 512 or more at buffer[511].
    buffer[block[1] < size ? block[1] : size - 1] = '\0';
    return true;
}

void exit(int status) {
    const uint32_t block[2] = {ADP_Stopped_ApplicationExit, static_cast<uint32_t>(status)};
    call(SYS_EXIT_EXTENDED, block);
    // Keeps the function from returning if the trap comes back.
    for (;;) {
        asm volatile("wfi");
    }
}

} // namespace semihosting
