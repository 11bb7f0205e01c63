// The host end of the console serial port: the terminal the simulator runs in, a pseudo-
// terminal for another program to attach to, or plain pipes.
//
// On a terminal, the terminal is put in raw mode both ways: every key (Ctrl-C included) reaches
// the board as a byte, and the board's bytes reach the screen unchanged (its lines already end in
// CR LF). Ctrl-] leaves the simulator. The original terminal settings are restored when the
// simulator exits, and carried across a board reset (which restarts the process). When the
// terminal hangs up (its window closed, its pseudo-terminal's other end gone), the board powers
// off and the simulator exits with status 129, as a process stopped by a hang-up would.
// Output is buffered and flushed whenever the firmware waits, when the buffer fills, when it has
// waited kFlushAge (a busy program's output still shows), and before the process exits or
// restarts.
#include "board/board.h"
#include "zephyr/sim_kernel.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim::console {
namespace {

constexpr uint8_t kLeaveKey = 0x1d; // Ctrl-]
constexpr size_t kFlushSize = 1024;
constexpr auto kFlushAge = std::chrono::milliseconds(20);
constexpr int kHangUpStatus = 128 + 1; // SIGHUP

std::mutex out_mutex;
std::condition_variable out_waiting; // output has arrived in an empty buffer
std::string out_buffer;
std::chrono::steady_clock::time_point out_oldest;
int in_fd = -1;
int out_fd = -1;
bool is_tty = false;
bool in_is_terminal = false; // standard input was a terminal when the console started
bool have_saved_termios = false;
termios saved_termios;

void write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // the other end went away: output is dropped, as on an unplugged cable
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void flush_locked() {
    if (!out_buffer.empty() && out_fd >= 0) {
        write_all(out_fd, out_buffer.data(), out_buffer.size());
    }
    out_buffer.clear();
}

void on_board_output(const uint8_t *data, size_t len) {
    std::lock_guard<std::mutex> guard(out_mutex);
    if (out_buffer.empty()) {
        out_oldest = std::chrono::steady_clock::now();
        out_waiting.notify_one();
    }
    out_buffer.append(reinterpret_cast<const char *>(data), len);
    if (out_buffer.size() >= kFlushSize || std::chrono::steady_clock::now() - out_oldest > kFlushAge) {
        flush_locked();
    }
}

// Flushes output that has waited kFlushAge while the firmware kept running without waiting (a
// program busy in a loop after a print).
[[noreturn]] void flusher_thread() {
    std::unique_lock<std::mutex> lock(out_mutex);
    for (;;) {
        out_waiting.wait(lock, [] { return !out_buffer.empty(); });
        auto due = out_oldest + kFlushAge;
        if (std::chrono::steady_clock::now() < due) {
            out_waiting.wait_until(lock, due);
            continue; // flushed meanwhile, or more output: look again
        }
        flush_locked();
    }
}

// Whether a read that found no more input means the terminal went away rather than the end of
// piped input: a hung-up terminal reads as empty and no longer answers terminal requests.
bool hung_up(ssize_t n) {
    if (n < 0) {
        return errno == EIO && in_is_terminal;
    }
    return is_tty || (in_is_terminal && !::isatty(in_fd));
}

void restore_terminal() {
    if (have_saved_termios) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    }
}

// Input already waiting is read before the reader counts as waiting, so in virtual time the
// board's clock can't run past keys that were typed (or piped in) before it got to them.
void reader_thread() {
    uint8_t buf[256];
    Kernel &kernel = Kernel::get();
    for (;;) {
        pollfd waiting = {in_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 0) == 0) {
            kernel.external_wait_begin();
            ::poll(&waiting, 1, -1);
            kernel.external_wait_end();
        }
        ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 && hung_up(n)) {
            board().power_off(kHangUpStatus);
            return;
        }
        if (n == 0) {
            return; // end of input: the host sends nothing more
        }
        if (n < 0) {
            if (errno == EIO) {
                // A pseudo-terminal with nobody attached: wait for someone to open it.
                kernel.external_wait_begin();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                kernel.external_wait_end();
                continue;
            }
            return;
        }
        size_t len = static_cast<size_t>(n);
        if (is_tty) {
            for (size_t i = 0; i < len; ++i) {
                if (buf[i] == kLeaveKey) {
                    cdc::host_send(0, buf, i);
                    board().power_off(0);
                    return;
                }
            }
        }
        cdc::host_send(0, buf, len);
    }
}

// Carries the terminal settings and the pty across a reset through the environment.
constexpr const char *kTermiosVar = "TARNWELL_SIM_TERMIOS";
constexpr const char *kPtyVar = "TARNWELL_SIM_PTY_FD";

std::string to_hex(const void *data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < len; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

bool from_hex(const std::string &s, void *data, size_t len) {
    if (s.size() != len * 2) {
        return false;
    }
    uint8_t *p = static_cast<uint8_t *>(data);
    for (size_t i = 0; i < len; ++i) {
        p[i] = static_cast<uint8_t>(std::stoi(s.substr(i * 2, 2), nullptr, 16));
    }
    return true;
}

int open_pty() {
    if (const char *inherited = std::getenv(kPtyVar)) {
        return std::atoi(inherited);
    }
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        throw std::runtime_error(std::string("can't open a pseudo-terminal: ") + std::strerror(errno));
    }
    termios t;
    if (::tcgetattr(fd, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
    }
    std::fprintf(stderr, "tarnwell: console on %s\n", ::ptsname(fd));
    ::setenv(kPtyVar, std::to_string(fd).c_str(), 1);
    return fd;
}

} // namespace

ConsoleMode resolve(ConsoleMode mode) {
    if (mode == ConsoleMode::automatic) {
        return (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) ? ConsoleMode::tty : ConsoleMode::stdio;
    }
    return mode;
}

void start(ConsoleMode mode) {
    mode = resolve(mode);
    if (mode == ConsoleMode::tty && !::isatty(STDIN_FILENO)) {
        throw std::runtime_error("--console tty needs standard input to be a terminal");
    }
    switch (mode) {
    case ConsoleMode::tty: {
        in_fd = STDIN_FILENO;
        out_fd = STDOUT_FILENO;
        is_tty = in_is_terminal = true;
        if (const char *saved = std::getenv(kTermiosVar)) {
            have_saved_termios = from_hex(saved, &saved_termios, sizeof saved_termios);
        } else if (::tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
            have_saved_termios = true;
            ::setenv(kTermiosVar, to_hex(&saved_termios, sizeof saved_termios).c_str(), 1);
        }
        termios raw = saved_termios;
        ::cfmakeraw(&raw);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        std::atexit(restore_terminal);
        break;
    }
    case ConsoleMode::pty:
        in_fd = out_fd = open_pty();
        break;
    default:
        in_fd = STDIN_FILENO;
        out_fd = STDOUT_FILENO;
        in_is_terminal = ::isatty(in_fd);
        break;
    }
    cdc::set_host_sink(0, on_board_output);
    Kernel::get().add_before_wait_hook(flush_output);
    Kernel::get().spawn(reader_thread).detach();
    std::thread(flusher_thread).detach();
}

void stop() {
    flush_output();
    restore_terminal();
}

void flush_output() {
    std::lock_guard<std::mutex> guard(out_mutex);
    flush_locked();
}

std::vector<uint8_t> pending_input() { return cdc::take_host_pending(0); }

void restore_pending_input(const std::vector<uint8_t> &bytes) {
    if (!bytes.empty()) {
        cdc::host_send(0, bytes.data(), bytes.size());
    }
}

} // namespace sim::console
