// The pin trace: a VCD writer with one value per signal.
#include "board/trace.h"

#include "zephyr/sim_kernel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace sim::trace {
namespace {

struct Signal {
    std::string scope;
    std::string name;
    char value = 'z';
    char written = 0; // last value written to the file, 0 none yet
};

std::mutex trace_mutex;
std::vector<Signal> signals;
FILE *file = nullptr;
int64_t last_written_ns = -1;
bool opened = false;

// VCD identifiers: printable characters from '!', two of them past the first 94 signals.
std::string identifier(size_t index) {
    std::string id;
    do {
        id += static_cast<char>('!' + index % 94);
        index /= 94;
    } while (index > 0);
    return id;
}

void ensure_pins_locked() {
    while (signals.size() < kPinSignals) {
        signals.push_back({"pico2", "GP" + std::to_string(signals.size())});
    }
}

void write_value_locked(size_t index, int64_t at_ns) {
    Signal &s = signals[index];
    if (s.written == s.value) {
        return;
    }
    if (at_ns < last_written_ns) {
        at_ns = last_written_ns;
    }
    if (at_ns < 1) {
        at_ns = 1; // after the initial values, so that a change at power-up shows as an edge
    }
    if (at_ns != last_written_ns) {
        std::fprintf(file, "#%lld\n", static_cast<long long>(at_ns));
        last_written_ns = at_ns;
    }
    std::fprintf(file, "%c%s\n", s.value, identifier(index).c_str());
    s.written = s.value;
}

} // namespace

int declare(const std::string &scope, const std::string &name) {
    std::lock_guard<std::mutex> guard(trace_mutex);
    ensure_pins_locked();
    if (opened) {
        throw std::logic_error("trace signal " + name + " declared after the trace opened");
    }
    signals.push_back({scope, name});
    return static_cast<int>(signals.size() - 1);
}

void open(const std::string &path) {
    std::lock_guard<std::mutex> guard(trace_mutex);
    ensure_pins_locked();
    opened = true;
    if (std::getenv("TARNWELL_SIM_TRACE_CONTINUE")) {
        // After a reset: the chip's pins start floating again, which their first changes show.
        file = std::fopen(path.c_str(), "a");
        if (!file) {
            throw std::runtime_error("can't write pin trace " + path);
        }
        last_written_ns = -1;
        for (Signal &s : signals) {
            s.written = 0;
        }
        return;
    }
    file = std::fopen(path.c_str(), "w");
    if (!file) {
        throw std::runtime_error("can't write pin trace " + path);
    }
    std::fprintf(file, "$comment Tarnwell simulated Pico 2 pins $end\n$timescale 1 ns $end\n");
    std::string scope;
    for (size_t i = 0; i < signals.size(); ++i) {
        if (signals[i].scope != scope) {
            if (!scope.empty()) {
                std::fprintf(file, "$upscope $end\n");
            }
            scope = signals[i].scope;
            std::fprintf(file, "$scope module %s $end\n", scope.c_str());
        }
        std::fprintf(file, "$var wire 1 %s %s $end\n", identifier(i).c_str(), signals[i].name.c_str());
    }
    std::fprintf(file, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
    for (size_t i = 0; i < signals.size(); ++i) {
        std::fprintf(file, "%c%s\n", signals[i].value, identifier(i).c_str());
        signals[i].written = signals[i].value;
    }
    std::fprintf(file, "$end\n");
    std::fflush(file);
    last_written_ns = 0;
}

void close() {
    int64_t now = Kernel::get().peek_ns();
    std::lock_guard<std::mutex> guard(trace_mutex);
    if (file) {
        // The time the trace ends, so that a reader sees the last changes last for a while.
        std::fprintf(file, "#%lld\n", static_cast<long long>(std::max(now, last_written_ns + 1)));
        std::fclose(file);
        file = nullptr;
    }
}

bool active() {
    std::lock_guard<std::mutex> guard(trace_mutex);
    return file != nullptr;
}

namespace {
void record_locked(int signal, char value, int64_t at_ns) {
    ensure_pins_locked();
    Signal &s = signals.at(static_cast<size_t>(signal));
    s.value = value;
    if (file) {
        write_value_locked(static_cast<size_t>(signal), at_ns);
    }
}
} // namespace

// Bus waveforms come in bursts of many changes; the file is flushed at single changes only.
void record(int signal, char value, int64_t at_ns) {
    std::lock_guard<std::mutex> guard(trace_mutex);
    record_locked(signal, value, at_ns);
}

void record_now(int signal, char value) {
    int64_t now = Kernel::get().peek_ns();
    std::lock_guard<std::mutex> guard(trace_mutex);
    record_locked(signal, value, now);
    if (file) {
        std::fflush(file);
    }
}

} // namespace sim::trace
