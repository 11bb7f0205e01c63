// What a panel shows, for the eye: every display model keeps a Screen that renders its glass as
// 8-bit RGB, and the simulator writes screens as PNG files (--screenshot at power-off, or the
// "screenshot=FILE" action of a panel at a scheduled time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::devices {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // width * height * 3 bytes, rows top to bottom
};

class Screen {
  public:
    explicit Screen(std::string name);
    virtual ~Screen();
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    const std::string &screen_name() const { return name_; }
    // The glass as seen now, with the panel's power, display-off and inversion state applied.
    // Called with the board lock held.
    virtual Picture picture() const = 0;
    // Writes picture() to a PNG file; throws std::runtime_error when the file can't be written.
    void write_png(const std::string &path) const;

    // The schedule's "screenshot=FILE" action, which every panel takes: true when the action is
    // one (the picture is then written, or the failure logged).
    static bool is_screenshot_action(const std::string &action);
    bool take_screenshot_action(const std::string &action) const;

  private:
    std::string name_;
};

bool has_screens();
// Every screen, in the order the hardware file made them.
std::vector<Screen *> all_screens();

// Writes every screen: the only one to `path`, or each to `path` with "-NAME" before its
// extension when there are several. Problems go to the log and are returned (empty: none).
std::string write_screenshots(const std::string &path);

// Encodes a picture as PNG (libpng) into a file.
void write_png_file(const std::string &path, const Picture &picture);

} // namespace sim::devices
