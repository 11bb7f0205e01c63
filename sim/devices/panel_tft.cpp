// Colour TFT panels on SPI with a MIPI DCS command set: the ST7789 (240 x 320 frame memory, on
// modules of 240 x 240 or 240 x 320) and the ILI9341 (240 x 320). Both keep an 18-bit frame
// memory, drawn by the commands as their datasheets define them:
//
//   0x01 SWRESET  registers to their reset values: asleep, display off, MADCTL 0, 18-bit pixels,
//                 inversion and idle off, the whole memory as the window (memory is kept)
//   0x10 SLPIN / 0x11 SLPOUT   sleep in and out (asleep, the glass shows its blank colour)
//   0x20 INVOFF / 0x21 INVON   colour inversion
//   0x28 DISPOFF / 0x29 DISPON the glass shows its blank colour / the memory
//   0x2A CASET, 0x2B RASET     the window's columns and rows: start and end, 16 bits each
//   0x2C RAMWR, 0x3C RAMWRC    pixels into the window from its start (or on from where the
//                              last write stopped), along the columns, then down the rows,
//                              wrapping to the window's start
//   0x36 MADCTL   MY (bit 7) reverses the row counter, MX (bit 6) the column counter, MV (bit 5)
//                 exchanges them (the column counter then runs down the memory); BGR (bit 3)
//                 swaps red and blue against the glass's own order
//   0x3A COLMOD   pixel format of writes: 0x_5 16 bits (RGB565, high byte first), 0x_6 18 bits
//                 (three bytes, 6 bits each in their high bits), 0x_3 12 bits (two pixels in
//                 three bytes)
//   0x38 IDMOFF / 0x39 IDMON   idle mode: 8 colours (the top bit of each channel)
//   0x04 RDDID, 0x0A RDDPM, 0x0B RDDMADCTL, 0x0C RDDCOLMOD, 0xDA-0xDC RDID1-3: their bytes come
//                 back on MISO on the following clocks
// Power, timing, gamma and tearing-line settings (0x13, 0x26, 0x34, 0x35, and the vendor
// registers 0xB0 and up each controller has) are taken without effect on the picture; any other
// command is logged. A 16-bit pixel becomes 18 bits as on the datasheets: the most significant
// bit of red and blue is repeated as their least significant bit.
//
// What the eye sees: the memory's visible window (the module's width and height, starting at
// row `row_offset` of the memory), with inversion applied (an ST7789's IPS glass shows true
// colours with inversion on, so it starts looking inverted), turned by `view` degrees clockwise
// (how the module is mounted); the blank colour (black on the ST7789, white on the ILI9341's
// glass) while asleep or with the display off; black while the backlight pin, if any, is off.
// Each 6-bit channel becomes 8 bits as (c << 2) | (c >> 4).
//
// With a `dc` pin the panel uses the 4-wire interface: dc high marks data, low a command.
// Without one it uses the 3-wire interface: 9-bit words, a data/command bit and then the byte,
// packed back to back; chip select going high drops a partial word.
//
//   [[part]]
//   model = "st7789"       # or "ili9341"
//   name = "tft"
//   bus = "spi0"
//   cs = "GP17"
//   dc = "GP16"            # absent: 3-wire
//   reset = "GP20"         # optional, active low
//   backlight = "GP21"     # optional: lit while high (backlight_on = "low" for the other way)
//   width = 240            # the visible window (ST7789: 240 x 240 or 240 x 320)
//   height = 240
//   row_offset = 0
//   view = 0               # 0, 90, 180 or 270
//   log_writes = false     # log every memory write (its window and how many bytes it took)
//                          # and every NOP command, which programs can send to mark their steps;
//                          # at power-off, the bytes received in all
#include "devices/part.h"
#include "devices/screen.h"

#include <array>
#include <set>

