// SPI transfers through Zephyr's asynchronous transceive.
//
// A transfer that a pending exception (Ctrl-C, say) interrupts is still waited out: the driver
// may be using the buffers until it raises the signal, and they belong to the caller, who frees
// them as soon as this returns. The exception is then raised by the caller.
#include "common-hal/busio/SPI.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "supervisor/port.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr uint32_t kDefaultBaudrate = 100000;

// Starts one transfer and polls until the driver raises the signal. Either buffer set may be null
// for a one-way transfer. The sets and buffer descriptors live on the callers' stacks, another
// reason not to return while the driver is still working.
busio_spi_result_t transceive(busio_spi_obj_t *self, const spi_buf_set *tx, const spi_buf_set *rx) {
    // Without the reset, the signal left raised by the previous transfer would end the loop at
    // once.
    k_poll_signal_reset(&self->signal);
    if (spi_transceive_signal(self->spi_device, &self->config[self->active_config], tx, rx, &self->signal) !=
        0) {
        // The transfer was not started, so there is no signal to wait for.
        return BUSIO_SPI_FAILED;
    }
    bool interrupted = false;
    for (;;) {
        unsigned int signaled = 0;
        int result = 0;
        k_poll_signal_check(&self->signal, &signaled, &result);
        if (signaled) {
            // An interruption outranks the driver's result, even a failed one. A transfer already
            // finished at the first check reports its own result, whatever exception is pending.
            return interrupted ? BUSIO_SPI_INTERRUPTED : result == 0 ? BUSIO_SPI_OK : BUSIO_SPI_FAILED;
        }
        background_callback_run_all();
        // Latched, so an interruption seen once is still reported when the transfer ends.
        interrupted = interrupted || kx_hal_is_interrupted();
    }
}

} // namespace

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *spi_device) {
    self->spi_device = spi_device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
    // Clears both configurations, including the chip-select fields, which this code leaves unset.
    std::memset(self->config, 0, sizeof self->config);
    self->config[0].frequency = kDefaultBaudrate;
    self->config[0].operation = SPI_OP_MODE_MASTER | SPI_WORD_SET(8);
    self->active_config = 0;
    k_poll_signal_init(&self->signal);
}

// The bus is part of the board: deinit leaves it as it is.
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self) {
    return false;
}
void common_hal_busio_spi_deinit(busio_spi_obj_t *self) {}

bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits) {
    // Zephyr's SPI drivers commonly recognise a configuration by its address and skip the hardware
    // setup when it is the one used last. Changed settings therefore go into the other slot, which
    // becomes the active one. From slot 0 at 100000 baud, asking for 1000000 fills slot 1 and
    // selects it; asking for the same again changes nothing.
    spi_operation_t operation =
        static_cast<spi_operation_t>(SPI_OP_MODE_MASTER | SPI_WORD_SET(bits) |
                                     (polarity ? SPI_MODE_CPOL : 0) | (phase ? SPI_MODE_CPHA : 0));
    const spi_config &active = self->config[self->active_config];
    if (active.frequency != baudrate || active.operation != operation) {
        self->active_config ^= 1;
        self->config[self->active_config].frequency = baudrate;
        self->config[self->active_config].operation = operation;
    }
    return true;
}

bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self) {
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_spi_unlock(busio_spi_obj_t *self) {
    // Cleared before the release, so it can't overwrite the flag of a thread that locks the bus
    // right after.
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

// Tries the lock before looking at the clock, so a timeout of 0 still makes one attempt. False
// means either a timeout or a pending interruption; the caller has to tell them apart.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms) {
    uint64_t start = supervisor_ticks_ms64();
    while (!common_hal_busio_spi_try_lock(self)) {
        if (kx_hal_is_interrupted() || supervisor_ticks_ms64() - start >= timeout_ms) {
            return false;
        }
        background_callback_run_all();
    }
    return true;
}

busio_spi_result_t common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len) {
    // An empty transfer succeeds without reaching the driver.
    if (len == 0) {
        return BUSIO_SPI_OK;
    }
    spi_buf buf = {const_cast<uint8_t *>(data), len};
    spi_buf_set tx = {&buf, 1};
    return transceive(self, &tx, nullptr);
}

busio_spi_result_t common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len,
                                             uint8_t write_value) {
    if (len == 0) {
        return BUSIO_SPI_OK;
    }
    spi_buf rx_buf = {data, len};
    spi_buf_set rx = {&rx_buf, 1};
    if (write_value == 0) {
        return transceive(self, nullptr, &rx); // the driver sends zeros
    }
    // The byte to send, over the whole length: from the heap, or the supervisor's heap when the
    // heap has no room (or no program runs).
    bool from_port = false;
    // The fill buffer is as long as the read: reading 512 bytes while sending 0xFF takes 512 more
    // bytes for the duration. m_malloc_maybe() returns null instead of raising, which lets the
    // second allocator have its turn.
    auto *fill = static_cast<uint8_t *>(gc_alloc_possible() ? m_malloc_maybe(len) : nullptr);
    if (fill == nullptr) {
        fill = static_cast<uint8_t *>(port_malloc(len, false));
        from_port = true;
        if (fill == nullptr) {
            // Nothing has been sent at this point.
            return BUSIO_SPI_FAILED;
        }
    }
    std::memset(fill, write_value, len);
    spi_buf tx_buf = {fill, len};
    spi_buf_set tx = {&tx_buf, 1};
    busio_spi_result_t result = transceive(self, &tx, &rx);
    // Each block must go back to the allocator it came from. Freeing it here relies on
    // transceive() returning only once the driver is done, interrupted or not.
    if (from_port) {
        port_free(fill);
    } else {
        m_free(fill);
    }
    return result;
}

// Full duplex: each byte sent clocks one in, so both buffers must hold len bytes.
busio_spi_result_t common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out,
                                                 uint8_t *data_in, size_t len) {
    if (len == 0) {
        return BUSIO_SPI_OK;
    }
    spi_buf tx_buf = {const_cast<uint8_t *>(data_out), len};
    spi_buf rx_buf = {data_in, len};
    spi_buf_set tx = {&tx_buf, 1};
    spi_buf_set rx = {&rx_buf, 1};
    return transceive(self, &tx, &rx);
}

// The rate that was asked for; the controller's clock divider may give a different one on the
// wire.
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self) {
    return self->config[self->active_config].frequency;
}

void common_hal_busio_spi_never_reset(busio_spi_obj_t *self) {}
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self) {}
