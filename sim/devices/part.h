// What a simulated part is: the interface every model in sim/devices implements.
//
// A part is something wired to the simulated Pico 2 in the hardware file: a button, an LED, an
// EEPROM, a sensor, a panel. It sees the board only through the small interfaces below:
//
//   Part       every part: its pins (drive them as its own source, read their level, watch them
//              change), signals of its own in the pin trace, inputs from the hardware file's
//              schedule or a scenario (act), a state a scenario can expect (an LED's "lit"),
//              and power-off, when it saves what outlives it.
//   I2cTarget  a part on an I2C bus at a 7-bit address, spoken to byte by byte: start (with the
//              direction), the bytes written, the bytes read, stop. The bus does the rest
//              (addressing, acknowledge bits, the waveform in the trace, timing).
//   SpiTarget  a part on an SPI bus with its own chip-select pin (active low): told when it is
//              selected, and exchanging one frame for another while it is.
//
// A model is one file in sim/devices defining a factory, `std::unique_ptr<Part> make_X(Config &)`,
// and one line in sim/devices/registry.cpp. The factory reads its table of the hardware file
// through Config, which reports every mistake with the file and line.
//
// Models follow their datasheets at the register or command level; what they don't implement,
// they log (Part::log writes to the operating system's log, never the Python console).
#pragma once

#include "board/gpio.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace sim::devices {

using gpio::Drive;

// One table of the hardware file ([[part]], say), read by a model's factory. Every accessor
// throws HardwareError ("FILE:LINE: problem") for a missing or bad value; keys the factory never
// asks for are refused after it returns.
class Config {
  public:
    struct Impl;
    explicit Config(Impl *impl) : impl_(impl) {}

    const std::string &model() const;
    // The part's name: the `name` key, else the model and its number in the file ("button2").
    const std::string &name() const;

    bool has(const std::string &key) const;
    // A pin of the Pico 2's header ("GP15"), now this part's; a pin can be used once in a file.
    int pin(const std::string &key);
    int optional_pin(const std::string &key); // -1 when absent
    std::string string(const std::string &key, const std::string &fallback) const;
    // One of `choices`; `fallback` when absent.
    std::string choice(const std::string &key, std::initializer_list<const char *> choices,
                       const std::string &fallback) const;
    double number(const std::string &key, double fallback, double min, double max) const;
    int64_t integer(const std::string &key, int64_t fallback, int64_t min, int64_t max) const;
    bool boolean(const std::string &key, bool fallback) const;
    // A file name, relative to the hardware file's directory; empty when absent.
    std::string path(const std::string &key) const;

    [[noreturn]] void fail(const std::string &problem) const;                         // at the table
    [[noreturn]] void fail(const std::string &key, const std::string &problem) const; // at the key

    Impl *impl() const { return impl_; }

  private:
    Impl *impl_;
};

// Whatever the schedule or a scenario can address by name: parts and buses.
class Actor {
  public:
    virtual ~Actor() = default;
    // Applies an input ("press", "nack", "temperature=30", ...); false when the action isn't
    // one this actor accepts.
    virtual bool act(const std::string &action) = 0;
    // Whether act() would take the action (the hardware file's schedule is checked at start).
    virtual bool accepts(const std::string &action) const;
    // The actions act() takes, for messages ("press", "release", "temperature=C").
    virtual std::vector<std::string> actions() const = 0;
};

class Part : public Actor {
  public:
    ~Part() override = default;
    const std::string &name() const { return name_; }
    const std::string &model() const { return model_; }

    bool act(const std::string &action) override { return false; }
    std::vector<std::string> actions() const override { return {}; }
    // The board powers off or resets: keep what must outlive it.
    virtual void power_off() {}
    // What a scenario can expect of the part: its state now ("lit", "pressed"), read with the
    // board locked, and the states it can be in (none for a part without one).
    virtual std::string state() const { return ""; }
    virtual std::vector<std::string> states() const { return {}; }

  protected:
    explicit Part(Config &config);

    // This part's own drive on a pin (each part is one source of the pin's level).
    void drive(int pin, Drive drive);
    static int level(int pin); // 1, 0, or -1 floating
    void watch(int pin, std::function<void(int level)> on_change);

    // A signal of the part's own in the pin trace, named after the part ("A", "A.lit").
    int declare_signal(const std::string &suffix);
    static void show(int signal, bool on);

    // Runs `action` `delay_ns` of board time from now, with the board locked (a knob turning
    // through its phases, a card finishing a write).
    static void after(int64_t delay_ns, std::function<void()> action);

    // A line in the operating system's log, naming the part.
    void log(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    static int64_t now_ns(); // board time

  private:
    std::string name_;
    std::string model_;
    gpio::Source source_;
};

// A part on an I2C bus. The hardware file gives `bus` ("i2c0" or "i2c1", default i2c0) and
// `address`; a model passes the addresses its pins allow, the first being the default. Any I2C
// part may also be told to stop acknowledging (`fault = "nack"` in the file, or the actions
// "nack" and "ack"), which makes it vanish from the bus as a broken part would.
class I2cTarget : public Part {
  public:
    int bus() const { return bus_; }
    uint8_t address() const { return address_; }
    bool nacking() const { return nacking_; }

    // A start or repeated start addressed to this part; true to acknowledge.
    virtual bool i2c_start(bool read) = 0;
    // A byte the controller writes; true to acknowledge it.
    virtual bool i2c_write(uint8_t byte) = 0;
    // The next byte the controller reads (it acknowledges all but the last of a message).
    virtual uint8_t i2c_read() = 0;
    // A stop condition ends the transfer; a repeated start does not.
    virtual void i2c_stop() {}

    bool act(const std::string &action) override;
    std::vector<std::string> actions() const override;

  protected:
    I2cTarget(Config &config, std::initializer_list<uint8_t> addresses);

  private:
    int bus_;
    uint8_t address_;
    bool nacking_;
};

// One SPI frame's format: the active configuration of the controller.
struct SpiFrame {
    uint32_t frequency;
    bool cpol;
    bool cpha;
    int bits; // 8 or 9 (a 9-bit frame travels in two bytes, low byte first)
};

// A part on an SPI bus: `bus` ("spi0" or "spi1", default spi0) and its chip-select pin `cs`.
class SpiTarget : public Part {
  public:
    int bus() const { return bus_; }
    int chip_select() const { return cs_; }

    // The chip-select line went active (low) or inactive.
    virtual void spi_select(bool selected) {}
    // One frame in while selected; returns the frame shifted out at the same time.
    virtual uint16_t spi_exchange(uint16_t in, const SpiFrame &frame) = 0;

  protected:
    explicit SpiTarget(Config &config);

  private:
    int bus_;
    int cs_;
};

// The registry: the models a hardware file can name.
struct Model {
    const char *name;
    std::unique_ptr<Part> (*make)(Config &config);
};
const std::vector<Model> &models();

} // namespace sim::devices
