/* Package test programs: .text where -Ttext puts it, the initialised data at 0x00328000 that holds
   the two relocated regions, and .vutext with one VU1 no-op pair. */
ENTRY(_start)
SECTIONS
{
    .text : { *(.text*) }
    .regions 0x00328000 : { *(.regions) . = 0x1600; }
    .vutext : { LONG(0x000002FF); LONG(0x8000033C); }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
