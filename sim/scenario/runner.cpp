// Running a scenario's steps against the board, and the report.
//
// The runner is a thread of the simulated kernel, so board time waits for it: while it works
// on a step the clock stands still, and each step starts at the board time the previous one
// ended. Console input it sends therefore arrives after the previous step completed, exactly as
// a person at a terminal would type after seeing the output. Its waits are kernel waits with
// board-time deadlines, so in virtual time a ten-second timeout costs nothing when the board is
// idle.
//
// Two things reach the runner from other threads, signalled by bumping `events` and waking the
// kernel: console output (from the board's console port, which also writes the serial log) and
// pin changes (only while an expect step waits for one). Each comes with the board time it
// happened at, which is the time a step is reported to have completed: the runner itself only
// gets to run a moment later, while the board may still be reading its clock.
//
// Between steps the runner lets the board finish what it does at that instant (settle), so the
// next step, the report and the end of the serial log are the same on every run.
//
// A reset restarts the simulator process (board.cpp): the progress (the next step, when the
// current one began, the console text after the cursor) goes to the restarted process in a
// memory file whose descriptor the environment names.
#include "scenario/console_text.h"
#include "scenario/scenario.h"
#include "scenario/steps.h"

#include "board/board.h"
#include "board/gpio.h"
#include "board/hardware.h"
#include "devices/part.h"
#include "devices/screen.h"
#include "zephyr/sim_kernel.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace sim::scenario {
namespace {

constexpr const char *kProgressVar = "TARNWELL_SIM_SCENARIO_FD";
constexpr size_t kReportLines = 10;
constexpr int64_t kFailGraceNs = 100 * kNsPerMs;      // how long the board may go on after a fail text
constexpr int64_t kSettleLimitRealNs = 50 * kNsPerMs; // how long a busy board may keep the runner waiting
constexpr int kRunnerPriority = 8; // it stands for the computer's USB traffic, above the interpreter

std::mutex mutex; // over everything below but the atomics
ConsoleText console;
FILE *serial_log = nullptr; // written until the verdict is in
int64_t text_found_ns = 0;  // when the wanted text appeared
int64_t fail_found_ns = 0;  // when a fail text appeared
std::atomic<uint64_t> events{0};
std::atomic<bool> watching_pins{false};
std::atomic<int64_t> pin_changed_ns{0}; // when a pin last changed while watched

struct Progress {
    size_t next = 0;             // the step being run
    int64_t step_started_ns = 0; // when it began
    int64_t started_ns = 0;      // when the scenario began (the limit counts from here)
};
Progress progress;
bool reported = false; // the verdict has been printed
int verdict = 0;

void signal_event() {
    ++events;
    Kernel::get().notify();
}

void on_console_output(const uint8_t *data, size_t len) {
    bool event;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (serial_log && !reported) {
            std::fwrite(data, 1, len, serial_log);
        }
        bool had_text = console.found(), had_fail = console.fail_found() != nullptr;
        event = console.feed(data, len);
        if (event) {
            int64_t now = Kernel::get().peek_ns();
            text_found_ns = had_text || !console.found() ? text_found_ns : now;
            fail_found_ns = had_fail || !console.fail_found() ? fail_found_ns : now;
        }
    }
    if (event) {
        signal_event();
    }
}

void flush_serial_log() {
    std::lock_guard<std::mutex> guard(mutex);
    if (serial_log) {
        std::fflush(serial_log);
    }
}

