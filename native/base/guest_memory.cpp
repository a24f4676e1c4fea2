/*
 * Allocates the zero-filled blocks behind the guest's addresses and copies a program's loadable
 * segments into RAM. allocate_guest_memory has to run before load_program, which writes through
 * guest_ram without testing it.
 */
#include "native/base/guest_memory.h"

#include "common/abi/callbacks.h"
#include "common/elf_image.h"
#include "common/error.h"

#include <cstdlib>

namespace qor {

std::uint8_t* guest_ram = nullptr;
std::uint8_t* scratchpad = nullptr;

void allocate_guest_memory() {
    guest_ram = static_cast<std::uint8_t*>(std::calloc(guest_ram_area_size, 1));
    scratchpad = static_cast<std::uint8_t*>(std::calloc(scratchpad_area_size, 1));
    if (!guest_ram || !scratchpad)
        fail("cannot allocate the game's memory");
}

void load_program(const ElfImage& program) {
    // All segments are checked before the first is copied, so a refused program leaves RAM as it
    // was.
    for (std::size_t i = 0; i < program.segments.size(); ++i) {
        const ElfSegment& s = program.segments[i];
        // The reader has checked that the file part lies in the file and is no larger than memsz.
        if (s.type == segment_type_load && s.memsz != 0 && !in_guest_ram(s.vaddr, s.memsz))
            fail("the program's segment {} ({} bytes at {:08X}) does not lie inside the game's 32 MiB of "
                 "memory",
                 i, s.memsz, s.vaddr);
    }
    for (const ElfSegment& s : program.segments) {
        // Bytes between filesz and memsz are not written; in fresh memory they are already zero.
        if (s.type == segment_type_load && s.filesz != 0)
            std::memcpy(guest_ram + (s.vaddr & guest_address_mask), program.bytes.data() + s.offset,
                        s.filesz);
    }
}

} // namespace qor
