/* Package test programs: .text where -Ttext puts it, the initialised data at 0x00328000 that holds
   the two relocated regions, and .vutext from the program. */
ENTRY(_start)
SECTIONS
{
    .text : { *(.text*) }
    .regions 0x00328000 : { *(.regions) . = 0x1600; }
    .vutext : { *(.vutext) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