double seconds(int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

std::string where(const Step &step) {
    return step.line > 0 ? "line " + std::to_string(step.line) : step.keyword;
}

// One line per step: its board time, how it went, where it is and what it does.
void print_step(const Step &step, const char *outcome, int64_t at_ns) {
    std::printf("%10.3f s  %-4s  %-9s  %s\n", seconds(at_ns), outcome, where(step).c_str(),
                step.summary.c_str());
    std::fflush(stdout);
}

void print_lines(const char *heading, const std::vector<std::string> &lines, const char *none) {
    if (lines.empty()) {
        std::printf("  %s\n", none);
        return;
    }
    std::printf("  %s\n", heading);
    for (const std::string &line : lines) {
        std::printf("  | %s\n", printable(line).c_str());
    }
}

// The failure report; the caller holds `mutex`.
void report_failure_locked(const Step &step, size_t index, const std::string &expected,
                           const std::string &problem, int64_t at_ns, bool show_since_cursor) {
    print_step(step, "FAIL", at_ns);
    std::printf("tarnwell: scenario failed at %s (step %zu of %zu): %s\n", where(step).c_str(), index + 1,
                loaded().steps.size(), step.summary.c_str());
    if (!expected.empty()) {
        std::printf("  expected: %s\n", expected.c_str());
    }
    if (!problem.empty()) {
        std::printf("  %s\n", problem.c_str());
    }
    if (show_since_cursor && !console.since_cursor().empty()) {
        print_lines("came instead (the last lines since the previous wait):",
                    console.last_lines(kReportLines, true), "");
    } else {
        print_lines("last console lines:", console.last_lines(kReportLines), "the console showed nothing");
    }
    std::fflush(stdout);
    reported = true;
    verdict = 1;
}

[[noreturn]] void wait_forever() {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    for (;;) {
        k.wait_until(lock, kNever, [] { return false; });
    }
}

// Lets the board finish what it does at this instant: its threads run until each waits.
void settle() {
    Kernel::get().wait_others_idle(kSettleLimitRealNs);
}

// Lets the board run until board time `at_ns`.
void pause_until(int64_t at_ns) {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    k.wait_until(lock, at_ns, [] { return false; });
}

[[noreturn]] void end_scenario(int status) {
    board().power_off(status);
    wait_forever();
}

enum class Waited { ready, deadline, limit, fail_text };

struct Outcome {
    Waited waited = Waited::ready;
    int64_t at_ns = 0;   // when the step completed (or failed)
    std::string problem; // for a step that failed on its own
};

int64_t limit_deadline() {
    Scenario &s = loaded();
    return s.limit_ns == kNoLimit ? kNever : progress.started_ns + s.limit_ns;
}

// Waits in board time until ready() holds (it is asked again whenever console output or a pin
// change comes), the step's deadline, the scenario's limit, or a fail text. The outcome's time
// is left to the caller when ready() holds.
Outcome wait_for(int64_t deadline, const std::function<bool()> &ready) {
    Kernel &k = Kernel::get();
    int64_t limit = limit_deadline();
    int64_t until = deadline == kNever ? limit : limit == kNever ? deadline : std::min(deadline, limit);
    for (;;) {
        uint64_t seen = events.load();
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (console.fail_found()) {
                return {Waited::fail_text, fail_found_ns, ""};
            }
        }
        if (ready()) {
            return {Waited::ready, 0, ""};
        }
        std::unique_lock<std::mutex> lock(k.mutex());
        if (until != kNever && k.now_ns_locked() >= until) {
            return {until == deadline ? Waited::deadline : Waited::limit, until, ""};
        }
        k.wait_until(lock, until, [&] { return events.load() != seen; });
    }
}

int64_t board_now() {
    return Kernel::get().peek_ns();
}

std::string level_name(int level) {
    return level == 1 ? "high" : level == 0 ? "low" : "floating";
}

// What an expect step finds now: empty when it holds, else what there is instead.
std::string expect_mismatch(const Step &step) {
    if (step.pin >= 0) {
        int level = gpio::external_level(step.pin);
        return level == step.level ? "" : step.target + " was " + level_name(level);
    }
    std::string state;
    if (step.part) {
        gpio::BoardLock lock;
        state = step.part->state();
    } else {
        state = gpio::external_level(gpio::kLedPin) == 1 ? "lit" : "dark";
    }
    return state == step.state ? "" : step.target + " was " + state;
}

std::string expected_of(const Step &step) {
    switch (step.kind) {
    case Kind::wait_text:
        return quoted(step.text) + " on the console" +
               (step.timeout_ns == kNoLimit
                    ? ""
                    : " within " + std::to_string(step.timeout_ns / kNsPerMs) + " ms");
    case Kind::expect:
        return step.summary.substr(std::string("expect ").size());
    default:
        return "";
    }
}

// Applies an input from outside the board now, the way the hardware file's schedule applies
// its inputs (so a busy-waiting program meets it at the same point), and waits until it has
// been applied; returns what the input returned.
bool apply_input(const std::function<bool()> &input) {
    std::atomic<int> result{-1};
    hardware::at(board_now(), [&] {
        result = input() ? 1 : 0;
        signal_event();
    });
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    k.wait_until(lock, kNever, [&] { return result.load() >= 0; });
    return result == 1;
}

