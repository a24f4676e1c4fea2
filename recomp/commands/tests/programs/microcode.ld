/* The microcode programs: a stub of code and the VIF packets in their own section. */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    . = 0x00200000;
    .vutext : { *(.vutext) }
    /DISCARD/ : { *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.reginfo) *(.MIPS.abiflags) }
}
