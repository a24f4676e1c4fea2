/* The instruction programs: code at the game's start address, the register-information record kept
   (it carries the global pointer), initialised data and a zero-filled tail. */
ENTRY(_start)
SECTIONS
{
    . = 0x00100000;
    .text : { *(.text*) }
    . = ALIGN(16);
    .reginfo : { *(.reginfo) }
    .data : { *(.data*) }
    _gp = ALIGN(16) + 0x7FF0;
    .bss : { *(.bss*) *(COMMON) }
    /DISCARD/ : { *(.comment) *(.pdr) *(.gnu.attributes) *(.note*) }
}
