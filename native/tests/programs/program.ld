/* Test programs of the runtime: code at 0x00100000, where the game's code starts. */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    .data : { *(.data*) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
