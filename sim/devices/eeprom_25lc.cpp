// Serial EEPROMs of the 25LC family on SPI: 25LC040 ... 25LC512 differ in size, page and address
// bytes; the models here are the 25LC256 (32 KB, 64-byte pages) and 25LC512 (64 KB, 128-byte
// pages), both with two address bytes, in SPI modes 0 and 3.
//
// As on the datasheet, each command starts with chip select going low and ends with it going
// high:
//   0x06 WREN  sets the write-enable latch          0x04 WRDI  clears it
//   0x05 RDSR  reads the status register (bit 0 WIP: a write cycle runs; bit 1 WEL: the latch;
//              bits 2-3 BP: block protection; bit 7 WPEN), repeatedly while selected
//   0x01 WRSR  writes BP and WPEN (needs the latch)
//   0x03 READ  address (two bytes, high first), then data from there on, wrapping at the end
//   0x02 WRITE address, then data into the page buffer (rolling over within the page); chip select
//              going high after whole bytes starts the write cycle (5 ms), which clears the latch
// While a write cycle runs only RDSR is answered. Block protection (BP) keeps the top quarter,
// half or all of the array from being written.
//
//   [[part]]
//   model = "25lc256"
//   bus = "spi0"
//   cs = "GP17"
//   file = "spi-eeprom.bin"   # the contents, kept across power cycles (relative to this file)
//   write_cycle_ms = 5
#include "devices/nonvolatile.h"

namespace sim::devices {
namespace {

struct Geometry {
    uint32_t size;
    uint32_t page;
};

constexpr uint8_t kWip = 0x01, kWel = 0x02, kBpMask = 0x0c, kWpen = 0x80;

class Eeprom25lc : public SpiTarget {
  public:
    Eeprom25lc(Config &config, Geometry geometry)
        : SpiTarget(config), geometry_(geometry), memory_(config, geometry.size) {
        write_cycle_ns_ = static_cast<int64_t>(config.number("write_cycle_ms", 5, 0, 1000) * 1e6);
    }

    void spi_select(bool selected) override {
        if (selected) {
            state_ = State::command;
            count_ = 0;
            pending_.clear();
            return;
        }
        if (state_ == State::write_data && !pending_.empty()) {
            pending_.commit(memory_);
            busy_until_ns_ = now_ns() + write_cycle_ns_;
            status_ &= ~kWel;
            memory_.save(*this);
        } else if (state_ == State::write_status_done) {
            busy_until_ns_ = now_ns() + write_cycle_ns_;
            status_ &= ~kWel;
        }
        state_ = State::idle;
    }

    uint16_t spi_exchange(uint16_t in, const SpiFrame &frame) override {
        if (frame.bits != 8 || frame.cpol != frame.cpha) {
            if (!mode_logged_) {
                mode_logged_ = true;
                log("spoken to in SPI mode %d with %d-bit frames; it understands modes 0 and 3 with bytes",
                    (frame.cpol ? 2 : 0) + (frame.cpha ? 1 : 0), frame.bits);
            }
            return 0xff;
        }
        uint8_t byte = static_cast<uint8_t>(in);
        switch (state_) {
        case State::command:
            return command(byte);
        case State::read_status:
            return status();
        case State::write_status:
            status_ = static_cast<uint8_t>((status_ & ~(kBpMask | kWpen)) | (byte & (kBpMask | kWpen)));
            state_ = State::write_status_done;
            return 0xff;
        case State::read_address:
        case State::write_address:
            address_ = ((address_ << 8) | byte) % geometry_.size;
            if (++count_ == 2) {
                state_ = state_ == State::read_address ? State::read_data : State::write_data;
                page_start_ = address_ - address_ % geometry_.page;
            }
            return 0xff;
        case State::read_data: {
            uint8_t value = memory_[address_];
            address_ = (address_ + 1) % geometry_.size;
            return value;
        }
        case State::write_data:
            buffer(byte);
            return 0xff;
        default:
            return 0xff;
        }
    }

    void power_off() override { memory_.save(*this); }

  private:
    enum class State {
        idle,
        command,
        read_status,
        write_status,
        write_status_done,
        read_address,
        read_data,
        write_address,
        write_data,
        ignored
    };

    bool busy() const { return now_ns() < busy_until_ns_; }
    uint8_t status() const { return static_cast<uint8_t>(status_ | (busy() ? kWip : 0)); }

    uint8_t command(uint8_t byte) {
        if (busy() && byte != 0x05) {
            state_ = State::ignored; // only RDSR during a write cycle
            return 0xff;
        }
        state_ = State::ignored;
        count_ = 0;
        address_ = 0;
        switch (byte) {
        case 0x06:
            status_ |= kWel;
            break;
        case 0x04:
            status_ &= ~kWel;
            break;
        case 0x05:
            state_ = State::read_status;
            break;
        case 0x01:
            state_ = (status_ & kWel) ? State::write_status : State::ignored;
            break;
        case 0x03:
            state_ = State::read_address;
            break;
        case 0x02:
            state_ = (status_ & kWel) ? State::write_address : State::ignored;
            break;
        default:
            log("unknown command 0x%02x ignored", byte);
        }
        return 0xff;
    }

    bool protected_address(uint32_t address) const {
        switch ((status_ & kBpMask) >> 2) {
        case 1:
            return address >= geometry_.size / 4 * 3;
        case 2:
            return address >= geometry_.size / 2;
        case 3:
            return true;
        default:
            return false;
        }
    }

    void buffer(uint8_t byte) {
        if (!protected_address(address_)) {
            pending_.put(address_, byte);
        }
        address_ = page_start_ + (address_ - page_start_ + 1) % geometry_.page;
    }

    Geometry geometry_;
    NonVolatile memory_;
    int64_t write_cycle_ns_;
    State state_ = State::idle;
    uint8_t status_ = 0;
    int count_ = 0;
    uint32_t address_ = 0;
    uint32_t page_start_ = 0;
    PageBuffer pending_;
    int64_t busy_until_ns_ = 0;
    bool mode_logged_ = false;
};

} // namespace

std::unique_ptr<Part> make_25lc256(Config &config) {
    return std::make_unique<Eeprom25lc>(config, Geometry{32768, 64});
}
std::unique_ptr<Part> make_25lc512(Config &config) {
    return std::make_unique<Eeprom25lc>(config, Geometry{65536, 128});
}

} // namespace sim::devices
