// sys.stdin, sys.stdout and sys.stderr: three constant stream objects over the serial console.
//
// Reading stdin takes bytes from the console one at a time (waiting as long as needed, and
// raising a KeyboardInterrupt typed meanwhile) and turns Enter (carriage return) into a line
// feed. Writing stdout or stderr goes through the cooked console output, so a bare line feed
// reaches the terminal as carriage return plus line feed. The type is `TextIOWrapper`.
#pragma once

#include "py/obj.h"
#include "py/print.h"

struct sys_stdio_obj_t {
    kx_obj_base_t base;
    int fd; // 0 stdin, 1 stdout, 2 stderr
};

extern const kx_obj_type_t kx_type_sys_stdio;
extern const sys_stdio_obj_t kx_sys_stdin_obj;
extern const sys_stdio_obj_t kx_sys_stdout_obj;
extern const sys_stdio_obj_t kx_sys_stderr_obj;

// A print sink writing to sys.stdout through the stream write adaptor: the path print() and
// everything else that prints to standard output takes.
extern const kx_print_t kx_sys_stdout_stream_print;
