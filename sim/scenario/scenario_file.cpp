// Reading a scenario: the TOML file and the command-line shortcuts, into checked steps.
//
// The file (parsed with toml++, which keeps every value's line for the complaints):
//
//   name = "blink and button"        # required
//   hardware = "blink.toml"          # the hardware file, relative to this one (or --hardware)
//   time = "virtual"                 # or "real" (default virtual)
//   timeout_ms = 60000               # the whole run's limit in board time (default none)
//   fail_text = ["Traceback"]        # texts that fail the scenario when they appear (default)
//   steps = [
//     { wait_text = "Press any key", timeout_ms = 5000 },
//     { copy = "blink.py", to = "/code.py" },
//     { press = "A" },
//     { expect = "red", state = "lit", timeout_ms = 100 },
//   ]
//
// (`[[steps]]` tables work as well.) Each step is a table with one of the step keys below and
// the options that key takes. Every mistake stops the simulator before the board boots, with
// "FILE:LINE: problem" and exit status 2. Names of parts and pins are checked by resolve(),
// once the hardware file is loaded: a step may name a part of it, a bus, a pin of the header or
// "LED", the board's own LED on GP25.
#include "scenario/console_text.h"
#include "scenario/scenario.h"
#include "scenario/steps.h"

#include "board/board.h"
#include "board/gpio.h"
#include "board/hardware.h"
#include "devices/part.h"
#include "devices/screen.h"

// Must stand before the include: it makes toml++ compile its implementation into this file, so no
// separate library is linked. The next switch leaves out its serialisers, since a scenario is read
// and not written back.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace sim::scenario {
namespace {

constexpr int64_t kDefaultWaitMs = 10000;   // wait_text, copy and write without timeout_ms
constexpr int64_t kShortcutLimitMs = 30000; // --expect-text and --fail-text without --timeout
// The ceiling also keeps the conversion to nanoseconds inside int64_t: 1000000000 ms times
// kNsPerMs is 10^15, far below the type's limit of about 9.2 * 10^18.
constexpr int64_t kLongestMs = 1000000000;  // about eleven days of board time
// Holds the number of the open memory file, not a path, so it means something only to a process
// that inherited that descriptor. memory_flash() sets it and looks for it.
constexpr const char *kFlashVar = "TARNWELL_SIM_SCENARIO_FLASH_FD";
constexpr const char *kBoardLed = "LED";

// The step keys and the options each takes. A new kind of step is an entry here, its reading in
// read_step() and its case in runner.cpp's perform().
struct StepKind {
    const char *key;
    Kind kind;
    // The options allowed beside the key itself. An initializer_list is only a view of its
    // elements; they live as long as the static table below, so a StepKind built elsewhere must
    // not outlive its own list.
    std::initializer_list<const char *> options;
};

// press, release and set all start as Kind::act, because at reading time nobody knows whether the
// name is a part or a pin; resolve_step() turns those that name a pin into Kind::drive_pin, which
// is why that kind has no entry. read_step() takes the first key here that the table holds, so
// this order also decides which of two step keys is called the step's own in the complaint.
const StepKind kStepKinds[] = {
    {"wait_text", Kind::wait_text, {"timeout_ms"}},
    {"wait_ms", Kind::wait_ms, {}},
    {"type", Kind::send, {}},
    {"line", Kind::send, {}},
    {"key", Kind::send, {}},
    {"press", Kind::act, {}},
    {"release", Kind::act, {}},
    {"set", Kind::act, {"level", "action"}},
    {"expect", Kind::expect, {"level", "state", "timeout_ms"}},
    {"copy", Kind::copy, {"to", "timeout_ms"}},
    {"write", Kind::copy, {"to", "timeout_ms"}},
    {"reset", Kind::reset, {}},
    {"power_off", Kind::power_off, {}},
    {"screenshot", Kind::screenshot, {}},
};

// The keys a terminal sends for the keys a scenario can name.
struct KeyName {
    const char *name;
    const char *bytes;
};
// Names must be in lower case, since key_bytes() lowers what the file says before comparing. The
// bytes are appended as C strings, so an entry can't hold a zero byte.
const KeyName kKeys[] = {
    {"enter", "\r"},    {"tab", "\t"},      {"backspace", "\x7f"}, {"escape", "\033"},
    {"up", "\033[A"},   {"down", "\033[B"}, {"right", "\033[C"},   {"left", "\033[D"},
    {"home", "\033[H"}, {"end", "\033[F"},  {"delete", "\033[3~"},
};

// The state shared by read() and resolve(). read() fills it in, resolve() completes the steps in
// place, and loaded() hands the same object out by reference.
Scenario scenario;
bool is_active = false;
std::string directory; // the scenario file's, for the paths in it
// Kept after reading because step_tables points into it: replacing or changing this table would
// leave those pointers dangling.
toml::table root;
// Entry i belongs to scenario.steps[i]. That holds because the file's steps are pushed first, one
// table each, and the steps made from the command line are only appended after them, without a
// table.
std::vector<const toml::table *> step_tables; // by step, for resolve()'s complaints

// Relies on scenario.file being set, which read() does before anything else can fail. Being
// noreturn, it lets callers use a value straight after the check and lets level_at() end without a
// return.
[[noreturn]] void fail_at(int line, const std::string &problem) {
    throw Error(scenario.file + ":" + std::to_string(line) + ": " + problem);
}

int line_of(const toml::node &node) {
    return static_cast<int>(node.source().begin.line);
}

std::string list_of(std::initializer_list<const char *> items) {
    std::string text;
    for (const char *item : items) {
        text += (text.empty() ? "" : ", ") + std::string(item);
    }
    return text;
}

// "\"lit\" or \"dark\"": the values a key can take, for the complaints.
std::string either(const std::vector<std::string> &values) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        // Picks the separator by position: nothing before the first value, " or " before the last,
        // a comma otherwise. Three values a, b, c come out as "a", "b" or "c"; a single value
        // stands alone.
        text += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + ("\"" + values[i] + "\"");
    }
    return text;
}

