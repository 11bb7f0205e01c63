// The board's serial ports on the CMSDK UARTs: UART0 is the console serial port and UART1 the
// data port (the Pico 2's two USB CDC ACM ports, "cdc_acm_uart0" and "cdc_acm_uart1" in the
// device tree), driven by their receive interrupts; UART2 carries the operating system's log
// (printk). QEMU's -serial options connect them in that order.
//
// Input reaches the firmware as it would over USB: in packets of up to 64 bytes, one per
// millisecond of board time, each followed by the driver's receive callback (from the SysTick
// interrupt), which drains it. A packet comes no sooner than a millisecond after its bytes did,
// and the first no sooner than 10 ms after the port came up (the driver set its callback or
// enabled its receive interrupt), about the least a computer takes to open a USB serial port.
// So keys typed ahead arrive once the firmware has gone on to run code.py or to wait, as on the
// simulated board. Underneath, each UART holds one received byte and QEMU delivers
// the next only after it has been read; the receive interrupt moves bytes into a ring, and stops
// taking them while the ring is full, so input is never lost however long the firmware takes.
// QEMU hands a UART one byte per turn of its main loop, about 20 KB a second: large transfers
// are slow here, and in virtual time the idle board's clock runs on between the bytes.
#include <zephyr/drivers/uart.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/printk.h>

#include <cstdarg>
#include <cstdio>

#include "board.h"
#include "hw.h"
#include "semihosting.h"

using namespace qemu_board;

namespace {

constexpr uint32_t kInterruptPriority = 0xE0; // with SysTick, below the faults
constexpr size_t kPacketSize = 64;
constexpr size_t kRingSize = 256;
constexpr uint64_t kPacketIntervalCycles = kCpuHz / 1000;
constexpr uint64_t kPortOpenCycles = 10 * kPacketIntervalCycles;

// Invariants: ring holds ring_count bytes from ring_head on; packet[packet_pos, packet_len) is
// the packet the driver is draining; the hardware's receive interrupt is off exactly while the
// ring is full (hardware_paused).
struct uart_port_t {
    unsigned index;
    const struct device *device;
    uart_irq_callback_user_data_t callback;
    void *user_data;
    bool rx_enabled; // the driver's receive interrupt
    uint8_t ring[kRingSize];
    size_t ring_head;
    size_t ring_count;
    uint8_t packet[kPacketSize];
    size_t packet_pos;
    size_t packet_len;
    uint64_t next_packet_cycles;
    bool hardware_paused;
};

uart_port_t ports[2];

uart_port_t &port_of(const struct device *dev) {
    return *static_cast<uart_port_t *>(dev->data);
}

void enable_uart(unsigned index, bool receive_interrupt) {
    volatile cmsdk_uart_t *u = uart(index);
    u->bauddiv = UART_BAUDDIV;
    u->ctrl = UART_CTRL_TX_EN | UART_CTRL_RX_EN | (receive_interrupt ? UART_CTRL_RX_INTEN : 0);
}

void write_polled(unsigned index, const char *text, size_t len) {
    volatile cmsdk_uart_t *u = uart(index);
    if ((u->ctrl & UART_CTRL_TX_EN) == 0) { // a fault report before start-up got this far
        u->bauddiv = UART_BAUDDIV;
        u->ctrl |= UART_CTRL_TX_EN;
    }
    for (size_t i = 0; i < len; ++i) {
        while (u->state & UART_STATE_TXFULL) {
        }
        u->data = static_cast<uint8_t>(text[i]);
    }
}

// The next packet can't come before `delay` from now (data came, or the port came up).
void defer_next_packet(uart_port_t &p, uint64_t delay = kPacketIntervalCycles) {
    uint64_t earliest = cycles_now() + delay;
    if (p.next_packet_cycles < earliest) {
        p.next_packet_cycles = earliest;
    }
}

// Takes what the UART holds into the ring (interrupt context, or with interrupts masked).
void take_from_hardware(uart_port_t &p) {
    volatile cmsdk_uart_t *u = uart(p.index);
    u->intstatus = UART_INT_RX; // first, so a byte arriving from here on raises it again
    while ((u->state & UART_STATE_RXFULL) != 0 && p.ring_count < kRingSize) {
        if (p.ring_count == 0) {
            defer_next_packet(p);
        }
        p.ring[(p.ring_head + p.ring_count) % kRingSize] = static_cast<uint8_t>(u->data);
        ++p.ring_count;
    }
    p.hardware_paused = p.ring_count == kRingSize;
    if (p.hardware_paused) {
        u->ctrl &= ~UART_CTRL_RX_INTEN;
    }
}

void resume_hardware(uart_port_t &p) {
    if (!p.hardware_paused) {
        return;
    }
    p.hardware_paused = false;
    uart(p.index)->ctrl |= UART_CTRL_RX_INTEN;
    nvic_set_pending(uart_rx_irq(p.index)); // a byte that waited raises nothing by itself
}

// Delivers the next packet when one is due (SysTick interrupt).
void deliver(uart_port_t &p) {
    if (!p.rx_enabled || p.callback == nullptr || p.ring_count == 0 || p.packet_pos < p.packet_len ||
        cycles_now() < p.next_packet_cycles) {
        return;
    }
    p.packet_len = p.ring_count < kPacketSize ? p.ring_count : kPacketSize;
    for (size_t i = 0; i < p.packet_len; ++i) {
        p.packet[i] = p.ring[(p.ring_head + i) % kRingSize];
    }
    p.packet_pos = 0;
    p.ring_head = (p.ring_head + p.packet_len) % kRingSize;
    p.ring_count -= p.packet_len;
    p.next_packet_cycles = cycles_now() + kPacketIntervalCycles;
    resume_hardware(p);
    p.callback(p.device, p.user_data);
}

// ---- Driver operations (the receive ones from the receive callback) --------------------------

int fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    uart_port_t &p = port_of(dev);
    unsigned int key = irq_lock();
    int n = 0;
    while (n < size && p.packet_pos < p.packet_len) {
        rx_data[n++] = p.packet[p.packet_pos++];
    }
    irq_unlock(key);
    return n;
}

