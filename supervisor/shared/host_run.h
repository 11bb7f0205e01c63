// Running one program straight from the host computer (the simulator's `tarnwell run`): the
// board skips its run loop, runs the program through the execution routine and powers off
// with the program's exit status. Only the host build has a host; on the board these are never
// called.
#pragma once

#include <cstddef>
#include <cstdint>

struct host_run_program_t {
    const char *name; // as given on the command line: the file name tracebacks show
    const char *text;
    size_t len;
    // Bytes for the Python stack and the first heap area, in place of the TARNKIT_PYSTACK_SIZE
    // and TARNKIT_HEAP_START_SIZE settings; 0: as the settings say.
    size_t pystack_size;
    size_t heap_start_size;
    bool disassemble;           // compile only and print the bytecode instead of running it
    const char *compile_output; // compile only and write the precompiled file here (or null)
    // Nonzero: the program's nth heap allocation fails (a test of how it and the interpreter
    // cope); afterwards a short check runs in a fresh interpreter on the same board.
    size_t fail_alloc;
};

// True when the host asked for a program to be run; the text stays valid for the run.
bool host_run_get_program(host_run_program_t *program);
// True while a host run is in progress: console output goes to the host's standard output.
bool host_run_active();
void host_run_write_stdout(const char *text, size_t len);
void host_run_write_stderr(const char *text, size_t len);
// The next byte of the host's standard input, or -1 at its end.
int host_run_read_stdin();
// Tells the host, after the run, the heap's peak size and the most it could have grown to.
void host_run_heap_report(size_t peak_bytes, size_t usable_bytes);
// The memory the cross compiler's heap uses (the computer's, many times the board's RAM).
uint8_t *host_run_compile_heap(size_t *size);
// Writes the cross compiler's output file whole, or reports on standard error why it can't and
// returns false (an existing file is then left as it was).
bool host_run_write_file(const char *path, const char *data, size_t len);
// Ends the run: the board powers off and the host exits with the status.
[[noreturn]] void host_run_exit(int status);
