// The `tarnwell` command: boots the simulated board, or runs one program on a fresh board.
#include "cli/cli.h"

#include "board/board.h"
#include "board/hardware.h"
#include "devices/screen.h"
#include "devices/window.h"
#include "scenario/scenario.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed on standard output for -h or --help, with exit status 0. Nothing ties this text to the
// code that reads the options, so an option, default or limit changed in parse() or
// parse_compile() has to be changed here by hand as well.
const char kUsage[] =
    "Usage: tarnwell [board] [OPTIONS]\n"
    "       tarnwell run FILE.py [OPTIONS]\n"
    "       tarnwell compile FILE.py [-o FILE.kxb] [-s NAME]\n"
    "\n"
    "The simulated Raspberry Pi Pico 2 running the Tarnwell firmware.\n"
    "\n"
    "Commands:\n"
    "  board            boot the board as if it were plugged in (the default)\n"
    "  run FILE.py      run one program on a fresh board and exit with its status:\n"
    "                   0 success, 1 uncaught exception, 130 KeyboardInterrupt,\n"
    "                   or the status given to SystemExit\n"
    "  compile FILE.py  compile a module into a precompiled .kxb file, which the board\n"
    "                   imports like the source (also installed as kxb-cross); exit\n"
    "                   status 1 when it doesn't compile. -o, --output PATH: the file\n"
    "                   to write (default FILE.kxb beside FILE.py); -s, --source-name\n"
    "                   NAME: the file name its tracebacks show (default FILE.py as given)\n"
    "\n"
    "Options:\n"
    "  --flash PATH             the board's 4 MB flash image (default ./tarnwell-flash.bin);\n"
    "                           a missing file is a blank chip, created on the first write;\n"
    "                           for run the default is a blank chip kept only in memory\n"
    "  --console tty|pty|stdio  where the USB console goes: this terminal in raw mode (the\n"
    "                           default on a terminal; Ctrl-] leaves the simulator), a new\n"
    "                           pseudo-terminal whose path is printed, or standard input and\n"
    "                           output byte for byte (the default otherwise); when the\n"
    "                           terminal hangs up, the board powers off (exit status 129)\n"
    "  --time real|virtual      board time follows the host clock (default for board), or\n"
    "                           jumps ahead whenever the board waits (default for run)\n"
    "  --power-off-after SECS   power the board off after SECS seconds of board time\n"
    "                           (required with --time virtual for board)\n"
    "  --reset-at SECS[,SECS]   press the reset button at these board times; the board\n"
    "                           restarts keeping its flash, console and board time\n"
    "  --usb-drive SOCKET       (board) serve the drive over NBD on this Unix socket, as\n"
    "                           the computer the board is plugged into would see it\n"
    "                           (nbdinfo, nbdcopy, nbdfuse, tools/tarnwell-drive); in\n"
    "                           virtual time, board time runs no faster than real time\n"
    "                           while a client is connected and until the first one is\n"
    "  --watch FOLDER           (board) keep this folder of the computer on the drive, as\n"
    "                           a computer saving into it would: its files are copied on\n"
    "                           once the drive is on USB, then every save (and deletion)\n"
    "                           reaches the drive, so the board reloads the program\n"
    "  --log PATH               append the operating system's log to PATH (default:\n"
    "                           ./tarnwell.log when the console shows on this terminal,\n"
    "                           else stderr; nowhere for run, whose standard error is the\n"
    "                           program's); --log /dev/stderr shows it on the terminal\n"
    "  --trace-pins PATH        record every pin change as a VCD file (GPIO 25 is the LED),\n"
    "                           I2C and SPI traffic as their waveforms on the bus pins\n"
    "  --hardware FILE          wire the parts, buses and scheduled inputs this TOML file\n"
    "                           describes to the board (see the README)\n"
    "  --screenshot PATH.png    at power-off, write what the panel in the hardware file\n"
    "                           shows as a PNG file (with several panels, one file each,\n"
    "                           PATH-NAME.png)\n"
    "  --window                 show each panel of the hardware file live in a window on\n"
    "                           the desktop (tools/tarnwell-window; Python 3 with Tk), with\n"
    "                           the board's LED, the file's LEDs, and its buttons, switches\n"
    "                           and encoders to work with the mouse; it stays open with the\n"
    "                           last picture after the board is off.\n"
    "                           For run, board time then follows the host clock unless\n"
    "                           --time virtual is given\n"
    "  --window-scale N         each panel pixel as N x N pixels of the window (default:\n"
    "                           about 480 pixels wide)\n"
    "  --flash-fault fail:N     make the Nth flash program or erase fail\n"
    "  --flash-fault cut:N      cut the power in the middle of the Nth program or erase\n"
    "  --device-id HEX          the chip's unique id (16 hex digits)\n"
    "  --random-seed N          make the hardware random numbers repeatable\n"
    "  --disassemble            (run) compile the program and print the bytecode of each\n"
    "                           of its functions instead of running it\n"
    "  --fail-alloc N           (run) make the program's Nth heap allocation fail, as if\n"
    "                           the heap were full; then run a short check in a fresh\n"
    "                           interpreter on the same board (exit status 3 if it fails)\n"
    "  --pystack-size BYTES     (run) bytes for the Python frame stack, in place of the\n"
    "                           drive's TARNKIT_PYSTACK_SIZE setting (default 24576)\n"
    "  --heap-start-size BYTES  (run) bytes for the heap's first area, in place of the\n"
    "                           drive's TARNKIT_HEAP_START_SIZE setting (default 8192);\n"
    "                           the heap grows from it into the free RAM as needed\n"
    "  --heap-report PATH       (run) after the run, write to PATH the heap's peak size\n"
    "                           (its areas' bytes) and the most it could have grown to\n"
    "  -h, --help               show this help\n"
    "\n"
    "Scenarios (board): test a program in board time, for continuous integration\n"
    "  --scenario FILE          run the steps of this TOML scenario against the board (see\n"
    "                           the README); exit 0 when all pass, 1 when one fails, 2 when\n"
    "                           the file is bad. Virtual time and a blank flash in memory\n"
    "                           unless --time, --flash or the file say otherwise\n"
    "  --expect-text TEXT       pass once TEXT has appeared on the console (repeatable: the\n"
    "                           texts in order, after the scenario's steps if there is one)\n"
    "  --fail-text TEXT         fail as soon as TEXT appears (repeatable; default Traceback;\n"
    "                           an empty TEXT clears the list)\n"
    "  --timeout MS             fail when the run takes longer than MS milliseconds of board\n"
    "                           time (default 30000 without a scenario file)\n"
    "  --serial-log FILE        write everything the board sent to its console to FILE\n";

