// Chip services of the emulated board: the device id, random bytes, reboot, the retained bytes,
// the device registry, and the devices the Pico 2 has but this board doesn't (GPIO, the I2C and
// SPI controllers, the pin UART, the USB controller), which are never ready and report "no such
// device", so the firmware's modules fail with their errors and never reach a driver.
#include <zephyr/device.h>
#include <zephyr/drivers/gpio.h>
#include <zephyr/drivers/hwinfo.h>
#include <zephyr/drivers/retained_mem.h>
#include <zephyr/random/random.h>
#include <zephyr/sys/reboot.h>

#include <cerrno>
#include <cstring>

#include "board.h"
#include "hw.h"
#include "semihosting.h"

using namespace qemu_board;

// ---- Device id: the same as the simulated board's, so both print the same UID ----------------

extern "C" ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length) {
    static const uint8_t id[8] = {0xE6, 0x61, 0x41, 0x04, 0x03, 0x2B, 0x5C, 0x2A};
    size_t n = length < sizeof id ? length : sizeof id;
    std::memcpy(buffer, id, n);
    return static_cast<ssize_t>(n);
}

// ---- Random bytes -----------------------------------------------------------------------------
// The host's entropy (its /dev/urandom, through semihosting); with --seed, a xorshift generator
// for repeatable runs, which is not fit for cryptography and is meant only for tests.

namespace {
uint64_t seeded_state;
bool seeded_ready = false;
int entropy = -1;

uint8_t next_seeded_byte() {
    uint64_t x = seeded_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    seeded_state = x;
    return static_cast<uint8_t>(x >> 32);
}
} // namespace

extern "C" int sys_csrand_get(void *dst, size_t len) {
    auto *out = static_cast<uint8_t *>(dst);
    if (options().random_seeded) {
        if (!seeded_ready) {
            seeded_state = options().random_seed * 0x9E3779B97F4A7C15ull + 1; // never zero
            seeded_ready = true;
        }
        for (size_t i = 0; i < len; ++i) {
            out[i] = next_seeded_byte();
        }
        return 0;
    }
    if (entropy < 0) {
        entropy = semihosting::open("/dev/urandom", semihosting::Mode::read_binary);
        if (entropy < 0) {
            return -EIO;
        }
    }
    return semihosting::read(entropy, out, len) ? 0 : -EIO;
}

// ---- Reboot: a system reset; QEMU restarts the board, keeping its RAM outside the image ------

extern "C" void sys_reboot(int type) {
    asm volatile("dsb" ::: "memory");
    reg(kAIRCR) = AIRCR_VECTKEY | AIRCR_SYSRESETREQ;
    asm volatile("dsb" ::: "memory");
    for (;;) {
        asm volatile("wfi");
    }
}

// ---- The retained bytes ---------------------------------------------------------------------------

retained_t &qemu_board::retained() {
    return *reinterpret_cast<retained_t *>(kRetainedBase);
}

extern "C" const struct device tw_device_retainedmem0 = {"retainedmem0", nullptr, nullptr, nullptr};

namespace {
bool retained_range_ok(off_t offset, size_t size) {
    return offset >= 0 && static_cast<size_t>(offset) <= kRetainedFirmwareSize &&
           size <= kRetainedFirmwareSize - static_cast<size_t>(offset);
}
} // namespace

extern "C" ssize_t retained_mem_size(const struct device *dev) {
    return kRetainedFirmwareSize;
}

extern "C" int retained_mem_read(const struct device *dev, off_t offset, uint8_t *buffer, size_t size) {
    if (!retained_range_ok(offset, size)) {
        return -EINVAL;
    }
    std::memcpy(buffer, retained().firmware + offset, size);
    return 0;
}

extern "C" int retained_mem_write(const struct device *dev, off_t offset, const uint8_t *buffer,
                                  size_t size) {
    if (!retained_range_ok(offset, size)) {
        return -EINVAL;
    }
    std::memcpy(retained().firmware + offset, buffer, size);
    return 0;
}

extern "C" int retained_mem_clear(const struct device *dev) {
    std::memset(retained().firmware, 0, kRetainedFirmwareSize);
    return 0;
}

// ---- Devices the board doesn't have ---------------------------------------------------------------

namespace {
bool absent(const struct device *) {
    return false;
}
} // namespace

extern "C" const struct device tw_device_gpio0 = {"gpio@40014000", nullptr, nullptr, absent};
extern "C" const struct device tw_device_zephyr_udc0 = {"zephyr_udc0", nullptr, nullptr, absent};
extern "C" const struct device tw_device_i2c0 = {"i2c@40090000", nullptr, nullptr, absent};
extern "C" const struct device tw_device_i2c1 = {"i2c@40098000", nullptr, nullptr, absent};
extern "C" const struct device tw_device_spi0 = {"spi@40080000", nullptr, nullptr, absent};
extern "C" const struct device tw_device_spi1 = {"spi@40088000", nullptr, nullptr, absent};
extern "C" const struct device tw_device_uart0 = {"uart@40070000", nullptr, nullptr, absent};

extern "C" int gpio_pin_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    return -ENODEV;
}
extern "C" int gpio_pin_get_raw(const struct device *port, gpio_pin_t pin) {
    return -ENODEV;
}
extern "C" int gpio_pin_set_raw(const struct device *port, gpio_pin_t pin, int value) {
    return -ENODEV;
}
extern "C" int gpio_pin_get(const struct device *port, gpio_pin_t pin) {
    return -ENODEV;
}
extern "C" int gpio_pin_set(const struct device *port, gpio_pin_t pin, int value) {
    return -ENODEV;
}
extern "C" int gpio_pin_interrupt_configure(const struct device *port, gpio_pin_t pin, gpio_flags_t flags) {
    return -ENODEV;
}
extern "C" int gpio_add_callback(const struct device *port, struct gpio_callback *cb) {
    return -ENODEV;
}
extern "C" int gpio_remove_callback(const struct device *port, struct gpio_callback *cb) {
    return -ENODEV;
}

// ---- The registry ---------------------------------------------------------------------------------

extern "C" bool device_is_ready(const struct device *dev) {
    return dev != nullptr && (dev->is_ready == nullptr || dev->is_ready(dev));
}

extern "C" const struct device *device_get_binding(const char *name) {
    static const struct device *const all[] = {
        &tw_device_gpio0,        &tw_device_cdc_acm_uart0, &tw_device_cdc_acm_uart1, &tw_device_flash0,
        &tw_device_retainedmem0, &tw_device_zephyr_udc0,   &tw_device_i2c0,          &tw_device_i2c1,
        &tw_device_spi0,         &tw_device_spi1,          &tw_device_uart0};
    for (const struct device *dev : all) {
        if (std::strcmp(dev->name, name) == 0) {
            return dev;
        }
    }
    return nullptr;
}
