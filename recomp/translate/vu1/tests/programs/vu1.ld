/* The VU1 test program: the COP2 macro instructions as code and the microcode in its own section. */
ENTRY(vu0_macro)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    . = 0x00200000;
    .vutext : { *(.vutext) }
    /DISCARD/ : { *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) *(.reginfo) *(.MIPS.abiflags) }
}