// Where the OS log goes when the console shows on the terminal and --log doesn't say.
const char kTerminalLogPath[] = "tarnwell.log";

// Whether the board's console output appears on this process's terminal, where log lines on
// standard error would land in the middle of it.
bool console_on_terminal(sim::ConsoleMode mode) {
    // The test is made on the mode resolve() returns, not on the one asked for.
    mode = sim::console::resolve(mode);
    // With stdio, the console is on the terminal only while standard output is one: sent to a file
    // or a pipe, it can't be broken up by log lines on standard error. A pty console is elsewhere,
    // so it gives false.
    return mode == sim::ConsoleMode::tty || (mode == sim::ConsoleMode::stdio && ::isatty(STDOUT_FILENO));
}

// A mistake in the command line. The handler around parse() in tarnwell_cli_main turns it into a
// message, a hint to try --help and exit status 2. Thrown later than that, it would be caught as a
// plain std::exception and the hint would be lost.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Takes fractions and exponents as strtod does, from 0 up to 1e9 seconds. The upper limit protects
// the callers, which multiply by 1e9 to get nanoseconds: 1e9 seconds become 1e18, which still fits
// an int64_t (about 9.2e18).
double parse_seconds(const std::string &text, const std::string &what) {
    char *end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, because strtod then stops at the terminating zero just as it
    // does after a good number. A rest such as the "s" of "5s" shows in *end. Writing !(v >= 0)
    // instead of v < 0 also refuses "nan", for which every comparison is false; "inf" fails the
    // upper limit.
    if (text.empty() || *end != '\0' || errno != 0 || !(v >= 0) || v > 1e9) {
        throw UsageError(what + " needs a number of seconds, not '" + text + "'");
    }
    return v;
}

// Reads base 10 only: "010" is 10, and "0x10" is refused because the conversion stops at the x.
// Zero is accepted here, so callers that count from 1 refuse it themselves.
uint64_t parse_count(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // strtoull takes a minus sign and wraps the result, "-1" becoming 18446744073709551615 with
    // errno untouched, so a leading minus is looked for in the text itself. A number above 64 bits
    // is caught through errno.
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0) {
        throw UsageError(what + " needs a whole number, not '" + text + "'");
    }
    return v;
}

