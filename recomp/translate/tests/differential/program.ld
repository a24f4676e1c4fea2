/* Differential programs: code from 0x00100000 as in the game, the result buffer at 16 MiB, the
   stack below 0x01F00000 (start.s). */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    .rodata : { *(.rodata*) }
    .data : { *(.data*) *(.sdata*) }
    .bss : { *(.sbss*) *(.bss*) *(COMMON) }
    result_buffer = 0x01000000;
    /DISCARD/ : { *(.MIPS.abiflags) *(.MIPS.options) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
