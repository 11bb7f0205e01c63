/*
 * SPI controllers. A transceive shifts out the transmit buffer set and shifts in the receive
 * buffer set at once, frame by frame, with the configuration's frequency and operation word;
 * a null transmit buffer sends zero frames and a null receive buffer drops what arrives. The
 * asynchronous form raises the poll signal with the result when the transfer has finished.
 * The driver reconfigures the controller whenever it is handed a different configuration
 * record than last time.
 */
#pragma once
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <zephyr/device.h>
#include <zephyr/kernel.h>
#include <zephyr/sys/util.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t spi_operation_t;

#define SPI_OP_MODE_MASTER 0u
#define SPI_MODE_CPOL BIT(1)
#define SPI_MODE_CPHA BIT(2)
#define SPI_MODE_LOOP BIT(3)
#define SPI_TRANSFER_MSB 0u
#define SPI_TRANSFER_LSB BIT(4)
#define SPI_WORD_SIZE_SHIFT 5
#define SPI_WORD_SET(n) ((n) << SPI_WORD_SIZE_SHIFT)
#define SPI_WORD_SIZE_GET(operation) (((operation) >> SPI_WORD_SIZE_SHIFT) & 0x3f)

struct spi_config {
    uint32_t frequency;
    spi_operation_t operation;
    uint16_t slave;
};

struct spi_buf {
    void *buf;
    size_t len;
};

struct spi_buf_set {
    const struct spi_buf *buffers;
    size_t count;
};

struct spi_driver_api {
    int (*transceive)(const struct device *dev, const struct spi_config *config,
                      const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs);
    int (*transceive_async)(const struct device *dev, const struct spi_config *config,
                            const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs,
                            struct k_poll_signal *sig);
    int (*release)(const struct device *dev, const struct spi_config *config);
};

static inline const struct spi_driver_api *z_spi_api(const struct device *dev) {
    return (const struct spi_driver_api *)dev->api;
}
static inline int spi_transceive(const struct device *dev, const struct spi_config *config,
                                 const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs) {
    return z_spi_api(dev)->transceive(dev, config, tx_bufs, rx_bufs);
}
static inline int spi_transceive_signal(const struct device *dev, const struct spi_config *config,
                                        const struct spi_buf_set *tx_bufs, const struct spi_buf_set *rx_bufs,
                                        struct k_poll_signal *sig) {
    return z_spi_api(dev)->transceive_async(dev, config, tx_bufs, rx_bufs, sig);
}
static inline int spi_write(const struct device *dev, const struct spi_config *config,
                            const struct spi_buf_set *tx_bufs) {
    return spi_transceive(dev, config, tx_bufs, NULL);
}
static inline int spi_read(const struct device *dev, const struct spi_config *config,
                           const struct spi_buf_set *rx_bufs) {
    return spi_transceive(dev, config, NULL, rx_bufs);
}
static inline int spi_release(const struct device *dev, const struct spi_config *config) {
    return z_spi_api(dev)->release(dev, config);
}

#ifdef __cplusplus
}
#endif
