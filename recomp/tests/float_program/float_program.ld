/* Code at the game's start address, data after it. */
ENTRY(_start)
SECTIONS
{
    .text 0x00100000 : { *(.text.start) *(.text*) }
    .data 0x00200000 : { *(.data*) *(.rodata*) *(.sdata*) *(.sbss*) *(.bss*) *(COMMON) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.comment) *(.pdr) *(.note*) }
}
