// The BMP280 digital pressure and temperature sensor, on I2C at 0x76 or 0x77 (its SDO pin).
//
// Its register map, as on the datasheet:
//   0x88-0x9f  calibration: dig_T1 (u16), dig_T2, dig_T3, dig_P1 (u16), dig_P2 ... dig_P9 (s16),
//              little-endian; this part carries the datasheet's own example values
//   0xd0       id, 0x58
//   0xe0       reset: writing 0xb6 resets the registers (2 ms start-up, im_update set)
//   0xf3       status: bit 3 measuring, bit 0 im_update
//   0xf4       ctrl_meas: osrs_t (7:5), osrs_p (4:2), mode (1:0: sleep 0, forced 1 or 2, normal 3)
//   0xf5       config: t_sb (7:5), filter (4:2), spi3w_en (0)
//   0xf7-0xf9  pressure, 20 bits (msb, lsb, xlsb 7:4); 0xfa-0xfc temperature, likewise
// Writes are pairs of register address and value; a read goes on from the address last written,
// incrementing. A forced measurement takes the datasheet's maximum measurement time, then the
// data registers change and the mode returns to sleep; normal mode measures again after every
// standby time. Oversampling sets the resolution (16 bits at x1 to 20 at x16, 20 whenever the
// IIR filter is on; a skipped measurement reads 0x80000); the filter averages successive
// measurements with its coefficient.
//
// The conditions it measures come from the hardware file (temperature in degrees Celsius,
// pressure in Pa) or from the schedule ("temperature=21.5", "pressure=98000"); the raw values
// are the ones whose compensation, by the datasheet's formulas, comes closest. Without either,
// the raw values are the datasheet's worked example (adc_T 519888, adc_P 415148: 25.08 degrees
// and about 100653 Pa).
//
//   [[part]]
//   model = "bmp280"
//   address = 0x77
//   temperature = 22.5
//   pressure = 101325
#include "devices/part.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace sim::devices {
namespace {

constexpr uint8_t kChipId = 0x58;
constexpr int64_t kStartupNs = 2000000;
constexpr int32_t kSkipped = 0x80000;

struct Calibration {
    uint16_t t1;
    int16_t t2, t3;
    uint16_t p1;
    int16_t p2, p3, p4, p5, p6, p7, p8, p9;
};
constexpr Calibration kDatasheetExample = {27504, 26435, -1000, 36477, -10685, 3024,
                                           2855,  140,   -7,    15500, -14600, 6000};

// The datasheet's floating-point compensation.
double temperature_of(const Calibration &c, int32_t adc_t, double *t_fine) {
    double var1 = (adc_t / 16384.0 - c.t1 / 1024.0) * c.t2;
    double var2 = (adc_t / 131072.0 - c.t1 / 8192.0) * (adc_t / 131072.0 - c.t1 / 8192.0) * c.t3;
    *t_fine = std::trunc(var1 + var2);
    return (var1 + var2) / 5120.0;
}

double pressure_of(const Calibration &c, int32_t adc_p, double t_fine) {
    double var1 = t_fine / 2.0 - 64000.0;
    double var2 = var1 * var1 * c.p6 / 32768.0;
    var2 = var2 + var1 * c.p5 * 2.0;
    var2 = var2 / 4.0 + c.p4 * 65536.0;
    var1 = (c.p3 * var1 * var1 / 524288.0 + c.p2 * var1) / 524288.0;
    var1 = (1.0 + var1 / 32768.0) * c.p1;
    if (var1 == 0.0) {
        return 0;
    }
    double p = 1048576.0 - adc_p;
    p = (p - var2 / 4096.0) * 6250.0 / var1;
    var1 = c.p9 * p * p / 2147483648.0;
    var2 = p * c.p8 / 32768.0;
    return p + (var1 + var2 + c.p7) / 16.0;
}

// The 20-bit raw value whose compensation is nearest `target` (the compensation is monotonic:
// rising with the raw value for temperature, falling for pressure).
template <typename Compensate> int32_t raw_for(double target, bool rising, Compensate compensate) {
    int32_t lo = 0, hi = (1 << 20) - 1;
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        bool below = compensate(mid) < target;
        if (below == rising) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo > 0 && std::abs(compensate(lo - 1) - target) < std::abs(compensate(lo) - target)) {
        --lo;
    }
    return lo;
}

