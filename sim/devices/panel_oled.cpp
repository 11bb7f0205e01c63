// The SSD1306 monochrome OLED controller on I2C (address 0x3C, or 0x3D with SA0 high), on a
// 128 x 64 module. Its 128 x 8 pages of display memory (a byte is 8 rows of one column, the
// least significant bit on top) are written as the datasheet defines:
//
// After the address, each byte that starts a run is a control byte: Co (bit 7) clear means
// every byte that follows until the stop is of one kind, set means only the next one is; D/C#
// (bit 6) says which kind: data for the memory or commands. Commands (with their parameter
// bytes, which travel as command bytes too):
//   0x20 m       memory addressing: 0 horizontal, 1 vertical, 2 page (the reset state)
//   0x21 a b     column range (horizontal and vertical modes)   0x22 a b  page range
//   0x00-0x0F, 0x10-0x1F   low and high nibble of the column (page mode)
//   0xB0-0xB7    page (page mode)
//   0x40-0x7F    display start line                  0xD3 n  display offset
//   0xA0 / 0xA1  column 0 on segment 0 / on segment 127 (mirrored left to right)
//   0xC0 / 0xC8  COM scan from COM0 / from COM[N-1] (mirrored top to bottom)
//   0xA8 n       multiplex ratio: rows 0 to n are driven, the rest stay dark
//   0xDA n       COM pins: bit 4 alternative (as the 128 x 64 module is wired; sequential
//                interleaves its rows), bit 5 left/right remap (swaps the halves)
//   0x81 n       contrast                             0xA4 / 0xA5  show memory / all pixels on
//   0xA6 / 0xA7  normal / inverse                     0xAE / 0xAF  display off / on
//   0x8D n       charge pump: 0x14 on, 0x10 off (the module has no other supply for the panel)
//   0xD5, 0xD9, 0xDB (one parameter each), 0xE3 NOP: clock, precharge and VCOMH settings,
//   taken without effect on the picture
// The scrolling commands and any other byte are logged. Data bytes go to the memory at the
// column and page pointer, which then moves on as the addressing mode says. A read returns the
// status byte (bit 6: display off).
//
// The module's glass is wired as on the common 128 x 64 modules: its left column is segment
// 127 and its top row COM63, so the usual initialisation (0xA1 and 0xC8) shows the memory
// upright. What the eye sees: lit pixels white at a brightness that follows the contrast (55 + contrast
// x 200 / 255 on each channel), unlit ones black; all black while the display is off or the
// charge pump is off; nothing reaches the glass while the reset pin, if any, is low.
//
//   [[part]]
//   model = "ssd1306"
//   name = "oled"
//   bus = "i2c0"
//   address = 0x3C
//   reset = "GP18"      # optional, active low
#include "devices/part.h"
#include "devices/screen.h"

#include <array>
#include <set>

namespace sim::devices {
namespace {

constexpr int kColumns = 128;
constexpr int kPages = 8;
constexpr int kRows = kPages * 8;

enum class Mode { horizontal = 0, vertical = 1, page = 2 };

class Ssd1306 : public I2cTarget, public Screen {
  public:
    explicit Ssd1306(Config &config) : I2cTarget(config, {0x3C, 0x3D}), Screen(config.name()) {
        reset_pin_ = config.optional_pin("reset");
        reset_registers();
        if (reset_pin_ >= 0) {
            watch(reset_pin_, [this](int level) {
                if (level == 0) {
                    reset_registers();
                }
            });
        }
    }

    bool i2c_start(bool read) override {
        if (held_in_reset()) {
            return false;
        }
        expect_control_ = true;
        return true;
    }

    bool i2c_write(uint8_t byte) override {
        if (expect_control_) {
            continuation_ = (byte & 0x80) == 0;
            data_ = (byte & 0x40) != 0;
            expect_control_ = false;
            return true;
        }
        if (data_) {
            write_memory(byte);
        } else {
            command_byte(byte);
        }
        expect_control_ = !continuation_;
        return true;
    }

    uint8_t i2c_read() override { return display_on_ ? 0x00 : 0x40; }