// A size in bytes for one of the board's memory blocks: at least 1, at most the board's RAM.
size_t parse_memory_size(const std::string &text, const std::string &what) {
    // 532480 bytes, the figure the error message shows.
    constexpr uint64_t kBoardRam = 520 * 1024;
    uint64_t bytes = parse_count(text, what);
    // The limits are checked on the 64-bit value, before the cast below, so a huge number can't be
    // cut down into the accepted range where size_t is narrower.
    if (bytes == 0 || bytes > kBoardRam) {
        throw UsageError(what + " takes 1 to " + std::to_string(kBoardRam) + " bytes, not '" + text + "'");
    }
    return static_cast<size_t>(bytes);
}

// Splits the text at its first colon: "cut:3" gives the kind cut and operation 3.
sim::FlashFault parse_fault(const std::string &text) {
    sim::FlashFault fault;
    auto colon = text.find(':');
    // Without a colon, substr(0, npos) is the whole text, so a bare "fail" would pass as a kind.
    // The separate test for npos below refuses it, and it also keeps colon + 1 from wrapping to 0
    // further down.
    std::string kind = text.substr(0, colon);
    if (colon == std::string::npos || (kind != "fail" && kind != "cut")) {
        throw UsageError("--flash-fault takes fail:N or cut:N, not '" + text + "'");
    }
    fault.kind = kind == "fail" ? sim::FlashFault::Kind::fail : sim::FlashFault::Kind::cut;
    // parse_count refuses what is left of "fail:" (nothing) and of "fail:1:2" ("1:2").
    fault.at_operation = parse_count(text.substr(colon + 1), "--flash-fault");
    if (fault.at_operation == 0) {
        throw UsageError("--flash-fault counts operations from 1");
    }
    return fault;
}

// Turns the digits into 8 bytes in the order they are written: "0123456789abcdef" gives 0x01, 0x23
// and so on to 0xef.
std::vector<uint8_t> parse_device_id(const std::string &text) {
    // With length and digits checked first, each pair below is a number from 0 to 255 and
    // std::stoi can't throw. Its exceptions are not UsageErrors, so they would get past the
    // handler around parse().
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw UsageError("--device-id needs 16 hex digits, not '" + text + "'");
    }
    std::vector<uint8_t> id;
    for (size_t i = 0; i < 16; i += 2) {
        id.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return id;
}

// Reads the whole program file; returns why it can't be read (a directory, a missing file, a
// read error), or an empty string when `text` holds it.
std::string read_program(const std::string &path, std::string &text) {
    // Opening a directory for reading succeeds on Linux; it is the first read() that fails, and
    // its error is what the caller gets for a directory. If the open itself fails, `text` is left
    // as it was.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    text.clear();
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before it got any data; nothing is lost, so it is tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // The message is copied before close(), which may set errno itself. `text` may hold
            // part of the file at this point, so a caller must not use it when an error comes
            // back.
            std::string error = std::strerror(errno);
            ::close(fd);
            return error;
        }
        // End of file. An empty file ends here at once and counts as read, with an empty text and
        // no error.
        if (n == 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return {};
}

// What the command line asked for, filled by parse() or parse_compile() and used up by
// tarnwell_cli_main. At most one of `run` and `compile` is set; with neither, the command is
// board. The *_given flags record that an option was used, which its value alone can't tell from a
// default.
struct Command {
    bool help = false;
    bool run = false;
    bool compile = false;
    std::string source_name; // compile: the name tracebacks show, when not the file's
    // Without --flash, run and compile have their flash path cleared in tarnwell_cli_main; a
    // scenario is told of this flag too.
    bool flash_given = false;
    // Kept as text until every option has been read, because the default depends on others that
    // may come later: "run a.py" is virtual, "run a.py --window" is real, and an explicit --time
    // wins over both.
    std::string time; // "", "real" or "virtual"
    sim::BoardOptions options;
    sim::scenario::Request scenario;
    // Needed only to refuse --console together with a scenario.
    bool console_given = false;
};

