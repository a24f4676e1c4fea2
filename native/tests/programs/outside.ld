/* The data starts 16 bytes before the end of RAM and is 32 bytes long. */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    . = 0x01FFFFF0;
    .data : { *(.data*) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
