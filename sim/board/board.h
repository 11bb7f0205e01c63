// The simulated Raspberry Pi Pico 2: what the chip and its device tree give the firmware
// (flash, GPIO with the status LED on pin 25, the USB serial ports, device id, random numbers,
// reset), plus the controls a simulator user has over it (console mode, time mode, power-off,
// pin trace, flash fault injection).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/gpio.h"

struct usbd_context;

namespace sim {

enum class ConsoleMode { automatic, tty, pty, stdio };

struct FlashFault {
    enum class Kind { none, fail, cut } kind = Kind::none;
    uint64_t at_operation = 0; // the Nth program or erase (1-based)
};

// The simulated chip's unique id unless --device-id gives another.
std::vector<uint8_t> default_device_id();

struct BoardOptions {
    std::string flash_path = "tarnwell-flash.bin";
    ConsoleMode console = ConsoleMode::automatic;
    bool virtual_time = false;
    int64_t power_off_after_ns = -1;
    std::vector<int64_t> reset_at_ns; // board times at which the reset button is pressed
    std::string log_path;        // empty: the OS log goes to standard error
    std::string trace_pins_path; // empty: no pin trace
    std::string hardware_path;   // empty: nothing wired to the board
    std::string screenshot_path; // empty: no picture of the panels at power-off
    bool window = false;         // show the panels live in windows on the desktop
    int window_scale = 0;        // their scale (0: about 480 pixels wide)
    std::string usb_drive_path;  // empty: no USB drive socket
    std::string watch_path;      // empty: no folder of the computer mirrored onto the drive
    FlashFault flash_fault;
    std::vector<uint8_t> device_id = default_device_id();
    bool random_seeded = false;
    uint64_t random_seed = 0;
    // Set by `tarnwell run`: the program to run and where its result goes.
    std::string run_program;
    std::string run_source; // its text
    bool run_disassemble = false; // compile it and print its bytecode instead of running it
    // Sizes for the run's Python stack and first heap area, as TARNKIT_PYSTACK_SIZE and
    // TARNKIT_HEAP_START_SIZE would give them; 0: as the drive's settings say.
    size_t run_pystack_size = 0;
    size_t run_heap_start_size = 0;
    std::string run_heap_report_path; // empty: no report of the heap's peak size
    std::string compile_output;   // `tarnwell compile`: write the program's .kxb file here
    uint64_t run_fail_alloc = 0;  // nonzero: the program's nth heap allocation fails
};

// What ended a board's life, for the process's exit status.
enum class PowerState { on, off };

struct Board {
    BoardOptions options;

    // Boots the firmware on its main thread and returns when the board powers off; the value is
    // the process exit status (0 after a plain power-off).
    int run();

    // Asks the board to power off with the given process exit status.
    void power_off(int status);

    // Presses the reset button (from any thread): the board restarts as after reset().
    void press_reset();

    // Restarts the firmware as a power cycle would: flash, console and USB socket are kept.
    [[noreturn]] void reset();
};

Board &board();

// The command line, kept so that a reset can restart the simulator with it.
void set_saved_argv(char **argv);

// Per-device pieces, each in its own file.
namespace flash {
// Opens (or, when missing, starts blank) the flash image; throws std::runtime_error with a clear
// message when the file can't be used.
void open(const std::string &path, FlashFault fault);
void sync();
// Programs and erases since the image was opened (for tests that weigh what a change costs).
struct OperationCounts {
    uint64_t programs = 0;
    uint64_t erases = 0;
};
OperationCounts operation_counts();
constexpr uint32_t kSize = 4 * 1024 * 1024;
constexpr uint32_t kPageSize = 4096;
} // namespace flash


namespace console {
// The mode `start` uses: automatic is the terminal when standard input and output are one.
ConsoleMode resolve(ConsoleMode mode);
// Connects the console CDC port to the host: terminal, pty or pipes.
void start(ConsoleMode mode);
void stop();
// Bytes typed but not yet delivered to the board, to carry across a reset.
std::vector<uint8_t> pending_input();
void restore_pending_input(const std::vector<uint8_t> &bytes);
void flush_output();
} // namespace console

namespace usb {
bool enabled();
void reset();
// The enabled device's context (descriptors and classes), or null.
const ::usbd_context *device();
} // namespace usb

namespace nbd {
class Export;
}

// The mass-storage class "msc_0" (usb_msc.cpp): initialised by usbd_init, attached to the bus by
// usbd_enable when the device has the class.
namespace usb_msc {
void init();
void attach();
void detach();
// Waits until the class is attached (or the board time `deadline_ns`, kNever for no limit);
// false when it isn't attached by then or has no logical unit to serve.
bool wait_attached(int64_t deadline_ns = -1);
// The first logical unit as the computer's block device.
std::unique_ptr<nbd::Export> make_export();
} // namespace usb_msc

// The computer's side of the drive without a socket (usb_host.cpp), for scenarios: copies
// `data` to the file `path` on the drive (which must be on USB) as the computer would, with
// mtools on a copy of the disk; only the sectors that changed are written back, then the
// computer synchronises, which starts the board's auto-reload. The file's time stamp is the
// computer's clock at board time `at_ns`. Returns what went wrong, or an empty string.
namespace usb_host {
std::string copy_to_drive(const std::string &data, const std::string &path, int64_t at_ns);

// Several changes in one go, with a single synchronise at the end (and none when the drive
// ended up as it was). With only_differences, a file the drive already holds with the same
// bytes is left alone. The paths of the changes made go to *made when given.
struct DriveChange {
    enum class Kind { file, remove_file, remove_folder } kind = Kind::file;
    std::string path; // on the drive, from its root: "/code.py"
    std::string data; // a file's contents
};
std::string change_drive(const std::vector<DriveChange> &changes, bool only_differences, int64_t at_ns,
                         std::vector<std::string> *made = nullptr);
} // namespace usb_host

// Mirrors a folder of the computer onto the drive (--watch): at start-up, once the drive is on
// USB, and whenever a file in it changes, as a computer saving files onto the board would.
namespace watch {
void start(const std::string &folder);
}

// The drive's NBD socket (usb_drive.cpp), which plays the computer the board is plugged into.
namespace usb_drive {
// Listens on `path` (or takes over the socket a reset handed on); throws std::runtime_error with
// a clear message when it can't. In virtual time, board time then runs no faster than real time
// while a client is connected, and from power-up until the first one connects.
void start(const std::string &path, bool virtual_time);
// Hands the listening socket on to the restarted simulator.
void keep_across_reset();
// Closes the socket and removes its file (at power-off).
void stop();
// Closes every client connection (the device left the bus).
void drop_connections();
} // namespace usb_drive

// The console UART devices' host ends.
namespace cdc {
// Queues bytes from the host for the port (0 console, 1 data).
void host_send(int port, const uint8_t *data, size_t len);
// Sets where the port's output goes.
void set_host_sink(int port, std::function<void(const uint8_t *, size_t)> sink);
size_t host_pending(int port);
std::vector<uint8_t> take_host_pending(int port);
void set_ready(int port, bool ready);
} // namespace cdc

// The chip's watchdog scratch registers: kept across a reset, cleared at power-up.
namespace retained {
constexpr size_t kSize = 16;
std::vector<uint8_t> snapshot();
void restore(const std::vector<uint8_t> &bytes);
} // namespace retained

// The OS log (printk).
namespace log {
void open(const std::string &path);
// Drops the log unless a file was opened (a program run from the host owns standard error).
void discard();
void write(const char *text, size_t len);
} // namespace log

} // namespace sim