// Runs one step that began at `started_ns` (the time the previous one completed).
Outcome perform(const Step &step, int64_t started_ns) {
    int64_t deadline = step.timeout_ns == kNoLimit ? kNever : started_ns + step.timeout_ns;
    Outcome done{Waited::ready, started_ns, ""}; // a step that takes no board time
    switch (step.kind) {
    case Kind::wait_text: {
        {
            std::lock_guard<std::mutex> guard(mutex);
            console.want(step.text);
            if (console.take()) {
                return done; // it had come already
            }
        }
        Outcome outcome = wait_for(deadline, [] {
            std::lock_guard<std::mutex> guard(mutex);
            return console.take();
        });
        std::lock_guard<std::mutex> guard(mutex);
        if (outcome.waited == Waited::ready) {
            outcome.at_ns = text_found_ns;
        } else {
            console.want("");
        }
        return outcome;
    }
    case Kind::wait_ms: {
        Outcome outcome = wait_for(started_ns + step.duration_ns, [] { return false; });
        if (outcome.waited == Waited::deadline) {
            outcome.waited = Waited::ready;
        }
        return outcome;
    }
    case Kind::send:
        cdc::host_send(0, reinterpret_cast<const uint8_t *>(step.text.data()), step.text.size());
        return done;
    case Kind::drive_pin:
        apply_input([&step] {
            gpio::drive_external(step.pin, step.level);
            return true;
        });
        return done;
    case Kind::act:
        if (!apply_input([&step] { return hardware::act(*step.actor, step.action); })) {
            done.problem = step.target + " refused " + step.action;
        }
        return done;
    case Kind::expect: {
        done.problem = expect_mismatch(step);
        if (step.timeout_ns == 0 || done.problem.empty()) {
            return done;
        }
        watching_pins = true;
        Outcome outcome = wait_for(deadline, [&] { return expect_mismatch(step).empty(); });
        watching_pins = false;
        if (outcome.waited == Waited::ready) {
            outcome.at_ns = pin_changed_ns;
        } else if (outcome.waited == Waited::deadline) {
            outcome.problem = expect_mismatch(step);
        }
        return outcome;
    }
    case Kind::copy:
        if (!usb_msc::wait_attached(board_now())) { // the drive isn't on USB yet: wait for it
            int64_t until = deadline == kNever ? limit_deadline() : deadline;
            if (!usb_msc::wait_attached(until)) {
                return {until == deadline ? Waited::ready : Waited::limit, until,
                        "the board's drive did not appear on USB"};
            }
            done.at_ns = board_now();
        }
        done.problem = usb_host::copy_to_drive(step.text, step.path, done.at_ns);
        return done;
    case Kind::screenshot:
        done.problem = devices::write_screenshots(step.path);
        return done;
    case Kind::reset:
    case Kind::power_off:
        return done;
    }
    return done;
}

enum class After { next_step, failed, reset, passed };

// Judges a step that ran and reports it; the caller holds `mutex`.
After judge_locked(const Step &step, size_t index, const Outcome &outcome) {
    int64_t now = outcome.at_ns;
    Scenario &s = loaded();
    if (outcome.waited == Waited::fail_text) {
        report_failure_locked(step, index, expected_of(step),
                              "the fail text " + quoted(*console.fail_found()) + " appeared on the console",
                              now, false);
    } else if (outcome.waited == Waited::limit) {
        report_failure_locked(step, index, expected_of(step),
                              "the scenario's time limit of " + std::to_string(s.limit_ns / kNsPerMs) +
                                  " ms of board time ran out",
                              now, step.kind == Kind::wait_text);
    } else if (outcome.waited == Waited::deadline && step.kind == Kind::wait_text) {
        report_failure_locked(step, index, expected_of(step), "", now, true);
    } else if (!outcome.problem.empty()) {
        report_failure_locked(step, index, expected_of(step), outcome.problem, now, false);
    }
    if (reported) {
        return After::failed;
    }
    print_step(step, "ok", now);
    progress.next = index + 1;
    progress.step_started_ns = now;
    if (step.kind == Kind::reset) {
        return After::reset;
    }
    if (step.kind == Kind::power_off || progress.next == s.steps.size()) {
        std::printf("tarnwell: scenario passed: %zu step%s in %.3f s of board time\n", s.steps.size(),
                    s.steps.size() == 1 ? "" : "s", seconds(now - progress.started_ns));
        std::fflush(stdout);
        reported = true;
        verdict = 0;
        return After::passed;
    }
    return After::next_step;
}

