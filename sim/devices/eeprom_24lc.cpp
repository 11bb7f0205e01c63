// Serial EEPROMs of the 24LC family on I2C: 24LC32 and 24LC64 (32-byte pages), 24LC128 and
// 24LC256 (64-byte pages), 24LC512 (128-byte pages).
//
// As on the datasheet:
//   - The address is 0x50 plus the A2..A0 pins (0x50 to 0x57).
//   - A write names a two-byte memory address, high byte first (bits past the array's size are
//     ignored), then data. Data goes into the page buffer at the address and the address rolls
//     over within its page, so a write past the page's end comes round to its start, and more
//     than a page's worth overwrites what was written first. The stop condition starts the
//     internal write cycle, which takes up to 5 ms; during it the chip acknowledges nothing, so
//     a program finds the end by polling for an acknowledge (or waits the 5 ms). A stop after
//     the address alone writes nothing: it sets the address for a following read.
//   - A read goes on from the current address (the last one accessed, plus one), wrapping from
//     the end of the array to 0.
//   - With the write-protect pin high, data is acknowledged but no write cycle starts.
//
//   [[part]]
//   model = "24lc256"
//   bus = "i2c0"
//   address = 0x50
//   file = "eeprom.bin"     # the contents, kept across power cycles (relative to this file)
//   write_cycle_ms = 5      # the write cycle the chip needs
//   write_protect = false
//
// The contents file is written after every write cycle; a missing file is a blank (0xff) chip.
#include "devices/nonvolatile.h"

namespace sim::devices {
namespace {

struct Geometry {
    uint32_t size;
    uint32_t page;
};

class Eeprom24lc : public I2cTarget {
  public:
    Eeprom24lc(Config &config, Geometry geometry)
        : I2cTarget(config, {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57}), geometry_(geometry),
          memory_(config, geometry.size) {
        write_cycle_ns_ = static_cast<int64_t>(config.number("write_cycle_ms", 5, 0, 1000) * 1e6);
        write_protected_ = config.boolean("write_protect", false);
    }

    bool i2c_start(bool read) override {
        if (now_ns() < busy_until_ns_) {
            return false; // in the write cycle
        }
        phase_ = read ? Phase::reading : Phase::address_high;
        return true;
    }

    bool i2c_write(uint8_t byte) override {
        switch (phase_) {
        case Phase::address_high:
            address_ = (static_cast<uint32_t>(byte) << 8) % geometry_.size;
            phase_ = Phase::address_low;
            return true;
        case Phase::address_low:
            address_ = ((address_ & 0xff00) | byte) % geometry_.size;
            phase_ = Phase::data;
            page_start_ = address_ - address_ % geometry_.page;
            pending_.clear();
            return true;
        case Phase::data:
            buffer(byte);
            return true;
        default:
            return true;
        }
    }

    uint8_t i2c_read() override {
        uint8_t value = memory_[address_];
        address_ = (address_ + 1) % geometry_.size;
        return value;
    }

    void i2c_stop() override {
        if (phase_ == Phase::data && !pending_.empty() && !write_protected_) {
            pending_.commit(memory_);
            busy_until_ns_ = now_ns() + write_cycle_ns_;
            memory_.save(*this);
        }
        phase_ = Phase::idle;
        pending_.clear();
    }

    void power_off() override { memory_.save(*this); }

    bool act(const std::string &action) override {
        if (action == "protect" || action == "unprotect") {
            write_protected_ = action == "protect";
            return true;
        }
        return I2cTarget::act(action);
    }

    std::vector<std::string> actions() const override {
        std::vector<std::string> list = I2cTarget::actions();
        list.insert(list.end(), {"protect", "unprotect"});
        return list;
    }

  private:
    enum class Phase { idle, address_high, address_low, data, reading };

    void buffer(uint8_t byte) {
        pending_.put(address_, byte);
        address_ = page_start_ + (address_ - page_start_ + 1) % geometry_.page;
    }

    Geometry geometry_;
    NonVolatile memory_;
    int64_t write_cycle_ns_;
    bool write_protected_;
    Phase phase_ = Phase::idle;
    uint32_t address_ = 0;
    uint32_t page_start_ = 0;
    PageBuffer pending_;
    int64_t busy_until_ns_ = 0;
};

} // namespace

std::unique_ptr<Part> make_24lc32(Config &config) {
    return std::make_unique<Eeprom24lc>(config, Geometry{4096, 32});
}
std::unique_ptr<Part> make_24lc64(Config &config) {
    return std::make_unique<Eeprom24lc>(config, Geometry{8192, 32});
}
std::unique_ptr<Part> make_24lc128(Config &config) {
    return std::make_unique<Eeprom24lc>(config, Geometry{16384, 64});
}
std::unique_ptr<Part> make_24lc256(Config &config) {
    return std::make_unique<Eeprom24lc>(config, Geometry{32768, 64});
}
std::unique_ptr<Part> make_24lc512(Config &config) {
    return std::make_unique<Eeprom24lc>(config, Geometry{65536, 128});
}

} // namespace sim::devices
