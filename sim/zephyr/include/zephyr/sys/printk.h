/* The operating system's log console (the board's hardware UART): never the Python console. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef __cplusplus
}
#endif
