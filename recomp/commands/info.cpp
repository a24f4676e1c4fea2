// The info command: the program's layout and a static census of its instructions.
#include "recomp/commands/commands.h"

#include "common/elf_image.h"
#include "recomp/commands/discovery_summary.h"

#include <fmt/format.h>

namespace qor {

int cmd_info(const std::filesystem::path& elf_path) {
    const ElfImage elf = load_elf(elf_path);
    fmt::print("entry {:08X}   gp {:08X}   image {:08X}..{:08X}\n", elf.entry, elf.gp, elf.image_start,
               elf.image_end);
    // The end address is added up in 64 bits, so a segment that reaches the top of the 32-bit
    // space prints 100000000 and not 00000000.
    for (const ElfSegment& s : elf.segments)
        if (s.type == segment_type_load)
            fmt::print("  segment  {:08X}..{:08X}  file {:7} bytes  memory {:7} bytes  {}\n", s.vaddr,
                       std::uint64_t{s.vaddr} + s.memsz, s.filesz, s.memsz,
                       (s.flags & segment_flag_executable) ? "code" : "data");
    // Sections without the alloc flag take up no memory when the program runs, so they have no
    // place in this layout; empty ones are left out too.
    for (const ElfSection& s : elf.sections)
        if ((s.flags & section_flag_alloc) && s.size != 0)
            fmt::print("  section  {:<20} {:08X}..{:08X}  {:7} bytes{}{}\n", s.name, s.addr,
                       std::uint64_t{s.addr} + s.size, s.size,
                       (s.flags & section_flag_executable) ? "  exec" : "",
                       s.type == section_type_nobits ? "  (no file data)" : "");

    // Discovery runs here for its decoded words, not for its functions.
    const CodeMap map = discover_functions(elf);
    OpCounts counts{};
    // The census takes in each word of the code section, whether discovery reached it or not.
    // Words that do not decode collect under op_invalid, whose count the heading below reports.
    for (const Insn& insn : map.insns)
        ++counts[insn.op];
    const std::vector<std::uint16_t> used = ops_by_count(counts);
    fmt::print("\ncode section {:08X}..{:08X}: {} words, {} do not decode, {} distinct instructions used\n",
               map.code_start, map.code_end, map.word_count(), counts[op_invalid], used.size());
    fmt::print("instruction census (static):\n");
    print_op_census(counts, used);
    return 0;
}

} // namespace qor
