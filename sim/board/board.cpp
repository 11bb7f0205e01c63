// The board's life: power-up, the firmware's main thread, power-off and reset.
//
// A reset restarts the whole simulator process in place (same process id, same standard
// streams, same console), so every variable of the firmware starts from its initial value as
// after a real power cycle. What a power cycle keeps is handed over through the environment:
// the board time, console input typed but not yet read, the terminal settings, the
// pseudo-terminal and the pin trace.
#include "board/board.h"

#include "board/hardware.h"
#include "devices/screen.h"
#include "devices/window.h"
#include "scenario/scenario.h"
#include "zephyr/sim_kernel.h"

#include <zephyr/kernel.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// The firmware's `main` (ports/zephyr-tw/zephyr_main.cpp), renamed for the host build.
int tarnwell_zephyr_app_main();

namespace sim {
namespace {

constexpr const char *kTimeVar = "TARNWELL_SIM_TIME_NS";
constexpr const char *kInputVar = "TARNWELL_SIM_INPUT";
constexpr const char *kRetainedVar = "TARNWELL_SIM_RETAINED";
#ifdef TARNWELL_SANITIZE
constexpr size_t kMainStackSize = 4 * CONFIG_MAIN_STACK_SIZE; // sanitizers need roomier frames
#else
constexpr size_t kMainStackSize = CONFIG_MAIN_STACK_SIZE;
#endif

std::mutex power_mutex;
std::condition_variable power_cv;
bool powered_off = false;
bool reset_pressed = false;
int exit_status = 0;
char **saved_argv = nullptr;
int64_t boot_time_ns = 0;

void *firmware_main_thread(void *stack) {
    set_current_thread("main", CONFIG_MAIN_THREAD_PRIORITY, reinterpret_cast<uintptr_t>(stack), kMainStackSize);
    Kernel::get().register_current_thread();
    // The schedule's thread starts once this one takes part in board time, so the clock can't
    // jump to the first scheduled input before the firmware has even started.
    hardware::start(boot_time_ns);
    if (scenario::active()) {
        scenario::start(); // the same goes for the scenario's steps
    }
    int rc = tarnwell_zephyr_app_main();
    board().power_off(rc);
    return nullptr;
}

std::string hex_of(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::vector<uint8_t> bytes_of_hex(const char *hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

} // namespace

Board &board() {
    static Board *b = new Board();
    return *b;
}

void set_saved_argv(char **argv) { saved_argv = argv; }

int Board::run() {
    int64_t start_ns = 0;
    if (const char *t = std::getenv(kTimeVar)) {
        start_ns = std::atoll(t);
    }
    Kernel::get().configure(options.virtual_time ? TimeMode::simulated : TimeMode::real, start_ns);
    boot_time_ns = start_ns;
    if (!options.usb_drive_path.empty()) {
        usb_drive::start(options.usb_drive_path, options.virtual_time);
    }
    if (!options.watch_path.empty()) {
        watch::start(options.watch_path);
    }
    if (scenario::active()) {
        scenario::connect(); // the scenario is the computer at the other end of the console
    } else if (options.run_program.empty()) {
        // A program run from the host reads the host's standard input itself (sim/board/run.cpp).
        console::start(options.console);
    }
    if (const char *kept = std::getenv(kRetainedVar)) {
        retained::restore(bytes_of_hex(kept));
        ::unsetenv(kRetainedVar);
    }
    if (const char *pending = std::getenv(kInputVar)) {
        console::restore_pending_input(bytes_of_hex(pending));
        ::unsetenv(kInputVar);
    }
    if (options.power_off_after_ns >= 0) {
        Kernel::get().add_alarm(options.power_off_after_ns, [] { board().power_off(0); });
    }
    for (int64_t at : options.reset_at_ns) {
        if (at > start_ns) { // presses before this boot have happened already
            Kernel::get().add_alarm(at, [] { board().press_reset(); });
        }
    }

    void *stack = ::mmap(nullptr, kMainStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) {
        std::fprintf(stderr, "tarnwell: can't allocate the firmware's stack\n");
        return 1;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kMainStackSize);
    pthread_t thread;
    if (pthread_create(&thread, &attr, firmware_main_thread, stack) != 0) {
        std::fprintf(stderr, "tarnwell: can't start the firmware\n");
        return 1;
    }
    pthread_detach(thread);

    std::unique_lock<std::mutex> lock(power_mutex);
    power_cv.wait(lock, [] { return powered_off || reset_pressed; });
    if (!powered_off) {
        lock.unlock();
        reset();
    }
    usb_drive::stop();
    console::stop();
    flash::sync();
    hardware::power_off();
    if (!options.screenshot_path.empty()) {
        devices::write_screenshots(options.screenshot_path);
    }
    if (options.window) {
        devices::stop_windows();
    }
    gpio::close_trace();
    if (scenario::active()) {
        exit_status = scenario::finish(exit_status);
    }
    return exit_status;
}

void Board::power_off(int status) {
    std::lock_guard<std::mutex> guard(power_mutex);
    if (!powered_off) {
        powered_off = true;
        exit_status = status;
    }
    power_cv.notify_all();
}

void Board::press_reset() {
    Kernel::get().stop_clock(); // the board restarts at the time the button was pressed
    std::lock_guard<std::mutex> guard(power_mutex);
    reset_pressed = true;
    power_cv.notify_all();
}

void Board::reset() {
    if (saved_argv == nullptr) {
        // Only the `tarnwell` command can restart itself; anything else (a unit test calling
        // firmware code) has hit a path that resets the chip, which is a failure to report.
        std::fprintf(stderr, "tarnwell: the firmware reset the chip outside a simulated board\n");
        std::fflush(nullptr);
        std::abort();
    }
    Kernel::get().stop_clock();
    if (!options.run_program.empty()) {
        // `tarnwell run` runs its program once: a reset (microcontroller.reset(), erasing the
        // drive) ends the run instead of starting the same program again, and again.
        power_off(0);
        for (;;) {
            k_sleep(K_FOREVER);
        }
    }
    console::flush_output();
    flash::sync();
    hardware::power_off();
    ::setenv(kTimeVar, std::to_string(Kernel::get().peek_ns()).c_str(), 1);
    std::vector<uint8_t> pending = console::pending_input();
    if (!pending.empty()) {
        ::setenv(kInputVar, hex_of(pending).c_str(), 1);
    }
    ::setenv(kRetainedVar, hex_of(retained::snapshot()).c_str(), 1);
    usb_drive::keep_across_reset();
    if (options.window) {
        devices::keep_windows_across_reset();
    }
    if (scenario::active()) {
        scenario::keep_across_reset();
    }
    ::setenv("TARNWELL_SIM_TRACE_CONTINUE", "1", 1);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", saved_argv);
    std::fprintf(stderr, "tarnwell: reset failed: %s\n", std::strerror(errno));
    std::fflush(nullptr);
    ::_exit(1);
}

} // namespace sim
