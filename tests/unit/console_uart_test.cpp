// The UART stream object under the USB serial ports: what its receive interrupt does with the
// bytes a fake driver hands it (queueing, Ctrl-C, a full queue), and that a pending exception
// ends a reader's wait.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "common-hal/busio/UART.h"
#include "obj_test_support.h"
#include "py/runtime.h"
#include "py/runtime_init.h"
#include "py/state.h"
#include "supervisor/shared/serial.h"

#include <zephyr/drivers/uart.h>

namespace {

// A UART driver whose receive FIFO the test fills; the registered callback is the "interrupt".
struct FakeUart {
    std::deque<uint8_t> fifo;
    uart_irq_callback_user_data_t callback = nullptr;
    void *user_data = nullptr;
    std::string sent;
};
FakeUart fake;

// The entries are matched to the members of uart_driver_api by position, so their order has to
// follow that struct. The lambdas capture nothing, as they must to become plain function pointers,
// and so reach their state through the global fake.
const uart_driver_api fake_api = {
    nullptr,
    [](const struct device *, unsigned char c) { fake.sent.push_back(static_cast<char>(c)); },
    [](const struct device *, uint8_t *data, int size) {
        // Takes at most size bytes and returns the number taken, which is 0 for an empty FIFO.
        // What does not fit stays in the FIFO for the next call.
        int n = 0;
        while (n < size && !fake.fifo.empty()) {
            data[n++] = fake.fifo.front();
            fake.fifo.pop_front();
        }
        return n;
    },
    [](const struct device *) {},
    [](const struct device *) {},
    [](const struct device *) { return fake.fifo.empty() ? 0 : 1; },
    [](const struct device *) { return 1; },
    [](const struct device *, uart_irq_callback_user_data_t cb, void *user_data) {
        fake.callback = cb;
        fake.user_data = user_data;
    },
};
const struct device fake_device = {"fake_uart", &fake_api, nullptr,
                                   [](const struct device *) { return true; }};

class ConsoleUart : public obj_test::Interpreter {
  protected:
    void SetUp() override {
        obj_test::Interpreter::SetUp();
        kx_init();
        // The reset comes before the construction, which registers the callback with the fake. In
        // the opposite order the callback would be null again when receive() calls it.
        fake = FakeUart();
        common_hal_busio_uart_construct_from_device(&port_, &fake_device, sizeof buffer_, buffer_);
        // With no wait, read_all() returns the bytes already queued instead of waiting for its
        // 64-byte buffer to fill.
        port_.timeout = K_NO_WAIT;
    }
    void TearDown() override {
        // The interrupt character and the pending exception live outside the fixture, so a value
        // left here would leak into the next test.
        kx_hal_set_interrupt_char(-1);
        KX_STATE_THREAD(kx_pending_exception) = KX_OBJ_NULL;
        obj_test::Interpreter::TearDown();
    }
    // The host sends bytes; the driver raises its receive interrupt.
    void receive(const std::string &bytes) {
        fake.fifo.insert(fake.fifo.end(), bytes.begin(), bytes.end());
        fake.callback(&fake_device, fake.user_data);
    }
    std::string read_all() {
        uint8_t data[64];
        size_t n = common_hal_busio_uart_read(&port_, data, sizeof data, nullptr);
        return std::string(reinterpret_cast<char *>(data), n);
    }
    kx_obj_t pending() const { return KX_STATE_THREAD(kx_pending_exception); }

    busio_uart_obj_t port_;
    // Sets the queue's capacity: four bytes fit, which the full-queue test depends on.
    uint8_t buffer_[4];
};

TEST_F(ConsoleUart, ctrl_c_while_code_runs_drops_typed_ahead_input_and_schedules_keyboard_interrupt) {
    kx_hal_set_interrupt_char(3);
    // The literal is split because a hex escape takes in every hex digit that follows, and c and d
    // are hex digits.
    receive("ab\x03"
            "cd");
    EXPECT_EQ(read_all(), "cd");
    EXPECT_EQ(pending(), KX_OBJ_FROM_PTR(&KX_STATE_VM(kx_kbd_exception)));
}

TEST_F(ConsoleUart, ctrl_c_without_an_interrupt_char_is_ordinary_input) {
    receive("a\x03");
    EXPECT_EQ(read_all(), "a\x03");
    EXPECT_EQ(pending(), KX_OBJ_NULL);
}

TEST_F(ConsoleUart, a_full_queue_drops_input_until_the_reader_takes_a_byte) {
    // "abcd" fills the queue, and e and f are lost. Reading a frees one place, which h takes, so
    // the last read gives "bcdh" without e, f or g.
    receive("abcdef");
    EXPECT_TRUE(port_.rx_paused);
    receive("g");
    EXPECT_EQ(common_hal_busio_uart_rx_characters_available(&port_), 4u);
    uint8_t first = 0;
    ASSERT_EQ(common_hal_busio_uart_read(&port_, &first, 1, nullptr), 1u);
    EXPECT_EQ(first, 'a');
    EXPECT_FALSE(port_.rx_paused);
    receive("h");
    EXPECT_EQ(read_all(), "bcdh");
}

TEST_F(ConsoleUart, a_pending_exception_ends_a_wait_that_has_no_timeout) {
    // If the read ignored the pending exception, this test would hang rather than fail.
    port_.timeout = K_FOREVER;
    kx_hal_set_interrupt_char(3);
    receive("\x03");
    EXPECT_EQ(read_all(), "") << "the read returns instead of waiting for a byte forever";
}

TEST_F(ConsoleUart, writes_go_to_the_driver_byte_by_byte) {
    EXPECT_EQ(common_hal_busio_uart_write(&port_, reinterpret_cast<const uint8_t *>("hi\n"), 3, nullptr), 3u);
    EXPECT_EQ(fake.sent, "hi\n");
}

} // namespace