namespace sim::devices {
namespace {

struct Controller {
    const char *name;
    int ram_width;
    int ram_height;
    bool glass_bgr;      // the glass's subpixels are in blue-green-red order
    bool glass_inverted; // the glass shows true colours only with INVON
    uint8_t blank;       // what the glass shows asleep or off: 0 black, 255 white
    std::array<uint8_t, 3> id;
    std::set<uint8_t> quiet; // vendor settings without effect on the picture
};

const Controller kSt7789 = {
    "st7789", 240, 320, false, true, 0, {0x85, 0x85, 0x52}, {0xB0, 0xB1, 0xB2, 0xB3, 0xB5, 0xB7, 0xB8,
                                                             0xBA, 0xBB, 0xC0, 0xC2, 0xC3, 0xC4, 0xC5,
                                                             0xC6, 0xC7, 0xC8, 0xCA, 0xCB, 0xCC, 0xD0,
                                                             0xD2, 0xD4, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3,
                                                             0xE4, 0xE7, 0xE8, 0xE9, 0xEC, 0xFA, 0xFC}};

const Controller kIli9341 = {
    "ili9341", 240, 320, true, false, 255, {0x00, 0x93, 0x41}, {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
                                                                0xB7, 0xB8, 0xC0, 0xC1, 0xC5, 0xC7, 0xCB,
                                                                0xCF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE8, 0xE9,
                                                                0xEA, 0xED, 0xF2, 0xF6, 0xF7}};

constexpr uint8_t kMadctlMy = 0x80, kMadctlMx = 0x40, kMadctlMv = 0x20, kMadctlBgr = 0x08;

class TftPanel : public SpiTarget, public Screen {
  public:
    TftPanel(Config &config, const Controller &controller)
        : SpiTarget(config), Screen(config.name()), c_(controller),
          memory_(static_cast<size_t>(controller.ram_width) * controller.ram_height, Color{0, 0, 0}) {
        dc_ = config.optional_pin("dc");
        reset_pin_ = config.optional_pin("reset");
        backlight_ = config.optional_pin("backlight");
        backlight_on_ = config.choice("backlight_on", {"high", "low"}, "high") == "high" ? 1 : 0;
        width_ = static_cast<int>(config.integer("width", c_.ram_width, 1, c_.ram_width));
        height_ = static_cast<int>(config.integer("height", c_.ram_height, 1, c_.ram_height));
        row_offset_ = static_cast<int>(config.integer("row_offset", 0, 0, c_.ram_height - 1));
        if (row_offset_ + height_ > c_.ram_height) {
            config.fail("height", "the visible rows (row_offset + height) must fit the " +
                                      std::to_string(c_.ram_height) + " rows of the frame memory");
        }
        log_writes_ = config.boolean("log_writes", false);
        view_ = static_cast<int>(config.integer("view", 0, 0, 270));
        if (view_ % 90 != 0) {
            config.fail("view", "view must be 0, 90, 180 or 270");
        }
        reset_registers();
        if (reset_pin_ >= 0) {
            watch(reset_pin_, [this](int level) {
                if (level == 0) {
                    reset_registers();
                }
            });
        }
    }

    void spi_select(bool selected) override {
        if (!selected) {
            serial_count_ = 0; // a partial 9-bit word is dropped
        }
    }

    void power_off() override {
        end_write();
        if (log_writes_) {
            log("%llu bytes received", static_cast<unsigned long long>(received_));
        }
    }

    uint16_t spi_exchange(uint16_t in, const SpiFrame &frame) override {
        if (frame.bits != 8 || frame.cpol != frame.cpha) {
            if (!mode_logged_) {
                mode_logged_ = true;
                log("spoken to in SPI mode %d with %d-bit frames; it takes modes 0 and 3 with bytes",
                    (frame.cpol ? 2 : 0) + (frame.cpha ? 1 : 0), frame.bits);
            }
            return 0xff;
        }
        if (reset_pin_ >= 0 && level(reset_pin_) == 0) {
            return 0xff; // held in reset
        }
        const uint8_t reply = next_reply();
        const uint8_t byte = static_cast<uint8_t>(in);
        ++received_;
        if (dc_ >= 0) {
            receive(level(dc_) == 1, byte);
            return reply;
        }
        serial_bits_ = (serial_bits_ << 8) | byte;
        serial_count_ += 8;
        while (serial_count_ >= 9) {
            serial_count_ -= 9;
            const uint32_t word = (serial_bits_ >> serial_count_) & 0x1FF;
            receive((word & 0x100) != 0, static_cast<uint8_t>(word));
        }
        serial_bits_ &= (1u << serial_count_) - 1;
        return reply;
    }

    Picture picture() const override {
        const bool turned = view_ == 90 || view_ == 270;
        Picture p;
        p.width = turned ? height_ : width_;
        p.height = turned ? width_ : height_;
        p.rgb.assign(static_cast<size_t>(p.width) * p.height * 3, 0);
        const bool lit = backlight_ < 0 || level(backlight_) == backlight_on_;
        for (int gy = 0; gy < height_; ++gy) {
            for (int gx = 0; gx < width_; ++gx) {
                std::array<uint8_t, 3> rgb = glass_pixel(gx, gy);
                if (!lit) {
                    rgb = {0, 0, 0};
                }
                int px = gx, py = gy;
                switch (view_) {
                case 90:
                    px = height_ - 1 - gy;
                    py = gx;
                    break;
                case 180:
                    px = width_ - 1 - gx;
                    py = height_ - 1 - gy;
                    break;
                case 270:
                    px = gy;
                    py = width_ - 1 - gx;
                    break;
                default:
                    break;
                }
                uint8_t *out = &p.rgb[(static_cast<size_t>(py) * p.width + px) * 3];
                out[0] = rgb[0];
                out[1] = rgb[1];
                out[2] = rgb[2];
            }
        }
        return p;
    }

