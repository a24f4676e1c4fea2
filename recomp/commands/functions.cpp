// The functions command: the result of function discovery, optionally as a tab-separated file.
#include "recomp/commands/commands.h"

#include "common/disassembler.h"
#include "common/elf_image.h"
#include "common/files.h"
#include "recomp/commands/discovery_summary.h"

#include <fmt/format.h>

#include <algorithm>

namespace qor {

namespace {

constexpr std::size_t listed_jumps = 20;
constexpr std::size_t listed_orphans = 12;

// The address must lie in the code section, because index_of turns it into an index of insns
// before the word is read. The callers pass addresses that the code map itself listed.
void print_word(const CodeMap& map, std::uint32_t address) {
    fmt::print("  {:08X}  {}\n", address, disassemble(address, map.insns[map.index_of(address)].word));
}

// Register 29 is the stack pointer, so this matches addiu sp, sp, -32 but not the release addiu
// sp, sp, 32, whose immediate is positive.
bool sets_up_stack_frame(const Insn& insn) {
    return insn.op == op_addiu && insn.rs() == 29 && insn.rt() == 29 && insn.simm() < 0;
}

// The heading goes in before the loop, so a program without functions still gives a file of one
// line.
std::string function_list(const CodeMap& map) {
    std::string text = "start\tend\torigin\tinstructions\tindirect_jumps\n";
    for (const FunctionInfo& f : map.functions)
        fmt::format_to(std::back_inserter(text), "{:08X}\t{:08X}\t{}\t{}\t{}\n", f.start, f.end,
                       origin_name(f.origin), f.instructions, f.indirect_jumps);
    return text;
}

} // namespace

int cmd_functions(const std::filesystem::path& elf_path, const std::filesystem::path& out) {
    const ElfImage elf = load_elf(elf_path);
    const CodeMap map = discover_functions(elf);
    print_discovery_summary(map);

    if (!map.unresolved_jumps.empty()) {
        fmt::print("indirect jumps not recognised as a switch (first {}):\n", listed_jumps);
        for (std::size_t i = 0; i < std::min(listed_jumps, map.unresolved_jumps.size()); ++i)
            print_word(map, map.unresolved_jumps[i]);
    }
    if (!map.cross_branches.empty()) {
        fmt::print("cross-function branches (first {}):\n", listed_jumps);
        for (std::size_t i = 0; i < std::min(listed_jumps, map.cross_branches.size()); ++i)
            fmt::print("  {:08X} -> {:08X}\n", map.cross_branches[i].first, map.cross_branches[i].second);
    }

    std::vector<std::uint32_t> orphans;
    std::size_t taken = 0, framed = 0;
    for (std::size_t i = 0; i < map.word_count(); ++i) {
        if (!(map.flags[i] & CodeFlag::OrphanRoot))
            continue;
        orphans.push_back(map.address_of(i));
        // The comparison adds 0 or 1. A root can count in taken, in framed, in both or in neither,
        // so the two need not add up to the number of orphans.
        taken += (map.flags[i] & CodeFlag::AddressTaken) != 0;
        framed += sets_up_stack_frame(map.insns[i]);
    }
    fmt::print("orphan roots: {} ({} address-taken, {} begin with a stack frame set-up); first {}:\n",
               orphans.size(), taken, framed, listed_orphans);
    for (std::size_t i = 0; i < std::min(listed_orphans, orphans.size()); ++i)
        print_word(map, orphans[i]);

    // The write comes after the report, so when it fails the user has already seen the discovery
    // results. An empty path means that no file was asked for.
    if (!out.empty()) {
        write_file(out, function_list(map));
        fmt::print("wrote {} functions to {}\n", map.functions.size(), path_to_utf8(out));
    }
    return 0;
}

} // namespace qor