// `tarnwell compile FILE.py [-o FILE.kxb] [-s NAME]`, from argv[i] on.
Command parse_compile(int argc, char **argv, int i) {
    Command cmd;
    cmd.compile = true;
    // Set here because parse() returns this result directly, without reaching its own rule for
    // virtual time.
    cmd.options.virtual_time = true;
    // These two are other names for fields of cmd.options, so assigning to them below fills in the
    // command itself.
    std::string &source = cmd.options.run_program;
    std::string &output = cmd.options.compile_output;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // "--output=a.kxb" gives "--output". Without an equals sign, find() returns npos and the
        // name is the whole argument.
        const std::string name = arg.substr(0, arg.find('='));
        if (arg == "-h" || arg == "--help") {
            cmd.help = true;
        } else if (name == "-o" || name == "--output" || name == "-s" || name == "--source-name") {
            std::string value;
            // The name is shorter than the argument only when there was an equals sign, and the
            // value starts after it. "-o=" gives an empty value, which is refused below.
            if (name.size() < arg.size()) {
                value = arg.substr(name.size() + 1);
            } else if (i + 1 < argc) {
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // ++i keeps the loop from reading it again as an option or as the source.
                value = argv[++i];
            } else {
                throw UsageError(name + " needs a value");
            }
            if (value.empty()) {
                throw UsageError(name + " needs a value");
            }
            (name == "-o" || name == "--output" ? output : cmd.source_name) = value;
        } else if (arg.empty() || arg[0] == '-') {
            // An empty argument and a lone "-" end up here too, so neither can become the source.
            throw UsageError("unknown option '" + arg + "' for compile");
        } else if (!source.empty()) {
            throw UsageError("compile takes one source file, not '" + arg + "' too");
        } else {
            source = arg;
        }
    }
    // Help is settled before the checks below, so "compile --help" works without a source file. A
    // mistake found in the loop still comes first.
    if (cmd.help) {
        return cmd;
    }
    if (source.empty()) {
        throw UsageError("compile needs a source file");
    }
    if (output.empty()) {
        // Only a final ".py" is replaced: "lib/a.b.py" becomes "lib/a.b.kxb", while "notes.txt"
        // becomes "notes.txt.kxb". A dot in a folder's name does no harm, since the text from it
        // on is then not exactly ".py".
        const size_t dot = source.rfind('.');
        const bool has_py = dot != std::string::npos && source.substr(dot) == ".py";
        output = (has_py ? source.substr(0, dot) : source) + ".kxb";
    }
    std::error_code out_error;
    std::error_code source_error;
    // weakly_canonical resolves links and dots and accepts an output that doesn't exist yet, so
    // "./a.py" and "a.py" compare as the same file. The error_code form is used because an
    // exception from here would not be a UsageError.
    const auto out_path = std::filesystem::weakly_canonical(output, out_error);
    const auto source_path = std::filesystem::weakly_canonical(source, source_error);
    // If either path can't be resolved, the comparison is skipped; a source that can't be opened
    // is reported later by read_program().
    if (!out_error && !source_error && out_path == source_path) {
        throw UsageError("the output " + output + " would overwrite the source");
    }
    return cmd;
}

