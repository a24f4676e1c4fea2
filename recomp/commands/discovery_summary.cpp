/*
 * Turns a finished code map into the printed report on function discovery, and supplies the
 * percentage and instruction census helpers that check-trace uses as well. The summary only reads
 * the map: it walks the functions once for their origins and the words once for decoding and
 * reach, and takes the other figures from flag counts and list sizes. For a census, the counts are
 * first sorted into a list of ids, which is then printed with the same counts.
 */
#include "recomp/commands/discovery_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace qor {

// An empty whole gives 0 instead of a division by zero, so a program without such words still
// prints a figure.
double percent(std::uint64_t a, std::uint64_t b) {
    return b == 0 ? 0.0 : static_cast<double>(a) * 100.0 / static_cast<double>(b);
}

std::vector<std::uint16_t> ops_by_count(const OpCounts& counts) {
    std::vector<std::uint16_t> ids;
    // Id 0 is never listed, even if its count is not zero.
    for (std::uint16_t id = 1; id < op_count; ++id)
        if (counts[id] != 0)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end(), [&](std::uint16_t a, std::uint16_t b) {
        // Equal counts fall back to the lower id, which keeps the output the same from run to run,
        // as std::sort does not preserve order. Counts of 5, 9 and 5 for ids 1, 2 and 3 give 2, 1,
        // 3.
        return counts[a] != counts[b] ? counts[a] > counts[b] : a > b;
    });
    return ids;
}

void print_op_census(const OpCounts& counts, const std::vector<std::uint16_t>& ids) {
    constexpr std::size_t per_line = 6;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        fmt::print("  {:<9}{:>7}", op_name(ids[i]), counts[ids[i]]);
        // Ends the line after every sixth entry and after the last. Eight ids give lines of six
        // and two, twelve give two full lines with no blank one after, and an empty list prints
        // nothing.
        if (i % per_line == per_line - 1 || i + 1 == ids.size())
            fmt::print("\n");
    }
}

namespace {

// Words that follow orphan roots: a run starts at an orphan root and ends at the next function start
// or filler word; its reached words are counted.
std::size_t words_after_orphan_roots(const CodeMap& map) {
    std::size_t count = 0;
    bool in_run = false;
    for (std::uint8_t f : map.flags) {
        // Tested first, so that a word marked both as orphan root and as function start opens a
        // run instead of ending one.
        if (f & CodeFlag::OrphanRoot)
            in_run = true;
        else if (f & (CodeFlag::FunctionStart | CodeFlag::Filler))
            in_run = false;
        if (in_run && (f & CodeFlag::Reached))
            ++count;
    }
    return count;
}

} // namespace

void print_discovery_summary(const CodeMap& map) {
    const std::size_t words = map.word_count();
    fmt::print("code section {:08X}..{:08X}: {} words\n", map.code_start, map.code_end, words);
    fmt::print("functions: {} (direct jumps classified in {} rounds)\n", map.functions.size(),
               map.jump_rounds);
    // One slot for each value of a byte, so the cast origin is always a valid index. Origins that
    // do not occur are not printed.
    std::array<std::size_t, 256> by_origin{};
    std::size_t empty = 0;
    for (const FunctionInfo& f : map.functions) {
        ++by_origin[static_cast<std::uint8_t>(f.origin)];
        empty += f.instructions == 0;
    }
    for (std::size_t o = 0; o < by_origin.size(); ++o)
        if (by_origin[o] != 0)
            fmt::print("  {:<13} {:>6}\n", origin_name(static_cast<Origin>(o)), by_origin[o]);
    fmt::print("  (of these, {} contain no reached instruction)\n", empty);

    std::size_t invalid = 0, invalid_reached = 0, never_reached = 0;
    for (std::size_t i = 0; i < words; ++i) {
        const bool reached = map.flags[i] & CodeFlag::Reached;
        // A word that does not decode is counted here only and kept out of the never-reached
        // figure, which also leaves out filler.
        if (map.insns[i].op == op_invalid) {
            ++invalid;
            invalid_reached += reached;
        } else if (!(map.flags[i] & (CodeFlag::Reached | CodeFlag::Filler))) {
            ++never_reached;
        }
    }
    const std::size_t reached = map.count_flags(CodeFlag::Reached);
    fmt::print("reached by control flow: {} words ({:.2f}%)\n", reached, percent(reached, words));
    fmt::print("filler (nop) between functions: {} words\n", map.count_flags(CodeFlag::Filler));
    fmt::print("words that do not decode: {} ({} of them reached by control flow)\n", invalid,
               invalid_reached);
    fmt::print("valid instructions never reached: {}\n", never_reached);
    fmt::print(
        "orphan roots (code nothing leads to, kept as entry points): {}  (about {} words follow them)\n",
        map.count_flags(CodeFlag::OrphanRoot), words_after_orphan_roots(map));
    fmt::print("leaders (places where a straight run can begin): {}\n", map.count_flags(CodeFlag::Leader));
    fmt::print("address-taken instructions: {}\n", map.count_flags(CodeFlag::AddressTaken));
    std::size_t cases = 0;
    for (const SwitchTable& t : map.switch_tables)
        cases += t.targets.size();
    fmt::print("switches: {} recognised ({} cases), {} indirect jumps not recognised\n",
               map.switch_tables.size(), cases, map.unresolved_jumps.size());
    fmt::print("branches from one function into the middle of another: {}\n", map.cross_branches.size());
}

} // namespace qor
