// `tarnwell run`: hands the program to the firmware and carries its output to this process's
// standard output and error, unbuffered by the board's USB console so that the bytes arrive
// exactly as the program wrote them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <zephyr/kernel.h>

#include "board/board.h"
#include "supervisor/shared/host_run.h"

namespace {
bool run_active = false;

void write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, text, len);
        if (n <= 0) {
            return; // the reader went away: nothing more to deliver
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}
} // namespace

bool host_run_get_program(host_run_program_t *program) {
    const sim::BoardOptions &options = sim::board().options;
    if (options.run_program.empty()) {
        return false;
    }
    program->name = options.run_program.c_str();
    program->text = options.run_source.data();
    program->len = options.run_source.size();
    program->disassemble = options.run_disassemble;
    program->fail_alloc = static_cast<size_t>(options.run_fail_alloc);
    run_active = true;
    return true;
}

bool host_run_active() { return run_active; }

void host_run_write_stdout(const char *text, size_t len) { write_all(STDOUT_FILENO, text, len); }

void host_run_write_stderr(const char *text, size_t len) { write_all(STDERR_FILENO, text, len); }

int host_run_read_stdin() {
    // Board time stands still while the program waits for its input, as it would for a person.
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            return c;
        }
        if (n == 0 || errno != EINTR) {
            return -1;
        }
    }
}

void host_run_exit(int status) {
    sim::board().power_off(status);
    for (;;) {
        k_sleep(K_FOREVER);
    }
}