// Paths in the file count from the scenario's directory, not the current one: with
// scenarios/blink.toml, "blink.py" becomes scenarios/blink.py. Absolute paths pass unchanged, and
// so does an empty one, so that it doesn't turn into the directory itself.
std::string relative(const std::string &path) {
    return path.empty() || path[0] == '/' ? path : directory + "/" + path;
}

std::string string_at(const toml::node &node, const std::string &what) {
    auto text = node.value<std::string>();
    if (!text) {
        fail_at(line_of(node), what + " must be a string");
    }
    return *text;
}

// A time in board milliseconds, as nanoseconds.
int64_t milliseconds_at(const toml::node &node, const std::string &key, int64_t least) {
    // The is_integer() test is needed because toml++'s value<int64_t>() also converts other types
    // where nothing is lost, so 2000.0 or true would otherwise pass as a time.
    auto value = node.is_integer() ? node.value<int64_t>() : std::nullopt;
    if (!value || *value < least || *value > kLongestMs) {
        fail_at(line_of(node), key + " must be a whole number of board milliseconds" +
                                   (least > 0 ? " from 1" : "") + " (" + key + " = 2000, say)");
    }
    return *value * kNsPerMs;
}

// `path` is what gets opened, `shown` is the name as the scenario wrote it, for the complaint. The
// bytes are taken in binary mode, so a copied file arrives unchanged.
std::string read_file(const std::string &path, int line, const std::string &shown) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail_at(line, "can't read " + shown + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The bytes of `key = "ctrl-c"` (or a list of such names).
std::string key_bytes(const toml::node &node) {
    // One name and a list of names go through the same loop below, and the bytes are joined in
    // list order into a single send: ["ctrl-c", "enter"] gives byte 3 and then a carriage return.
    std::vector<const toml::node *> names;
    if (const toml::array *array = node.as_array()) {
        for (const toml::node &item : *array) {
            names.push_back(&item);
        }
        if (names.empty()) {
            fail_at(line_of(node), "key needs at least one key name");
        }
    } else {
        names.push_back(&node);
    }
    std::string bytes;
    for (const toml::node *item : names) {
        auto name = item->value<std::string>();
        // A value that isn't a string becomes an empty name, which matches no key and so ends in
        // the complaint below, there without the "not '...'" part.
        std::string lower = name ? *name : "";
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        bool found = false;
        // Control keys are computed rather than listed: the letter's place in the alphabet is the
        // byte, so ctrl-a is 1, ctrl-c is 'c' - 'a' + 1 = 3 and ctrl-z is 26. The length test
        // keeps "ctrl-" alone and "ctrl-ab" out and makes lower[5] valid.
        if (lower.size() == 6 && lower.compare(0, 5, "ctrl-") == 0 && lower[5] >= 'a' && lower[5] <= 'z') {
            bytes += static_cast<char>(lower[5] - 'a' + 1);
            found = true;
        }
        for (const KeyName &k : kKeys) {
            if (lower == k.name) {
                bytes += k.bytes;
                found = true;
            }
        }
        if (!found) {
            fail_at(line_of(*item), "key takes ctrl-a to ctrl-z, enter, tab, backspace, escape, up, down, "
                                    "left, right, home, end or delete" +
                                        std::string(name ? ", not '" + *name + "'" : ""));
        }
    }
    return bytes;
}

void refuse_unknown_options(const toml::table &table, const StepKind &kind) {
    for (auto &&[key, node] : table) {
        std::string name(key.str());
        if (name == kind.key) {
            continue;
        }
        // Tested before the options so that { press = "A", wait_ms = 5 } is explained as two steps
        // in one table, and not as an unknown option.
        bool step_key = std::any_of(std::begin(kStepKinds), std::end(kStepKinds),
                                    [&](const StepKind &k) { return name == k.key; });
        if (step_key) {
            fail_at(line_of(node), "a step does one thing: '" + std::string(kind.key) + "' and '" + name +
                                       "' are two steps");
        }
        if (std::find_if(kind.options.begin(), kind.options.end(),
                         [&](const char *o) { return name == o; }) == kind.options.end()) {
            fail_at(line_of(node), "unknown key '" + name + "' for a " + kind.key + " step" +
                                       (kind.options.size() ? " (it takes " + list_of(kind.options) + ")"
                                                            : " (it takes nothing else)"));
        }
    }
}

// The step table's fields that need no hardware; names are resolved later.
Step read_step(const toml::table &table) {
    int line = line_of(table);
    const StepKind *kind = nullptr;
    const toml::node *value = nullptr;
    for (const StepKind &k : kStepKinds) {
        if (const toml::node *node = table.get(k.key)) {
            kind = &k;
            value = node;
            break;
        }
    }
    // With no step key at all, the complaint names every key the table does have, which shows a
    // misspelt one at once, and then lists the keys that would have been accepted.
    if (!kind) {
        std::string keys;
        for (auto &&[key, node] : table) {
            keys += (keys.empty() ? "'" : ", '") + std::string(key.str()) + "'";
        }
        std::string known;
        for (const StepKind &k : kStepKinds) {
            known += (known.empty() ? "" : ", ") + std::string(k.key);
        }
        fail_at(line, (keys.empty() ? std::string("an empty step") : "unknown step " + keys) +
                          " (a step is one of " + known + ")");
    }
    refuse_unknown_options(table, *kind);
    Step step;
    step.kind = kind->kind;
    step.keyword = kind->key;
    // The line of the step key's value, not of the table: in a step spread over several lines this
    // is where the reader should look.
    step.line = line_of(*value);
    std::string key = kind->key;
    // A given timeout_ms may be 0, and is already in nanoseconds when milliseconds_at() returns
    // it; the fallback is in milliseconds and is converted here.
    auto timeout = [&](int64_t fallback_ms) {
        const toml::node *node = table.get("timeout_ms");
        return node ? milliseconds_at(*node, "timeout_ms", 0) : fallback_ms * kNsPerMs;
    };
    switch (step.kind) {
    case Kind::wait_text:
        step.text = string_at(*value, key);
        if (step.text.empty()) {
            fail_at(step.line, "wait_text needs the text to wait for");
        }
        step.timeout_ns = timeout(kDefaultWaitMs);
        step.summary = key + " " + quoted(step.text);
        break;
    case Kind::wait_ms:
        step.duration_ns = milliseconds_at(*value, key, 0);
        step.summary = key + " " + std::to_string(step.duration_ns / kNsPerMs);
        break;
    case Kind::send:
        if (key == "key") {
            step.text = key_bytes(*value);
            std::string names;
            if (const toml::array *array = value->as_array()) {
                for (const toml::node &item : *array) {
                    // The dereference needs key_bytes() to have run first: it has refused any item
                    // that isn't a string naming a known key.
                    names += (names.empty() ? "" : ", ") + *item.value<std::string>();
                }
            } else {
                names = *value->value<std::string>();
            }
            step.summary = key + " " + names;
        } else {
            // line is type plus the Enter key's carriage return. The summary is built from the
            // file's text again, so the report doesn't show the added "\r".
            step.text = string_at(*value, key) + (key == "line" ? "\r" : "");
            step.summary = key + " " + quoted(string_at(*value, key));
        }
        break;
    case Kind::act:
    case Kind::expect:
        // Only the name is taken here. Level, state and action stay unread in the table until
        // resolve_step(), because which of them is right depends on what the name turns out to be.
        // An expect without timeout_ms gets 0, not the default wait.
        step.target = string_at(*value, key);
        step.timeout_ns = step.kind == Kind::expect ? timeout(0) : 0;
        break;
    case Kind::copy: {
        const toml::node *to = table.get("to");
        if (key == "write") {
            step.text = string_at(*value, key);
            if (!to) {
                fail_at(step.line, "write needs the file it makes on the drive (to = \"/code.py\", say)");
            }
        } else {
            std::string source = string_at(*value, key);
            if (source.empty()) {
                fail_at(step.line, "copy needs the file to copy");
            }
            // The contents are read now and travel in the step, so a missing file is reported
            // before the board boots and a later change to it on the computer has no effect on
            // this run.
            step.text = read_file(relative(source), step.line, source);
            step.target = source;
        }
        // The file's own name. Without a slash rfind() gives npos, and npos + 1 wraps to 0, so
        // "blink.py" is kept whole, while "src/blink.py" gives "blink.py". A write step has no
        // source, so its base is empty.
        std::string base = step.target.substr(step.target.rfind('/') + 1);
        step.path = to ? string_at(*to, "to") : "/" + base;
        // A destination ending in a slash is a directory, and a copy keeps its own name there:
        // blink.py to "/lib/" lands at "/lib/blink.py".
        if (step.path.empty() || step.path.back() == '/') {
            step.path += base;
        }
        // Added before the checks below, which look for patterns with a leading slash: "../x"
        // becomes "/../x" and is refused like any other.
        if (step.path[0] != '/') {
            step.path = "/" + step.path;
        }
        if (step.path == "/" || step.path.find("//") != std::string::npos ||
            step.path.find("/../") != std::string::npos || step.path.find("/./") != std::string::npos) {
            fail_at(to ? line_of(*to) : step.line,
                    "to must be a file's path on the drive, such as \"/code.py\"");
        }
        step.timeout_ns = timeout(kDefaultWaitMs);
        step.summary = key == "copy"
                           ? key + " " + step.target + " to " + step.path
                           : key + " " + step.path + " (" + std::to_string(step.text.size()) + " bytes)";
        break;
    }
    case Kind::reset:
    case Kind::power_off:
        // Comparing with an optional covers two mistakes at once: false, and a value that can't be
        // read as a boolean. Writing reset = false is refused rather than taken as a step that
        // does nothing.
        if (value->value<bool>() != std::optional<bool>(true)) {
            fail_at(step.line, key + " takes true (" + key + " = true)");
        }
        step.summary = key;
        break;
    case Kind::screenshot:
        step.path = string_at(*value, key); // like --screenshot: from the current directory
        if (step.path.empty()) {
            fail_at(step.line, "screenshot needs the PNG file to write");
        }
        step.summary = key + " " + step.path;
        break;
    // No step key has this kind, so it isn't reached while reading; resolve_step() makes it later.
    // The case keeps the switch complete over Kind.
    case Kind::drive_pin:
        break;
    }
    return step;
}

// Takes a single text or a list. An empty list gives an empty result, which replaces the default
// and so switches the check off; an empty text is an error instead.
std::vector<std::string> fail_texts_at(const toml::node &node) {
    std::vector<std::string> texts;
    std::vector<const toml::node *> items;
    if (const toml::array *array = node.as_array()) {
        for (const toml::node &item : *array) {
            items.push_back(&item);
        }
    } else {
        items.push_back(&node);
    }
    for (const toml::node *item : items) {
        std::string text = string_at(*item, "fail_text");
        if (text.empty()) {
            fail_at(line_of(*item), "a fail text can't be empty (fail_text = [] fails on nothing)");
        }
        texts.push_back(text);
    }
    return texts;
}

void read_file_steps(BoardOptions &options, const Request &request) {
    std::ifstream in(scenario.file, std::ios::binary);
    if (!in) {
        // Thrown directly and not through fail_at(), since a file that can't be opened has no line
        // to point at.
        throw Error("can't read the scenario " + scenario.file + ": " + std::strerror(errno));
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string source = text.str();
    auto slash = scenario.file.rfind('/');
    // For a scenario in the root directory this is empty, and relative() still builds a right
    // path: "" + "/" + "blink.py" is "/blink.py".
    directory = slash == std::string::npos ? "." : scenario.file.substr(0, slash);
    try {
        root = toml::parse(std::string_view(source), std::string_view(scenario.file));
    } catch (const toml::parse_error &e) {
        // Turns the parser's own exception into Error, so syntax mistakes read like every other
        // complaint: file, line, problem.
        fail_at(static_cast<int>(e.source().begin.line), std::string(e.description()));
    }
    for (auto &&[key, node] : root) {
        std::string name(key.str());
        if (name != "name" && name != "hardware" && name != "time" && name != "timeout_ms" &&
            name != "fail_text" && name != "steps") {
            fail_at(line_of(node), "unknown key '" + name +
                                       "' in a scenario (it takes name, hardware, time, timeout_ms, "
                                       "fail_text, steps)");
        }
    }
    const toml::node *name = root.get("name");
    if (!name) {
        fail_at(1, "a scenario needs its name (name = \"blink\", say)");
    }
    scenario.name = string_at(*name, "name");
    if (const toml::node *hardware = root.get("hardware")) {
        // A hardware file given in both places is refused outright, unlike time and timeout_ms,
        // where the command line quietly wins.
        if (request.hardware_given) {
            fail_at(line_of(*hardware), "the scenario names its hardware file: leave out --hardware");
        }
        options.hardware_path = relative(string_at(*hardware, "hardware"));
    }
    if (const toml::node *time = root.get("time")) {
        std::string mode = string_at(*time, "time");
        if (mode != "virtual" && mode != "real") {
            fail_at(line_of(*time), "time must be \"virtual\" or \"real\"");
        }
        if (!request.time_given) {
            options.virtual_time = mode == "virtual";
        }
    }
    if (const toml::node *limit = root.get("timeout_ms")) {
        // The run's limit must be at least 1 ms, while a step's own timeout may be 0.
        scenario.limit_ns = milliseconds_at(*limit, "timeout_ms", 1);
    }
    if (const toml::node *fail = root.get("fail_text")) {
        scenario.fail_texts = fail_texts_at(*fail);
    }
    const toml::node *steps = root.get("steps");
    const toml::array *array = steps ? steps->as_array() : nullptr;
    if (!steps) {
        fail_at(1, "a scenario needs its steps (steps = [ { wait_text = \"Hello\" }, ... ])");
    }
    // Besides the wrong type this refuses an empty list, so a scenario from a file has at least
    // one step; read() depends on that. It also makes the as_table() dereference below valid.
    if (!array || !array->is_array_of_tables() || array->empty()) {
        fail_at(line_of(*steps), "steps must be a list of steps, one table each ({ wait_text = \"Hello\" })");
    }
    for (const toml::node &node : *array) {
        const toml::table &table = *node.as_table();
        scenario.steps.push_back(read_step(table));
        step_tables.push_back(&table);
    }
    // Writing i + 1 < size() avoids the unsigned wrap of size() - 1. Looking at neighbours is
    // enough: any file step after a power_off means that some step directly follows one.
    for (size_t i = 0; i + 1 < scenario.steps.size(); ++i) {
        if (scenario.steps[i].kind == Kind::power_off) {
            fail_at(scenario.steps[i + 1].line,
                    "nothing can follow power_off (line " + std::to_string(scenario.steps[i].line) + ")");
        }
    }
}

// Whether a program of that name is on the PATH.
bool on_path(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The <= lets the loop look once more when the list ends in a colon: "/usr/bin:" has a second,
    // empty entry, and an empty PATH entry means the current directory.
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (::access(((dir.empty() ? "." : dir) + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return false;
}

// A blank chip kept in a memory file that a reset hands on, so a scenario starts from the same
// board every time and a reset keeps the drive.
std::string memory_flash() {
    int fd = -1;
    if (const char *kept = std::getenv(kFlashVar)) {
        // After a reset the descriptor is already open and holds the drive as the firmware left
        // it, so the file is neither made nor blanked again.
        fd = std::atoi(kept);
    } else {
        fd = ::memfd_create("tarnwell-flash", 0); // inherited by the restarted simulator
        if (fd < 0 || ::ftruncate(fd, flash::kSize) != 0) {
            throw Error(std::string("can't make the board's flash in memory: ") + std::strerror(errno));
        }
        // ftruncate() fills the file with zeros, but erased flash reads as 0xFF, so the blank chip
        // has to be written out in full.
        std::vector<uint8_t> blank(flash::kSize, 0xFF);
        if (::pwrite(fd, blank.data(), blank.size(), 0) != static_cast<ssize_t>(blank.size())) {
            throw Error(std::string("can't make the board's flash in memory: ") + std::strerror(errno));
        }
        ::setenv(kFlashVar, std::to_string(fd).c_str(), 1);
    }
    // Lets code that expects a path open the memory file by name. The path stays valid only while
    // this process keeps the descriptor open.
    return "/proc/self/fd/" + std::to_string(fd);
}

// A step's level for a pin: "high", "low", or (press/release and set only) "float".
int level_at(const toml::node *node, const Step &step, bool may_float) {
    // The word for -1 depends on the direction: a pin is set to "float" but expected to be
    // "floating". The other word is refused, and the complaint offers only those that fit.
    std::string choices = may_float ? "\"high\", \"low\" or \"float\"" : "\"high\", \"low\" or \"floating\"";
    if (!node) {
        fail_at(step.line, step.keyword + " " + step.target + " needs the level (level = " + choices + ")");
    }
    std::string level = string_at(*node, "level");
    if (level == "high" || level == "low") {
        return level == "high" ? 1 : 0;
    }
    if (level == (may_float ? "float" : "floating")) {
        return -1;
    }
    fail_at(line_of(*node), "level must be " + choices);
}

// The reverse of level_at(), for summaries; `driven` plays the part of may_float, so the report
// repeats the word the file used.
std::string level_name(int level, bool driven) {
    return level == 1 ? "high" : level == 0 ? "low" : driven ? "float" : "floating";
}

// Any pin of the chip ("GP25" for the LED) for expect; a pin of the header for driving.
int pin_named(const std::string &name) {
    // Gives the pin number, -1 for a name that isn't of the GP form, and -2 for one that is but
    // lies past the chip's last pin. A leading zero makes it no pin name: "GP0" is pin 0, while
    // "GP05" gives -1 and is then looked up as a part.
    if (name.size() >= 3 && name.size() <= 4 &&
        (name.compare(0, 2, "GP") == 0 || name.compare(0, 2, "gp") == 0) &&
        std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        (name.size() == 3 || name[2] != '0')) {
        int pin = std::atoi(name.c_str() + 2);
        return pin < gpio::kPinCount ? pin : -2; // -2: a GP name, but no such pin
    }
    return -1;
}

// Settles what the step's name means and fills in the fields that go with it. A pin name is tried
// first, then the hardware file's parts and buses, then the board's LED, so a part that looks like
// a pin name can't be reached. Each branch also refuses the options that belong to the others,
// such as a level for a part.
void resolve_step(Step &step, const toml::table &table) {
    const toml::node *target = table.get(step.keyword);
    int target_line = line_of(*target);
    int pin = pin_named(step.target);
    if (pin == -2) {
        fail_at(target_line, step.target + " is not a pin: the RP2350 has GP0 to GP29");
    }
    devices::Actor *actor = pin >= 0 ? nullptr : hardware::find(step.target);
    // The LED can only be expected, not pressed or set, and a hardware part that is itself named
    // LED takes precedence.
    bool board_led = pin < 0 && !actor && step.target == kBoardLed && step.kind == Kind::expect;
    if (pin < 0 && !actor && !board_led) {
        fail_at(target_line, "no part, bus or pin named '" + step.target +
                                 "' (pins are GP0 to GP29; parts and buses come from the hardware file)");
    }
    if (step.kind == Kind::act && pin >= 0) {
        if (hardware::header_pin(step.target) < 0) {
            fail_at(target_line,
                    step.target + " is not on the Pico 2's header, so nothing outside can drive it");
        }
        // A pin already wired to a part is refused, since a second driver from outside would
        // compete with the part; the complaint sends the user to the part's name.
        std::string user = hardware::pin_user(pin);
        if (!user.empty()) {
            fail_at(target_line, step.target + " is wired to " + user + " in the hardware file: " +
                                     step.keyword + " the part by its name instead");
        }
        if (step.keyword == "set") {
            if (table.get("action")) {
                fail_at(line_of(*table.get("action")), "a pin takes a level, not an action");
            }
            step.level = level_at(table.get("level"), step, true);
        } else {
            // A pin pressed as a button to ground would be, and let go.
            step.level = step.keyword == "press" ? 0 : -1;
        }
        // From here on it is a different kind of step: the level and pin are complete, and actor
        // stays null.
        step.kind = Kind::drive_pin;
        step.pin = pin;
        step.summary = step.keyword + " " + step.target +
                       (step.keyword == "set" ? " " + level_name(step.level, true) : "");
        return;
    }
    if (step.kind == Kind::act) {
        if (table.get("level")) {
            fail_at(line_of(*table.get("level")), "a part or bus takes an action, not a level");
        }
        if (step.keyword == "set") {
            const toml::node *action = table.get("action");
            if (!action) {
                fail_at(step.line, "set " + step.target + " needs the action (action = \"...\"): " +
                                       hardware::refused_action(step.target, *actor));
            }
            step.action = string_at(*action, "action");
            // Moves the complaint below to the action's line, since for set it is the action and
            // not the name that can be refused there.
            target_line = line_of(*action);
        } else {
            step.action = step.keyword;
        }
        // Asked while resolving, so an action the part doesn't know stops the run before the board
        // boots.
        if (!actor->accepts(step.action)) {
            fail_at(target_line, hardware::refused_action(step.target, *actor));
        }
        step.actor = actor;
        step.summary = step.keyword + " " + step.target + (step.keyword == "set" ? " " + step.action : "");
        return;
    }
    // expect
    std::string within =
        step.timeout_ns > 0 ? " within " + std::to_string(step.timeout_ns / kNsPerMs) + " ms" : "";
    if (pin >= 0) {
        if (table.get("state")) {
            fail_at(line_of(*table.get("state")), "a pin has a level, not a state (level = \"high\")");
        }
        step.pin = pin;
        // Any pin of the chip can be expected, on the header or not, because reading a level
        // drives nothing; GP25 works here although press would refuse it.
        step.level = level_at(table.get("level"), step, false);
        step.summary = "expect " + step.target + " " + level_name(step.level, false) + within;
        return;
    }
    auto *part = dynamic_cast<devices::Part *>(actor);
    std::vector<std::string> states = part ? part->states() : std::vector<std::string>{"lit", "dark"};
    if (!board_led && states.empty()) {
        fail_at(target_line, "'" + step.target + "' has no state to expect");
    }
    if (table.get("level")) {
        fail_at(line_of(*table.get("level")),
                "'" + step.target + "' has a state, not a level (state = \"" + states.front() + "\")");
    }
    const toml::node *state = table.get("state");
    if (!state) {
        fail_at(step.line, "expect " + step.target + " needs the state (state = " + either(states) + ")");
    }
    step.state = string_at(*state, "state");
    if (std::find(states.begin(), states.end(), step.state) == states.end()) {
        fail_at(line_of(*state),
                "'" + step.target + "' is " + either(states) + ", never \"" + step.state + "\"");
    }
    step.part = part;
    step.summary = "expect " + step.target + " " + step.state + within;
}

} // namespace

Scenario &loaded() {
    return scenario;
}

bool active() {
    return is_active;
}

// Defaults come first, then the file, then the command line, so each later source overrides the
// one before. Names of parts and pins are left as text, because the hardware file isn't loaded
// until after this returns.
void read(const Request &request, BoardOptions &options) {
    is_active = true;
    scenario.file = request.file;
    scenario.fail_texts = {"Traceback"};
    scenario.serial_log = request.serial_log;
    // Virtual time unless --time was given; the file's own "time" is applied later and respects
    // time_given in the same way.
    options.virtual_time = request.time_given ? options.virtual_time : true;
    if (!request.file.empty()) {
        read_file_steps(options, request);
    } else {
        scenario.name = "the command line";
        scenario.limit_ns = kShortcutLimitMs * kNsPerMs;
    }
    if (request.fail_texts_given) {
        // The command line's list replaces the file's and the default instead of adding to them.
        // An empty text drops whatever came before it: "A", "", "B" leaves only "B".
        scenario.fail_texts.clear();
        for (const std::string &text : request.fail_texts) {
            if (text.empty()) {
                scenario.fail_texts.clear();
            } else {
                scenario.fail_texts.push_back(text);
            }
        }
    }
    if (request.timeout_ms >= 0) {
        scenario.limit_ns = request.timeout_ms * kNsPerMs;
    }
    for (const std::string &text : request.expect_texts) {
        Step step;
        step.kind = Kind::wait_text;
        step.keyword = "--expect-text";
        // With a limit on the whole run the wait needs none of its own. Without one it gets the
        // usual 10 seconds, so a text that never comes can't hang the run.
        step.text = text;
        // Within the run's limit, or else the wait's usual timeout.
        step.timeout_ns = scenario.limit_ns == kNoLimit ? kDefaultWaitMs * kNsPerMs : kNoLimit;
        step.summary = "expect text " + quoted(text);
        scenario.steps.push_back(step);
    }
    // Reached only without a file, as a file has at least one step. The limit is therefore set, to
    // the 30 second default or to --timeout, and is not kNoLimit when it becomes the duration.
    if (scenario.steps.empty()) {
        // Only fail texts and a time limit: the board runs until the limit unless one appears.
        Step step;
        step.kind = Kind::wait_ms;
        step.keyword = "--timeout";
        step.duration_ns = scenario.limit_ns;
        step.summary = "run for " + std::to_string(scenario.limit_ns / kNsPerMs) + " ms";
        scenario.steps.push_back(step);
    }
    // A flash image chosen on the command line is used as it is, so such a run starts from that
    // image's contents and not from a blank chip.
    if (!request.flash_given) {
        options.flash_path = memory_flash();
    }
    if (!options.random_seeded) {
        options.random_seeded = true; // the same random numbers on every run
    }
}

void resolve() {
    // Runs over the tables, not the steps: steps added from the command line have no names to
    // resolve and lie beyond the last table.
    for (size_t i = 0; i < step_tables.size(); ++i) {
        Step &step = scenario.steps[i];
        if (step.kind == Kind::act || step.kind == Kind::expect) {
            resolve_step(step, *step_tables[i]);
        }
        if (step.kind == Kind::screenshot && !devices::has_screens()) {
            fail_at(step.line, "screenshot needs a panel in the hardware file");
        }
        // Both copy and write need mcopy, so its absence is reported here rather than halfway
        // through a run. Scenarios without such steps don't need mtools at all.
        if (step.kind == Kind::copy && !on_path("mcopy")) {
            fail_at(step.line, step.keyword +
                                   " needs mtools, the computer's FAT tools, which are not installed "
                                   "(apt-get install mtools)");
        }
    }
    if (!scenario.serial_log.empty()) {
        // Made now, so that a log that can't be written stops the run before the board boots.
        FILE *log = std::fopen(scenario.serial_log.c_str(), "ab");
        if (!log) {
            throw Error("can't write the serial log " + scenario.serial_log + ": " + std::strerror(errno));
        }
        std::fclose(log);
    }
}

} // namespace sim::scenario
