/* The game's code starts at 0x00100000. The data at 0x00328000 covers the two relocated code
   regions that the package command reads; .vutext holds the VU1 microprogram's MPG packet. */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text.startup) *(.text*) }
    .rodata : { *(.rodata*) }
    .data : { *(.data*) }
    _gp = ALIGN(16) + 0x7FF0;
    .sdata : { *(.sdata*) }
    .bss : { *(.sbss*) *(.bss*) *(COMMON) }
    _end = .;
    . = 0x00328000;
    .regions : { BYTE(0); . = 0x1600; }
    .vutext ALIGN(16) : { KEEP(*(.vutext)) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
