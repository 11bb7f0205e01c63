// The RP2350's two SPI controllers, "spi0" (0x40080000) and "spi1" (0x40088000), as Zephyr SPI
// devices, present in the device tree only when the hardware file declares them.
//
// Every part on the bus has its own chip-select pin, which the firmware drives as a GPIO (the
// controllers' own chip-select signals are not used); a part is selected while its pin is low
// and is told so when the level changes. A transfer shifts frame after frame, most significant
// bit first: the frame out goes to every selected part, and the frame back is what they shift
// out (ANDed, as on a shared line; 0xff when nobody answers, the line's pull-up). Board time
// moves by the frames' time on the wire; with a pin trace open, SCK, MOSI and MISO are drawn
// edge by edge in the configured clock mode, for a logic analyser's SPI decoder.
//
// The asynchronous transfer finishes before the call returns: the poll signal is raised at
// once, so the firmware's buffers are never used after it has seen the result.
#include "board/buses.h"

#include "board/board.h"
#include "board/trace.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/drivers/spi.h>
#include <zephyr/sys/printk.h>

#include <vector>

namespace sim::spi {
namespace {

struct Controller : devices::Actor {
    explicit Controller(int i) : index(i) {}
    int index;
    bool enabled = false;
    bool failing = false;
    Wiring wiring;
    gpio::Source source = 0;
    bool sck_high = false; // the clock's idle level, set by the clock polarity of the last transfer
    bool cut_off_logged = false;
    std::vector<devices::SpiTarget *> targets;

    bool act(const std::string &action) override { return set_fault(index, action); }
    std::vector<std::string> actions() const override { return {"error", "ok"}; }
};

Controller controllers[kControllers] = {Controller(0), Controller(1)};

Controller &controller_of(const struct device *dev) {
    return *static_cast<Controller *>(dev->data);
}

bool is_ready(const struct device *dev) {
    return controller_of(dev).enabled;
}

// The bytes of a buffer set, seen as one run; null buffers count as zeros going out.
class Bytes {
  public:
    explicit Bytes(const spi_buf_set *set) : set_(set) {}
    size_t size() const {
        size_t total = 0;
        for (size_t i = 0; set_ && i < set_->count; ++i) {
            total += set_->buffers[i].len;
        }
        return total;
    }
    uint8_t *at(size_t offset) const {
        for (size_t i = 0; set_ && i < set_->count; ++i) {
            const spi_buf &b = set_->buffers[i];
            if (offset < b.len) {
                return b.buf ? static_cast<uint8_t *>(b.buf) + offset : nullptr;
            }
            offset -= b.len;
        }
        return nullptr;
    }

