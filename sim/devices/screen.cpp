// Screens and their PNG files.
#include "devices/screen.h"

#include "board/gpio.h"

#include <png.h>
#include <zephyr/sys/printk.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace sim::devices {
namespace {

// Guards the list in registry(). It is held just while the list is read or changed, not while a
// screen renders or a file is written.
std::mutex registry_mutex;
// Never destroyed: panels made by the hardware file unregister from it while the process's
// static objects are being destroyed, in an order no one chooses.
std::vector<Screen *> &registry() {
    static auto *screens = new std::vector<Screen *>();
    return *screens;
}

// Puts the name before the extension: "out/shot.png" with "oled" gives "out/shot-oled.png". A dot
// in a directory name doesn't count, so "run.1/shot" becomes "run.1/shot-oled".
std::string with_suffix(const std::string &path, const std::string &name) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return path + "-" + name;
    }
    return path.substr(0, dot) + "-" + name + path.substr(dot);
}

} // namespace

Screen::Screen(std::string name) : name_(std::move(name)) {
    // The pointer is listed before the derived constructor has run, so picture() can't be called
    // through it until construction is complete.
    std::lock_guard<std::mutex> guard(registry_mutex);
    registry().push_back(this);
}

Screen::~Screen() {
    std::lock_guard<std::mutex> guard(registry_mutex);
    auto &screens = registry();
    screens.erase(std::remove(screens.begin(), screens.end(), this), screens.end());
}

void Screen::write_png(const std::string &path) const {
    Picture p;
    {
        // The lock covers just the copy of the pixels; encoding and disk writes happen after it is
        // released.
        gpio::BoardLock lock;
        p = picture();
    }
    write_png_file(path, p);
}

bool Screen::is_screenshot_action(const std::string &action) {
    static const std::string prefix = "screenshot=";
    // A bare "screenshot=" with no file name is not accepted.
    return action.compare(0, prefix.size(), prefix) == 0 && action.size() > prefix.size();
}

bool Screen::take_screenshot_action(const std::string &action) const {
    if (!is_screenshot_action(action)) {
        return false;
    }
    try {
        // Cuts at the first '=', so a file name may contain more of them.
        write_png(action.substr(action.find('=') + 1));
    } catch (const std::exception &e) {
        printk("%s: %s\n", name_.c_str(), e.what());
    }
    // True even after a failed write: it says the action was recognised, not that a file exists.
    return true;
}

void write_png_file(const std::string &path, const Picture &picture) {
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        throw std::runtime_error("can't write " + path);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("can't write " + path + ": out of memory");
    }
    // A libpng error in the calls below jumps back here. `file`, `png` and `info` are set before
    // this point and not changed after it, so they are still valid for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("can't write " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y) {
        // Rows are packed without padding: at width 128, row 2 starts at byte 2 * 128 * 3 = 768.
        // The cast makes the product size_t rather than int.
        png_write_row(png,
                      const_cast<png_bytep>(picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

bool has_screens() {
    std::lock_guard<std::mutex> guard(registry_mutex);
    return !registry().empty();
}

std::vector<Screen *> all_screens() {
    std::lock_guard<std::mutex> guard(registry_mutex);
    // Returns a copy made under the lock; its pointers don't keep the screens alive.
    return registry();
}

std::string write_screenshots(const std::string &path) {
    std::string problems;
    std::vector<Screen *> screens = all_screens();
    for (Screen *screen : screens) {
        std::string file = screens.size() == 1 ? path : with_suffix(path, screen->screen_name());
        // Caught per screen, so one failure doesn't stop the others from being written.
        try {
            screen->write_png(file);
        } catch (const std::exception &e) {
            printk("%s: %s\n", screen->screen_name().c_str(), e.what());
            problems += (problems.empty() ? "" : "; ") + screen->screen_name() + ": " + e.what();
        }
    }
    return problems;
}

} // namespace sim::devices