// Settles the command first, since many options are allowed only with run or only with board, then
// reads the options in any order. Rules that involve several options wait until after the loop,
// when all of them are known.
Command parse(int argc, char **argv) {
    Command cmd;
    int i = 1;
    const std::string invoked = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
    // Called by this name, the program is the compiler alone: there is no command word, so the
    // arguments start at 1 and not 2.
    if (invoked == "kxb-cross") {
        return parse_compile(argc, argv, 1);
    }
    // compile has its own small set of options and never enters the loop below.
    if (i < argc && std::strcmp(argv[i], "compile") == 0) {
        return parse_compile(argc, argv, i + 1);
    }
    if (i < argc && std::strcmp(argv[i], "board") == 0) {
        ++i;
    } else if (i < argc && std::strcmp(argv[i], "run") == 0) {
        cmd.run = true;
        ++i;
    }
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            cmd.help = true;
            continue;
        }
        // Tested before the option names and command words, so "run board" runs a file named
        // board. Once a program is set, a second plain argument falls through to the "unexpected
        // argument" error.
        if (cmd.run && cmd.options.run_program.empty() && (arg == "-" || arg[0] != '-')) {
            cmd.options.run_program = arg; // the program, before or among the options
            continue;
        }
        std::string value;
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        // Gives the value after the first equals sign ("--flash=a=b" gives "a=b") or else the next
        // argument. In the second case it moves i forward, so it must be called just once per
        // option, or it would swallow the following one.
        auto take_value = [&]() {
            if (eq != std::string::npos) {
                return arg.substr(eq + 1);
            }
            if (i + 1 >= argc) {
                throw UsageError(name + " needs a value");
            }
            // Made a std::string so that both returns have the same type, as a lambda without a
            // stated return type requires.
            return std::string(argv[++i]);
        };
        if (name == "--flash") {
            cmd.options.flash_path = take_value();
            cmd.flash_given = true;
        } else if (name == "--console") {
            cmd.console_given = true;
            value = take_value();
            if (value == "tty") {
                cmd.options.console = sim::ConsoleMode::tty;
            } else if (value == "pty") {
                cmd.options.console = sim::ConsoleMode::pty;
            } else if (value == "stdio") {
                cmd.options.console = sim::ConsoleMode::stdio;
            } else {
                throw UsageError("--console takes tty, pty or stdio, not '" + value + "'");
            }
        } else if (name == "--time") {
            cmd.time = take_value();
            if (cmd.time != "real" && cmd.time != "virtual") {
                throw UsageError("--time takes real or virtual, not '" + cmd.time + "'");
            }
        } else if (name == "--power-off-after") {
            // "2.5" becomes 2500000000 ns. parse_seconds() refuses negative numbers, so a given
            // time can't be mistaken for the negative value that the check at the end of parse()
            // takes as not given.
            cmd.options.power_off_after_ns =
                static_cast<int64_t>(parse_seconds(take_value(), "--power-off-after") * 1e9);
        } else if (name == "--reset-at") {
            value = take_value();
            size_t start = 0;
            // For "1,2.5" the first round takes "1" and moves start to 2, and the second finds no
            // comma and takes the rest. The test is <= so that the empty piece after a trailing
            // comma, as in "1,", is still read and refused. Giving the option again adds to the
            // list.
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                std::string one =
                    value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                cmd.options.reset_at_ns.push_back(
                    static_cast<int64_t>(parse_seconds(one, "--reset-at") * 1e9));
                if (comma == std::string::npos) {
                    break;
                }
                start = comma + 1;
            }
        } else if (name == "--usb-drive") {
            if (cmd.run) {
                throw UsageError("--usb-drive only goes with board");
            }
            cmd.options.usb_drive_path = take_value();
            if (cmd.options.usb_drive_path.empty()) {
                throw UsageError("--usb-drive needs a socket path");
            }
        } else if (name == "--watch") {
            if (cmd.run) {
                throw UsageError("--watch only goes with board");
            }
            cmd.options.watch_path = take_value();
            // stat() follows links, so a link to a folder is accepted.
            struct stat st;
            if (cmd.options.watch_path.empty() || ::stat(cmd.options.watch_path.c_str(), &st) != 0 ||
                !S_ISDIR(st.st_mode)) {
                throw UsageError("--watch needs a folder: '" + cmd.options.watch_path + "' is none");
            }
        } else if (name == "--log") {
            cmd.options.log_path = take_value();
        } else if (name == "--trace-pins") {
            cmd.options.trace_pins_path = take_value();
        } else if (name == "--hardware") {
            cmd.options.hardware_path = take_value();
        } else if (name == "--screenshot") {
            cmd.options.screenshot_path = take_value();
            if (cmd.options.screenshot_path.empty()) {
                throw UsageError("--screenshot needs a file name");
            }
        } else if (name == "--window") {
            cmd.options.window = true;
        } else if (name == "--window-scale") {
            uint64_t scale = parse_count(take_value(), "--window-scale");
            if (scale < 1 || scale > 16) {
                throw UsageError("--window-scale takes 1 to 16");
            }
            // Giving a scale asks for the window as well, so --window needn't be repeated.
            cmd.options.window = true;
            cmd.options.window_scale = static_cast<int>(scale);
        } else if (name == "--flash-fault") {
            cmd.options.flash_fault = parse_fault(take_value());
        } else if (name == "--device-id") {
            cmd.options.device_id = parse_device_id(take_value());
        } else if (name == "--random-seed") {
            // A flag of its own, so that 0 can be used as a seed like any other number.
            cmd.options.random_seeded = true;
            cmd.options.random_seed = parse_count(take_value(), "--random-seed");
        } else if (name == "--fail-alloc") {
            if (!cmd.run) {
                throw UsageError("--fail-alloc only goes with run");
            }
            cmd.options.run_fail_alloc = parse_count(take_value(), "--fail-alloc");
            if (cmd.options.run_fail_alloc == 0) {
                throw UsageError("--fail-alloc needs a number from 1");
            }
        } else if (name == "--pystack-size" || name == "--heap-start-size") {
            if (!cmd.run) {
                throw UsageError(name + " only goes with run");
            }
            // Passing the name on lets the two options share this branch and still be named
            // correctly in an error.
            size_t bytes = parse_memory_size(take_value(), name);
            (name == "--pystack-size" ? cmd.options.run_pystack_size : cmd.options.run_heap_start_size) =
                bytes;
        } else if (name == "--heap-report") {
            if (!cmd.run) {
                throw UsageError("--heap-report only goes with run");
            }
            cmd.options.run_heap_report_path = take_value();
        } else if (name == "--scenario") {
            cmd.scenario.file = take_value();
            if (cmd.scenario.file.empty()) {
                throw UsageError("--scenario needs a file");
            }
        } else if (name == "--expect-text") {
            // Each use adds one text; their order on the command line is the order they are
            // expected in.
            cmd.scenario.expect_texts.push_back(take_value());
            if (cmd.scenario.expect_texts.back().empty()) {
                throw UsageError("--expect-text needs a text to wait for");
            }
        } else if (name == "--fail-text") {
            // An empty text is let through here, unlike for --expect-text, because the help gives
            // it a meaning: it clears the list.
            cmd.scenario.fail_texts.push_back(take_value());
            cmd.scenario.fail_texts_given = true;
        } else if (name == "--timeout") {
            uint64_t ms = parse_count(take_value(), "--timeout");
            if (ms == 0 || ms > 1000000000) {
                throw UsageError("--timeout takes 1 to 1000000000 milliseconds of board time");
            }
            cmd.scenario.timeout_ms = static_cast<int64_t>(ms);
        } else if (name == "--serial-log") {
            cmd.scenario.serial_log = take_value();
            if (cmd.scenario.serial_log.empty()) {
                throw UsageError("--serial-log needs a file");
            }
        } else if (arg == "--disassemble") {
            if (!cmd.run) {
                throw UsageError("--disassemble only goes with run");
            }
            cmd.options.run_disassemble = true;
        } else if (arg == "board" || arg == "run" || arg == "compile") {
            // Reached when a command word comes after an option, as in "tarnwell --window run
            // a.py", where the command has already been taken to be board.
            throw UsageError("'" + arg + "' must come first");
        } else if (!arg.empty() && arg[0] != '-' && i == 1) {
            // Only the very first argument can be a mistyped command; after "board" or "run" the
            // loop starts at 2, and a stray word gets the message below instead.
            throw UsageError("unknown command '" + arg + "' (the commands are board, run and compile)");
        } else if (!arg.empty() && arg[0] != '-') {
            throw UsageError(std::string("unexpected argument '") + arg + "'" +
                             (cmd.run ? ": run takes one program file" : ""));
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    // A run watched in a window goes at the pace of the host clock, so it can be watched.
    cmd.options.virtual_time = cmd.time.empty() ? cmd.run && !cmd.options.window : cmd.time == "virtual";
    // Asking for help excuses a missing program, as it excuses the missing --power-off-after
    // below.
    if (cmd.run && cmd.options.run_program.empty() && !cmd.help) {
        throw UsageError("run needs a program file");
    }
    if (cmd.scenario.wanted()) {
        if (cmd.run) {
            throw UsageError("scenarios and their options go with board, not run");
        }
        if (cmd.console_given) {
            throw UsageError("--console doesn't go with a scenario: the scenario is at the console");
        }
        // The scenario is told which settings came from the command line, since those take
        // precedence over its own defaults of virtual time and a blank flash.
        cmd.scenario.time_given = !cmd.time.empty();
        cmd.scenario.flash_given = cmd.flash_given;
        cmd.scenario.hardware_given = !cmd.options.hardware_path.empty();
    } else if (!cmd.run && cmd.options.virtual_time && cmd.options.power_off_after_ns < 0 && !cmd.help) {
        // A run ends with its program, and a scenario is handled by the branch above, so only a
        // plain board gets here.
        throw UsageError("--time virtual needs --power-off-after: nothing else would end the board's time");
    }
    return cmd;
}

} // namespace

