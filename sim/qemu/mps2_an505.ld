/* The Tarnwell image for QEMU's mps2-an505 board (Cortex-M33 with FPU), laid out like the
 * Pico 2's: code and constant data in the 0x10000000 alias of SSRAM1 (QEMU loads the sections
 * where they are linked), and the chip's 520 KB of RAM at the start of SSRAM2. The RAM holds the
 * static data, the interrupt stack, the interpreter thread's stack (with a guard: the stack
 * limit register faults below it) and, after them, the kernel heap up to the end of the 520 KB.
 *
 * Outside any section, and so kept by QEMU across a system reset: the retained bytes (the
 * watchdog scratch registers' stand-in) at the top of SSRAM2, and the 4 MB flash in the
 * PSRAM at 0x80000000, filled from the flash image file at every boot. */
MEMORY
{
    CODE (rx) : ORIGIN = 0x10000000, LENGTH = 4M
    RAM (rwx) : ORIGIN = 0x38000000, LENGTH = 520K
}

ENTRY(tw_reset_handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text*)
    } > CODE

    .rodata :
    {
        *(.rodata*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > CODE

    .ARM.exidx : { *(.ARM.exidx*) } > CODE

    .data :
    {
        . = ALIGN(8);
        *(.data*)
        . = ALIGN(8);
    } > RAM

    .bss (NOLOAD) :
    {
        . = ALIGN(8);
        __bss_start = .;
        *(.bss*)
        *(COMMON)
        . = ALIGN(8);
        __bss_end = .;
    } > RAM

    /* The stacks: they take no room in the image but count against the RAM budget. */
    .stacks (NOLOAD) :
    {
        . = ALIGN(32);
        KEEP(*(.stacks*))
        . = ALIGN(8);
    } > RAM

    _end = .;
    _ram_end = ORIGIN(RAM) + LENGTH(RAM);

}
