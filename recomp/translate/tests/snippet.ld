/* Test snippets: code at the address given with -Ttext (0x00100000 by default), data after it. */
ENTRY(_start)
SECTIONS
{
    .text 0x00100000 : { *(.text*) }
    .data 0x00200000 : { *(.data*) *(.rodata*) *(.bss*) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.comment) *(.pdr) *(.note*) }
}