    bool act(const std::string &action) override { return take_screenshot_action(action); }
    bool accepts(const std::string &action) const override { return is_screenshot_action(action); }
    std::vector<std::string> actions() const override { return {"screenshot=FILE"}; }

  private:
    // 6-bit channels.
    struct Color {
        uint8_t r, g, b;
    };

    void reset_registers() {
        asleep_ = true;
        display_on_ = false;
        inverted_ = false;
        idle_ = false;
        madctl_ = 0;
        colmod_ = 0x66;
        columns_ = {0, static_cast<uint16_t>(c_.ram_width - 1)};
        rows_ = {0, static_cast<uint16_t>(c_.ram_height - 1)};
        command_ = 0;
        params_.clear();
        writing_ = false;
        replies_.clear();
    }

    uint8_t next_reply() {
        if (replies_.empty()) {
            return 0xff;
        }
        uint8_t r = replies_.front();
        replies_.erase(replies_.begin());
        return r;
    }

    void receive(bool data, uint8_t byte) {
        if (!data) {
            command(byte);
            return;
        }
        if (writing_) {
            pixel_byte(byte);
            return;
        }
        params_.push_back(byte);
        parameter();
    }

    void command(uint8_t cmd) {
        end_write();
        command_ = cmd;
        params_.clear();
        writing_ = false;
        replies_.clear();
        switch (cmd) {
        case 0x00: // NOP; logged with the writes, so that a program can mark its steps there
            if (log_writes_) {
                log("NOP");
            }
            break;
        case 0x01:
            reset_registers();
            break;
        case 0x04:
            replies_ = {c_.id[0], c_.id[1], c_.id[2]};
            break;
        case 0x0A:
            replies_ = {static_cast<uint8_t>((asleep_ ? 0 : 0x90) | (idle_ ? 0x40 : 0) |
                                             (display_on_ ? 0x04 : 0) | 0x08)};
            break;
        case 0x0B:
            replies_ = {madctl_};
            break;
        case 0x0C:
            replies_ = {colmod_};
            break;
        case 0xDA:
        case 0xDB:
        case 0xDC:
            if (c_.quiet.count(cmd) == 0) {
                replies_ = {c_.id[cmd - 0xDA]};
            }
            break;
        case 0x10:
            asleep_ = true;
            break;
        case 0x11:
            asleep_ = false;
            break;
        case 0x20:
            inverted_ = false;
            break;
        case 0x21:
            inverted_ = true;
            break;
        case 0x28:
            display_on_ = false;
            break;
        case 0x29:
            display_on_ = true;
            break;
        case 0x38:
            idle_ = false;
            break;
        case 0x39:
            idle_ = true;
            break;
        case 0x2C:
            column_ = columns_[0];
            row_ = rows_[0];
            writing_ = true;
            pending_ = 0;
            written_ = 0;
            break;
        case 0x3C:
            writing_ = true;
            pending_ = 0;
            written_ = 0;
            break;
        case 0x2A:
        case 0x2B:
        case 0x36:
        case 0x3A:
        case 0x13:
        case 0x26:
        case 0x34:
        case 0x35:
            break; // parameters follow, or none
        default:
            if (c_.quiet.count(cmd) == 0 && logged_.insert(cmd).second) {
                log("command 0x%02x is not implemented; it and its parameters are ignored", cmd);
            }
            break;
        }
    }

    void parameter() {
        const size_t n = params_.size();
        switch (command_) {
        case 0x2A:
        case 0x2B:
            if (n == 4) {
                auto &window = command_ == 0x2A ? columns_ : rows_;
                window = {static_cast<uint16_t>(params_[0] << 8 | params_[1]),
                          static_cast<uint16_t>(params_[2] << 8 | params_[3])};
            }
            break;
        case 0x36:
            if (n == 1) {
                madctl_ = params_[0];
            }
            break;
        case 0x3A:
            if (n == 1) {
                colmod_ = params_[0];
                const int format = colmod_ & 0x07;
                if (format != 3 && format != 5 && format != 6) {
                    log("pixel format 0x%02x is not one the controller takes; pixels are read as 18-bit",
                        colmod_);
                }
            }
            break;
        default:
            break;
        }
    }

    // The log line of a memory write that a new command ends.
    void end_write() {
        if (log_writes_ && writing_) {
            log("memory write: columns %d-%d, rows %d-%d, %u bytes", columns_[0], columns_[1], rows_[0],
                rows_[1], written_);
        }
        writing_ = false;
    }

