// The board's options, from QEMU's semihosting command line: the program name followed by the
// options, either as -kernel IMAGE -append "OPTIONS" or as
// -semihosting-config enable=on,target=native,arg=NAME,arg=--flash,arg=PATH,...
//
//   --flash PATH        the flash image file (default tarnwell-flash.bin in QEMU's directory;
//                       a missing file is a blank chip, created at the first write)
//   --seed N            random bytes from a generator seeded with N instead of the host's
//                       entropy, for repeatable runs
//   --fault KIND[@S]    at S seconds of board time (default 0) make the interpreter thread
//                       fault, once per power-up: KIND is bus (a read from unmapped memory),
//                       undefined (an undefined instruction) or stack (recursion past the
//                       stack's limit)
//   --power-off-after S  end QEMU (exit status 0) at S seconds of board time
//
// Arguments are separated by spaces, so PATH can't contain one.
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "semihosting.h"

using namespace qemu_board;

namespace {

Options board_options;
char command_line[512];

// Splits the command line in place; returns the next argument or null.
char *next_argument(char *&cursor) {
    while (*cursor == ' ') {
        ++cursor;
    }
    if (*cursor == '\0') {
        return nullptr;
    }
    char *start = cursor;
    while (*cursor != '\0' && *cursor != ' ') {
        ++cursor;
    }
    if (*cursor == ' ') {
        *cursor++ = '\0';
    }
    return start;
}

// "2", "0.5" or "1.25" seconds as milliseconds; false for anything else.
bool parse_seconds(const char *text, uint32_t *ms) {
    uint32_t whole = 0;
    uint32_t fraction = 0;
    uint32_t scale = 1000;
    const char *p = text;
    if (*p == '\0') {
        return false;
    }
    for (; *p >= '0' && *p <= '9'; ++p) {
        whole = whole * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (*p == '.') {
        for (++p; *p >= '0' && *p <= '9'; ++p) {
            if (scale > 1) {
                scale /= 10;
                fraction += static_cast<uint32_t>(*p - '0') * scale;
            }
        }
    }
    *ms = whole * 1000 + fraction;
    return *p == '\0';
}

bool parse_fault(char *text) {
    char *at = std::strchr(text, '@');
    if (at != nullptr) {
        *at = '\0';
        if (!parse_seconds(at + 1, &board_options.fault_at_ms)) {
            return false;
        }
    }
    static const struct {
        const char *name;
        FaultKind kind;
    } kinds[] = {{"bus", FaultKind::bus}, {"undefined", FaultKind::undefined}, {"stack", FaultKind::stack}};
    for (const auto &k : kinds) {
        if (std::strcmp(text, k.name) == 0) {
            board_options.fault = k.kind;
            return true;
        }
    }
    return false;
}

[[noreturn]] void bad_option(const char *option) {
    console_write_polled("tarnwell: bad board option: ");
    console_write_polled(option);
    console_write_polled("\r\n");
    halt(2);
}

} // namespace

const Options &qemu_board::options() {
    return board_options;
}

void qemu_board::read_options() {
    if (!semihosting::command_line(command_line, sizeof command_line)) {
        return;
    }
    char *cursor = command_line;
    next_argument(cursor); // the program's name
    while (char *option = next_argument(cursor)) {
        char *value = next_argument(cursor);
        if (value == nullptr) {
            bad_option(option);
        }
        if (std::strcmp(option, "--flash") == 0) {
            board_options.flash_path = value;
        } else if (std::strcmp(option, "--seed") == 0) {
            char *end = nullptr;
            board_options.random_seed = std::strtoull(value, &end, 0);
            board_options.random_seeded = true;
            if (*end != '\0') {
                bad_option(value);
            }
        } else if (std::strcmp(option, "--power-off-after") == 0) {
            if (!parse_seconds(value, &board_options.power_off_at_ms)) {
                bad_option(value);
            }
        } else if (std::strcmp(option, "--fault") == 0) {
            if (!parse_fault(value)) {
                bad_option(value);
            }
        } else {
            bad_option(option);
        }
    }
}