class Bmp280 : public I2cTarget {
  public:
    explicit Bmp280(Config &config) : I2cTarget(config, {0x77, 0x76}) {
        if (config.has("temperature") || config.has("pressure")) {
            temperature_ = config.number("temperature", 25.0, -40, 85);
            pressure_ = config.number("pressure", 101325, 30000, 110000);
            find_raw_values();
        }
        reset(0);
    }

    bool i2c_start(bool read) override {
        catch_up();
        writing_address_ = !read;
        return true;
    }

    bool i2c_write(uint8_t byte) override {
        if (writing_address_) {
            pointer_ = byte;
        } else {
            write_register(pointer_, byte);
            catch_up();
        }
        writing_address_ = !writing_address_;
        return true;
    }

    uint8_t i2c_read() override { return read_register(pointer_++); }

    bool act(const std::string &action) override {
        auto eq = action.find('=');
        if (eq == std::string::npos) {
            return I2cTarget::act(action);
        }
        std::string key = action.substr(0, eq);
        char *end = nullptr;
        double value = std::strtod(action.c_str() + eq + 1, &end);
        if (*end != '\0' || end == action.c_str() + eq + 1) {
            return false;
        }
        if (key == "temperature" && value >= -40 && value <= 85) {
            temperature_ = value;
        } else if (key == "pressure" && value >= 30000 && value <= 110000) {
            pressure_ = value;
        } else {
            return false;
        }
        find_raw_values();
        return true;
    }

    bool accepts(const std::string &action) const override {
        if (action.rfind("temperature=", 0) == 0 || action.rfind("pressure=", 0) == 0) {
            Bmp280 probe(*this);
            return probe.act(action);
        }
        return I2cTarget::accepts(action);
    }

    std::vector<std::string> actions() const override {
        std::vector<std::string> list = I2cTarget::actions();
        list.insert(list.end(), {"temperature=C (-40 to 85)", "pressure=PA (30000 to 110000)"});
        return list;
    }

  private:
    void find_raw_values() {
        raw_t_ = raw_for(temperature_, true, [&](int32_t adc) {
            double t_fine;
            return temperature_of(calibration_, adc, &t_fine);
        });
        double t_fine;
        temperature_of(calibration_, raw_t_, &t_fine);
        raw_p_ =
            raw_for(pressure_, false, [&](int32_t adc) { return pressure_of(calibration_, adc, t_fine); });
    }

    void reset(int64_t now) {
        ctrl_meas_ = 0;
        config_ = 0;
        adc_t_ = adc_p_ = kSkipped;
        filtered_ = false;
        measuring_ = false;
        ready_at_ns_ = now + kStartupNs;
    }

    static int oversampling(int setting) { return setting == 0 ? 0 : setting >= 5 ? 16 : 1 << (setting - 1); }

    // The datasheet's maximum measurement time for the current oversampling, ns.
    int64_t measurement_ns() const {
        int t = oversampling(ctrl_meas_ >> 5), p = oversampling((ctrl_meas_ >> 2) & 7);
        double ms = 1.25 + (t ? 2.3 * t : 0) + (p ? 2.3 * p + 0.575 : 0);
        return static_cast<int64_t>(ms * 1e6);
    }

    int64_t standby_ns() const {
        static const int64_t kStandbyUs[] = {500, 62500, 125000, 250000, 500000, 1000000, 2000000, 4000000};
        return kStandbyUs[config_ >> 5] * 1000;
    }

    int32_t sample(int setting, int32_t raw) const {
        int os = oversampling(setting);
        if (os == 0) {
            return kSkipped;
        }
        int bits = ((config_ >> 2) & 7) != 0 ? 20 : 15 + (os == 16 ? 5 : __builtin_ctz(os) + 1);
        return raw & ~((1 << (20 - bits)) - 1);
    }

