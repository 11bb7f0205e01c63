// The Thumb-2 non-local return on a Cortex-M33 with FPU (QEMU mps2-an505): a jump out of a
// function that overwrote every callee-saved core and floating-point register must leave the
// caller of the protecting function with its own register values.
//
// The registers matter because the protecting function only saves what it uses itself: values
// its caller keeps in r4-r11 or s16-s31 are saved by the deeper function that overwrites them,
// in a prologue whose epilogue the jump skips. The buffer is linked by a minimal stand-in for
// the interpreter's nlr_push_tail, so the test needs nothing but py/nlr_thumb.S.
#include <cstdint>

#include "py/nlr.h"

namespace {

nlr_buf_t *top_buffer;

[[noreturn]] void jump() {
    nlr_buf_t *buf = top_buffer;
    top_buffer = buf->prev;
    nlr_jump_tail(buf);
}

// ARM semihosting: SYS_WRITE0 prints a string, SYS_EXIT_EXTENDED ends QEMU with a status.
int semihost(int op, const void *arg) {
    register int r0 asm("r0") = op;
    register const void *r1 asm("r1") = arg;
    asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void put(const char *text) {
    semihost(0x04, text);
}

[[noreturn]] void exit_with(int status) {
    const uint32_t block[2] = {0x20026, static_cast<uint32_t>(status)}; // ADP_Stopped_ApplicationExit
    semihost(0x20, block);
    for (;;) {
    }
}

__attribute__((noinline)) void overwrite_registers_and_jump() {
    asm volatile("mov r4, #0x5a\n mov r5, #0x5a\n mov r6, #0x5a\n mov r7, #0x5a\n"
                 "mov r8, #0x5a\n mov r9, #0x5a\n mov r10, #0x5a\n mov r11, #0x5a\n"
                 "vmov.f32 s16, #2.0\n vmov.f32 s17, #2.0\n vmov.f32 s18, #2.0\n vmov.f32 s19, #2.0\n"
                 "vmov.f32 s20, #2.0\n vmov.f32 s21, #2.0\n vmov.f32 s22, #2.0\n vmov.f32 s23, #2.0\n"
                 "vmov.f32 s24, #2.0\n vmov.f32 s25, #2.0\n vmov.f32 s26, #2.0\n vmov.f32 s27, #2.0\n"
                 "vmov.f32 s28, #2.0\n vmov.f32 s29, #2.0\n vmov.f32 s30, #2.0\n vmov.f32 s31, #2.0\n" ::
                     : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "s16", "s17", "s18", "s19", "s20",
                       "s21", "s22", "s23", "s24", "s25", "s26", "s27", "s28", "s29", "s30", "s31");
    jump();
}

__attribute__((noinline)) int protect() {
    nlr_buf_t buf;
    if (nlr_push(&buf) == 0) {
        overwrite_registers_and_jump();
    }
    return 1;
}

volatile float float_seed[8] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f};
volatile int int_seed[7] = {1, 2, 3, 4, 5, 6, 7};

// Eight floats and seven integers live in callee-saved registers across the call.
__attribute__((noinline)) bool registers_survive_the_jump() {
    float f0 = float_seed[0], f1 = float_seed[1], f2 = float_seed[2], f3 = float_seed[3];
    float f4 = float_seed[4], f5 = float_seed[5], f6 = float_seed[6], f7 = float_seed[7];
    int i0 = int_seed[0], i1 = int_seed[1], i2 = int_seed[2], i3 = int_seed[3];
    int i4 = int_seed[4], i5 = int_seed[5], i6 = int_seed[6];
    const int returned = protect();
    const float floats = f0 + f1 * 10 + f2 * 100 + f3 * 1000 + f4 * 3 + f5 * 7 + f6 * 11 + f7 * 13;
    const int ints = i0 + i1 * 10 + i2 * 100 + i3 * 1000 + i4 * 10000 + i5 * 100000 + i6 * 1000000;
    bool ok = returned == 1;
    if (floats != 5131.5f) {
        put("float registers changed\n");
        ok = false;
    }
    if (ints != 7654321) {
        put("core registers changed\n");
        ok = false;
    }
    return ok;
}

} // namespace

extern "C" unsigned int nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = top_buffer;
    top_buffer = buf;
    return 0;
}

extern "C" [[noreturn]] void reset_handler() {
    *reinterpret_cast<volatile uint32_t *>(0xE000ED88) |= 0xFu << 20; // CPACR: enable the FPU
    asm volatile("dsb\n isb");
    const bool ok = registers_survive_the_jump();
    put(ok ? "nlr_thumb: registers survive a jump\n" : "nlr_thumb: FAILED\n");
    exit_with(ok ? 0 : 1);
}

extern "C" char _stack_top[];
__attribute__((section(".vectors"), used))
const void *const vector_table[] = {_stack_top, reinterpret_cast<const void *>(reset_handler)};
