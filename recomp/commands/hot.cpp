// The hot command: the game's functions ranked by the instructions a recorded run executed in them,
// what the hottest ones use, and which instructions ran most.
#include "recomp/commands/commands.h"

#include "common/elf_image.h"
#include "common/files.h"
#include "recomp/commands/discovery_summary.h"
#include "recomp/commands/trace_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace qor {

namespace {

constexpr std::size_t listed_instructions = 24;

// The totals of one function, kept in cmd_hot under its start address. A block that begins in the
// middle of the function adds to instructions but not to entered.
struct HotFunction {
    std::uint64_t instructions = 0;
    std::uint64_t entered = 0; // counts of the blocks that begin at the function's start
};

// The kinds of code a function uses, as tags in a fixed order.
std::string usage_text(const CodeMap& map, const FunctionInfo& function) {
    // Each flag is set by the first matching instruction and stays set. The scan covers the
    // function's whole range, so a tag can come from code that the recorded run did not execute.
    bool fpu = false, vu0 = false, wide = false, calls = false, pointer_calls = false, syscall = false;
    for (std::uint64_t a = function.start; a < function.end && map.in_code(a); a += 4) {
        const Insn& insn = map.insns[map.index_of(a)];
        const unsigned primary = insn.opcode();
        // Loads and stores of a unit's registers have primary opcodes of their own, so they are
        // tested by op as well. A function whose one FPU instruction is lwc1 still gets the fpu
        // tag.
        fpu |= primary == 17 || insn.op == op_lwc1 || insn.op == op_swc1;
        vu0 |= primary == 18 || insn.op == op_lqc2 || insn.op == op_sqc2;
        wide |= primary == 28 || insn.op == op_lq || insn.op == op_sq;
        calls |= insn.flow == Flow::JumpLink;
        pointer_calls |= insn.flow == Flow::JumpLinkReg;
        syscall |= insn.flow == Flow::Syscall;
    }
    std::string text;
    const std::pair<bool, const char*> tags[] = {
        {fpu, "fpu "},
        {vu0, "vu0 "},
        {wide, "128-bit "},
        {calls, "calls "},
        {pointer_calls, "pointer-calls "},
        {function.indirect_jumps != 0, "switch "},
        {syscall, "syscall "},
    };
    for (const auto& [used, tag] : tags)
        if (used)
            text += tag;
    return text;
}

// The 1-based position in the ranking where the running share first reaches the threshold; 0 when it
// never does, and when nothing was executed inside functions.
std::size_t threshold_position(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& ranking,
                               std::uint64_t inside, double threshold) {
    if (inside == 0)
        return 0;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        sum += ranking[i].first;
        // The ranking must have the largest counts first for the position to be the smallest
        // possible. With counts 60, 30 and 10 and inside = 100, the shares are 0.6, 0.9 and 1.0,
        // so 0.5 gives 1, 0.9 gives 2 and 0.99 gives 3.
        if (static_cast<double>(sum) / static_cast<double>(inside) >= threshold)
            return i + 1;
    }
    return 0;
}

} // namespace

int cmd_hot(const std::filesystem::path& elf_path, const std::filesystem::path& trace_dir,
            std::uint32_t how_many) {
    const ElfImage elf = load_elf(elf_path);
    const CodeMap map = discover_functions(elf);

    const std::filesystem::path blocks_path = trace_dir / block_list_name;
    const std::string no_counts = fmt::format(
        "'{}' has no execution counts: record the trace with --trace-counts", path_to_utf8(blocks_path));
    std::uint64_t total = 0, outside = 0;
    std::map<std::uint32_t, HotFunction> records;
    OpCounts census{};
    read_counted_blocks(blocks_path, no_counts, [&](const CountedBlock& block) {
        const std::uint64_t instructions = block.instructions();
        total += instructions;
        // The whole block is credited to the function that holds its first instruction, even if
        // the block runs on past that function's end.
        const FunctionInfo* function = map.function_at(block.start);
        if (!function) {
            outside += instructions;
            // Leaving here keeps blocks outside the game's functions out of both the ranking and
            // the census, so both can be measured against inside.
            return;
        }
        HotFunction& record = records[function->start];
        record.instructions += instructions;
        // This adds the runs of the block at the function's first instruction, however control got
        // there.
        if (block.start == function->start)
            record.entered += block.count;
        // The last address is inclusive, and the 64-bit counter cannot wrap at the top of the
        // 32-bit space. Each instruction weighs as much as its block ran: a block of 3
        // instructions run 10 times adds 10 for each of them, 30 in all.
        for (std::uint64_t a = block.start; a <= block.last && map.in_code(a); a += 4)
            census[map.insns[map.index_of(a)].op] += block.count;
    });

    // From here on shares refer to inside, not total. With total 200 and outside 50, the next line
    // prints 25.0% outside, and a function with 75 instructions gets a share of 50.0%.
    const std::uint64_t inside = total - outside;
    fmt::print("instructions executed in the session: {} ({:.1f}% outside the game's code section)\n", total,
               percent(outside, std::max<std::uint64_t>(total, 1)));
    fmt::print("functions executed: {}\n", records.size());

    std::map<std::uint32_t, std::uint64_t> instructions;
    for (const auto& [start, record] : records)
        instructions[start] = record.instructions;
    const auto ranking = rank_functions(instructions);
    fmt::print("functions that account for 50% / 90% / 99% of the game code executed: {} / {} / {}\n",
               threshold_position(ranking, inside, 0.5), threshold_position(ranking, inside, 0.9),
               threshold_position(ranking, inside, 0.99));

    fmt::print("   start      size  share   cumul.  entered      what it uses\n");
    std::uint64_t running = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(how_many, ranking.size()); ++i) {
        const auto [count, start] = ranking[i];
        // The dereference relies on start being the key of a record, which came from function_at
        // in the first place, so the same lookup finds the function again.
        const FunctionInfo& function = *map.function_at(start);
        // The running sum includes the current row, so the first row shows the same number for its
        // share and its cumulative share.
        running += count;
        fmt::print("  {:08X} {:>6} {:>5.1f}%  {:>5.1f}%  {:>10}  {}\n", start, function.instructions,
                   percent(count, inside), percent(running, inside), records[start].entered,
                   usage_text(map, function));
    }

    const std::vector<std::uint16_t> used = ops_by_count(census);
    fmt::print("most executed instructions (share of all executed):\n ");
    for (std::size_t i = 0; i < std::min(listed_instructions, used.size()); ++i)
        fmt::print(" {} {:.1f}%", op_name(used[i]), percent(census[used[i]], inside));
    fmt::print("\n");
    return 0;
}

} // namespace qor
