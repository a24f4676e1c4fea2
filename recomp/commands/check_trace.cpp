// The check-trace command: function discovery held against what a recorded run executed, and the code
// addresses that the run's main memory holds.
#include "recomp/commands/commands.h"

#include "common/disassembler.h"
#include "common/elf_image.h"
#include "common/files.h"
#include "recomp/commands/discovery_summary.h"
#include "recomp/commands/trace_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace qor {

namespace {

// Limits each list of example addresses; the counts printed beside them stay complete.
constexpr std::size_t listed_examples = 30;
constexpr std::uint64_t memory_size = 0x2000000;
// A multiple of 4, so no word of the image straddles two chunks. A full 32 MiB scan takes 32
// reads.
constexpr std::size_t memory_chunk = 0x100000;
constexpr std::uint32_t program_area = 0x00100000;
constexpr std::uint32_t bios_area = 0x1FC00000;

// Expects a start outside the code section, as check_trace sorts out the others first. That is why
// an address within the image can be described as outside .text.
std::string outside_category(const ElfImage& elf, std::uint32_t start) {
    if (start < program_area)
        return "below 0x00100000 (kernel area)";
    if (start >= bios_area)
        return "0x1FC00000.. (the core's BIOS stand-in)";
    if (start >= elf.image_start && start < elf.image_end)
        return "inside the program image, outside .text";
    return "elsewhere in main memory";
}

// Indexes the instruction table without a check, so the address must lie in the code section.
std::string text_at(const CodeMap& map, std::uint32_t address) {
    return disassemble(address, map.insns[map.index_of(address)].word);
}

// The format is checked only at run time: it must take an address and then a text, or fmt throws.
void print_examples(const CodeMap& map, const char* format, const std::vector<std::uint32_t>& starts) {
    for (std::size_t i = 0; i < std::min(listed_examples, starts.size()); ++i)
        fmt::print(fmt::runtime(format), starts[i], text_at(map, starts[i]));
}

// The results are string literals, so print_endings can keep the views as map keys.
std::string_view ending_text(const Insn& insn) {
    switch (insn.flow) {
    case Flow::None:
        break;
    case Flow::Branch:
        return insn.likely ? "conditional branch (likely)" : "conditional branch";
    case Flow::BranchLink:
        return "branch and link";
    case Flow::Jump:
        return "j";
    case Flow::JumpLink:
        return "jal (direct call)";
    case Flow::JumpReg:
        // Register 31 is ra, so a jump through it is counted as a return and never as a possible
        // switch.
        return insn.rs() == 31 ? "jr ra (return)" : "jr (switch or jump through a pointer)";
    case Flow::JumpLinkReg:
        return "jalr (call through a pointer)";
    case Flow::Syscall:
        return "syscall";
    case Flow::Break:
        return "break";
    case Flow::Eret:
        return "eret";
    }
    return "no branch (block size limit or other)";
}

// The block's last word when it is the delay slot of its branch or jump, so that the branch decides
// how the block ends; else the last word itself.
const Insn* deciding_insn(const CodeMap& map, const TraceBlock& block, bool& from_delay_slot) {
    from_delay_slot = false;
    // For a block 00100000..0010000C with a jr at 00100008, the word before the last has a delay
    // slot, so the jr is returned. In a block of one word, last - 4 lies before the start, and the
    // word itself decides. The test for at least 4 keeps the subtraction from wrapping.
    const std::uint64_t last = block.last;
    if (last >= 4 && map.in_code(last - 4) && last - 4 >= block.start) {
        const Insn& branch = map.insns[map.index_of(last - 4)];
        if (has_delay_slot(branch.flow)) {
            from_delay_slot = true;
            return &branch;
        }
    }
    // Null when the block runs past the code section and its last word has no entry in the table.
    return map.in_code(last) ? &map.insns[map.index_of(last)] : nullptr;
}

void print_endings(const CodeMap& map, const std::vector<TraceBlock>& inside) {
    std::set<std::uint32_t> switch_jumps;
    for (const SwitchTable& t : map.switch_tables)
        switch_jumps.insert(t.jr_address);
    std::map<std::string_view, std::uint64_t> endings;
    std::uint64_t recognised = 0, unrecognised = 0;
    for (const TraceBlock& block : inside) {
        bool from_delay_slot = false;
        const Insn* d = deciding_insn(map, block, from_delay_slot);
        const std::string_view text = d ? ending_text(*d) : ending_text(Insn{});
        ++endings[text];
        if (d && d->flow == Flow::JumpReg && d->rs() != 31) {
            // Switch tables are keyed by the address of the jr itself, so when the block ends in
            // the delay slot the step back made by deciding_insn is repeated here.
            const std::uint32_t jump = from_delay_slot ? block.last - 4 : block.last;
            ++(switch_jumps.contains(jump) ? recognised : unrecognised);
        }
    }
    fmt::print("how the executed blocks end:\n");
    for (const auto& [text, count] : endings)
        fmt::print("  {:>7}  {}\n", count, text);
    fmt::print("  executed indirect jumps: {} recognised as a switch, {} not\n", recognised, unrecognised);
}

// Takes one mark per code word, so a word covered by several blocks counts once. The census is of
// distinct places in the code, not of how often they ran.
void print_census(const CodeMap& map, const std::vector<std::uint8_t>& executed) {
    OpCounts counts{};
    for (std::size_t i = 0; i < executed.size(); ++i)
        if (executed[i])
            ++counts[map.insns[i].op];
    const std::vector<std::uint16_t> used = ops_by_count(counts);
    fmt::print("distinct instructions executed: {}\n", used.size());
    print_op_census(counts, used);
}

// Puts the word together from little-endian bytes, whatever the host's byte order or the offset's
// alignment: 08 00 E0 03 becomes 03E00008.
std::uint32_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
           std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

// A call returns past its delay slot, two words on: a jal at 00100000 returns to 00100008. The
// first two words of the code can have no such call before them, and the early return keeps the
// index in range.
bool is_return_address(const CodeMap& map, std::uint32_t address) {
    if (address < std::uint64_t{map.code_start} + 8)
        return false;
    const Flow flow = map.insns[map.index_of(address - 8)].flow;
    return flow == Flow::JumpLink || flow == Flow::JumpLinkReg;
}

// CHECK 5 and the scan of main memory for code addresses; one chunk of the image is held at a time.
void check_memory(const CodeMap& map, const std::filesystem::path& path,
                  const std::vector<TraceBlock>& inside) {
    const ReadOnlyFile image(path);
    fmt::print("\n== main memory at the end of the session ({} bytes) ==\n", image.size());
    // An image that ends before the code does cannot be compared, so only its size is reported.
    // This does not affect the exit code.
    if (image.size() < map.code_end)
        return;

    // Offsets in the image are used as addresses, so the image must begin at address 0.
    const std::vector<std::uint8_t> code = image.read(map.code_start, map.code_end - map.code_start);
    std::uint64_t differ = 0;
    std::uint64_t first = 0;
    // The count is raised only for a word that differs, and its old value of 0 singles out the
    // first such word.
    for (std::size_t k = 0; k < map.word_count(); ++k)
        if (word_at(code, 4 * k) != map.insns[k].word && differ++ == 0)
            first = map.address_of(k);
    fmt::print("CHECK 5  code section in memory equals the file:  {} words differ", differ);
    if (differ != 0)
        fmt::print(" (first at {:08X})", first);
    fmt::print("\n");

    // One mark per code word keeps the found set small however many pointers memory holds.
    std::vector<bool> found(map.word_count());
    std::size_t found_count = 0;
    const std::uint64_t limit = std::min(image.size(), memory_size);
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t o = 0; o < limit; o += memory_chunk) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit - o, memory_chunk)));
        image.read_at(o, chunk);
        for (std::size_t k = 0; k + 4 <= chunk.size(); k += 4) {
            const std::uint64_t address = o + k;
            // The code section itself is skipped, since instruction words that happen to look like
            // code addresses would be counted as pointers.
            if (address >= map.code_start && address < map.code_end)
                continue;
            const std::uint32_t value = word_at(chunk, k);
            if (map.in_code(value) && !found[map.index_of(value)]) {
                found[map.index_of(value)] = true;
                ++found_count;
            }
        }
    }
    fmt::print("distinct code addresses found in memory outside the code section: {}\n", found_count);

    std::vector<bool> block_starts(map.word_count());
    for (const TraceBlock& block : inside)
        block_starts[map.index_of(block.start)] = true;
    std::uint64_t starts = 0, cases = 0, returns = 0, leaders = 0, others = 0, others_executed = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i])
            continue;
        const std::uint8_t f = map.flags[i];
        // The order of the tests decides the group, and each address falls into just one. A
        // function start that is also a leader counts as a function start, and the last group
        // takes what no other test claims.
        if (f & CodeFlag::FunctionStart)
            ++starts;
        else if (f & CodeFlag::SwitchCase)
            ++cases;
        else if (is_return_address(map, map.address_of(i)))
            ++returns;
        else if (f & CodeFlag::Leader)
            ++leaders;
        else {
            ++others;
            others_executed += block_starts[i];
        }
    }
    fmt::print("  {:>6} function starts\n  {:>6} switch cases\n  {:>6} return addresses (after a call)\n"
               "  {:>6} other leaders\n  {:>6} not a predicted entry point (may be coincidental data)\n",
               starts, cases, returns, leaders, others);
    fmt::print("  of the last group, {} are addresses where an executed block begins\n", others_executed);
}

} // namespace

