// A mechanical quadrature rotary encoder: two contacts, A and B, from their pins to ground,
// closing and opening a quarter cycle apart as the knob turns, with detents where it rests.
//
// At rest (a detent) both contacts are open, so the pins read high through their pull-ups (the
// chip's, or `pull = "up"` on the board). Turning clockwise one step of the cycle at a time:
//   A B  1 1 -> 0 1 -> 0 0 -> 1 0 -> 1 1     (A leads; anticlockwise runs the other way)
// A detent is the whole cycle (four edges, the common kind), half of it (`steps_per_detent = 2`:
// rests at 11 and 00) or every step (1). A turn of N detents takes N * detent_ms of board time,
// its edges evenly spread; turns asked for while one runs follow it. A contact that bounces
// (`bounce = K`) chatters K more times (opens and closes again) within bounce_us of each change
// before it settles, as worn contacts do; decoding by state transitions cancels the chatter.
//
//   [[part]]
//   model = "encoder"
//   name = "knob"
//   a = "GP6"
//   b = "GP7"
//   pull = "none"          # or "up": resistors on the board
//   steps_per_detent = 4   # 4, 2 or 1
//   detent_ms = 20         # the time a detent takes when turned
//   bounce = 0             # chatter at each contact change
//   bounce_us = 200
//
// Actions: "turn=N" (N detents, negative for anticlockwise), "detent_ms=MS" (how fast the
// following turns go). The trace shows NAME_a and NAME_b, the contacts (1 closed).
#include "devices/part.h"

#include <algorithm>
#include <cstdlib>

namespace sim::devices {
namespace {

// The contacts' levels through the cycle (1: open, the pin pulled high), clockwise.
constexpr int kCycle[4][2] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};

bool parse_number(const std::string &text, double *value) {
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

class Encoder : public Part {
  public:
    explicit Encoder(Config &config) : Part(config) {
        pins_[0] = config.pin("a");
        pins_[1] = config.pin("b");
        open_ = config.choice("pull", {"none", "up"}, "none") == "up" ? Drive::pull_up : Drive::none;
        steps_ = static_cast<int>(config.integer("steps_per_detent", 4, 1, 4));
        if (steps_ == 3) {
            config.fail("steps_per_detent", "an encoder rests every 4, 2 or 1 steps of its cycle, not 3");
        }
        detent_ns_ = static_cast<int64_t>(config.number("detent_ms", 20, 0.01, 10000) * 1e6);
        bounce_ = static_cast<int>(config.integer("bounce", 0, 0, 20));
        bounce_ns_ = static_cast<int64_t>(config.number("bounce_us", 200, 1, 100000) * 1e3);
        signals_[0] = declare_signal("a");
        signals_[1] = declare_signal("b");
        set(0, 1);
        set(1, 1);
    }

    bool accepts(const std::string &action) const override {
        double value;
        if (action.rfind("turn=", 0) == 0) {
            return parse_number(action.substr(5), &value) && value == static_cast<long>(value) &&
                   std::abs(value) <= 100000;
        }
        if (action.rfind("detent_ms=", 0) == 0) {
            return parse_number(action.substr(10), &value) && value >= 0.01 && value <= 10000;
        }
        return false;
    }

    bool act(const std::string &action) override {
        if (!accepts(action)) {
            return false;
        }
        double value;
        if (action.rfind("detent_ms=", 0) == 0) {
            parse_number(action.substr(10), &value);
            detent_ns_ = static_cast<int64_t>(value * 1e6);
            return true;
        }
        parse_number(action.substr(5), &value);
        turn(static_cast<long>(value));
        return true;
    }

    std::vector<std::string> actions() const override { return {"turn=N", "detent_ms=MS"}; }

  private:
    // Schedules the edges of `detents` detents after whatever turning is already scheduled.
    void turn(long detents) {
        int direction = detents < 0 ? -1 : 1;
        long edges = std::labs(detents) * steps_;
        int64_t edge_ns = std::max<int64_t>(detent_ns_ / steps_, 1);
        int64_t now = now_ns();
        int64_t at = std::max(now, planned_until_ns_);
        for (long i = 0; i < edges; ++i) {
            int from = planned_phase_;
            planned_phase_ = (planned_phase_ + direction + 4) % 4;
            int pin = kCycle[from][0] != kCycle[planned_phase_][0] ? 0 : 1;
            int level = kCycle[planned_phase_][pin];
            at += edge_ns;
            schedule_edge(at - now, pin, level, edge_ns);
        }
        planned_until_ns_ = at;
    }

    // One contact change at `delay_ns` from now, with its chatter, all within the edge's time.
    void schedule_edge(int64_t delay_ns, int pin, int level, int64_t edge_ns) {
        int64_t chatter_ns = std::min<int64_t>(bounce_ns_, edge_ns / 2) / (2 * bounce_ + 1);
        for (int i = 0; i <= 2 * bounce_; ++i) {
            int this_level = i % 2 == 0 ? level : 1 - level;
            after(delay_ns + i * chatter_ns, [this, pin, this_level] { set(pin, this_level); });
        }
    }

    void set(int pin, int level) {
        drive(pins_[pin], level ? open_ : Drive::low);
        show(signals_[pin], level == 0);
    }

    int pins_[2];
    int signals_[2];
    Drive open_;
    int steps_;
    int64_t detent_ns_;
    int bounce_;
    int64_t bounce_ns_;
    int planned_phase_ = 0;        // the cycle's phase once every scheduled edge has happened
    int64_t planned_until_ns_ = 0; // when the last scheduled edge happens
};

} // namespace

std::unique_ptr<Part> make_encoder(Config &config) {
    return std::make_unique<Encoder>(config);
}

} // namespace sim::devices
