// `tarnwell run`: hands the program to the firmware and carries its output to this process's
// standard output and error, unbuffered by the board's USB console so that the bytes arrive
// exactly as the program wrote them.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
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
    program->pystack_size = options.run_pystack_size;
    program->heap_start_size = options.run_heap_start_size;
    program->compile_output = options.compile_output.empty() ? nullptr : options.compile_output.c_str();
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

void host_run_heap_report(size_t peak_bytes, size_t usable_bytes) {
    const std::string &path = sim::board().options.run_heap_report_path;
    if (path.empty()) {
        return;
    }
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        std::fprintf(f, "heap_peak_bytes %zu\nheap_usable_bytes %zu\n", peak_bytes, usable_bytes);
        std::fclose(f);
    }
}

uint8_t *host_run_compile_heap(size_t *size) {
    constexpr size_t kCompileHeapBytes = 64 * 1024 * 1024;
    static void *heap = std::aligned_alloc(16, kCompileHeapBytes);
    if (heap == nullptr) {
        std::fprintf(stderr, "tarnwell: no memory for the compiler's heap\n");
        host_run_exit(2);
    }
    *size = kCompileHeapBytes;
    return static_cast<uint8_t *>(heap);
}

bool host_run_write_file(const char *path, const char *data, size_t len) {
    // Written beside the target and renamed over it, so a failed write leaves no half file.
    const std::string target = path;
    const std::string part = target + ".part";
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(len));
    out.close();
    if (!out || std::rename(part.c_str(), target.c_str()) != 0) {
        const int error = errno;
        std::remove(part.c_str());
        std::fprintf(stderr, "tarnwell: can't write %s: %s\n", path, std::strerror(error));
        return false;
    }
    return true;
}

void host_run_exit(int status) {
    sim::board().power_off(status);
    for (;;) {
        k_sleep(K_FOREVER);
    }
}
