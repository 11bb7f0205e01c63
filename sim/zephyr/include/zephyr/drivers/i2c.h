/*
 * I2C controllers: a transfer is a list of messages to one 7-bit target address. Each message
 * reads or writes a buffer; RESTART puts a repeated start before it and STOP a stop after it
 * (the first message always follows a start). 0 is success, -EBUSY a busy bus, -ENOTSUP a
 * transfer the controller can't do, anything else (-EIO) a target that did not acknowledge.
 */
#pragma once
#include <errno.h>
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/sys/util.h>

#ifdef __cplusplus
extern "C" {
#endif

#define I2C_MSG_WRITE (0u << 0)
#define I2C_MSG_READ BIT(0)
#define I2C_MSG_RW_MASK BIT(0)
#define I2C_MSG_STOP BIT(1)
#define I2C_MSG_RESTART BIT(2)
#define I2C_MSG_ADDR_10_BITS BIT(3)

#define I2C_BITRATE_STANDARD 100000u
#define I2C_BITRATE_FAST 400000u
#define I2C_BITRATE_FAST_PLUS 1000000u

struct i2c_msg {
    uint8_t *buf;
    uint32_t len;
    uint8_t flags;
};

struct i2c_driver_api {
    int (*transfer)(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs, uint16_t addr);
};

static inline int i2c_transfer(const struct device *dev, struct i2c_msg *msgs, uint8_t num_msgs,
                               uint16_t addr) {
    return ((const struct i2c_driver_api *)dev->api)->transfer(dev, msgs, num_msgs, addr);
}

#ifdef __cplusplus
}
#endif