int poll_in(const struct device *dev, unsigned char *c) {
    return fifo_read(dev, c, 1) == 1 ? 0 : -1;
}

void poll_out(const struct device *dev, unsigned char c) {
    write_polled(port_of(dev).index, reinterpret_cast<const char *>(&c), 1);
}

void set_rx_enabled(const struct device *dev, bool on) {
    unsigned int key = irq_lock();
    port_of(dev).rx_enabled = on;
    defer_next_packet(port_of(dev), kPortOpenCycles);
    irq_unlock(key);
}

void irq_rx_enable(const struct device *dev) {
    set_rx_enabled(dev, true);
}
void irq_rx_disable(const struct device *dev) {
    set_rx_enabled(dev, false);
}

int irq_rx_ready(const struct device *dev) {
    const uart_port_t &p = port_of(dev);
    return p.packet_pos < p.packet_len ? 1 : 0;
}

int irq_update(const struct device *dev) {
    return 1;
}

void irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    uart_port_t &p = port_of(dev);
    unsigned int key = irq_lock();
    p.callback = cb;
    p.user_data = user_data;
    defer_next_packet(p, kPortOpenCycles);
    irq_unlock(key);
}

const uart_driver_api uart_api = {poll_in,        poll_out,     fifo_read,  irq_rx_enable,
                                  irq_rx_disable, irq_rx_ready, irq_update, irq_callback_set};

} // namespace

extern "C" const struct device tw_device_cdc_acm_uart0 = {"cdc_acm_uart0", &uart_api, &ports[0], nullptr};
extern "C" const struct device tw_device_cdc_acm_uart1 = {"cdc_acm_uart1", &uart_api, &ports[1], nullptr};

void qemu_board::console_init() {
    ports[0].index = kConsoleUart;
    ports[0].device = &tw_device_cdc_acm_uart0;
    ports[1].index = kDataUart;
    ports[1].device = &tw_device_cdc_acm_uart1;
    for (const uart_port_t &port : ports) {
        enable_uart(port.index, true);
        nvic_set_priority(uart_rx_irq(port.index), kInterruptPriority);
        nvic_clear_pending(uart_rx_irq(port.index));
        nvic_enable(uart_rx_irq(port.index));
    }
}

void qemu_board::uart_rx_interrupt(unsigned index) {
    take_from_hardware(ports[index == kConsoleUart ? 0 : 1]);
}

uint64_t qemu_board::console_next_event_cycles() {
    uint64_t next = UINT64_MAX;
    for (const uart_port_t &p : ports) {
        if (p.rx_enabled && p.callback != nullptr && p.ring_count > 0 && p.packet_pos == p.packet_len &&
            p.next_packet_cycles < next) {
            next = p.next_packet_cycles;
        }
    }
    return next;
}

void qemu_board::console_tick() {
    for (uart_port_t &port : ports) {
        deliver(port);
    }
}

void qemu_board::console_write_polled(const char *text) {
    size_t len = 0;
    while (text[len] != '\0') {
        ++len;
    }
    write_polled(kConsoleUart, text, len);
}

void qemu_board::halt(int status) {
    semihosting::exit(status);
}

// ---- The log ------------------------------------------------------------------------------------

void qemu_board::log_init() {
    enable_uart(kLogUart, false);
}

extern "C" void printk(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) {
        write_polled(kLogUart, buf,
                     static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
}
