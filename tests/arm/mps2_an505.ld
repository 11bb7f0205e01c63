/* A bare-metal test image for QEMU's mps2-an505 (Cortex-M33 with FPU): code in the 0x10000000
 * alias of SSRAM1, data and stack in SSRAM2/3. QEMU loads every section where it is linked, so
 * there is no start-up copy of .data. */
MEMORY
{
    CODE (rx) : ORIGIN = 0x10000000, LENGTH = 512K
    RAM (rwx) : ORIGIN = 0x38000000, LENGTH = 256K
}
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > CODE
    .data : { *(.data*) } > RAM
    .bss : { *(.bss*) *(COMMON) } > RAM
    _stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
