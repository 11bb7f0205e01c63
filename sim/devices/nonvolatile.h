// What the memory parts share: an array that outlives power cycles in the file the part's table
// names (`file`; none: it lives only as long as the simulator), and the page buffer that
// collects a write until the write cycle commits it.
#pragma once

#include "devices/part.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim::devices {

class NonVolatile {
  public:
    // A missing file is a blank (0xff) array; a longer one is refused.
    NonVolatile(Config &config, size_t size);
    uint8_t &operator[](size_t address) { return bytes_[address]; }
    size_t size() const { return bytes_.size(); }
    // Writes the file (a failure is logged against the part).
    void save(const Part &owner) const;

  private:
    std::vector<uint8_t> bytes_;
    std::string file_;
};

// The bytes of one page write, by address; a byte written twice keeps the later value.
class PageBuffer {
  public:
    void clear() { bytes_.clear(); }
    bool empty() const { return bytes_.empty(); }
    void put(uint32_t address, uint8_t value);
    void commit(NonVolatile &memory) const;

  private:
    std::vector<std::pair<uint32_t, uint8_t>> bytes_;
};

} // namespace sim::devices
