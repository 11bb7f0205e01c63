// An LED (with its series resistor) from a pin to ground, lit while the pin is high; or from
// 3.3 V to the pin, lit while the pin is low. It draws no current worth modelling from a pin
// that isn't driven, so it never changes the pin's level.
//
//   [[part]]
//   model = "led"
//   name = "red"
//   pin = "GP16"
//   lit = "high"     # or "low": the pin level that lights it
//
// The trace shows the light as the signal NAME_lit; a scenario can expect it "lit" or "dark".
#include "devices/part.h"

namespace sim::devices {
namespace {

class Led : public Part {
  public:
    explicit Led(Config &config) : Part(config) {
        pin_ = config.pin("pin");
        lit_level_ = config.choice("lit", {"high", "low"}, "high") == "high" ? 1 : 0;
        signal_ = declare_signal("lit");
        show(signal_, false);
        update(level(pin_));
        watch(pin_, [this](int level) { update(level); });
    }

    std::string state() const override { return lit_ ? "lit" : "dark"; }
    std::vector<std::string> states() const override { return {"lit", "dark"}; }

  private:
    void update(int level) {
        bool lit = level == lit_level_;
        if (lit != lit_) {
            lit_ = lit;
            show(signal_, lit);
        }
    }

    int pin_;
    int lit_level_;
    int signal_;
    bool lit_ = false;
};

} // namespace

std::unique_ptr<Part> make_led(Config &config) {
    return std::make_unique<Led>(config);
}

} // namespace sim::devices