    Picture picture() const override {
        Picture p;
        p.width = kColumns;
        p.height = kRows;
        p.rgb.assign(static_cast<size_t>(kColumns) * kRows * 3, 0);
        if (!display_on_ || !charge_pump_ || held_in_reset()) {
            return p;
        }
        const uint8_t lit = static_cast<uint8_t>(55 + contrast_ * 200 / 255);
        for (int glass_row = 0; glass_row < kRows; ++glass_row) {
            const int com = com_of(kRows - 1 - glass_row);
            if (com > multiplex_) {
                continue;
            }
            const int line = com_scan_remap_ ? multiplex_ - com : com;
            const int row = (line + start_line_ + display_offset_) % kRows;
            for (int x = 0; x < kColumns; ++x) {
                const int segment = kColumns - 1 - x;
                const int column = segment_remap_ ? kColumns - 1 - segment : segment;
                bool on = (memory_[row / 8][column] >> (row % 8)) & 1;
                on = entire_on_ || (on != inverse_);
                if (on) {
                    uint8_t *out = &p.rgb[(static_cast<size_t>(glass_row) * kColumns + x) * 3];
                    out[0] = out[1] = out[2] = lit;
                }
            }
        }
        return p;
    }

    bool act(const std::string &action) override {
        return take_screenshot_action(action) || I2cTarget::act(action);
    }
    bool accepts(const std::string &action) const override {
        return is_screenshot_action(action) || I2cTarget::accepts(action);
    }
    std::vector<std::string> actions() const override {
        std::vector<std::string> all = I2cTarget::actions();
        all.push_back("screenshot=FILE");
        return all;
    }

  private:
    bool held_in_reset() const { return reset_pin_ >= 0 && level(reset_pin_) == 0; }

    void reset_registers() {
        mode_ = Mode::page;
        column_ = 0;
        page_ = 0;
        columns_ = {0, kColumns - 1};
        pages_ = {0, kPages - 1};
        page_column_start_ = 0;
        start_line_ = 0;
        display_offset_ = 0;
        multiplex_ = kRows - 1;
        segment_remap_ = false;
        com_scan_remap_ = false;
        com_alternative_ = true;
        com_left_right_ = false;
        contrast_ = 0x7F;
        entire_on_ = false;
        inverse_ = false;
        display_on_ = false;
        charge_pump_ = false;
        command_ = -1;
        params_.clear();
    }

    // The COM line that drives a COM pin, with the module wired for the alternative
    // configuration.
    int com_of(int pin) const {
        int com = pin;
        if (!com_alternative_) {
            com = pin % 2 == 0 ? pin / 2 : kRows / 2 + pin / 2;
        }
        if (com_left_right_) {
            com = (com + kRows / 2) % kRows;
        }
        return com;
    }

    void write_memory(uint8_t byte) {
        memory_[page_][column_] = byte;
        switch (mode_) {
        case Mode::horizontal:
            if (column_ < columns_[1]) {
                ++column_;
            } else {
                column_ = columns_[0];
                page_ = page_ < pages_[1] ? page_ + 1 : pages_[0];
            }
            break;
        case Mode::vertical:
            if (page_ < pages_[1]) {
                ++page_;
            } else {
                page_ = pages_[0];
                column_ = column_ < columns_[1] ? column_ + 1 : columns_[0];
            }
            break;
        case Mode::page:
            column_ = column_ < kColumns - 1 ? column_ + 1 : page_column_start_;
            break;
        }
    }

    // Parameter bytes each command takes.
    static int parameters_of(uint8_t cmd) {
        switch (cmd) {
        case 0x20:
        case 0x81:
        case 0x8D:
        case 0xA8:
        case 0xD3:
        case 0xD5:
        case 0xD9:
        case 0xDA:
        case 0xDB:
            return 1;
        case 0x21:
        case 0x22:
        case 0xA3:
            return 2;
        case 0x29:
        case 0x2A:
            return 5;
        case 0x26:
        case 0x27:
            return 6;
        default:
            return 0;
        }
    }

