// The lift command: how much of a recorded run's hottest code the EE translator takes, why it refuses
// the rest, and where translated code would hand control back.
#include "recomp/commands/commands.h"

#include "common/elf_image.h"
#include "common/files.h"
#include "recomp/commands/discovery_summary.h"
#include "recomp/commands/trace_files.h"
#include "recomp/package/package.h"
#include "recomp/translate/ee/ee_translator.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>

namespace qor {

namespace {

constexpr std::size_t listed_results = 40;
constexpr std::size_t listed_stop_reasons = 20;
constexpr std::uint32_t lift_ram_bound = 0x4000000;

// The code is compiled and looked up but never called, so its context layout is its own and need not
// match the runtime's.
TranslatorConfig lift_config() {
    // The offsets are in bytes and the fields must not overlap. General register n is at 16 + 16n,
    // so 32 of them end at 528, where hi begins. The 32 four-byte floats from 544 end at 672,
    // where fcr31 begins, and the 32 sixteen-byte vectors from 696 end at 1208, where budget
    // begins.
    TranslatorConfig c;
    c.pc = 0;
    c.gpr_base = 16;
    c.gpr_stride = 16;
    c.hi = 528;
    c.lo = 536;
    c.hi1 = 680;
    c.lo1 = 688;
    c.fpr_base = 544;
    c.fcr31 = 672;
    c.fpu_acc = 676;
    c.vf_base = 696;
    c.budget = 1208;
    c.exit_word = 1212;
    c.vu_acc = 1216;
    c.vi_base = 1232;
    c.q = 1296;
    c.i = 1300;
    c.r = 1304;
    c.clip_flag = 1308;
    c.mac_flag = 1312;
    c.q_divide_flag = 1316;
    c.vu_scratch = 1320;
    c.mac_ring = 1324;
    c.status_ring = 1392;
    c.clip_ring = 1460;
    c.ring_counter = 1528;
    c.q_pipeline = 1532;
    c.system_ops = false;
    c.trace_entries = false;
    c.dispatcher = "qor_dispatch";
    return c;
}

// What one kind of refusal costs: the functions refused for it and the instructions the run
// executed in them.
struct ReasonGroup {
    std::uint64_t functions = 0;
    std::uint64_t instructions = 0;
};

} // namespace

// Shortens a refusal to a key without addresses and operands, so that refusals of one kind are
// added up together. "instruction at 00100010: mult a0, a1" gives "instruction mult", "odd jump at
// 00100020" gives "odd jump", and a text of neither form is returned whole.
std::string lift_reason_group(const std::string& reason) {
    const std::size_t colon = reason.find(": ");
    // This form has to be tested first: it contains " at " too, and the rule below would cut it to
    // "instruction" and lose which instruction was refused.
    if (reason.size() >= 14 && reason.starts_with("instruction at") && colon != std::string::npos) {
        const std::size_t from = colon + 2;
        // The mnemonic ends at the first blank. An instruction without operands has none, and npos
        // as the length then takes the rest of the text.
        const std::size_t blank = reason.find(' ', from);
        return "instruction " + reason.substr(from, blank == std::string::npos ? blank : blank - from);
    }
    const std::size_t at = reason.find(" at ");
    if (reason.size() >= 4 && at != std::string::npos)
        return reason.substr(0, at);
    return reason;
}

// Ranks the functions by the trace, translates the hottest how_many one by one, then compiles the
// accepted ones together. A refusal does not end the command; it becomes a row of the report.
int cmd_lift(const std::filesystem::path& elf_path, const std::filesystem::path& trace_dir,
             std::uint32_t how_many, const std::filesystem::path& out) {
    const ElfImage elf = load_elf(elf_path);
    const CodeMap map = discover_functions(elf);

    std::map<std::uint32_t, std::uint64_t> instructions;
    std::uint64_t sum = 0;
    read_counted_blocks(trace_dir / block_list_name, "the trace has no execution counts (use --trace-counts)",
                        [&](const CountedBlock& block) {
                            // Blocks outside the game's functions are dropped before the sum, so
                            // the shares below are shares of the game's own code.
                            if (const FunctionInfo* function = map.function_at(block.start)) {
                                instructions[function->start] += block.instructions();
                                sum += block.instructions();
                            }
                        });
    const auto ranking = rank_functions(instructions);

    const std::unique_ptr<EeTranslator> translator =
        EeTranslator::create(elf, map, lift_config(), lift_ram_bound, 0);
    std::string list = "# hottest game functions the translator spike can translate (qorrecomp lift)\n";
    fmt::print("   start   share  result\n");
    const std::size_t taken = std::min<std::size_t>(how_many, ranking.size());
    std::uint64_t translated_instructions = 0;
    std::map<std::string, ReasonGroup> groups;
    for (std::size_t i = 0; i < taken; ++i) {
        const auto [count, start] = ranking[i];
        const double share = percent(count, sum);
        // An empty result means success; otherwise it holds the reason for the refusal.
        const std::optional<std::string> reason = translator->translate(start);
        if (!reason) {
            translated_instructions += count;
            fmt::format_to(std::back_inserter(list), "{:08X}  # {:.3f}% of executed game instructions\n",
                           start, share);
        } else {
            ReasonGroup& group = groups[lift_reason_group(*reason)];
            ++group.functions;
            group.instructions += count;
        }
        // The limit applies to the printed rows alone. With how_many = 100 the report shows 40
        // functions, but the totals, groups and written list still cover all 100.
        if (i < listed_results)
            fmt::print("  {:08X} {:>5.2f}%  {}\n", start, share, reason ? *reason : "translated");
    }

    // The clock starts after the translation loop, so the time reported is that of compile_jit
    // alone.
    const auto compile_start = std::chrono::steady_clock::now();
    translator->compile_jit();
    const double compile_seconds = seconds_since(compile_start);

    fmt::print("\ntranslated {} of the {} hottest functions; they execute {:.1f}% of the game's instructions "
               "in the session\n",
               translator->translated_count(), taken, percent(translated_instructions, sum));
    fmt::print("optimising and compiling them to x64 took {:.2f} s\n", compile_seconds);
    const TranslateStats& stats = translator->stats();
    fmt::print(
        "translated instructions: {}; direct calls: {}; places that hand over to the reference core: {}\n",
        stats.translated_instructions, stats.direct_calls, stats.stops);

    // The count comes first in the pair because pairs compare by their first member. std::greater
    // then puts the largest count on top, and equal counts in reverse order of their text.
    std::vector<std::pair<std::uint64_t, std::string>> stops;
    for (const auto& [reason, count] : translator->stop_reasons())
        stops.emplace_back(count, reason);
    std::sort(stops.begin(), stops.end(), std::greater<>());
    fmt::print("hand-over places by reason (first {}):\n", listed_stop_reasons);
    for (std::size_t i = 0; i < std::min(listed_stop_reasons, stops.size()); ++i)
        fmt::print("  {:>6}  {}\n", stops[i].first, stops[i].second);

    std::vector<std::pair<std::uint64_t, std::string>> by_share;
    for (const auto& [key, group] : groups)
        by_share.emplace_back(group.instructions, key);
    std::sort(by_share.begin(), by_share.end(), std::greater<>());
    fmt::print("not translated, by reason (functions, share of executed instructions):\n");
    // The keys were copied from groups, so this lookup finds an existing entry and adds none. The
    // share is of all executed game instructions, not just of the refused ones.
    for (const auto& [count, key] : by_share)
        fmt::print("  {:>4}  {:>5.1f}%  {}\n", groups[key].functions, percent(count, sum), key);

    // If nothing was translated, the file holds just its heading line.
    if (!out.empty()) {
        write_file(out, list);
        fmt::print("wrote {}\n", path_to_utf8(out));
    }
    return 0;
}

} // namespace qor
