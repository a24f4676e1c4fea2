// The info command: the program's layout and a static census of its instructions.
#include "recomp/commands/commands.h"

#include "common/elf_image.h"
#include "recomp/discovery/code_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace qor {

int cmd_info(const std::filesystem::path& elf_path) {
    const ElfImage elf = load_elf(elf_path);
    fmt::print("entry {:08X}   gp {:08X}   image {:08X}..{:08X}\n", elf.entry, elf.gp, elf.image_start,
               elf.image_end);
    for (const ElfSegment& s : elf.segments)
        if (s.type == segment_type_load)
            fmt::print("  segment  {:08X}..{:08X}  file {:7} bytes  memory {:7} bytes  {}\n", s.vaddr,
                       std::uint64_t{s.vaddr} + s.memsz, s.filesz, s.memsz,
                       (s.flags & segment_flag_executable) ? "code" : "data");
    for (const ElfSection& s : elf.sections)
        if ((s.flags & section_flag_alloc) && s.size != 0)
            fmt::print("  section  {:<20} {:08X}..{:08X}  {:7} bytes{}{}\n", s.name, s.addr,
                       std::uint64_t{s.addr} + s.size, s.size,
                       (s.flags & section_flag_executable) ? "  exec" : "",
                       s.type == section_type_nobits ? "  (no file data)" : "");

    const CodeMap map = discover_functions(elf);
    std::array<std::size_t, op_count> counts{};
    for (const Insn& insn : map.insns)
        ++counts[insn.op];
    std::vector<std::uint16_t> used;
    for (std::uint16_t id = 1; id < op_count; ++id)
        if (counts[id] != 0)
            used.push_back(id);
    fmt::print("\ncode section {:08X}..{:08X}: {} words, {} do not decode, {} distinct instructions used\n",
               map.code_start, map.code_end, map.word_count(), counts[op_invalid], used.size());

    // Largest count first; equal counts put the higher id first.
    std::sort(used.begin(), used.end(), [&](std::uint16_t a, std::uint16_t b) {
        return counts[a] != counts[b] ? counts[a] > counts[b] : a > b;
    });
    fmt::print("instruction census (static):\n");
    constexpr std::size_t per_line = 6;
    for (std::size_t i = 0; i < used.size(); ++i) {
        fmt::print("  {:<9}{:>7}", op_name(used[i]), counts[used[i]]);
        if (i % per_line == per_line - 1 || i + 1 == used.size())
            fmt::print("\n");
    }
    return 0;
}

} // namespace qor
