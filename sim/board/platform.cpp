// Chip services: the OS log console, the unique device id, random bytes, reboot, and the
// device registry.
#include "board/board.h"

#include <zephyr/device.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/retained_mem.h>
#include <zephyr/random/random.h>
#include <zephyr/sys/printk.h>
#include <zephyr/sys/reboot.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <sys/random.h>
#include <unistd.h>

namespace sim::log {
namespace {
// Held for the whole of open, discard and write, so a message from one thread can't be mixed into
// another's and the file can't change in the middle of a write.
std::mutex log_mutex;
FILE *log_file = nullptr;
} // namespace

bool discarding = false;

void open(const std::string &path) {
    std::lock_guard<std::mutex> guard(log_mutex);
    // Append mode keeps what the file already holds.
    log_file = std::fopen(path.c_str(), "a");
    if (!log_file) {
        throw std::runtime_error("can't open log file " + path);
    }
}

void discard() {
    std::lock_guard<std::mutex> guard(log_mutex);
    discarding = true;
}

void write(const char *text, size_t len) {
    std::lock_guard<std::mutex> guard(log_mutex);
    // Discarding silences only the stderr fallback: once a log file is open, text still goes
    // there, whichever of open and discard was called first.
    if (discarding && !log_file) {
        return;
    }
    FILE *f = log_file ? log_file : stderr;
    std::fwrite(text, 1, len, f);
    // Flushed after each message, so the text isn't left in stdio's buffer if the process ends
    // abruptly.
    std::fflush(f);
}
} // namespace sim::log

extern "C" void printk(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0) {
        // vsnprintf returns the length the full message would have had, not what fitted. A
        // 600-character message gives n = 600 while buf holds 511 characters and the terminator,
        // so the clamp stops write from reading past buf.
        sim::log::write(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
    }
}

std::vector<uint8_t> sim::default_device_id() {
    static const uint8_t id[8] = {0xE6, 0x61, 0x41, 0x04, 0x03, 0x2B, 0x5C, 0x2A};
    return std::vector<uint8_t>(id, id + sizeof id);
}

extern "C" ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    const auto &id = sim::board().options.device_id;
    // Copies the shorter of the two lengths and returns it: with an 8-byte id, a 16-byte buffer
    // gets 8 bytes and its tail is left untouched.
    size_t n = std::min(length, id.size());
    std::memcpy(buffer, id.data(), n);
    return static_cast<ssize_t>(n);
}

extern "C" int sys_csrand_get(void *dst, size_t len) {
    static std::mutex random_mutex;
    static std::mt19937_64 seeded;
    static bool seeded_ready = false;
    auto &opts = sim::board().options;
    if (opts.random_seeded) {
        std::lock_guard<std::mutex> guard(random_mutex);
        // Seeded once, on the first call, and then shared by all callers under the lock; reseeding
        // on each call would repeat the same bytes.
        if (!seeded_ready) {
            seeded.seed(opts.random_seed);
            seeded_ready = true;
        }
        auto *p = static_cast<uint8_t *>(dst);
        for (size_t i = 0; i < len; ++i) {
            // One generator step per byte, keeping the low 8 bits, so the stream doesn't depend on
            // how requests are split: two calls for 4 bytes yield the same bytes as one for 8.
            p[i] = static_cast<uint8_t>(seeded());
        }
        return 0;
    }
    auto *p = static_cast<uint8_t *>(dst);
    while (len > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop advances until the request is
        // filled.
        ssize_t n = ::getrandom(p, len, 0);
        if (n <= 0) {
            return -EIO;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// The type is ignored: warm and cold reboots take the same path.
extern "C" void sys_reboot(int type) { sim::board().reset(); }

// The watchdog scratch registers.
namespace {
std::mutex retained_mutex;
// Zero at process start, until restore or a write fills it.
uint8_t retained_bytes[sim::retained::kSize];
} // namespace

std::vector<uint8_t> sim::retained::snapshot() {
    std::lock_guard<std::mutex> guard(retained_mutex);
    return std::vector<uint8_t>(retained_bytes, retained_bytes + kSize);
}

void sim::retained::restore(const std::vector<uint8_t> &bytes) {
    std::lock_guard<std::mutex> guard(retained_mutex);
    // A shorter snapshot leaves the remaining bytes as they were; a longer one is cut at kSize.
    std::memcpy(retained_bytes, bytes.data(), std::min(bytes.size(), kSize));
}

extern "C" const struct device tw_device_retainedmem0 = {"retainedmem0", nullptr, nullptr, nullptr};

// The order matters: the sign is checked before the cast, and offset against kSize before the
// subtraction, which therefore can't wrap. An offset of kSize passes only with size 0.
static bool retained_range_ok(off_t offset, size_t size) {
    return offset >= 0 && static_cast<size_t>(offset) <= sim::retained::kSize &&
           size <= sim::retained::kSize - static_cast<size_t>(offset);
}

extern "C" ssize_t retained_mem_size(const struct device *dev) { return sim::retained::kSize; }

extern "C" int retained_mem_read(const struct device *dev, off_t offset, uint8_t *buffer, size_t size) {
    if (!retained_range_ok(offset, size)) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(retained_mutex);
    std::memcpy(buffer, retained_bytes + offset, size);
    return 0;
}

extern "C" int retained_mem_write(const struct device *dev, off_t offset, const uint8_t *buffer, size_t size) {
    if (!retained_range_ok(offset, size)) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> guard(retained_mutex);
    std::memcpy(retained_bytes + offset, buffer, size);
    return 0;
}

extern "C" int retained_mem_clear(const struct device *dev) {
    std::lock_guard<std::mutex> guard(retained_mutex);
    std::memset(retained_bytes, 0, sizeof retained_bytes);
    return 0;
}

extern "C" bool device_is_ready(const struct device *dev) {
    // A device without an is_ready callback counts as ready; null doesn't, so a failed
    // device_get_binding result can be passed straight in.
    return dev != nullptr && (dev->is_ready == nullptr || dev->is_ready(dev));
}

extern "C" const struct device *device_get_binding(const char *name) {
    // Only devices listed here can be found by name. The match is on the struct's name field, so
    // "i2c@40090000" finds tw_device_i2c0.
    static const struct device *const all[] = {&tw_device_gpio0,  &tw_device_cdc_acm_uart0, &tw_device_cdc_acm_uart1,
                                               &tw_device_flash0, &tw_device_retainedmem0,  &tw_device_i2c0,
                                               &tw_device_i2c1,   &tw_device_spi0,          &tw_device_spi1,
                                               &tw_device_uart0};
    for (const struct device *dev : all) {
        if (std::strcmp(dev->name, name) == 0) {
            return dev;
        }
    }
    return nullptr;
}
