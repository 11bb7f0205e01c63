// The RP2350's two I2C controllers, "i2c0" (0x40090000) and "i2c1" (0x40098000), as Zephyr I2C
// devices, and the bus between a controller and its parts.
//
// A transfer runs on the bus byte by byte, as the controller would clock it: a start (or a
// repeated start) and the address byte, which the addressed part acknowledges or not, then the
// data bytes, each acknowledged by the receiver, and a stop. Board time moves by the time each
// piece takes on the wire at the bus's clock, and with a pin trace open every piece is also
// drawn on the SDA and SCL pins, edge by edge, so a logic analyser's I2C decoder reads the
// transfer back from the trace.
//
// A bus's pins are pulled up while it is idle. A bus whose pin the firmware has since turned
// into a GPIO is cut off: nothing acknowledges. Faults set from the hardware file or the
// schedule make transfers fail before they start (busy, unsupported).
#include "board/buses.h"

#include "board/board.h"
#include "board/trace.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/drivers/i2c.h>
#include <zephyr/sys/printk.h>

namespace sim::i2c {
namespace {

enum class Fault { none, busy, unsupported };

struct Controller : devices::Actor {
    explicit Controller(int i) : index(i) {}
    int index;
    Wiring wiring;
    bool wired = false;
    bool cut_off_logged = false;
    Fault fault = Fault::none;
    std::vector<devices::I2cTarget *> targets;

    bool act(const std::string &action) override { return set_fault(index, action); }
    std::vector<std::string> actions() const override { return {"busy", "unsupported", "ok"}; }
};

Controller controllers[kControllers] = {Controller(0), Controller(1)};

Controller &controller_of(const struct device *dev) {
    return *static_cast<Controller *>(dev->data);
}

// Draws a transfer on the pins and moves board time along with it. Every piece starts with
// SCL low (except the first start, from the idle bus) and lasts whole quarters of a bit.
class Wire {
  public:
    explicit Wire(const Controller &c)
        : sda_(c.wiring.sda), scl_(c.wiring.scl), draw_(c.wired && trace::active()),
          quarter_ns_(1000000000LL / c.wiring.frequency / 4) {}

    void start(bool repeated) {
        if (repeated) {
            set(sda_, 1, 0);
            set(scl_, 1, 1);
            set(sda_, 0, 2);
            set(scl_, 0, 3);
            pass(4);
        } else {
            set(sda_, 0, 0);
            set(scl_, 0, 2);
            pass(3);
        }
    }

    // Eight data bits, most significant first, and the acknowledge bit (low = acknowledged).
    void byte(uint8_t value, bool acknowledged) {
        for (int bit = 7; bit >= 0; --bit) {
            clock_bit((value >> bit) & 1);
        }
        clock_bit(acknowledged ? 0 : 1);
    }

    void stop() {
        set(sda_, 0, 0);
        set(scl_, 1, 1);
        set(sda_, 1, 2);
        pass(4); // and the bus-free time before the next start
    }

  private:
    void clock_bit(int level) {
        set(sda_, level, 0);
        set(scl_, 1, 1);
        set(scl_, 0, 3);
        pass(4);
    }

    void set(int pin, int level, int quarter) {
        if (draw_) {
            trace::record(pin, level ? '1' : '0', start_ns_ + quarter * quarter_ns_);
        }
    }

    void pass(int quarters) {
        Kernel::get().busy_wait_ns(quarters * quarter_ns_);
        start_ns_ = Kernel::get().peek_ns();
    }