void run_steps() {
    set_current_thread("scenario", kRunnerPriority, 0, 0);
    Scenario &s = loaded();
    for (;;) {
        size_t index;
        int64_t started;
        {
            std::lock_guard<std::mutex> guard(mutex);
            index = progress.next;
            started = progress.step_started_ns;
            if (reported || index >= s.steps.size()) {
                break; // the board powered off meanwhile, and finish() has said so
            }
        }
        const Step &step = s.steps[index];
        Outcome outcome = perform(step, started);
        settle();
        int64_t failed_at = -1;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (console.fail_found() && outcome.waited != Waited::fail_text) {
                // Whatever the step did, the run has failed.
                outcome = {Waited::fail_text, fail_found_ns, ""};
            }
            failed_at = outcome.waited == Waited::fail_text ? fail_found_ns : -1;
        }
        if (failed_at >= 0) {
            // Let the board finish what it was saying (the rest of a traceback) for the report.
            pause_until(failed_at + kFailGraceNs);
        }
        After after;
        {
            std::lock_guard<std::mutex> guard(mutex);
            if (reported) {
                break;
            }
            after = judge_locked(step, index, outcome);
        }
        switch (after) {
        case After::next_step:
            continue;
        case After::failed:
            end_scenario(1);
        case After::passed:
            end_scenario(0);
        case After::reset:
            board().press_reset(); // the process restarts, and the next step runs after it
            wait_forever();
        }
    }
    wait_forever();
}

// The progress a reset handed on, if any.
bool restore_progress() {
    const char *kept = std::getenv(kProgressVar);
    if (!kept) {
        return false;
    }
    int fd = std::atoi(kept);
    ::unsetenv(kProgressVar);
    std::string saved;
    char buf[4096];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) {
            break;
        }
        saved.append(buf, static_cast<size_t>(n));
        at += n;
    }
    ::close(fd);
    std::istringstream in(saved);
    long long started = 0, step_started = 0;
    size_t next = 0;
    in >> next >> step_started >> started;
    in.get();
    progress.next = next;
    progress.step_started_ns = step_started;
    progress.started_ns = started;
    std::streamoff header = in.tellg();
    console.restore(header >= 0 ? saved.substr(static_cast<size_t>(header)) : "");
    return true;
}

} // namespace

void connect() {
    Scenario &s = loaded();
    console.set_fail_texts(s.fail_texts);
    bool continuing = restore_progress();
    if (!continuing) {
        progress.started_ns = progress.step_started_ns = board_now();
        std::printf("tarnwell: scenario %s%s\n", quoted(s.name).c_str(),
                    s.file.empty() ? "" : (" (" + s.file + ")").c_str());
        std::fflush(stdout);
    }
    const std::string &log_path = s.serial_log;
    if (!log_path.empty()) {
        serial_log = std::fopen(log_path.c_str(), continuing ? "ab" : "wb");
        if (!serial_log) {
            std::fprintf(stderr, "tarnwell: can't write the serial log %s: %s\n", log_path.c_str(),
                         std::strerror(errno));
        }
    }
    cdc::set_host_sink(0, on_console_output);
    Kernel::get().add_before_wait_hook(flush_serial_log);
    bool expects_changes = false;
    for (const Step &step : s.steps) {
        expects_changes = expects_changes || (step.kind == Kind::expect && step.timeout_ns > 0);
    }
    if (expects_changes) {
        for (int pin = 0; pin < gpio::kPinCount; ++pin) {
            gpio::watch(pin, [](int) {
                if (watching_pins) {
                    pin_changed_ns = Kernel::get().peek_ns();
                    signal_event();
                }
            });
        }
    }
}

void start() {
    Kernel::get().spawn(run_steps).detach();
}

void keep_across_reset() {
    std::lock_guard<std::mutex> guard(mutex);
    if (serial_log) {
        std::fflush(serial_log);
    }
    int fd = ::memfd_create("tarnwell-scenario", 0); // inherited by the restarted simulator
    if (fd < 0) {
        return;
    }
    std::ostringstream out;
    out << progress.next << ' ' << progress.step_started_ns << ' ' << progress.started_ns << '\n'
        << console.save();
    std::string text = out.str();
    if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        ::setenv(kProgressVar, std::to_string(fd).c_str(), 1);
    }
}

int finish(int status) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!reported) {
        Scenario &s = loaded();
        size_t index = std::min(progress.next, s.steps.size() - 1);
        const Step &step = s.steps[index];
        report_failure_locked(
            step, index, expected_of(step),
            "the board powered off before the scenario ended" +
                (board().options.power_off_after_ns >= 0 ? std::string(" (--power-off-after)") : ""),
            board_now(), false);
    }
    if (serial_log) {
        std::fclose(serial_log);
        serial_log = nullptr;
    }
    (void)status;
    return verdict;
}

} // namespace sim::scenario
