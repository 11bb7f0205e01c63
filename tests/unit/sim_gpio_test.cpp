// The simulated GPIO pins: how the chip's drive, its pulls and outside sources decide a pin's
// level, and the interrupt callbacks the firmware registers (which the rotary encoder uses).
#include <gtest/gtest.h>

#include <vector>

#include <zephyr/drivers/gpio.h>
#include <zephyr/kernel.h>

#include "board/gpio.h"
#include "zephyr/sim_kernel.h"

namespace {

// Checks the simulated pins from both sides. A test configures a pin through Zephyr's GPIO calls,
// puts an outside drive on it with sim::gpio::drive, then compares the level on the wire with what
// the firmware reads. The interrupt test registers a callback that logs its pin mask and whether
// it ran in interrupt context. Pin state outlives a test, so the fixture's TearDown has to undo
// the configuration and the outside drives.
const struct device *port() {
    return DEVICE_DT_GET(DT_NODELABEL(gpio0));
}

// Each test uses pins 10 and 11 and leaves them as it found them.
class SimGpio : public ::testing::Test {
  protected:
    void SetUp() override { sim::Kernel::get().configure(sim::TimeMode::simulated, 0); }
    void TearDown() override {
        for (int pin : {10, 11}) {
            // Interrupts go off first, so the level changes made by the rest of the cleanup raise
            // no edge.
            gpio_pin_interrupt_configure(port(), pin, GPIO_INT_DISABLE);
            gpio_pin_configure(port(), pin, GPIO_DISCONNECTED);
            sim::gpio::drive(pin, source_, sim::gpio::Drive::none);
            sim::gpio::drive_external(pin, -1);
        }
    }
    // Googletest builds a new fixture for each test, so each test drives the pins through a source
    // registered for it. Drives are set per pin and source, and TearDown releases this one's.
    sim::gpio::Source source_ = sim::gpio::add_source("test part");
};

TEST_F(SimGpio, strong_drives_beat_pulls_and_disagreeing_drives_read_low) {
    using sim::gpio::Drive;
    // A floating pin shows -1 outside but reads 0 in the firmware. In the open-drain rows an
    // output of 1 only lets go of the pin: it floats without a pull and reads 1 with an outside
    // pull-up, while an output of 0 beats that pull-up.
    const struct {
        gpio_flags_t chip;
        int output;
        Drive outside;
        int seen; // external_level: 1, 0, -1 floating
        int read; // what the firmware reads
    } cases[] = {
        {GPIO_INPUT, 0, Drive::none, -1, 0},
        {GPIO_INPUT | GPIO_PULL_UP, 0, Drive::none, 1, 1},
        {GPIO_INPUT | GPIO_PULL_DOWN, 0, Drive::pull_up, 0, 0},   // two pulls fighting
        {GPIO_INPUT | GPIO_PULL_UP, 0, Drive::low, 0, 0},         // a button to ground
        {GPIO_INPUT | GPIO_PULL_DOWN, 0, Drive::pull_down, 0, 0}, // agreeing pulls
        {GPIO_INPUT, 0, Drive::pull_up, 1, 1},                    // the board's resistor
        {GPIO_OUTPUT, 1, Drive::none, 1, 1},
        {GPIO_OUTPUT, 1, Drive::pull_down, 1, 1},
        {GPIO_OUTPUT, 1, Drive::low, 0, 0}, // a short circuit
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, 1, Drive::none, -1, 0},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, 1, Drive::pull_up, 1, 1},
        {GPIO_OUTPUT | GPIO_OPEN_DRAIN, 0, Drive::pull_up, 0, 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(gpio_pin_configure(port(), 10, c.chip), 0);
        // Input rows get an output value too, which must not show: the second row sets 0 and still
        // expects the pull-up's 1.
        gpio_pin_set_raw(port(), 10, c.output);
        sim::gpio::drive(10, source_, c.outside);
        EXPECT_EQ(sim::gpio::external_level(10), c.seen) << c.chip << " " << int(c.outside);
        EXPECT_EQ(gpio_pin_get(port(), 10), c.read) << c.chip << " " << int(c.outside);
        sim::gpio::drive(10, source_, Drive::none);
    }
}

