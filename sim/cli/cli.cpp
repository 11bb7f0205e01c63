// The `tarnwell` command: boots the simulated board, or runs one program on a fresh board.
#include "cli/cli.h"

#include "board/board.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

const char kUsage[] =
    "Usage: tarnwell [board] [OPTIONS]\n"
    "       tarnwell run FILE.py [OPTIONS]\n"
    "\n"
    "The simulated Raspberry Pi Pico 2 running the Tarnwell firmware.\n"
    "\n"
    "Commands:\n"
    "  board            boot the board as if it were plugged in (the default)\n"
    "  run FILE.py      run one program on a fresh board and exit with its status:\n"
    "                   0 success, 1 uncaught exception, 130 KeyboardInterrupt,\n"
    "                   or the status given to SystemExit\n"
    "\n"
    "Options:\n"
    "  --flash PATH             the board's 4 MB flash image (default ./tarnwell-flash.bin);\n"
    "                           a missing file is a blank chip, created on the first write;\n"
    "                           for run the default is a blank chip kept only in memory\n"
    "  --console tty|pty|stdio  where the USB console goes: this terminal in raw mode (the\n"
    "                           default on a terminal; Ctrl-] leaves the simulator), a new\n"
    "                           pseudo-terminal whose path is printed, or standard input and\n"
    "                           output byte for byte (the default otherwise)\n"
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
    "  --log PATH               append the operating system's log to PATH (default: stderr,\n"
    "                           or nowhere for run, whose standard error is the program's)\n"
    "  --trace-pins PATH        record every pin change as a VCD file (GPIO 25 is the LED)\n"
    "  --flash-fault fail:N     make the Nth flash program or erase fail\n"
    "  --flash-fault cut:N      cut the power in the middle of the Nth program or erase\n"
    "  --device-id HEX          the chip's unique id (16 hex digits)\n"
    "  --random-seed N          make the hardware random numbers repeatable\n"
    "  --disassemble            (run) compile the program and print the bytecode of each\n"
    "                           of its functions instead of running it\n"
    "  --fail-alloc N           (run) make the program's Nth heap allocation fail, as if\n"
    "                           the heap were full; then run a short check in a fresh\n"
    "                           interpreter on the same board (exit status 3 if it fails)\n"
    "  -h, --help               show this help\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double parse_seconds(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !(v >= 0) || v > 1e9) {
        throw UsageError(what + " needs a number of seconds, not '" + text + "'");
    }
    return v;
}

uint64_t parse_count(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0) {
        throw UsageError(what + " needs a whole number, not '" + text + "'");
    }
    return v;
}

sim::FlashFault parse_fault(const std::string &text) {
    sim::FlashFault fault;
    auto colon = text.find(':');
    std::string kind = text.substr(0, colon);
    if (colon == std::string::npos || (kind != "fail" && kind != "cut")) {
        throw UsageError("--flash-fault takes fail:N or cut:N, not '" + text + "'");
    }
    fault.kind = kind == "fail" ? sim::FlashFault::Kind::fail : sim::FlashFault::Kind::cut;
    fault.at_operation = parse_count(text.substr(colon + 1), "--flash-fault");
    if (fault.at_operation == 0) {
        throw UsageError("--flash-fault counts operations from 1");
    }
    return fault;
}

std::vector<uint8_t> parse_device_id(const std::string &text) {
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw UsageError("--device-id needs 16 hex digits, not '" + text + "'");
    }
    std::vector<uint8_t> id;
    for (size_t i = 0; i < 16; i += 2) {
        id.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return id;
}

struct Command {
    bool help = false;
    bool run = false;
    bool flash_given = false;
    std::string time; // "", "real" or "virtual"
    sim::BoardOptions options;
};

Command parse(int argc, char **argv) {
    Command cmd;
    int i = 1;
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
        if (cmd.run && cmd.options.run_program.empty() && (arg == "-" || arg[0] != '-')) {
            cmd.options.run_program = arg; // the program, before or among the options
            continue;
        }
        std::string value;
        auto eq = arg.find('=');
        std::string name = arg.substr(0, eq);
        auto take_value = [&]() {
            if (eq != std::string::npos) {
                return arg.substr(eq + 1);
            }
            if (i + 1 >= argc) {
                throw UsageError(name + " needs a value");
            }
            return std::string(argv[++i]);
        };
        if (name == "--flash") {
            cmd.options.flash_path = take_value();
            cmd.flash_given = true;
        } else if (name == "--console") {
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
            cmd.options.power_off_after_ns = static_cast<int64_t>(parse_seconds(take_value(), "--power-off-after") * 1e9);
        } else if (name == "--reset-at") {
            value = take_value();
            size_t start = 0;
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                std::string one = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                cmd.options.reset_at_ns.push_back(static_cast<int64_t>(parse_seconds(one, "--reset-at") * 1e9));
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
        } else if (name == "--log") {
            cmd.options.log_path = take_value();
        } else if (name == "--trace-pins") {
            cmd.options.trace_pins_path = take_value();
        } else if (name == "--flash-fault") {
            cmd.options.flash_fault = parse_fault(take_value());
        } else if (name == "--device-id") {
            cmd.options.device_id = parse_device_id(take_value());
        } else if (name == "--random-seed") {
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
        } else if (arg == "--disassemble") {
            if (!cmd.run) {
                throw UsageError("--disassemble only goes with run");
            }
            cmd.options.run_disassemble = true;
        } else if (arg == "board" || arg == "run") {
            throw UsageError("'" + arg + "' must come first");
        } else {
            throw UsageError("unknown option '" + arg + "'");
        }
    }
    cmd.options.virtual_time = cmd.time.empty() ? cmd.run : cmd.time == "virtual";
    if (cmd.run && cmd.options.run_program.empty() && !cmd.help) {
        throw UsageError("run needs a program file");
    }
    if (!cmd.run && cmd.options.virtual_time && cmd.options.power_off_after_ns < 0 && !cmd.help) {
        throw UsageError("--time virtual needs --power-off-after: nothing else would end the board's time");
    }
    return cmd;
}

} // namespace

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
    if (cmd.run) {
        std::ifstream in(cmd.options.run_program, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "tarnwell: can't open %s: %s\n", cmd.options.run_program.c_str(), std::strerror(errno));
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        cmd.options.run_source = text.str();
        if (!cmd.flash_given) {
            cmd.options.flash_path.clear(); // a fresh board: its flash lives only in memory
        }
    }
    sim::Board &board = sim::board();
    board.options = cmd.options;
    sim::set_saved_argv(argv);
    try {
        if (!board.options.log_path.empty()) {
            sim::log::open(board.options.log_path);
        } else if (cmd.run) {
            sim::log::discard();
        }
        sim::flash::open(board.options.flash_path, board.options.flash_fault);
        if (!board.options.trace_pins_path.empty()) {
            sim::gpio::open_trace(board.options.trace_pins_path);
        }
        int status = board.run();
        std::fflush(nullptr);
        ::_exit(status);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tarnwell: %s\n", e.what());
        return 2;
    }
}
