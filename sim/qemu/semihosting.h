// Calls to the host through QEMU's semihosting (a BKPT 0xAB trap with an operation number and a
// parameter block): the files behind the emulated board (its flash image, the host's entropy),
// the command line given to QEMU with -semihosting-config arg=..., and ending QEMU.
//
// QEMU must run with -semihosting-config enable=on,target=native. Without it the trap is a
// fault, which the fault handler turns into a failed call (see fault.cpp): the board then runs
// without its image file and options.
#pragma once

#include <cstddef>
#include <cstdint>

namespace semihosting {

// False once a call found semihosting off (the fault handler says so with mark_unavailable).
bool available();
void mark_unavailable();

enum class Mode : uint32_t { read_binary = 1, update_binary = 3, create_binary = 7 };

// A host file handle, or -1 when the file could not be opened.
int open(const char *path, Mode mode);
void close(int handle);
// True when all `len` bytes were read or written.
bool read(int handle, void *data, size_t len);
bool write(int handle, const void *data, size_t len);
bool seek(int handle, uint32_t position);
// The file's length, or -1.
int32_t length(int handle);
// The command line (the arg=... values joined by spaces) into `buffer`; false when there is none.
bool command_line(char *buffer, size_t size);
// Ends QEMU with the exit status.
[[noreturn]] void exit(int status);

} // namespace semihosting
