/* Runtime test programs for the package command: code from 0x00100000 (.text.hot first), the results at
   0x00180000, the data at 0x00328000 that covers the two relocated code regions, and .vutext: the
   program's own VIF packets, then one VU1 no-op pair. */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text.hot) *(.text.startup) *(.text*) }
    .rodata : { *(.rodata*) }
    .data : { *(.data*) }
    _gp = ALIGN(16) + 0x7FF0;
    .sdata : { *(.sdata*) }
    .bss : { *(.sbss*) *(.bss*) *(COMMON) }
    _end = .;
    .results 0x00180000 : { *(.results) }
    . = 0x00328000;
    .regions : { BYTE(0); . = 0x1600; }
    .vutext : { *(.vutext) LONG(0x000002FF); LONG(0x8000033C); }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
