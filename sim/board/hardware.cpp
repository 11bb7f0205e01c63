// Reading the hardware file: buses, parts and the schedule, checked before anything runs.
//
// The file is TOML, parsed with toml++ (which keeps every value's line, so each complaint names
// it). The tables, in the order they are read:
//
//   [i2c0] [i2c1]   an I2C controller's pins and clock (sda, scl, frequency, fault); a
//                   controller that carries parts but has no table gets its default pins
//   [spi0] [spi1]   an SPI controller the device tree gains (sck, mosi, miso, fault)
//   [[part]]        one part: `model` picks the factory in sim/devices/registry.cpp, which reads
//                   the rest of the table
//   [[schedule]]    an input at a board time: at (seconds), part (a part's or bus's name), action
//
// A pin can be used once: by a bus or by one part. A bus's pins must be ones the RP2350 can
// route the bus's signals to.
#include "board/hardware.h"

#include "board/board.h"
#include "board/buses.h"
#include "board/trace.h"
#include "scenario/scenario.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/sys/printk.h>

// toml++ reads these switches when it is included, so both must stay above the include: the
// library is compiled into this file, without its code for writing TOML out.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace sim::devices {

// A part's table while its factory reads it.
struct Config::Impl {
    // Borrowed, like `table` and `claims` below: they point into load's Loader, so a Config can be
    // used only while its factory runs.
    const std::string *file;
    std::string directory;
    const toml::table *table;
    // The part table's own line, which complaints fall back on when the key at fault isn't in the
    // file.
    int line;
    std::string model;
    std::string name;
    std::string what; // "A (button", for pin claims: "A (button pin, line 3)"
    // The loader's one map of pins, shared with the buses, so a part can't take a bus's pin,
    // another part's, or the same pin twice under two keys.
    std::map<int, std::string> *claims;
    // Each key the factory asked for, present or not. load_parts refuses the table's other keys,
    // which is how a misspelt key is found.
    std::set<std::string> used;
};

} // namespace sim::devices

