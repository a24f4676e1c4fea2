// The disasm command: a range of words with their discovery marks and their disassembly.
#include "recomp/commands/commands.h"

#include "common/disassembler.h"
#include "common/elf_image.h"
#include "recomp/discovery/code_map.h"

#include <fmt/format.h>

#include <array>

namespace qor {

namespace {

struct Mark {
    std::uint8_t flag;
    char letter;
};
// The letters appear in this order, so a function start that is also a leader shows as FL.
constexpr std::array<Mark, 6> marks = {{{CodeFlag::FunctionStart, 'F'},
                                        {CodeFlag::Leader, 'L'},
                                        {CodeFlag::SwitchCase, 'T'},
                                        {CodeFlag::AddressTaken, 'A'},
                                        {CodeFlag::DelaySlot, 'd'},
                                        {CodeFlag::OrphanRoot, 'O'}}};

std::string marks_of(std::uint8_t flags) {
    std::string text;
    for (const Mark& m : marks)
        if (flags & m.flag)
            text += m.letter;
    // Reached words get no letter for it, so a plain reached word has an empty column. An
    // unreached one ends in p if it is filler, else in a dash.
    if (!(flags & CodeFlag::Reached))
        text += (flags & CodeFlag::Filler) ? 'p' : '-';
    return text;
}

} // namespace

int cmd_disasm(const std::filesystem::path& elf_path, std::uint32_t address, std::uint32_t count) {
    const ElfImage elf = load_elf(elf_path);
    const CodeMap map = discover_functions(elf);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits so that a range at the top of the address space ends instead of
        // wrapping to 0. From FFFFFFF8 with a count of 4, two addresses are tried at most; the
        // third is 100000000, past the last word address FFFFFFFC, and stops the loop.
        const std::uint64_t at = address + 4ull * i;
        const auto word =
            at <= 0xFFFFFFFCull ? elf.try_read_u32(static_cast<std::uint32_t>(at)) : std::nullopt;
        if (!word) {
            fmt::print("{:08X}  (not part of the program's file data)\n", at);
            break;
        }
        const auto pc = static_cast<std::uint32_t>(at);
        fmt::print("{:08X}  {:08X}  {:<5} {}\n", pc, *word, marks_of(map.flags_at(pc)),
                   disassemble(pc, *word));
    }
    return 0;
}

} // namespace qor
