/* Rebooting the board. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1
/* Declared noreturn, so the compiler treats code after it as unreachable. */
__attribute__((noreturn)) void sys_reboot(int type);
#ifdef __cplusplus
}
#endif
