// The two USB CDC ACM serial ports, as the firmware sees them: interrupt-driven UART devices
// (console "cdc_acm_uart0", data "cdc_acm_uart1").
//
// Bytes the host sends wait on the host side until the port is up (USB enabled, the class
// registered) and its receive interrupt is enabled; then they arrive in USB packets of up to 64
// bytes, one packet per millisecond of board time, each followed by the receive interrupt whose
// handler drains the FIFO. Pacing by board time keeps input deterministic in virtual time: a
// program that is busy computing sees typed-ahead input arrive only as its clock moves, exactly
// like a board on a real bus. A packet never arrives sooner than one packet interval after the
// host sent it or after the port came up, so delivery always falls on a later tick of the board
// clock rather than racing whatever the firmware is doing at that instant. Output bytes go
// straight to the host end's sink.
#include "board/board.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/drivers/uart.h>

#include <deque>
#include <thread>

namespace sim::cdc {
namespace {

constexpr size_t kPacketSize = 64;
constexpr int64_t kPacketIntervalNs = 1000000;

struct Port {
    const struct device *device = nullptr;
    std::deque<uint8_t> from_host; // sent by the host, not yet received by the device
    std::deque<uint8_t> fifo;      // received, waiting for the driver to read it
    uart_irq_callback_user_data_t callback = nullptr;
    void *user_data = nullptr;
    bool rx_irq_enabled = false;
    bool ready = false;
    int64_t next_packet_ns = 0;
    std::function<void(const uint8_t *, size_t)> sink;
    std::mutex sink_mutex;
};

Port ports[2];
bool thread_started = false;

Port &port_of(const struct device *dev) { return *static_cast<Port *>(dev->data); }

bool deliverable_locked(const Port &p) {
    return p.ready && p.rx_irq_enabled && p.callback && !p.from_host.empty() && p.fifo.empty();
}

// Moves host bytes into the device a packet at a time and raises the receive interrupt.
[[noreturn]] void delivery_thread() {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    for (;;) {
        k.wait_until(lock, kNever, [] { return deliverable_locked(ports[0]) || deliverable_locked(ports[1]); });
        for (Port &p : ports) {
            if (!deliverable_locked(p)) {
                continue;
            }
            int64_t now = k.now_ns_locked();
            if (now < p.next_packet_ns) {
                k.wait_until(lock, p.next_packet_ns, [] { return false; });
                now = k.now_ns_locked();
                if (!deliverable_locked(p)) {
                    continue;
                }
            }
            for (size_t i = 0; i < kPacketSize && !p.from_host.empty(); ++i) {
                p.fifo.push_back(p.from_host.front());
                p.from_host.pop_front();
            }
            p.next_packet_ns = now + kPacketIntervalNs;
            auto callback = p.callback;
            void *user_data = p.user_data;
            const struct device *dev = p.device;
            lock.unlock();
            run_in_isr([&] { callback(dev, user_data); });
            lock.lock();
        }
    }
}

// The next packet can't come before one interval from now (called when data or the port's
// readiness changes).
void defer_next_packet_locked(Port &p) {
    int64_t earliest = Kernel::get().now_ns_locked() + kPacketIntervalNs;
    if (p.next_packet_ns < earliest) {
        p.next_packet_ns = earliest;
    }
}

void ensure_thread_locked() {
    if (!thread_started) {
        thread_started = true;
        Kernel::get().spawn_locked(delivery_thread).detach();
    }
}

// Driver operations (called by the firmware, the receive ones from its interrupt handler).
int poll_in(const struct device *dev, unsigned char *c) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    Port &p = port_of(dev);
    if (p.fifo.empty()) {
        return -1;
    }
    *c = p.fifo.front();
    p.fifo.pop_front();
    return 0;
}

void poll_out(const struct device *dev, unsigned char c) {
    Port &p = port_of(dev);
    {
        std::lock_guard<std::mutex> guard(Kernel::get().mutex());
        if (!p.ready) {
            return; // nobody is listening: the byte is lost, as on a detached cable
        }
    }
    std::lock_guard<std::mutex> guard(p.sink_mutex);
    if (p.sink) {
        p.sink(&c, 1);
    }
}

int fifo_read(const struct device *dev, uint8_t *rx_data, int size) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    Port &p = port_of(dev);
    int n = 0;
    while (n < size && !p.fifo.empty()) {
        rx_data[n++] = p.fifo.front();
        p.fifo.pop_front();
    }
    if (n > 0 && p.fifo.empty()) {
        k.notify_locked(); // room for the next packet
    }
    return n;
}

void set_rx_irq(const struct device *dev, bool on) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    port_of(dev).rx_irq_enabled = on;
    defer_next_packet_locked(port_of(dev));
    ensure_thread_locked();
    k.notify_locked();
}

void irq_rx_enable(const struct device *dev) { set_rx_irq(dev, true); }
void irq_rx_disable(const struct device *dev) { set_rx_irq(dev, false); }

int irq_rx_ready(const struct device *dev) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    return port_of(dev).fifo.empty() ? 0 : 1;
}

int irq_update(const struct device *dev) { return 1; }

void irq_callback_set(const struct device *dev, uart_irq_callback_user_data_t cb, void *user_data) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    Port &p = port_of(dev);
    p.callback = cb;
    p.user_data = user_data;
    defer_next_packet_locked(p);
    ensure_thread_locked();
    k.notify_locked();
}

bool is_ready(const struct device *dev) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    return port_of(dev).ready;
}

const uart_driver_api cdc_api = {poll_in, poll_out, fifo_read, irq_rx_enable, irq_rx_disable,
                                 irq_rx_ready, irq_update, irq_callback_set};

} // namespace

void host_send(int port, const uint8_t *data, size_t len) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    if (ports[port].from_host.empty()) {
        defer_next_packet_locked(ports[port]);
    }
    ports[port].from_host.insert(ports[port].from_host.end(), data, data + len);
    k.notify_locked();
}

void set_host_sink(int port, std::function<void(const uint8_t *, size_t)> sink) {
    std::lock_guard<std::mutex> guard(ports[port].sink_mutex);
    ports[port].sink = std::move(sink);
}

size_t host_pending(int port) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    return ports[port].from_host.size();
}

std::vector<uint8_t> take_host_pending(int port) {
    std::lock_guard<std::mutex> guard(Kernel::get().mutex());
    Port &p = ports[port];
    std::vector<uint8_t> bytes(p.fifo.begin(), p.fifo.end());
    bytes.insert(bytes.end(), p.from_host.begin(), p.from_host.end());
    p.fifo.clear();
    p.from_host.clear();
    return bytes;
}

void set_ready(int port, bool ready) {
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    ports[port].ready = ready;
    defer_next_packet_locked(ports[port]);
    k.notify_locked();
}

} // namespace sim::cdc

extern "C" const struct device tw_device_cdc_acm_uart0 = {"cdc_acm_uart0", &sim::cdc::cdc_api, &sim::cdc::ports[0],
                                                          sim::cdc::is_ready};
extern "C" const struct device tw_device_cdc_acm_uart1 = {"cdc_acm_uart1", &sim::cdc::cdc_api, &sim::cdc::ports[1],
                                                          sim::cdc::is_ready};

namespace {
// Each port knows its device, for handing it to the interrupt handler.
struct BindDevices {
    BindDevices() {
        sim::cdc::ports[0].device = &tw_device_cdc_acm_uart0;
        sim::cdc::ports[1].device = &tw_device_cdc_acm_uart1;
    }
} bind_devices;
} // namespace