namespace sim::hardware {
namespace {

using devices::Config;

// Every complaint about the file ends here, as "board.toml:12: problem". It throws, so callers may
// use a checked value straight after the check.
[[noreturn]] void fail_at(const std::string &file, int line, const std::string &problem) {
    throw Error(file + ":" + std::to_string(line) + ": " + problem);
}

int line_of(const toml::node &node) {
    return static_cast<int>(node.source().begin.line);
}

// The pins on the Pico 2's header.
bool on_header(int pin) {
    // Leaves out 23, 24, 25 and 29, which are below kPinCount and so usable inside the simulator,
    // but can't be named in the file.
    return (pin >= 0 && pin <= 22) || (pin >= 26 && pin <= 28);
}

// Lists the alternatives for a complaint about a misplaced pin. For SDA of controller 0 it gives
// GP0, GP4, GP8, GP12, GP16, GP20 and GP28; GP24 fits too but isn't on the header.
std::string header_pins_with(Signal signal, int controller) {
    std::string list;
    for (int pin = 0; pin < gpio::kPinCount; ++pin) {
        if (on_header(pin) && pin_has_function(pin, signal, controller)) {
            list += (list.empty() ? "GP" : ", GP") + std::to_string(pin);
        }
    }
    return list;
}

// The chip is the bus's controller, so its receive signal is MISO and its transmit signal MOSI,
// matching the keys of the [spi] tables.
const char *signal_name(Signal signal) {
    switch (signal) {
    case Signal::i2c_sda:
        return "SDA";
    case Signal::i2c_scl:
        return "SCL";
    case Signal::spi_rx:
        return "MISO";
    case Signal::spi_cs:
        return "CS";
    case Signal::spi_sck:
        return "SCK";
    case Signal::spi_tx:
        return "MOSI";
    }
    return "?";
}

// Returns -1 for anything but a header pin written in its one spelling: "GP5" and "gp15" pass,
// "GP05" fails on its leading zero and "GP24" on the header check. With two digits at most, stoi
// can't overflow.
int parse_pin(const std::string &text) {
    if (text.size() < 3 || text.size() > 4 || (text[0] != 'G' && text[0] != 'g') ||
        (text[1] != 'P' && text[1] != 'p') ||
        !std::all_of(text.begin() + 2, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    int pin = std::stoi(text.substr(2));
    return on_header(pin) && (text.size() == 3 || text[2] != '0') ? pin : -1;
}

// The state of one reading of the file. Pins are claimed in the order things are read, buses
// before parts, so a conflict is reported at the later user and names the earlier one.
struct Loader {
    std::string file;
    std::string directory;
    toml::table root;
    std::map<int, std::string> claims; // pin -> "what (line N)"
    bool i2c_wired[i2c::kControllers] = {};

    void claim(int pin, const std::string &what, int line) {
        auto [it, fresh] = claims.emplace(pin, what + " (line " + std::to_string(line) + ")");
        if (!fresh) {
            fail_at(file, line, "GP" + std::to_string(pin) + " is already used by " + it->second);
        }
    }

    // Called for each part on an I2C bus; only the first call for a bus without a table does any
    // work. The part has claimed its own pins by then, so they count as conflicts too.
    void ensure_i2c(int controller, int line) {
        if (i2c_wired[controller]) {
            return;
        }
        std::string bus = "i2c" + std::to_string(controller);
        i2c::Wiring wiring = i2c::default_wiring(controller);
        // claim would refuse a taken pin as well, but the author of the file never wrote this one;
        // checking first allows a message that says where the pin came from and how to move the
        // bus.
        for (int pin : {wiring.sda, wiring.scl}) {
            auto it = claims.find(pin);
            if (it != claims.end()) {
                fail_at(file, line,
                        bus + " needs its default pin GP" + std::to_string(pin) +
                            ", which is already used by " + it->second + "; give [" + bus + "] other pins");
            }
        }
        wire_i2c(controller, nullptr, line);
    }

    int pin_value(const toml::node &node, const std::string &key) {
        auto text = node.value<std::string>();
        int pin = text ? parse_pin(*text) : -1;
        if (pin < 0) {
            fail_at(
                file, line_of(node),
                key + " must name a pin of the Pico 2's header (\"GP0\" to \"GP22\", \"GP26\" to \"GP28\")");
        }
        return pin;
    }

    // A bus signal's pin: the key's value, else `fallback` (-1: none), claimed at `line` then.
    int bus_pin(const toml::table &table, const std::string &bus, int controller, const std::string &key,
                Signal signal, int fallback, int line) {
        // A key in the file beats the fallback and also moves the complaint to its own line. With
        // neither key nor fallback the signal stays unconnected, and nothing is claimed.
        const toml::node *node = table.get(key);
        int pin = node ? pin_value(*node, key) : fallback;
        line = node ? line_of(*node) : line;
        if (pin < 0) {
            return -1;
        }
        // Checked before the claim, so a pin that can't carry the signal is reported as such even
        // when something else uses it too.
        if (!pin_has_function(pin, signal, controller)) {
            fail_at(file, line,
                    "GP" + std::to_string(pin) + " can't carry " + bus + " " + signal_name(signal) +
                        " (it can be on " + header_pins_with(signal, controller) + ")");
        }
        claim(pin, bus + " " + signal_name(signal), line);
        return pin;
    }

    void refuse_unknown_keys(const toml::table &table, std::initializer_list<const char *> known,
                             const std::string &what) {
        // Complains at the first key that isn't in `known` and lists the ones that are, so a
        // typing error doesn't quietly leave a default in force.
        for (auto &&[key, node] : table) {
            if (std::find_if(known.begin(), known.end(), [&](const char *k) { return key.str() == k; }) ==
                known.end()) {
                std::string list;
                for (const char *k : known) {
                    list += (list.empty() ? "" : ", ") + std::string(k);
                }
                fail_at(file, line_of(node),
                        "unknown key '" + std::string(key.str()) + "' in " + what + " (it takes " + list +
                            ")");
            }
        }
    }

    const toml::table &table_at(const toml::node &node, const std::string &what) {
        const toml::table *table = node.as_table();
        if (!table) {
            fail_at(file, line_of(node), what + " must be a table");
        }
        return *table;
    }

    // `table` is null when a part brings the bus in without a table of its own. The empty table
    // then makes each lookup miss, so the default pins are claimed at `line`, the part's line.
    void wire_i2c(int controller, const toml::table *table, int line) {
        std::string bus = "i2c" + std::to_string(controller);
        i2c::Wiring wiring = i2c::default_wiring(controller);
        static const toml::table empty;
        const toml::table &t = table ? *table : empty;
        if (table) {
            refuse_unknown_keys(t, {"sda", "scl", "frequency", "fault"}, "[" + bus + "]");
        }
        // A table may move just one of the two pins: the other keeps its default, and that default
        // is checked and claimed like a written one.
        wiring.sda = bus_pin(t, bus, controller, "sda", Signal::i2c_sda, wiring.sda, line);
        wiring.scl = bus_pin(t, bus, controller, "scl", Signal::i2c_scl, wiring.scl, line);
        if (const toml::node *f = t.get("frequency")) {
            auto hz = f->value<int64_t>();
            if (!hz || *hz < 1000 || *hz > 1000000) {
                fail_at(file, line_of(*f), "frequency must be a whole number of Hz from 1000 to 1000000");
            }
            wiring.frequency = static_cast<uint32_t>(*hz);
        }
        i2c::wire(controller, wiring);
        if (const toml::node *f = t.get("fault")) {
            auto fault = f->value<std::string>();
            // "ok" is turned away here whatever set_fault makes of it: a file that wants no fault
            // leaves the key out.
            if (!fault || *fault == "ok" || !i2c::set_fault(controller, *fault)) {
                fail_at(file, line_of(*f), "fault must be \"busy\" or \"unsupported\"");
            }
        }
        // Set last, once the pins are claimed and the bus is wired; from here on ensure_i2c leaves
        // the controller alone.
        i2c_wired[controller] = true;
    }

    // Unlike I2C there are no default pins: a clock and at least one data line must be written, or
    // the load fails before any pin is claimed.
    void wire_spi(int controller, const toml::table &table) {
        std::string bus = "spi" + std::to_string(controller);
        refuse_unknown_keys(table, {"sck", "mosi", "miso", "fault"}, "[" + bus + "]");
        if (!table.get("sck")) {
            fail_at(file, line_of(table), "[" + bus + "] needs its clock pin, sck");
        }
        if (!table.get("mosi") && !table.get("miso")) {
            fail_at(file, line_of(table), "[" + bus + "] needs a mosi or a miso pin, or both");
        }
        spi::Wiring wiring;
        // The line of 0 never reaches a message: a missing key returns -1 before the line is used,
        // and a present one brings its own.
        wiring.sck = bus_pin(table, bus, controller, "sck", Signal::spi_sck, -1, 0);
        wiring.mosi = bus_pin(table, bus, controller, "mosi", Signal::spi_tx, -1, 0);
        wiring.miso = bus_pin(table, bus, controller, "miso", Signal::spi_rx, -1, 0);
        spi::enable(controller, wiring);
        if (const toml::node *f = table.get("fault")) {
            auto fault = f->value<std::string>();
            if (!fault || *fault == "ok" || !spi::set_fault(controller, *fault)) {
                fail_at(file, line_of(*f), "fault must be \"error\"");
            }
        }
    }

    // Null means the key is absent, which is fine. The check on the elements is what lets
    // load_parts and load_schedule dereference as_table() without testing it.
    const toml::array *array_of_tables(const char *key) {
        const toml::node *node = root.get(key);
        if (!node) {
            return nullptr;
        }
        const toml::array *array = node->as_array();
        if (!array || !array->is_array_of_tables()) {
            fail_at(file, line_of(*node), std::string(key) + " must be written as [[" + key + "]] tables");
        }
        return array;
    }

    // The buses the file has tables for; an I2C bus a part is put on without one is wired with
    // its default pins when that part comes (ensure_i2c).
    void wire_buses() {
        // Claims for buses with tables are made before any part is built, wherever the tables
        // stand in the file, so a part that wants the same pin is the one reported.
        for (int c = 0; c < i2c::kControllers; ++c) {
            std::string key = "i2c" + std::to_string(c);
            if (const toml::node *node = root.get(key)) {
                wire_i2c(c, &table_at(*node, "[" + key + "]"), line_of(*node));
            }
        }
        for (int c = 0; c < spi::kControllers; ++c) {
            std::string key = "spi" + std::to_string(c);
            if (const toml::node *node = root.get(key)) {
                wire_spi(c, table_at(*node, "[" + key + "]"));
            }
        }
    }
};

// Owns the parts. The schedule and the buses are handed plain pointers to them; these survive
// growth of the vector, since only the unique_ptrs move, but not the removal of a part.
std::vector<std::unique_ptr<devices::Part>> parts;
std::map<int, std::string> wired_pins; // the loader's claims, once the file is read

struct Event {
    int64_t at_ns;
    devices::Actor *actor;
    std::string action;
};
std::vector<Event> schedule; // in time order
bool loaded = false;

// Returns the complaint, or an empty string for a good name. The casts matter: isalpha and isalnum
// are undefined for a negative char, which a non-ASCII byte can be.
std::string valid_name_problem(const std::string &name) {
    bool ok = !name.empty() && (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
              std::all_of(name.begin(), name.end(),
                          [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    return ok ? "" : "name must be letters, digits and _ (not starting with a digit), not '" + name + "'";
}

// Takes the tables in file order, and each part goes through all its checks before it joins
// `parts`. The first problem throws and ends the load.
void load_parts(Loader &loader) {
    const toml::array *tables = loader.array_of_tables("part");
    if (!tables) {
        return;
    }
    std::map<std::string, int> count_by_model;
    std::map<std::string, int> names; // name -> line
    for (const toml::node &node : *tables) {
        const toml::table &table = *node.as_table();
        int line = line_of(table);
        const toml::node *model_node = table.get("model");
        auto model = model_node ? model_node->value<std::string>() : std::nullopt;
        if (!model) {
            fail_at(loader.file, line, "a part needs its model (model = \"button\", say)");
        }
        const devices::Model *found = nullptr;
        std::string known;
        for (const devices::Model &m : devices::models()) {
            known += (known.empty() ? "" : ", ") + std::string(m.name);
            if (*model == m.name) {
                found = &m;
            }
        }
        if (!found) {
            fail_at(loader.file, line_of(*model_node),
                    "unknown model '" + *model + "' (known: " + known + ")");
        }
        // The count goes up for named parts too: after a button called "A", the next unnamed one
        // is button2. A default name passes through the duplicate check below, so it can clash
        // with a name written in the file.
        std::string name = *model + std::to_string(++count_by_model[*model]);
        int name_line = line;
        if (const toml::node *n = table.get("name")) {
            auto text = n->value<std::string>();
            name_line = line_of(*n);
            // A name that isn't a string becomes empty, which valid_name_problem then refuses.
            name = text ? *text : "";
            std::string problem = valid_name_problem(name);
            if (!problem.empty()) {
                fail_at(loader.file, name_line, problem);
            }
        }
        // find looks through the parts before the buses, so a part with such a name would hide the
        // bus from schedules and scenarios.
        if (name == "i2c0" || name == "i2c1" || name == "spi0" || name == "spi1") {
            fail_at(loader.file, name_line, "'" + name + "' is the name of a bus");
        }
        auto [it, fresh] = names.emplace(name, name_line);
        if (!fresh) {
            fail_at(loader.file, name_line,
                    "a part named '" + name + "' exists already (line " + std::to_string(it->second) + ")");
        }
        Config::Impl impl{&loader.file, loader.directory,     &table,         line, *model,
                          name,         name + " (" + *model, &loader.claims, {}};
        // These two keys were read above, not through Config, so they are marked by hand or they
        // would be reported as unknown.
        impl.used = {"model", "name"};
        Config config(&impl);
        std::unique_ptr<devices::Part> part = found->make(config);
        // Only works after the factory has run, since reading a key is what marks it as known.
        for (auto &&[key, value] : table) {
            if (!impl.used.count(std::string(key.str()))) {
                fail_at(loader.file, line_of(value),
                        "unknown key '" + std::string(key.str()) + "' for a " + *model);
            }
        }
        // The new part isn't in `parts` yet, so it is compared only with earlier ones. The same
        // address on the other controller is no conflict.
        if (auto *target = dynamic_cast<devices::I2cTarget *>(part.get())) {
            for (const auto &other : parts) {
                auto *o = dynamic_cast<devices::I2cTarget *>(other.get());
                if (o && o->bus() == target->bus() && o->address() == target->address()) {
                    const toml::node *a = table.get("address");
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "0x%02x", target->address());
                    fail_at(loader.file, a ? line_of(*a) : line,
                            std::string("address ") + hex + " on i2c" + std::to_string(target->bus()) +
                                " is taken by " + o->name());
                }
            }
            // The bus has to be wired before the target is attached. This may claim the two
            // default pins, which a later part then can't have.
            loader.ensure_i2c(target->bus(), line);
            i2c::attach(target);
        }
        if (auto *target = dynamic_cast<devices::SpiTarget *>(part.get())) {
            // An SPI controller has no default pins to fall back on, so its table must be in the
            // file.
            if (!spi::enabled(target->bus())) {
                const toml::node *b = table.get("bus");
                fail_at(loader.file, b ? line_of(*b) : line,
                        "spi" + std::to_string(target->bus()) + " is not declared: add a [spi" +
                            std::to_string(target->bus()) + "] table with its pins");
            }
            spi::attach(target);
        }
        parts.push_back(std::move(part));
    }
}

std::string join(const std::vector<std::string> &items) {
    std::string text;
    for (const auto &item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Looks up actors and tests their actions while loading, so a wrong name or action stops the run
// at the start and not when its time comes.
void load_schedule(Loader &loader) {
    const toml::array *tables = loader.array_of_tables("schedule");
    if (!tables) {
        return;
    }
    for (const toml::node &node : *tables) {
        const toml::table &table = *node.as_table();
        int line = line_of(table);
        loader.refuse_unknown_keys(table, {"at", "part", "action"}, "[[schedule]]");
        const toml::node *at = table.get("at");
        auto seconds = at ? at->value<double>() : std::nullopt;
        // Written as !(x >= 0) so that TOML's nan fails as well. The upper limit keeps the
        // conversion in range: 1e9 s is 1e18 ns, and int64_t holds about 9.2e18.
        if (!seconds || !(*seconds >= 0) || *seconds > 1e9) {
            fail_at(loader.file, at ? line_of(*at) : line,
                    "at must be a board time in seconds (at = 1.5, say)");
        }
        const toml::node *who = table.get("part");
        auto name = who ? who->value<std::string>() : std::nullopt;
        if (!name) {
            fail_at(loader.file, line, "a schedule entry needs the part (or bus) it acts on");
        }
        // Finds only parts that are already in `parts`, hence load_schedule after load_parts.
        devices::Actor *actor = find(*name);
        if (!actor) {
            fail_at(loader.file, line_of(*who), "no part or bus named '" + *name + "'");
        }
        const toml::node *what = table.get("action");
        auto action = what ? what->value<std::string>() : std::nullopt;
        if (!action || !actor->accepts(*action)) {
            fail_at(loader.file, what ? line_of(*what) : line, refused_action(*name, *actor));
        }
        // Rounded to the nearest nanosecond, since a decimal fraction is seldom exact in a double:
        // at = 1.5 becomes 1500000000.
        schedule.push_back({static_cast<int64_t>(std::llround(*seconds * 1e9)), actor, *action});
    }
    // Stable, so entries for the same time keep their order in the file; `start` then adds them in
    // that order, and the multimap keeps it.
    std::stable_sort(schedule.begin(), schedule.end(),
                     [](const Event &a, const Event &b) { return a.at_ns < b.at_ns; });
}

// Everything due at a board time: the file's schedule, and what parts and scenarios add as the
// board runs (Part::after, hardware::at). Equal times keep the order they were added in.
std::mutex timed_mutex;
std::multimap<int64_t, std::function<void()>> timed;
std::atomic<uint64_t> timed_generation{0}; // changes whenever something is added

// Runs everything due by `now_ns`, once each, whichever thread comes first (the timed thread, or
// a busy wait that passes the time). The board lock comes first, as for every part; each entry
// runs without the queue's lock, so it may add entries of its own. The board lock is taken for
// each entry on its own, and the entries are applied one at a time across threads (`in_order`),
// so the GPIO interrupts an entry raises have run before the next entry changes the pins again
// (an encoder's edges, a bouncing contact). A thread that already holds the board lock (a bus
// transfer passing the time) can't let its interrupts run anyway and doesn't wait for that.
std::recursive_mutex in_order;

void apply_due(int64_t now_ns) {
    for (;;) {
        // Declared before the board lock so that it is released after it: the interrupts run as
        // `lock` is destroyed, while `order` still keeps other threads from the next entry.
        std::unique_lock<std::recursive_mutex> order(in_order, std::defer_lock);
        // A thread that waited for `in_order` with the board locked could deadlock with one that
        // has `in_order` and waits for the board.
        if (!gpio::BoardLock::held()) {
            order.lock();
        }
        gpio::BoardLock lock;
        std::function<void()> due;
        {
            // Taking the entry out under the queue's lock is what makes it run once when two
            // threads arrive together; the lock is gone before due() so that the entry can call
            // `at`.
            std::lock_guard<std::mutex> guard(timed_mutex);
            if (timed.empty() || timed.begin()->first > now_ns) {
                return;
            }
            due = std::move(timed.begin()->second);
            timed.erase(timed.begin());
        }
        due();
    }
}

int64_t next_due() {
    std::lock_guard<std::mutex> guard(timed_mutex);
    return timed.empty() ? kNever : timed.begin()->first;
}

// The timed thread waits for the next entry's board time (or for an earlier entry to be added)
// and runs it outside the kernel lock (a part that reacts may raise a GPIO interrupt, which
// takes kernel objects).
void run_timed() {
    Kernel &k = Kernel::get();
    for (;;) {
        // Read before next_due: an entry added between the two calls changes the counter, so the
        // wait ends at once. The other way round, the thread could sleep past an earlier entry.
        uint64_t generation = timed_generation;
        int64_t at = next_due();
        {
            std::unique_lock<std::mutex> lock(k.mutex());
            k.wait_until(lock, at, [generation] { return timed_generation != generation; });
        }
        // The wait also ends when an entry was merely added; apply_due then finds nothing due and
        // the loop works out the new time.
        apply_due(k.peek_ns());
    }
}

} // namespace

bool pin_has_function(int pin, Signal signal, int controller) {
    if (pin < 0 || pin >= gpio::kPinCount) {
        return false;
    }
    switch (signal) {
    case Signal::i2c_sda:
    case Signal::i2c_scl:
        // The functions repeat every four pins: SDA, SCL of controller 0, then of controller 1.
        // GP4 gives (4 >> 1) & 1 = 0 and is even, so i2c0 SDA; GP7 gives 1 and is odd, so i2c1
        // SCL.
        return ((pin >> 1) & 1) == controller && (pin & 1) == (signal == Signal::i2c_scl);
    default:
        // Blocks of eight pins alternate between the controllers, and the place within four picks
        // the signal: GP16 gives 0 and 0, so spi0's receive pin. This relies on Signal listing the
        // SPI signals from spi_rx on in pin order.
        return ((pin >> 3) & 1) == controller &&
               (pin & 3) == static_cast<int>(signal) - static_cast<int>(Signal::spi_rx);
    }
}

void load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error("can't read the hardware file " + path + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    Loader loader;
    loader.file = path;
    auto slash = path.rfind('/');
    // "boards/a.toml" gives "boards" and a bare "a.toml" gives ".". "/a.toml" gives an empty
    // string, which Config::path turns into a path from the root again.
    loader.directory = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string source = text.str();
    try {
        loader.root = toml::parse(std::string_view(source), std::string_view(path));
    } catch (const toml::parse_error &e) {
        fail_at(path, static_cast<int>(e.source().begin.line), std::string(e.description()));
    }
    loader.refuse_unknown_keys(loader.root, {"i2c0", "i2c1", "spi0", "spi1", "part", "schedule"},
                               "the hardware file");
    // The order counts: parts need to know which buses are wired and which pins are gone, and the
    // schedule needs the parts.
    loader.wire_buses();
    load_parts(loader);
    load_schedule(loader);
    // Kept for pin_user, since the loader and its claims end with this function.
    wired_pins = loader.claims;
    loaded = true;
}

// Queues the file's schedule, catches up, and only then starts the timed thread. A scenario needs
// that thread even without a hardware file, as it can add entries later through `at`.
void start(int64_t start_ns) {
    if (!loaded && !scenario::active()) {
        return; // nothing would ever be due
    }
    for (const Event &event : schedule) {
        // Captures a reference into `schedule`, so that vector must not change once the entries
        // are queued.
        at(event.at_ns, [&event] { act(*event.actor, event.action); });
    }
    // With a start at 2 s, an entry for 1.5 s runs here at once, while one for exactly 2 s stays
    // queued for the timed thread.
    apply_due(start_ns - 1); // what happened before a reset has happened
    Kernel &k = Kernel::get();
    k.set_timed_inputs(next_due, [&k] { apply_due(k.peek_ns()); });
    k.spawn(run_timed).detach();
}

void at(int64_t at_ns, std::function<void()> action) {
    {
        std::lock_guard<std::mutex> guard(timed_mutex);
        timed.emplace(at_ns, std::move(action));
    }
    // Counted up after the entry is in the queue: a thread that sees the new number is then sure
    // to find the entry. The notify wakes the timed thread to look at the number.
    ++timed_generation;
    Kernel::get().notify();
}

// False covers both an unknown name and an action the actor refused; only the second is logged.
bool act(const std::string &name, const std::string &action) {
    devices::Actor *actor = find(name);
    return actor != nullptr && act(*actor, action);
}

void power_off() {
    for (auto &part : parts) {
        part->power_off();
    }
}

// An action that `accepts` let through while loading can still be refused here, depending on the
// actor. That is logged with the board time and doesn't stop the run.
bool act(devices::Actor &actor, const std::string &action) {
    gpio::BoardLock lock;
    if (!actor.act(action)) {
        printk("hardware: '%s' refused at %.6f s\n", action.c_str(), Kernel::get().peek_ns() / 1e9);
        return false;
    }
    return true;
}

std::string refused_action(const std::string &name, const devices::Actor &actor) {
    std::vector<std::string> actions = actor.actions();
    if (actions.empty()) {
        return "'" + name + "' takes no actions";
    }
    return "'" + name + "' takes the actions " + join(actions);
}

int header_pin(const std::string &text) {
    return parse_pin(text);
}

std::string pin_user(int pin) {
    auto it = wired_pins.find(pin);
    return it == wired_pins.end() ? "" : it->second;
}

// Null when nothing has the name. An SPI controller can be found only once enabled, an I2C one
// even when nothing is wired to it. The pointer stays owned by `parts` or the bus.
devices::Actor *find(const std::string &name) {
    for (auto &part : parts) {
        if (part->name() == name) {
            return part.get();
        }
    }
    for (int c = 0; c < i2c::kControllers; ++c) {
        if (name == "i2c" + std::to_string(c)) {
            return &i2c::actor(c);
        }
    }
    for (int c = 0; c < spi::kControllers; ++c) {
        if (name == "spi" + std::to_string(c) && spi::enabled(c)) {
            return &spi::actor(c);
        }
    }
    return nullptr;
}

} // namespace sim::hardware

// ---------------------------------------------------------------------------------------------
// Config: a part's table.
namespace sim::devices {
namespace {

// Marks the key even when it is absent. Config's const readers can do this because the set lives
// behind their impl_ pointer.
const toml::node *lookup(Config::Impl *impl, const std::string &key) {
    impl->used.insert(key);
    return impl->table->get(key);
}

int line_or_table(Config::Impl *impl, const toml::node *node) {
    return node ? hardware::line_of(*node) : impl->line;
}

} // namespace

const std::string &Config::model() const {
    return impl_->model;
}
const std::string &Config::name() const {
    return impl_->name;
}
bool Config::has(const std::string &key) const {
    // Doesn't mark the key as used, so a factory that only tests for a key must also read it, or
    // load_parts will call it unknown.
    return impl_->table->get(key) != nullptr;
}

void Config::fail(const std::string &problem) const {
    hardware::fail_at(*impl_->file, impl_->line, problem);
}

void Config::fail(const std::string &key, const std::string &problem) const {
    hardware::fail_at(*impl_->file, line_or_table(impl_, impl_->table->get(key)), problem);
}

// Returns -1 when the key is absent; a value that isn't a header pin is an error and not a missing
// pin. A pin that is returned has been claimed, so a factory should read each pin key once.
int Config::optional_pin(const std::string &key) {
    const toml::node *node = lookup(impl_, key);
    if (!node) {
        return -1;
    }
    auto text = node->value<std::string>();
    int pin = text ? hardware::parse_pin(*text) : -1;
    int line = hardware::line_of(*node);
    if (pin < 0) {
        fail(key,
             key + " must name a pin of the Pico 2's header (\"GP0\" to \"GP22\", \"GP26\" to \"GP28\")");
    }
    auto [it, fresh] =
        impl_->claims->emplace(pin, impl_->what + " " + key + ", line " + std::to_string(line) + ")");
    if (!fresh) {
        fail(key, "GP" + std::to_string(pin) + " is already used by " + it->second);
    }
    return pin;
}

// For the key "pin" the message reads "the button needs a pin"; other keys are named, as in "needs
// a pin for a".
int Config::pin(const std::string &key) {
    int pin = optional_pin(key);
    if (pin < 0) {
        fail("the " + impl_->model + " needs a pin" + (key == "pin" ? "" : " for " + key) + " (" + key +
             " = \"GP15\", say)");
    }
    return pin;
}

std::string Config::string(const std::string &key, const std::string &fallback) const {
    const toml::node *node = lookup(impl_, key);
    if (!node) {
        return fallback;
    }
    auto text = node->value<std::string>();
    if (!text) {
        fail(key, key + " must be a string");
    }
    return *text;
}

std::string Config::choice(const std::string &key, std::initializer_list<const char *> choices,
                           const std::string &fallback) const {
    // The fallback goes through the same comparison, so it must be one of the choices, or leaving
    // the key out fails.
    std::string value = string(key, fallback);
    std::string list;
    for (const char *c : choices) {
        if (value == c) {
            return value;
        }
        list += (list.empty() ? "\"" : ", \"") + std::string(c) + "\"";
    }
    fail(key, key + " must be one of " + list);
}

// The range applies only to a value from the file. The fallback is returned as it is, so a factory
// can pass one outside the range to tell that the key was left out.
double Config::number(const std::string &key, double fallback, double min, double max) const {
    const toml::node *node = lookup(impl_, key);
    if (!node) {
        return fallback;
    }
    auto value = node->value<double>();
    // The comparison is negated as a whole so that nan, which TOML allows, is refused.
    if (!value || !(*value >= min && *value <= max)) {
        std::ostringstream range;
        range << key << " must be a number from " << min << " to " << max;
        fail(key, range.str());
    }
    return *value;
}

int64_t Config::integer(const std::string &key, int64_t fallback, int64_t min, int64_t max) const {
    const toml::node *node = lookup(impl_, key);
    if (!node) {
        return fallback;
    }
    // The type is tested first because toml++ would convert a float with a whole value, such as
    // 2.0, to an integer.
    auto value = node->is_integer() ? node->value<int64_t>() : std::nullopt;
    if (!value || *value < min || *value > max) {
        fail(key, key + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    }
    return *value;
}

bool Config::boolean(const std::string &key, bool fallback) const {
    const toml::node *node = lookup(impl_, key);
    if (!node) {
        return fallback;
    }
    auto value = node->value<bool>();
    if (!value) {
        fail(key, key + " must be true or false");
    }
    return *value;
}

std::string Config::path(const std::string &key) const {
    std::string name = string(key, "");
    // An absent key gives an empty string, and an absolute path is left alone. Other paths are
    // relative to the hardware file and not to the working directory: "data.csv" beside
    // "boards/a.toml" becomes "boards/data.csv".
    if (name.empty() || name[0] == '/') {
        return name;
    }
    return impl_->directory + "/" + name;
}

} // namespace sim::devices