  private:
    const spi_buf_set *set_;
};

void draw_frame(const Controller &c, const devices::SpiFrame &f, uint16_t out, uint16_t in,
                int64_t start_ns) {
    int64_t quarter = 1000000000LL / f.frequency / 4;
    if (quarter < 1) {
        quarter = 1;
    }
    char idle = f.cpol ? '1' : '0', active = f.cpol ? '0' : '1';
    for (int bit = f.bits - 1; bit >= 0; --bit) {
        // In time order (the trace writes a change stamped before the last one at that later
        // time): the clock's leading edge shifts with phase 1 and samples with phase 0.
        int64_t t = start_ns + (f.bits - 1 - bit) * 4 * quarter;
        if (f.cpha) {
            trace::record(c.wiring.sck, active, t);
        }
        int64_t data_at = f.cpha ? t + quarter : t;
        if (c.wiring.mosi >= 0) {
            trace::record(c.wiring.mosi, (out >> bit) & 1 ? '1' : '0', data_at);
        }
        if (c.wiring.miso >= 0) {
            trace::record(c.wiring.miso, (in >> bit) & 1 ? '1' : '0', data_at);
        }
        if (!f.cpha) {
            trace::record(c.wiring.sck, active, t + quarter);
        }
        trace::record(c.wiring.sck, idle, t + 3 * quarter);
    }
}

int transceive(const struct device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
               const spi_buf_set *rx_bufs) {
    Controller &c = controller_of(dev);
    if (!c.enabled) {
        return -ENODEV;
    }
    devices::SpiFrame frame{config->frequency, (config->operation & SPI_MODE_CPOL) != 0,
                            (config->operation & SPI_MODE_CPHA) != 0,
                            static_cast<int>(SPI_WORD_SIZE_GET(config->operation))};
    if (frame.frequency == 0 || frame.bits < 4 || frame.bits > 16 || (config->operation & SPI_TRANSFER_LSB)) {
        return -ENOTSUP;
    }
    Bytes tx(tx_bufs), rx(rx_bufs);
    size_t frame_bytes = frame.bits > 8 ? 2 : 1;
    size_t frames = std::max(tx.size(), rx.size()) / frame_bytes;
    uint16_t mask = static_cast<uint16_t>((1u << frame.bits) - 1);
    Kernel &k = Kernel::get();
    int64_t frame_ns = static_cast<int64_t>(frame.bits) * 1000000000LL / frame.frequency;
    bool connected;
    bool settle = false;
    {
        gpio::BoardLock lock;
        if (c.failing) {
            return -EIO;
        }
        connected = gpio::still_assigned(c.wiring.sck);
        if (!connected && !c.cut_off_logged) {
            c.cut_off_logged = true;
            printk("spi%d: its clock pin is a GPIO now; nothing on the bus hears it\n", c.index);
        }
        if (frame.cpol != c.sck_high && c.wiring.sck >= 0) {
            // A new clock polarity: the clock settles at its idle level before the first frame.
            c.sck_high = frame.cpol;
            gpio::drive(c.wiring.sck, c.source, frame.cpol ? gpio::Drive::high : gpio::Drive::low);
            settle = true;
        }
    }
    if (settle) {
        k.busy_wait_ns(frame_ns / frame.bits);
    }
    for (size_t n = 0; n < frames; ++n) {
        // The board is locked for one frame at a time: between frames, inputs due meanwhile (a
        // knob turning) change pins and their interrupts run, as they would during a transfer.
        {
            gpio::BoardLock lock;
            uint16_t out = 0;
            for (size_t b = 0; b < frame_bytes; ++b) {
                const uint8_t *p = tx.at(n * frame_bytes + b);
                out |= static_cast<uint16_t>(p ? *p : 0) << (8 * b);
            }
            out &= mask;
            uint16_t in = mask;
            for (devices::SpiTarget *t : c.targets) {
                if (connected && gpio::external_level(t->chip_select()) == 0) {
                    in &= t->spi_exchange(out, frame) & mask;
                }
            }
            for (size_t b = 0; b < frame_bytes; ++b) {
                if (uint8_t *p = rx.at(n * frame_bytes + b)) {
                    *p = static_cast<uint8_t>(in >> (8 * b));
                }
            }
            if (trace::active() && c.wiring.sck >= 0) {
                draw_frame(c, frame, out, in, k.peek_ns());
            }
        }
        k.busy_wait_ns(frame_ns);
    }
    return 0;
}

int transceive_async(const struct device *dev, const spi_config *config, const spi_buf_set *tx_bufs,
                     const spi_buf_set *rx_bufs, struct k_poll_signal *sig) {
    int rc = transceive(dev, config, tx_bufs, rx_bufs);
    if (rc == -ENODEV) {
        return rc;
    }
    k_poll_signal_raise(sig, rc);
    return 0;
}

int release(const struct device *dev, const spi_config *config) {
    return 0;
}

const spi_driver_api api = {transceive, transceive_async, release};

} // namespace

void enable(int controller, const Wiring &wiring) {
    Controller &c = controllers[controller];
    c.enabled = true;
    c.wiring = wiring;
    std::string name = "SPI" + std::to_string(controller);
    gpio::assign_function(wiring.sck, name + " SCK");
    c.source = gpio::add_source(name);
    gpio::drive(wiring.sck, c.source, gpio::Drive::low); // the clock idles low until configured
    if (wiring.mosi >= 0) {
        gpio::assign_function(wiring.mosi, name + " MOSI");
        gpio::drive(wiring.mosi, c.source, gpio::Drive::low);
    }
    if (wiring.miso >= 0) {
        gpio::assign_function(wiring.miso, name + " MISO");
        gpio::drive(wiring.miso, c.source, gpio::Drive::pull_up);
    }
}

bool enabled(int controller) {
    return controllers[controller].enabled;
}

void attach(devices::SpiTarget *target) {
    controllers[target->bus()].targets.push_back(target);
    gpio::watch(target->chip_select(), [target](int level) { target->spi_select(level == 0); });
}

devices::Actor &actor(int controller) {
    return controllers[controller];
}

bool set_fault(int controller, const std::string &fault) {
    if (fault != "error" && fault != "ok") {
        return false;
    }
    gpio::BoardLock lock;
    controllers[controller].failing = fault == "error";
    return true;
}

} // namespace sim::spi

extern "C" const struct device tw_device_spi0 = {"spi@40080000", &sim::spi::api, &sim::spi::controllers[0],
                                                 sim::spi::is_ready};
extern "C" const struct device tw_device_spi1 = {"spi@40088000", &sim::spi::api, &sim::spi::controllers[1],
                                                 sim::spi::is_ready};
