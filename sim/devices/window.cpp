// Live windows: the viewer processes and the thread that sends them the screens' pictures.
#include "devices/window.h"

#include "board/gpio.h"
#include "devices/screen.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zephyr/sys/printk.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Keeps one Window per screen, each holding a socket to a viewer process, and feeds them all from
// one background thread. start_windows fills the list, taking over sockets named in the
// environment or spawning viewers, then starts the thread, which calls refresh on every Window
// about each 33 ms. windows_mutex guards the list, stop_mutex the stop flag. stop_windows and
// keep_windows_across_reset join the thread before locking windows_mutex: the thread takes that
// mutex on each pass, so joining while holding it would deadlock.
extern char **environ;

#ifndef TARNWELL_TOOLS_DIR
#define TARNWELL_TOOLS_DIR "tools"
#endif

namespace sim::devices {
namespace {

constexpr const char *kHandedOverVar = "TARNWELL_SIM_WINDOWS"; // "name=fd,name=fd" across a reset
constexpr auto kLookEvery = std::chrono::milliseconds(33);
constexpr int kStartTimeoutMs = 20000; // Python and Tk take a moment to open a window
constexpr int kTargetWidth = 480;

// sent changes only after a complete send, and refresh compares against it. For a window taken
// over after a reset it starts as a default Picture, not as what the earlier process sent.
struct Window {
    Screen *screen = nullptr;
    int fd = -1; // our end of the viewer's socket; -1 once the viewer has gone
    Picture sent;
};

std::mutex windows_mutex;
std::vector<Window> windows;
std::thread sender;
std::mutex stop_mutex;
std::condition_variable stop_cv;
bool stopping = false;

std::string viewer_path() {
    if (const char *own = std::getenv("TARNWELL_WINDOW_VIEWER"); own != nullptr && *own != '\0') {
        return own;
    }
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        // readlink writes no terminating zero, so the length has to come from n.
        std::string beside(exe, static_cast<size_t>(n));
        beside = beside.substr(0, beside.find_last_of('/') + 1) + "tarnwell-window";
        if (::access(beside.c_str(), X_OK) == 0) {
            return beside;
        }
    }
    return std::string(TARNWELL_TOOLS_DIR) + "/tarnwell-window";
}

int chosen_scale(int scale, const Picture &p) {
    if (scale > 0) {
        return scale;
    }
    int side = std::max(p.width, 1);
    // Rounds up, then limits the result: a width of 128 gives 607 / 128 = 4, a window 512 wide; a
    // width of 20 gives 24, cut to 8; a width of 800 gives 1.
    return std::clamp((kTargetWidth + side - 1) / side, 1, 8);
}

// Sends all of data; false when the viewer has gone (or stopped reading for seconds).
bool send_all(int fd, const uint8_t *data, size_t len) {
    while (len > 0) {
        // Without MSG_NOSIGNAL, writing to a viewer that has gone would raise SIGPIPE and by
        // default end the simulator.
        ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The send timeout set in spawn_viewer also ends up here. Part of a frame may already be
        // out, so the caller must drop the connection rather than retry.
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool send_picture(int fd, const Picture &p) {
    // A 128 by 64 picture gets the 14-byte header "P6\n128 64\n255\n", and the viewer must then
    // read 128 * 64 * 3 = 24576 bytes of pixels.
    std::string header = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    return send_all(fd, reinterpret_cast<const uint8_t *>(header.data()), header.size()) &&
           send_all(fd, p.rgb.data(), p.rgb.size());
}

// Sends the screen's picture when it differs from the last one sent.
void refresh(Window &w) {
    if (w.fd < 0) {
        return;
    }
    Picture p;
    {
        // Held only for the copy. The send below can block for seconds and must not keep the board
        // lock meanwhile.
        gpio::BoardLock lock;
        p = w.screen->picture();
    }
    if (p.width == w.sent.width && p.height == w.sent.height && p.rgb == w.sent.rgb) {
        return;
    }
    if (!send_picture(w.fd, p)) {
        printk("%s: its window was closed\n", w.screen->screen_name().c_str());
        ::close(w.fd);
        // Marks the window as closed, so later passes and the shutdown code skip it and the
        // descriptor is not closed twice.
        w.fd = -1;
        return;
    }
    w.sent = std::move(p);
}

void send_loop() {
    // Held except while waiting, so stop_sender can set the flag only between passes, and it waits
    // for a pass under way to finish.
    std::unique_lock<std::mutex> lock(stop_mutex);
    // wait_for returns the flag: false after a quiet 33 ms, which runs another pass, and true as
    // soon as a stop is asked for.
    while (!stop_cv.wait_for(lock, kLookEvery, [] { return stopping; })) {
        std::lock_guard<std::mutex> guard(windows_mutex);
        for (Window &w : windows) {
            refresh(w);
        }
    }
}

void stop_sender() {
    {
        std::lock_guard<std::mutex> guard(stop_mutex);
        stopping = true;
    }
    stop_cv.notify_all();
    // Not joinable if the thread was never started or was already joined, so a repeated stop does
    // nothing here.
    if (sender.joinable()) {
        sender.join();
    }
}

// Waits for the viewer's "ready" line: its window is open.
void wait_until_ready(int fd, const std::string &name, const std::string &viewer) {
    std::string said;
    for (;;) {
        pollfd pfd = {fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, kStartTimeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        char c = 0;
        // r is 0 on a timeout; a read of 0 bytes means the viewer closed its end, usually by
        // exiting.
        if (r <= 0 || ::read(fd, &c, 1) != 1) {
            throw std::runtime_error("the window for " + name + " did not open (" + viewer +
                                     (r == 0 ? ": no answer)" : " ended)"));
        }
        if (c == '\n') {
            if (said == "ready") {
                return;
            }
            said.clear();
        } else if (said.size() < 64) {
            // Capped at 64 characters; a longer line is cut but still cannot equal "ready".
            said += c;
        }
    }
}

int spawn_viewer(const std::string &name, int scale) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        throw std::runtime_error(std::string("can't connect a window: ") + std::strerror(errno));
    }
    const std::string viewer = viewer_path();
    const std::string title = name + " - tarnwell";
    const std::string scale_text = std::to_string(scale);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both ends are close-on-exec, so a viewer inherits no other window's socket; the copy made by
    // dup2 lacks that flag and survives the exec.
    posix_spawn_file_actions_adddup2(&actions, sv[1], 0); // the viewer's standard input
    // In a process group of its own, so that a Ctrl-C that stops the simulator leaves the
    // window showing the last picture.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const char *argv[] = {viewer.c_str(), "--title", title.c_str(), "--scale", scale_text.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so err, not errno, goes into the message.
    int err = ::posix_spawn(&pid, viewer.c_str(), &actions, &attr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (err != 0) {
        ::close(sv[0]);
        throw std::runtime_error("can't start the window viewer " + viewer + ": " + std::strerror(err));
    }
    try {
        wait_until_ready(sv[0], name, viewer);
    } catch (...) {
        ::close(sv[0]);
        throw;
    }
    // A viewer that stops reading for this long is taken as gone, so power-off never hangs.
    timeval limit = {5, 0};
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return sv[0];
}

// The sockets a reset handed over, by screen name.
std::vector<std::pair<std::string, int>> handed_over() {
    std::vector<std::pair<std::string, int>> found;
    const char *text = std::getenv(kHandedOverVar);
    if (text == nullptr) {
        return found;
    }
    std::string s = text;
    ::unsetenv(kHandedOverVar);
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(',', start);
        std::string item = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The last '=' splits the item, so a screen name may contain one: "a=b=7" gives "a=b" and
        // 7.
        size_t eq = item.rfind('=');
        if (eq != std::string::npos) {
            int fd = std::atoi(item.c_str() + eq + 1);
            // Rejects the standard streams, and also the 0 that atoi gives for text that is no
            // number.
            if (fd > 2) {
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                found.emplace_back(item.substr(0, eq), fd);
            }
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return found;
}

} // namespace

std::string window_unavailable_reason() {
    const char *own = std::getenv("TARNWELL_WINDOW_VIEWER");
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    auto set = [](const char *v) { return v != nullptr && *v != '\0'; };
    if (set(own) || set(x11) || set(wayland)) {
        return "";
    }
    return "a desktop to show it on (DISPLAY is not set)";
}

void start_windows(int scale) {
    auto kept = handed_over();
    std::lock_guard<std::mutex> guard(windows_mutex);
    for (Screen *screen : all_screens()) {
        Window w;
        w.screen = screen;
        auto it = std::find_if(kept.begin(), kept.end(),
                               [&](const auto &k) { return k.first == screen->screen_name(); });
        if (it != kept.end()) {
            w.fd = it->second;
            // Each socket is used once; what remains in kept after the loop has no screen and is
            // closed.
            kept.erase(it);
        } else {
            Picture first;
            {
                gpio::BoardLock lock;
                first = screen->picture();
            }
            w.fd = spawn_viewer(screen->screen_name(), chosen_scale(scale, first));
        }
        windows.push_back(std::move(w));
    }
    for (auto &k : kept) {
        ::close(k.second); // a screen the hardware file no longer has
    }
    // An earlier stop leaves this true, and the new thread would then end at once.
    stopping = false;
    sender = std::thread(send_loop);
}

void stop_windows() {
    stop_sender();
    std::lock_guard<std::mutex> guard(windows_mutex);
    for (Window &w : windows) {
        // Catches a change made since the thread's last pass. It may find the viewer gone and set
        // fd to -1, hence the check after it.
        refresh(w);
        if (w.fd >= 0) {
            ::shutdown(w.fd, SHUT_WR);
            ::close(w.fd);
            w.fd = -1;
        }
    }
    windows.clear();
}

void keep_windows_across_reset() {
    stop_sender();
    std::lock_guard<std::mutex> guard(windows_mutex);
    std::string list;
    for (Window &w : windows) {
        // A screen left out of the list gets a new viewer when start_windows runs after the reset.
        if (w.fd < 0) {
            continue;
        }
        ::fcntl(w.fd, F_SETFD, 0);
        list += (list.empty() ? "" : ",") + w.screen->screen_name() + "=" + std::to_string(w.fd);
    }
    if (!list.empty()) {
        ::setenv(kHandedOverVar, list.c_str(), 1);
    }
}

} // namespace sim::devices
