// An SPI bus on a Zephyr SPI controller of the device tree. Two configuration records take
// turns: a new frequency or mode goes into the record not in use, and handing the driver a
// different record is what makes it reconfigure. Transfers are asynchronous with a poll signal,
// so background work goes on while they run.
#pragma once

#include <cstddef>
#include <cstdint>

#include <zephyr/device.h>
#include <zephyr/drivers/spi.h>
#include <zephyr/kernel.h>

#include "py/obj.h"

struct busio_spi_obj_t {
    kx_obj_base_t base;
    const struct device *spi_device;
    struct k_mutex mutex;
    bool has_lock;
    struct spi_config config[2];
    uint8_t active_config;
    struct k_poll_signal signal;
};

// What a transfer came to: done, failed (OSError 5), or cut short by a pending exception
// (which the caller raises).
enum busio_spi_result_t { BUSIO_SPI_OK, BUSIO_SPI_FAILED, BUSIO_SPI_INTERRUPTED };

void common_hal_busio_spi_construct_from_device(busio_spi_obj_t *self, const struct device *spi_device);
bool common_hal_busio_spi_deinited(busio_spi_obj_t *self);
void common_hal_busio_spi_deinit(busio_spi_obj_t *self);
bool common_hal_busio_spi_configure(busio_spi_obj_t *self, uint32_t baudrate, uint8_t polarity, uint8_t phase,
                                    uint8_t bits);
bool common_hal_busio_spi_try_lock(busio_spi_obj_t *self);
bool common_hal_busio_spi_has_lock(busio_spi_obj_t *self);
void common_hal_busio_spi_unlock(busio_spi_obj_t *self);
// Retries try_lock until it succeeds, `timeout_ms` pass or an exception is pending, running
// background work meanwhile; whether the lock was had.
bool common_hal_busio_spi_wait_for_lock(busio_spi_obj_t *self, uint32_t timeout_ms);
busio_spi_result_t common_hal_busio_spi_write(busio_spi_obj_t *self, const uint8_t *data, size_t len);
busio_spi_result_t common_hal_busio_spi_read(busio_spi_obj_t *self, uint8_t *data, size_t len,
                                             uint8_t write_value);
busio_spi_result_t common_hal_busio_spi_transfer(busio_spi_obj_t *self, const uint8_t *data_out,
                                                 uint8_t *data_in, size_t len);
uint32_t common_hal_busio_spi_get_frequency(busio_spi_obj_t *self);
// Hooks for display buses, which keep using a bus after the program that made it: on this board
// buses are never reset and their objects are static, so both do nothing.
void common_hal_busio_spi_never_reset(busio_spi_obj_t *self);
void common_hal_busio_spi_mark_deinit(busio_spi_obj_t *self);
