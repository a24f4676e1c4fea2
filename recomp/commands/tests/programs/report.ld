/* The report program keeps its register-information record, so the program has a gp value. */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    .rodata : { *(.rodata*) }
    .reginfo : { *(.reginfo) }
    .data : { *(.data*) }
    _gp = ALIGN(16) + 0x7FF0;
    .sdata : { *(.sdata*) }
    .bss : { *(.sbss*) *(.bss*) *(COMMON) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