TEST_F(SimGpio, active_low_pins_invert_the_logical_level) {
    // Active with active-low means logical 1 is electrical 0, so the two levels below are
    // opposites.
    ASSERT_EQ(gpio_pin_configure(port(), 10, GPIO_OUTPUT_ACTIVE | GPIO_ACTIVE_LOW), 0);
    EXPECT_EQ(sim::gpio::external_level(10), 0);
    EXPECT_EQ(gpio_pin_get(port(), 10), 1);
    gpio_pin_set(port(), 10, 0);
    EXPECT_EQ(sim::gpio::external_level(10), 1);
    EXPECT_EQ(gpio_pin_configure(port(), 10, GPIO_INPUT | GPIO_PULL_UP | GPIO_PULL_DOWN), -ENOTSUP);
    EXPECT_EQ(gpio_pin_configure(port(), 30, GPIO_INPUT), -EINVAL);
}

struct Seen {
    // Must stay the first member: record() casts the callback's address straight back to the
    // enclosing Seen.
    gpio_callback cb;
    std::vector<std::pair<gpio_port_pins_t, bool>> calls; // pins, in interrupt context
};

void record(const struct device *, gpio_callback *cb, gpio_port_pins_t pins) {
    reinterpret_cast<Seen *>(cb)->calls.emplace_back(pins, k_is_in_isr());
}

TEST_F(SimGpio, edge_interrupts_call_back_in_interrupt_context_for_their_pins_only) {
    Seen seen;
    gpio_init_callback(&seen.cb, record, BIT(10) | BIT(11));
    ASSERT_EQ(gpio_add_callback(port(), &seen.cb), 0);
    gpio_pin_configure(port(), 10, GPIO_INPUT | GPIO_PULL_UP);
    gpio_pin_configure(port(), 11, GPIO_INPUT | GPIO_PULL_UP);
    ASSERT_EQ(gpio_pin_interrupt_configure(port(), 10, GPIO_INT_EDGE_FALLING), 0);
    ASSERT_EQ(gpio_pin_interrupt_configure(port(), 11, GPIO_INT_EDGE_BOTH), 0);
    // Level interrupts are refused, and the refusal must leave the edge setting made just before
    // in force, as pin 11 still reports both edges below.
    EXPECT_EQ(gpio_pin_interrupt_configure(port(), 11, GPIO_INT_ENABLE | GPIO_INT_HIGH_1), -ENOTSUP);

    sim::gpio::drive(10, source_, sim::gpio::Drive::low);  // falling: called
    sim::gpio::drive(10, source_, sim::gpio::Drive::none); // rising: not
    sim::gpio::drive(11, source_, sim::gpio::Drive::low);
    sim::gpio::drive(11, source_, sim::gpio::Drive::low); // no change: not
    sim::gpio::drive(11, source_, sim::gpio::Drive::none);
    {
        // Changes made while the board is locked interrupt once it is let go.
        sim::gpio::BoardLock lock;
        sim::gpio::drive(10, source_, sim::gpio::Drive::low);
        // Three calls so far: pin 10 falling, pin 11 falling, pin 11 rising. The fourth waits
        // until the lock is destroyed at the end of this block.
        EXPECT_EQ(seen.calls.size(), 3u);
    }
    using Call = std::pair<gpio_port_pins_t, bool>;
    EXPECT_EQ(seen.calls,
              (std::vector<Call>{{BIT(10), true}, {BIT(11), true}, {BIT(11), true}, {BIT(10), true}}));

    ASSERT_EQ(gpio_remove_callback(port(), &seen.cb), 0);
    // Pin 10 is still low here, so it has to rise first for the next drive to be a real falling
    // edge.
    sim::gpio::drive(10, source_, sim::gpio::Drive::none);
    sim::gpio::drive(10, source_, sim::gpio::Drive::low);
    EXPECT_EQ(seen.calls.size(), 4u) << "removed callbacks are not called";
}

} // namespace