    // One finished measurement reaches the data registers (through the IIR filter, if on).
    void complete_measurement() {
        int32_t t = sample(ctrl_meas_ >> 5, raw_t_);
        int32_t p = sample((ctrl_meas_ >> 2) & 7, raw_p_);
        int coefficient = ((config_ >> 2) & 7) == 0 ? 1 : 1 << std::min((config_ >> 2) & 7, 4);
        if (coefficient > 1 && filtered_) {
            if (t != kSkipped && adc_t_ != kSkipped) {
                t = (adc_t_ * (coefficient - 1) + t) / coefficient;
            }
            if (p != kSkipped && adc_p_ != kSkipped) {
                p = (adc_p_ * (coefficient - 1) + p) / coefficient;
            }
        }
        filtered_ = true;
        adc_t_ = t;
        adc_p_ = p;
    }

    // Brings the measurement state up to the board's time.
    void catch_up() {
        int64_t now = now_ns();
        int mode = ctrl_meas_ & 3;
        if (mode == 1 || mode == 2) {
            if (measuring_ && now >= measure_end_ns_) {
                complete_measurement();
                measuring_ = false;
                ctrl_meas_ &= ~3; // back to sleep
            }
        } else if (mode == 3) {
            int64_t cycle = measurement_ns() + standby_ns();
            while (now >= measure_end_ns_) {
                complete_measurement();
                measure_end_ns_ += cycle;
            }
            measuring_ = now >= measure_end_ns_ - measurement_ns();
        }
    }

    void write_register(uint8_t reg, uint8_t value) {
        int64_t now = now_ns();
        switch (reg) {
        case 0xe0:
            if (value == 0xb6) {
                reset(now);
            }
            break;
        case 0xf4:
            ctrl_meas_ = value;
            if ((value & 3) == 1 || (value & 3) == 2) {
                measuring_ = true;
                measure_end_ns_ = now + measurement_ns();
            } else if ((value & 3) == 3) {
                measure_end_ns_ = now + measurement_ns();
                measuring_ = true;
            } else {
                measuring_ = false;
            }
            break;
        case 0xf5:
            config_ = value;
            if (value & 1) {
                log("3-wire SPI enabled: this part is on I2C, so it makes no difference");
            }
            break;
        default:
            log("write of 0x%02x to register 0x%02x, which can't be written, ignored", value, reg);
        }
    }

    uint8_t read_register(uint8_t reg) {
        const uint8_t *calibration = reinterpret_cast<const uint8_t *>(&calibration_);
        if (reg >= 0x88 && reg <= 0x9f) {
            return calibration[reg - 0x88]; // the host is little-endian, as the registers are
        }
        switch (reg) {
        case 0xd0:
            return kChipId;
        case 0xe0:
            return 0;
        case 0xf3:
            return (measuring_ ? 0x08 : 0) | (now_ns() < ready_at_ns_ ? 0x01 : 0);
        case 0xf4:
            return ctrl_meas_;
        case 0xf5:
            return config_;
        case 0xf7:
            return static_cast<uint8_t>(adc_p_ >> 12);
        case 0xf8:
            return static_cast<uint8_t>(adc_p_ >> 4);
        case 0xf9:
            return static_cast<uint8_t>((adc_p_ & 0xf) << 4);
        case 0xfa:
            return static_cast<uint8_t>(adc_t_ >> 12);
        case 0xfb:
            return static_cast<uint8_t>(adc_t_ >> 4);
        case 0xfc:
            return static_cast<uint8_t>((adc_t_ & 0xf) << 4);
        default:
            if (!unknown_logged_[reg]) {
                unknown_logged_[reg] = true;
                log("read of register 0x%02x, which it doesn't have, gives 0", reg);
            }
            return 0;
        }
    }

    Calibration calibration_ = kDatasheetExample;
    double temperature_ = 25.08;
    double pressure_ = 100653.26;
    int32_t raw_t_ = 519888;
    int32_t raw_p_ = 415148;
    uint8_t pointer_ = 0;
    bool writing_address_ = true;
    uint8_t ctrl_meas_ = 0;
    uint8_t config_ = 0;
    int32_t adc_t_ = kSkipped;
    int32_t adc_p_ = kSkipped;
    bool filtered_ = false;
    bool measuring_ = false;
    int64_t measure_end_ns_ = 0;
    int64_t ready_at_ns_ = 0;
    std::array<bool, 256> unknown_logged_{};
};

static_assert(sizeof(Calibration) == 24, "the calibration registers are 24 bytes in a row");

} // namespace

std::unique_ptr<Part> make_bmp280(Config &config) {
    return std::make_unique<Bmp280>(config);
}

} // namespace sim::devices