// Reads the command line and the program, copies the options into the board, sets up its
// surroundings in a fixed order and runs it. Help returns 0 and a problem during set-up returns 2;
// once board.run() has returned, the process ends right here with its status and never goes back
// to the caller.
int tarnwell_cli_main(int argc, char **argv) {
    Command cmd;
    try {
        cmd = parse(argc, argv);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "tarnwell: %s\nTry 'tarnwell --help'.\n", e.what());
        return 2;
    }
    if (cmd.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (cmd.run || cmd.compile) {
        // Done before the board is touched, so a missing program leaves no log, flash or trace
        // file behind.
        std::string error = read_program(cmd.options.run_program, cmd.options.run_source);
        if (!error.empty()) {
            std::fprintf(stderr, "tarnwell: can't open %s: %s\n", cmd.options.run_program.c_str(),
                         error.c_str());
            return 2;
        }
        // Must come after the read above, which needs the real path.
        if (!cmd.source_name.empty()) {
            cmd.options.run_program = cmd.source_name; // from here on only the name tracebacks show
        }
        // compile has no --flash option, so its path is cleared every time.
        if (!cmd.flash_given) {
            cmd.options.flash_path.clear(); // a fresh board: its flash lives only in memory
        }
    }
    sim::Board &board = sim::board();
    // This is a copy: from here on, changes have to go to board.options, as the default log path
    // below does, because those made to cmd.options no longer reach the board.
    board.options = cmd.options;
    sim::set_saved_argv(argv);
    try {
        // An explicit --log always wins. Otherwise the log file is chosen only for a plain board
        // whose console shows on this terminal.
        if (board.options.log_path.empty() && !cmd.run && !cmd.compile && !cmd.scenario.wanted() &&
            console_on_terminal(board.options.console)) {
            board.options.log_path = kTerminalLogPath; // keep the log off the board's screen
        }
        // The log is settled before the steps below. When neither branch applies, as for a board
        // whose console is not on this terminal, nothing is called and the log stays on standard
        // error.
        if (!board.options.log_path.empty()) {
            sim::log::open(board.options.log_path);
        } else if (cmd.run || cmd.compile || cmd.scenario.wanted()) {
            // Standard output and error carry the program's output, or the scenario's report.
            sim::log::discard();
        }
        // Comes before the flash is opened, because a scenario file may have its own say about the
        // flash and the time.
        if (cmd.scenario.wanted()) {
            sim::scenario::read(cmd.scenario, board.options);
        }
        sim::flash::open(board.options.flash_path, board.options.flash_fault);
        if (!board.options.hardware_path.empty()) {
            sim::hardware::load(board.options.hardware_path);
        }
        // Panels come from the hardware file, so this can be asked only after it has been loaded.
        if (!board.options.screenshot_path.empty() && !sim::devices::has_screens()) {
            std::fprintf(stderr, "tarnwell: --screenshot needs a panel in the hardware file (--hardware)\n");
            return 2;
        }
        if (board.options.window) {
            // An empty reason means that windows can be shown. Asking now stops the command before
            // the board starts.
            std::string missing = sim::devices::window_unavailable_reason();
            if (!missing.empty()) {
                std::fprintf(stderr, "tarnwell: --window needs %s\n", missing.c_str());
                return 2;
            }
        }
        // The second step for a scenario: read() came before the hardware was loaded, this has to
        // come after it.
        if (cmd.scenario.wanted()) {
            sim::scenario::resolve();
        }
        if (!board.options.trace_pins_path.empty()) {
            sim::gpio::open_trace(board.options.trace_pins_path);
        }
        // Left until the checks above have passed, so a command that is refused doesn't open a
        // window first.
        if (board.options.window) {
            sim::devices::start_windows(board.options.window_scale);
        }
        int status = board.run();
        // _exit() skips the usual flushing of stdio, so buffered output, such as the end of what a
        // program printed to a pipe, would be lost without this. It also skips static destructors,
        // so threads still running, like the detached one in sim::watch, don't have shared objects
        // destroyed under them.
        std::fflush(nullptr);
        ::_exit(status);
    } catch (const std::exception &e) {
        // Covers whatever the set-up steps throw, and also an exception that comes out of
        // board.run().
        std::fprintf(stderr, "tarnwell: %s\n", e.what());
        return 2;
    }
}
