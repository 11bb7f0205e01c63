// Non-volatile arrays in files, and page buffers.
#include "devices/nonvolatile.h"

#include <zephyr/sys/printk.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace sim::devices {

// The array is filled with 0xff before the file is read, so a file shorter than `size` replaces
// only the front and the tail stays blank.
NonVolatile::NonVolatile(Config &config, size_t size) : bytes_(size, 0xff), file_(config.path("file")) {
    if (file_.empty()) {
        return;
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        // Only a file that doesn't exist counts as a blank chip; one that can't be opened for
        // another reason is reported.
        if (errno != ENOENT) {
            config.fail("file", "can't read " + file_ + ": " + std::strerror(errno));
        }
        return;
    }
    in.read(reinterpret_cast<char *>(bytes_.data()), static_cast<std::streamsize>(size));
    // For 4096 bytes, a 4096-byte file passes and a 4097-byte one is refused.
    if (in.gcount() == static_cast<std::streamsize>(size) && in.peek() != EOF) {
        config.fail("file",
                    file_ + " holds more than the " + std::to_string(size) + " bytes of a " + config.model());
    }
}

void NonVolatile::save(const Part &owner) const {
    if (file_.empty()) {
        return;
    }
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    if (!out) {
        printk("%s %s: can't write %s\n", owner.model().c_str(), owner.name().c_str(), file_.c_str());
    }
}

void PageBuffer::put(uint32_t address, uint8_t value) {
    // Replacing in place keeps one entry per address, so a write that rolls over its page never
    // holds more than a page's worth.
    for (auto &entry : bytes_) {
        if (entry.first == address) {
            entry.second = value;
            return;
        }
    }
    bytes_.emplace_back(address, value);
}

// Neither empties the buffer nor saves the file: callers do both. Addresses must be below the
// array's size, as the index is unchecked.
void PageBuffer::commit(NonVolatile &memory) const {
    for (const auto &[address, value] : bytes_) {
        memory[address] = value;
    }
}

} // namespace sim::devices
