// I2C transfers as Zephyr I2C message lists.
#include "common-hal/busio/I2C.h"

#include <zephyr/drivers/i2c.h>

#include "py/moderrno.h"

namespace {

constexpr int kOsErrorBusy = 16;

// Translates instead of just negating, since the C library may number its errors differently from
// the values a program sees. A driver's -ETIMEDOUT, for example, has no case of its own and ends
// up as KX_EIO.
int os_error_of(int rc) {
    if (rc == 0) {
        return 0;
    }
    if (rc == -ENOTSUP) {
        return KX_EOPNOTSUPP;
    }
    if (rc == -EBUSY) {
        return kOsErrorBusy;
    }
    return KX_EIO;
}

} // namespace

// Leaves base.type alone; the board code sets it once this returns.
void common_hal_busio_i2c_construct_from_device(busio_i2c_obj_t *self, const struct device *i2c_device) {
    self->i2c_device = i2c_device;
    k_mutex_init(&self->mutex);
    self->has_lock = false;
}

// The bus is part of the board: deinit leaves it as it is, so it is never deinitialised.
bool common_hal_busio_i2c_deinited(busio_i2c_obj_t *self) {
    return false;
}
void common_hal_busio_i2c_deinit(busio_i2c_obj_t *self) {}

bool common_hal_busio_i2c_try_lock(busio_i2c_obj_t *self) {
    self->has_lock = k_mutex_lock(&self->mutex, K_NO_WAIT) == 0;
    return self->has_lock;
}

bool common_hal_busio_i2c_has_lock(busio_i2c_obj_t *self) {
    return self->has_lock;
}

void common_hal_busio_i2c_unlock(busio_i2c_obj_t *self) {
    // Cleared while the mutex is still held: after the release, another thread could lock the bus
    // and have its true overwritten.
    self->has_lock = false;
    k_mutex_unlock(&self->mutex);
}

// Sends the address with no data bytes and takes an acknowledge as success. Every driver error
// counts as "not there", a busy bus included.
bool common_hal_busio_i2c_probe(busio_i2c_obj_t *self, uint8_t address) {
    uint8_t nothing = 0;
    struct i2c_msg msg = {&nothing, 0, I2C_MSG_WRITE | I2C_MSG_STOP};
    return i2c_transfer(self->i2c_device, &msg, 1, address) == 0;
}

int common_hal_busio_i2c_write(busio_i2c_obj_t *self, uint16_t address, const uint8_t *data, size_t len) {
    // The message type has one non-const pointer for both directions; a write only reads through
    // it, so the cast changes nothing for the caller.
    struct i2c_msg msg = {const_cast<uint8_t *>(data), static_cast<uint32_t>(len),
                          I2C_MSG_WRITE | I2C_MSG_STOP};
    return os_error_of(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_read(busio_i2c_obj_t *self, uint16_t address, uint8_t *data, size_t len) {
    struct i2c_msg msg = {data, static_cast<uint32_t>(len), I2C_MSG_READ | I2C_MSG_STOP};
    return os_error_of(i2c_transfer(self->i2c_device, &msg, 1, address));
}

int common_hal_busio_i2c_write_read(busio_i2c_obj_t *self, uint16_t address, const uint8_t *out_data,
                                    size_t out_len, uint8_t *in_data, size_t in_len) {
    // The first message has no stop and the second begins with a restart, so the bus isn't
    // released in between. A register number sent in the write is thus still selected when the
    // read begins.
    struct i2c_msg msgs[2] = {
        {const_cast<uint8_t *>(out_data), static_cast<uint32_t>(out_len), I2C_MSG_WRITE},
        {in_data, static_cast<uint32_t>(in_len), I2C_MSG_RESTART | I2C_MSG_READ | I2C_MSG_STOP},
    };
    return os_error_of(i2c_transfer(self->i2c_device, msgs, 2, address));
}

void common_hal_busio_i2c_never_reset(busio_i2c_obj_t *self) {}
void common_hal_busio_i2c_mark_deinit(busio_i2c_obj_t *self) {}