    void pixel_byte(uint8_t byte) {
        ++written_;
        bytes_[pending_++] = byte;
        switch (colmod_ & 0x07) {
        case 5:
            if (pending_ == 2) {
                const uint16_t v = static_cast<uint16_t>(bytes_[0] << 8 | bytes_[1]);
                const uint8_t r5 = v >> 11, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
                store({static_cast<uint8_t>(r5 << 1 | r5 >> 4), g6, static_cast<uint8_t>(b5 << 1 | b5 >> 4)});
                pending_ = 0;
            }
            break;
        case 3:
            if (pending_ == 3) {
                const auto four = [](uint8_t n) { return static_cast<uint8_t>(n << 2 | n >> 2); };
                store({four(bytes_[0] >> 4), four(bytes_[0] & 0xF), four(bytes_[1] >> 4)});
                store({four(bytes_[1] & 0xF), four(bytes_[2] >> 4), four(bytes_[2] & 0xF)});
                pending_ = 0;
            }
            break;
        default:
            if (pending_ == 3) {
                store({static_cast<uint8_t>(bytes_[0] >> 2), static_cast<uint8_t>(bytes_[1] >> 2),
                       static_cast<uint8_t>(bytes_[2] >> 2)});
                pending_ = 0;
            }
            break;
        }
    }

    // The pixel at the write pointer, which then moves on within the window.
    void store(Color color) {
        const bool mv = madctl_ & kMadctlMv;
        const int columns = mv ? c_.ram_height : c_.ram_width;
        const int rows = mv ? c_.ram_width : c_.ram_height;
        if (column_ < columns && row_ < rows) {
            const int col = (madctl_ & kMadctlMx) ? columns - 1 - column_ : column_;
            const int row = (madctl_ & kMadctlMy) ? rows - 1 - row_ : row_;
            const int x = mv ? row : col;
            const int y = mv ? col : row;
            if (madctl_ & kMadctlBgr) {
                std::swap(color.r, color.b);
            }
            memory_[static_cast<size_t>(y) * c_.ram_width + x] = color;
        }
        if (column_ < columns_[1]) {
            ++column_;
            return;
        }
        column_ = columns_[0];
        row_ = row_ < rows_[1] ? row_ + 1 : rows_[0];
    }

    std::array<uint8_t, 3> glass_pixel(int gx, int gy) const {
        if (asleep_ || !display_on_) {
            return {c_.blank, c_.blank, c_.blank};
        }
        Color c = memory_[static_cast<size_t>(gy + row_offset_) * c_.ram_width + gx];
        if (c_.glass_bgr) {
            std::swap(c.r, c.b);
        }
        if (idle_) {
            c = {static_cast<uint8_t>(c.r & 0x20 ? 63 : 0), static_cast<uint8_t>(c.g & 0x20 ? 63 : 0),
                 static_cast<uint8_t>(c.b & 0x20 ? 63 : 0)};
        }
        if (inverted_ != c_.glass_inverted) {
            c = {static_cast<uint8_t>(63 - c.r), static_cast<uint8_t>(63 - c.g),
                 static_cast<uint8_t>(63 - c.b)};
        }
        const auto eight = [](uint8_t v) { return static_cast<uint8_t>(v << 2 | v >> 4); };
        return {eight(c.r), eight(c.g), eight(c.b)};
    }

    const Controller &c_;
    std::vector<Color> memory_;
    int dc_;
    int reset_pin_;
    int backlight_;
    int backlight_on_;
    int width_;
    int height_;
    int row_offset_;
    int view_;
    bool asleep_ = true;
    bool display_on_ = false;
    bool inverted_ = false;
    bool idle_ = false;
    uint8_t madctl_ = 0;
    uint8_t colmod_ = 0x66;
    std::array<uint16_t, 2> columns_{};
    std::array<uint16_t, 2> rows_{};
    int column_ = 0;
    int row_ = 0;
    uint8_t command_ = 0;
    std::vector<uint8_t> params_;
    bool writing_ = false;
    unsigned written_ = 0;
    uint64_t received_ = 0; // bytes on the bus while selected, commands and data
    bool log_writes_ = false;
    uint8_t bytes_[3] = {};
    int pending_ = 0;
    std::vector<uint8_t> replies_;
    uint32_t serial_bits_ = 0;
    int serial_count_ = 0;
    bool mode_logged_ = false;
    std::set<uint8_t> logged_;
};

} // namespace

std::unique_ptr<Part> make_st7789(Config &config) {
    return std::make_unique<TftPanel>(config, kSt7789);
}

std::unique_ptr<Part> make_ili9341(Config &config) {
    return std::make_unique<TftPanel>(config, kIli9341);
}

} // namespace sim::devices
