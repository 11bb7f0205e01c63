// Push buttons and switches: a contact between a pin and ground (or 3.3 V).
//
// Closed, the contact drives the pin hard to its other side; open, it leaves the pin alone, so
// the pin then needs a pull resistor towards the opposite level: the chip's own (a program's
// Pull.UP for a button to ground) or one fitted on the board (`pull`). Without either the pin
// floats and reads low whatever the button does, as on a real board.
//
//   [[part]]
//   model = "button"     # or "switch", which stays where it is put
//   name = "A"
//   pin = "GP15"
//   to = "gnd"           # or "3v3": what the closed contact connects the pin to
//   pull = "none"        # or "up" / "down": a resistor on the board
//   closed = false       # (switch) where it starts
//
// Actions: a button takes "press", "release" and "click" (pressed now, released 0.1 s later);
// a switch "close", "open" and "toggle".
// The trace shows the contact as the signal NAME_closed. A scenario can expect a button
// "pressed" or "released", a switch "closed" or "open".
#include "devices/part.h"

namespace sim::devices {
namespace {

constexpr int64_t kClickNs = 100000000; // how long a click holds the button down

class Contact : public Part {
  public:
    Contact(Config &config, bool momentary) : Part(config), momentary_(momentary) {
        pin_ = config.pin("pin");
        closed_level_ = config.choice("to", {"gnd", "3v3"}, "gnd") == "gnd" ? Drive::low : Drive::high;
        std::string pull = config.choice("pull", {"none", "up", "down"}, "none");
        open_level_ = pull == "up" ? Drive::pull_up : pull == "down" ? Drive::pull_down : Drive::none;
        closed_ = momentary ? false : config.boolean("closed", false);
        signal_ = declare_signal("closed");
        apply();
    }

    bool act(const std::string &action) override {
        if (momentary_ ? action == "press" : action == "close") {
            closed_ = true;
        } else if (momentary_ ? action == "release" : action == "open") {
            closed_ = false;
        } else if (!momentary_ && action == "toggle") {
            closed_ = !closed_;
        } else if (momentary_ && action == "click") {
            closed_ = true;
            after(kClickNs, [this] {
                closed_ = false;
                apply();
            });
        } else {
            return false;
        }
        apply();
        return true;
    }

    std::vector<std::string> actions() const override {
        if (momentary_) {
            return {"press", "release", "click"};
        }
        return {"close", "open", "toggle"};
    }

    std::string state() const override {
        if (momentary_) {
            return closed_ ? "pressed" : "released";
        }
        return closed_ ? "closed" : "open";
    }

    std::vector<std::string> states() const override {
        if (momentary_) {
            return {"pressed", "released"};
        }
        return {"closed", "open"};
    }

  private:
    void apply() {
        drive(pin_, closed_ ? closed_level_ : open_level_);
        show(signal_, closed_);
    }

    bool momentary_;
    int pin_;
    Drive closed_level_;
    Drive open_level_;
    bool closed_;
    int signal_;
};

} // namespace

std::unique_ptr<Part> make_button(Config &config) {
    return std::make_unique<Contact>(config, true);
}
std::unique_ptr<Part> make_switch(Config &config) {
    return std::make_unique<Contact>(config, false);
}

} // namespace sim::devices
