// The drive's socket: a Unix stream socket on which NBD clients (nbdinfo, nbdcopy, nbdfuse,
// tools/tarnwell-drive) play the computer the board is plugged into.
//
// The socket listens from power-up, before the firmware has started USB; a client that connects
// early is greeted once the mass-storage class is on the bus. Each connection runs on its own
// thread, which is a participant of the simulated kernel: the clock treats it as idle while it
// waits for its client and as busy while it executes a request, so every request happens at one
// instant of board time.
//
// Virtual time and a real computer. A client lives in real time, so in virtual time board time
// must not race ahead of it: while a client is connected, and from power-up until the first
// one connects (so that a client started after the board finds it still early in its life), a
// pacer thread lets board time run no faster than real time. With no client left, board time
// jumps ahead as usual. A test that wants the board to wait for it between several tools keeps
// one connection open for the whole time.
//
// A reset restarts the simulator process; the listening socket is handed on through the
// environment (the open connections close, as a USB host sees a device that resets).
#include "board/board.h"
#include "board/nbd.h"
#include "zephyr/sim_kernel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sim::usb_drive {
namespace {

constexpr const char *kSocketFdVar = "TARNWELL_SIM_USB_DRIVE_FD";
constexpr int kMaxConnections = 8;
constexpr auto kPaceSlice = std::chrono::milliseconds(5);
constexpr int kMscThreadPriority = 8; // the board's USB threads run above the interpreter's 14

int listen_fd = -1;
std::string socket_path;

// Under the kernel lock.
int connections = 0;
bool ever_connected = false;

std::mutex fds_mutex;
std::vector<int> open_fds;

bool host_pacing_locked() {
    return connections > 0 || !ever_connected;
}

void connection_opened(int fd) {
    {
        std::lock_guard<std::mutex> guard(fds_mutex);
        open_fds.push_back(fd);
    }
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    ++connections;
    ever_connected = true;
    k.notify_locked();
}

void connection_closed(int fd) {
    {
        std::lock_guard<std::mutex> guard(fds_mutex);
        open_fds.erase(std::find(open_fds.begin(), open_fds.end(), fd));
    }
    ::close(fd);
    Kernel &k = Kernel::get();
    std::lock_guard<std::mutex> guard(k.mutex());
    --connections;
    k.notify_locked();
}

void serve_connection(int fd) {
    set_current_thread("usbd_msc", kMscThreadPriority, 0, 0);
    if (usb_msc::wait_attached()) {
        std::unique_ptr<nbd::Export> exp = usb_msc::make_export();
        nbd::Hooks hooks{[] { Kernel::get().external_wait_begin(); },
                         [] { Kernel::get().external_wait_end(); }};
        nbd::serve(fd, *exp, hooks);
    }
    connection_closed(fd);
}

void accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return; // the socket was closed at power-off
        }
        bool room;
        {
            std::lock_guard<std::mutex> guard(fds_mutex);
            room = open_fds.size() < static_cast<size_t>(kMaxConnections);
        }
        if (!room) {
            ::close(fd);
            continue;
        }
        connection_opened(fd);
        Kernel::get().spawn([fd] { serve_connection(fd); }).detach();
    }
}

// Set by the heartbeat, under the kernel lock: a slice of real time has passed.
bool heartbeat = false;

// Every slice of real time, wakes the pacer (a plain host thread: it never waits on the kernel).
void beat() {
    for (;;) {
        std::this_thread::sleep_for(kPaceSlice);
        Kernel &k = Kernel::get();
        std::lock_guard<std::mutex> guard(k.mutex());
        if (host_pacing_locked()) {
            heartbeat = true;
            k.notify_locked();
        }
    }
}

// Lets board time advance no further than the real time elapsed since pacing began. While the
// board is behind, the pacer waits for its target (or the next heartbeat, when a busy thread
// keeps the clock from moving at all); once the board has caught up, it holds the clock for a
// slice, sleeping without the kernel lock (a wait that reaches its deadline at once never lets
// go of the lock, so looping on such waits would starve every other thread). Either way it
// enters a new wait every slice, which flushes the console output.
void pace() {
    Kernel &k = Kernel::get();
    std::unique_lock<std::mutex> lock(k.mutex());
    for (;;) {
        k.wait_until(lock, kNever, [] { return host_pacing_locked(); });
        int64_t board_start = k.now_ns_locked();
        auto real_start = std::chrono::steady_clock::now();
        while (host_pacing_locked()) {
            int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::steady_clock::now() - real_start)
                                  .count();
            int64_t target = board_start + elapsed;
            heartbeat = false;
            if (k.now_ns_locked() < target) {
                k.wait_until(lock, target, [] { return heartbeat || !host_pacing_locked(); });
            }
            if (k.now_ns_locked() >= target) {
                lock.unlock();
                std::this_thread::sleep_for(kPaceSlice); // the clock stands still meanwhile
                lock.lock();
            }
        }
    }
}

// A socket file left by a board that is gone may be replaced; a live one may not.
void remove_stale_socket(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISSOCK(st.st_mode)) {
        throw std::runtime_error("--usb-drive: " + path + " exists and is not a socket");
    }
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    bool live = ::connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) {
        throw std::runtime_error("--usb-drive: another program is serving " + path);
    }
    ::unlink(path.c_str());
}

int listen_on(const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("--usb-drive: the socket path " + path + " is too long");
    }
    remove_stale_socket(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("--usb-drive: can't make a socket: ") + std::strerror(errno));
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, kMaxConnections) != 0) {
        std::string why = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("--usb-drive: can't listen on " + path + ": " + why);
    }
    return fd;
}

} // namespace

void start(const std::string &path, bool virtual_time) {
    socket_path = path;
    if (const char *handed_on = std::getenv(kSocketFdVar)) {
        listen_fd = std::atoi(handed_on);
        ::unsetenv(kSocketFdVar);
        ::fcntl(listen_fd, F_SETFD, FD_CLOEXEC);
    } else {
        listen_fd = listen_on(path);
    }
    std::thread(accept_loop).detach(); // not a participant: it only waits for the host
    if (virtual_time) {
        Kernel::get().spawn(pace).detach();
        std::thread(beat).detach();
    }
}

void keep_across_reset() {
    if (listen_fd < 0) {
        return;
    }
    ::fcntl(listen_fd, F_SETFD, 0);
    ::setenv(kSocketFdVar, std::to_string(listen_fd).c_str(), 1);
}

void stop() {
    if (listen_fd < 0) {
        return;
    }
    ::shutdown(listen_fd, SHUT_RDWR);
    ::close(listen_fd);
    listen_fd = -1;
    ::unlink(socket_path.c_str());
}

void drop_connections() {
    std::lock_guard<std::mutex> guard(fds_mutex);
    for (int fd : open_fds) {
        ::shutdown(fd, SHUT_RDWR);
    }
}

} // namespace sim::usb_drive
