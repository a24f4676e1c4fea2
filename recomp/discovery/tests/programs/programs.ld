/* Test programs: code at 0x00100000 as in the game, then read-only data, data, and one section that
   is the last file data of the program (a table there can run past the end of the initialised data). */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text.startup) *(.text*) }
    .rodata : { *(.rodata*) *(.rdata*) }
    .data : { *(.data*) }
    .lastdata : { *(.lastdata) }
    _gp = ALIGN(16) + 0x7FF0;
    .bss : { *(.sbss*) *(.bss*) *(COMMON) }
    _end = .;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