    void command_byte(uint8_t byte) {
        if (command_ >= 0) {
            params_.push_back(byte);
            if (static_cast<int>(params_.size()) == parameters_of(static_cast<uint8_t>(command_))) {
                finish(static_cast<uint8_t>(command_));
                command_ = -1;
                params_.clear();
            }
            return;
        }
        if (parameters_of(byte) > 0) {
            command_ = byte;
            return;
        }
        finish(byte);
    }

    void finish(uint8_t cmd) {
        if (cmd <= 0x0F) {
            page_column_start_ = (page_column_start_ & 0xF0) | cmd;
            column_ = page_column_start_;
        } else if (cmd <= 0x1F) {
            page_column_start_ = ((cmd & 0x07) << 4) | (page_column_start_ & 0x0F);
            column_ = page_column_start_;
        } else if (cmd >= 0x40 && cmd <= 0x7F) {
            start_line_ = cmd & 0x3F;
        } else if (cmd >= 0xB0 && cmd <= 0xB7) {
            page_ = cmd & 0x07;
        } else {
            switch (cmd) {
            case 0x20:
                if ((params_[0] & 0x03) == 3) {
                    log("memory addressing mode 3 is invalid; the mode stays as it was");
                } else {
                    mode_ = static_cast<Mode>(params_[0] & 0x03);
                }
                break;
            case 0x21:
                columns_ = {params_[0] & 0x7F, params_[1] & 0x7F};
                column_ = columns_[0];
                break;
            case 0x22:
                pages_ = {params_[0] & 0x07, params_[1] & 0x07};
                page_ = pages_[0];
                break;
            case 0x81:
                contrast_ = params_[0];
                break;
            case 0x8D:
                charge_pump_ = (params_[0] & 0x04) != 0;
                break;
            case 0xA0:
            case 0xA1:
                segment_remap_ = cmd == 0xA1;
                break;
            case 0xA4:
            case 0xA5:
                entire_on_ = cmd == 0xA5;
                break;
            case 0xA6:
            case 0xA7:
                inverse_ = cmd == 0xA7;
                break;
            case 0xA8:
                if ((params_[0] & 0x3F) < 15) {
                    log("multiplex ratio %d is below the controller's 16; left as it was", params_[0] + 1);
                } else {
                    multiplex_ = params_[0] & 0x3F;
                }
                break;
            case 0xAE:
            case 0xAF:
                display_on_ = cmd == 0xAF;
                break;
            case 0xC0:
            case 0xC8:
                com_scan_remap_ = cmd == 0xC8;
                break;
            case 0xD3:
                display_offset_ = params_[0] & 0x3F;
                break;
            case 0xDA:
                com_alternative_ = (params_[0] & 0x10) != 0;
                com_left_right_ = (params_[0] & 0x20) != 0;
                break;
            case 0xD5:
            case 0xD9:
            case 0xDB:
            case 0xE3:
                break;
            default:
                if (logged_.insert(cmd).second) {
                    log("command 0x%02x is not implemented; it and its parameters are ignored", cmd);
                }
                break;
            }
        }
    }

    int reset_pin_;
    std::array<std::array<uint8_t, kColumns>, kPages> memory_{};
    Mode mode_ = Mode::page;
    int column_ = 0;
    int page_ = 0;
    std::array<int, 2> columns_{};
    std::array<int, 2> pages_{};
    int page_column_start_ = 0;
    int start_line_ = 0;
    int display_offset_ = 0;
    int multiplex_ = kRows - 1;
    bool segment_remap_ = false;
    bool com_scan_remap_ = false;
    bool com_alternative_ = true;
    bool com_left_right_ = false;
    uint8_t contrast_ = 0x7F;
    bool entire_on_ = false;
    bool inverse_ = false;
    bool display_on_ = false;
    bool charge_pump_ = false;
    bool expect_control_ = true;
    bool continuation_ = false;
    bool data_ = false;
    int command_ = -1;
    std::vector<uint8_t> params_;
    std::set<uint8_t> logged_;
};

} // namespace

std::unique_ptr<Part> make_ssd1306(Config &config) {
    return std::make_unique<Ssd1306>(config);
}

} // namespace sim::devices