    int sda_;
    int scl_;
    bool draw_;
    int64_t quarter_ns_;
    int64_t start_ns_ = Kernel::get().peek_ns();
};

devices::I2cTarget *target_at(Controller &c, uint16_t address) {
    for (devices::I2cTarget *t : c.targets) {
        if (t->address() == address && !t->nacking()) {
            return t;
        }
    }
    return nullptr;
}

bool cut_off(Controller &c) {
    if (!c.wired || (gpio::still_assigned(c.wiring.sda) && gpio::still_assigned(c.wiring.scl))) {
        return false;
    }
    if (!c.cut_off_logged) {
        c.cut_off_logged = true;
        printk("i2c%d: a bus pin is a GPIO now; nothing on the bus can answer\n", c.index);
    }
    return true;
}

// The controller NACKs the last byte of a read that the next message doesn't continue.
bool read_ends_after(const i2c_msg *msgs, uint8_t count, uint8_t i) {
    if ((msgs[i].flags & I2C_MSG_STOP) || i + 1 == count) {
        return true;
    }
    const i2c_msg &next = msgs[i + 1];
    return (next.flags & I2C_MSG_RESTART) || !(next.flags & I2C_MSG_READ);
}

int transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t count, uint16_t address) {
    Controller &c = controller_of(dev);
    gpio::BoardLock lock;
    if (c.fault == Fault::busy) {
        return -EBUSY;
    }
    if (c.fault == Fault::unsupported) {
        return -ENOTSUP;
    }
    if (address > 0x7f || count == 0) {
        return -EINVAL;
    }
    for (uint8_t i = 0; i < count; ++i) {
        if (msgs[i].flags & I2C_MSG_ADDR_10_BITS) {
            return -ENOTSUP;
        }
    }
    devices::I2cTarget *target = cut_off(c) ? nullptr : target_at(c, address);
    Wire wire(c);
    bool started = false;
    bool reading = false;
    for (uint8_t i = 0; i < count; ++i) {
        const i2c_msg &msg = msgs[i];
        bool read = (msg.flags & I2C_MSG_READ) != 0;
        if (!started || (msg.flags & I2C_MSG_RESTART) || read != reading) {
            wire.start(started);
            bool ack = target != nullptr && target->i2c_start(read);
            wire.byte(static_cast<uint8_t>(address << 1 | (read ? 1 : 0)), ack);
            if (!ack) {
                wire.stop();
                if (target) {
                    target->i2c_stop();
                }
                return -EIO;
            }
            started = true;
            reading = read;
        }
        for (uint32_t j = 0; j < msg.len; ++j) {
            if (read) {
                msg.buf[j] = target->i2c_read();
                wire.byte(msg.buf[j], !(j + 1 == msg.len && read_ends_after(msgs, count, i)));
            } else {
                bool ack = target->i2c_write(msg.buf[j]);
                wire.byte(msg.buf[j], ack);
                if (!ack) {
                    wire.stop();
                    target->i2c_stop();
                    return -EIO;
                }
            }
        }
        if ((msg.flags & I2C_MSG_STOP) || i + 1 == count) {
            wire.stop();
            target->i2c_stop();
            started = false;
        }
    }
    return 0;
}

const i2c_driver_api api = {transfer};

} // namespace

Wiring default_wiring(int controller) {
    Wiring wiring;
    wiring.sda = controller == 0 ? 4 : 14;
    wiring.scl = controller == 0 ? 5 : 15;
    return wiring;
}

void wire(int controller, const Wiring &wiring) {
    Controller &c = controllers[controller];
    c.wiring = wiring;
    c.wired = true;
    std::string name = "I2C" + std::to_string(controller);
    gpio::Source pullups = gpio::add_source(name + " pull-ups");
    gpio::assign_function(wiring.sda, name + " SDA");
    gpio::assign_function(wiring.scl, name + " SCL");
    gpio::drive(wiring.sda, pullups, gpio::Drive::pull_up);
    gpio::drive(wiring.scl, pullups, gpio::Drive::pull_up);
}

void attach(devices::I2cTarget *target) {
    controllers[target->bus()].targets.push_back(target);
}

devices::Actor &actor(int controller) {
    return controllers[controller];
}

bool set_fault(int controller, const std::string &fault) {
    Fault f;
    if (fault == "busy") {
        f = Fault::busy;
    } else if (fault == "unsupported") {
        f = Fault::unsupported;
    } else if (fault == "ok") {
        f = Fault::none;
    } else {
        return false;
    }
    gpio::BoardLock lock;
    controllers[controller].fault = f;
    return true;
}

} // namespace sim::i2c

extern "C" const struct device tw_device_i2c0 = {"i2c@40090000", &sim::i2c::api, &sim::i2c::controllers[0],
                                                 nullptr};
extern "C" const struct device tw_device_i2c1 = {"i2c@40098000", &sim::i2c::api, &sim::i2c::controllers[1],
                                                 nullptr};