int check_trace(const ElfImage& elf, const CodeMap& map, const std::filesystem::path& trace_dir) {
    const std::filesystem::path blocks_path = trace_dir / block_list_name;
    const std::vector<TraceBlock> blocks = read_block_list(blocks_path);
    fmt::print("\n== what the reference core executed ({}) ==\n", path_to_utf8(blocks_path));

    std::vector<TraceBlock> inside, outside;
    // Only the start decides. Everything below may therefore look up the start of an inside block,
    // but not its last word, which can lie past the end of the code.
    for (const TraceBlock& block : blocks)
        (map.in_code(block.start) ? inside : outside).push_back(block);
    fmt::print("distinct blocks: {}   inside the code section: {}   outside: {}\n", blocks.size(),
               inside.size(), outside.size());
    std::map<std::string, std::uint64_t> categories;
    for (const TraceBlock& block : outside)
        ++categories[outside_category(elf, block.start)];
    for (const auto& [text, count] : categories)
        fmt::print("  outside: {:>6} blocks  {}\n", count, text);
    // Blocks in the kernel and BIOS areas are only counted; those between are also listed one by
    // one.
    for (const TraceBlock& block : outside)
        if (block.start >= program_area && block.start < bios_area)
            fmt::print("    {:08X}..{:08X}\n", block.start, block.last);

    std::uint64_t check1 = 0, check2 = 0, check3 = 0, check6 = 0, outside_functions = 0;
    std::vector<std::uint32_t> orphans, unreferenced, non_leaders, unreached;
    std::map<Origin, std::uint64_t> origins;
    std::set<std::uint32_t> functions_run;
    std::vector<std::uint8_t> executed(map.word_count());
    for (const TraceBlock& block : inside) {
        // The checks on a block's start are independent, so one block can fail several: a start
        // that is neither a leader nor reached adds to both CHECK 2 and CHECK 3.
        const std::uint8_t f = map.flags_at(block.start);
        const FunctionInfo* function = map.function_at(block.start);
        if (f & CodeFlag::OrphanRoot) {
            ++check6;
            orphans.push_back(block.start);
        }
        if ((f & CodeFlag::FunctionStart) && function) {
            ++origins[function->origin];
            if (function->origin == Origin::Unreferenced)
                unreferenced.push_back(block.start);
        }
        if (!(f & CodeFlag::Leader)) {
            ++check2;
            non_leaders.push_back(block.start);
        }
        if (!(f & CodeFlag::Reached)) {
            ++check3;
            unreached.push_back(block.start);
        }
        if (function)
            functions_run.insert(function->start);
        else
            ++outside_functions;
        // The 64-bit address cannot wrap when a block ends at the top of the address space, and
        // the code test stops a block that runs past the section.
        for (std::uint64_t a = block.start; a <= block.last && map.in_code(a); a += 4) {
            const std::size_t i = map.index_of(a);
            // Must come before the mark is set: a word that does not decode is then counted once,
            // even if several blocks cover it.
            if (!executed[i] && map.insns[i].op == op_invalid)
                ++check1;
            executed[i] = 1;
        }
    }

    const std::uint64_t words = map.word_count();
    std::uint64_t executed_words = 0, check4 = 0;
    for (std::size_t i = 0; i < executed.size(); ++i)
        if (executed[i]) {
            ++executed_words;
            // Counted per word, not per block, so it also finds unreached words in the middle of a
            // block whose start was reached.
            check4 += !(map.flags[i] & CodeFlag::Reached);
        }
    fmt::print("executed instructions: {} of {} words in the code section ({:.1f}%)\n", executed_words, words,
               percent(executed_words, words));
    fmt::print("executed functions: {} of {}\n", functions_run.size(), map.functions.size());
    fmt::print("CHECK 1  every executed instruction decodes:                {} failures\n", check1);
    fmt::print("CHECK 2  every executed block starts at a predicted leader:  {} of {} do not\n", check2,
               inside.size());
    fmt::print("CHECK 3  every executed block start was reached statically:  {} of {} were not\n", check3,
               inside.size());
    fmt::print("CHECK 4  every executed instruction was reached statically:  {} of {} were not\n", check4,
               executed_words);
    fmt::print("         executed blocks outside any discovered function:    {}\n", outside_functions);
    fmt::print("CHECK 6  no executed block starts at an orphan root:          {} do\n", check6);

    print_examples(map, "  executed orphan: {:08X}  {}\n", orphans);
    fmt::print("functions entered at their first instruction, by how the function was found:\n");
    for (const auto& [origin, count] : origins)
        fmt::print("  {:<13} {:>6}\n", origin_name(origin), count);
    print_examples(map, "  executed, but no reference found: {:08X}  {}\n", unreferenced);
    for (std::size_t i = 0; i < std::min(listed_examples, non_leaders.size()); ++i) {
        const std::uint32_t a = non_leaders[i];
        // Shows the instruction two words back, where a branch or call would stand with its delay
        // slot between. For a block at 00100008 that is 00100000. The first two words of the code
        // have none to show.
        const std::string previous = a < std::uint64_t{map.code_start} + 8 ? "" : text_at(map, a - 8);
        fmt::print("  not a leader: {:08X}  {}   (previous: {})\n", a, text_at(map, a), previous);
    }
    print_examples(map, "  not reached: {:08X}  {}\n", unreached);

    print_endings(map, inside);
    print_census(map, executed);

    const std::filesystem::path memory_path = trace_dir / memory_image_name;
    std::error_code ec;
    // With the error code overload, a missing memory image does not throw; the memory part is just
    // left out.
    if (std::filesystem::is_regular_file(long_path(memory_path), ec))
        check_memory(map, memory_path, inside);

    // CHECK 4 and CHECK 5 are printed but do not change the result: code that differs in memory
    // still gives 0 if the other checks hold.
    return check1 != 0 || check2 != 0 || check3 != 0 || check6 != 0 ? 1 : 0;
}

int cmd_check_trace(const std::filesystem::path& elf_path, const std::filesystem::path& trace_dir) {
    const ElfImage elf = load_elf(elf_path);
    const CodeMap map = discover_functions(elf);
    print_discovery_summary(map);
    return check_trace(elf, map, trace_dir);
}

} // namespace qor
