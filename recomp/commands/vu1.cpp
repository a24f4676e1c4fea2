// The vu1 and vu1-lift commands: what VU1 microcode the program carries, what a recorded run executed
// of it, and how much of it the VU1 translator takes.
#include "recomp/commands/commands.h"

#include "common/abi/context_layout.h"
#include "common/elf_image.h"
#include "common/error.h"
#include "common/files.h"
#include "common/r5900.h"
#include "recomp/commands/discovery_summary.h"
#include "recomp/commands/trace_files.h"
#include "recomp/numbers.h"
#include "recomp/translate/vu1/vu1_images.h"
#include "recomp/translate/vu1/vu1_pairs.h"
#include "recomp/translate/vu1/vu1_translator.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

namespace {

// Looked up inside the trace directory that cmd_vu1 is given.
constexpr std::string_view vu1_blocks_name = "vu1-blocks.tsv";
// Upper limit on the mnemonics print_mnemonics lists per heading.
constexpr std::size_t listed_mnemonics = 16;
// A line must have exactly this many fields; read_vu1_blocks uses index 4, the execution count,
// and index 5, the instruction words in hex.
constexpr std::size_t trace_fields = 6;
// Eight hex digits for the lower word followed by eight for the upper word.
constexpr std::size_t pair_digits = 16;

bool decodes(const VuPair& pair) {
    return pair.upper_op != 0 && (pair.has_immediate() || pair.lower_op != 0);
}

// The fields of a line split at every tab, so two tabs in a row give an empty field; at most
// trace_fields + 1 of them, which is enough to tell a line of the wrong shape.
std::vector<std::string_view> split_at_tabs(std::string_view line) {
    // The views point into the caller's line, so they are valid only until that line is changed or
    // read over.
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        // Without a tab, substr(0, npos) has just taken the rest of the line, so it was the last
        // field. Otherwise the loop stops once seven fields exist: a line of nine fields comes
        // back as seven, which already differs from the six wanted.
        if (tab == std::string_view::npos || fields.size() > trace_fields)
            return fields;
        line.remove_prefix(tab + 1);
    }
}

// Totals over a recorded run. Apart from blocks, which goes up once per trace line, every sum is
// weighted by how often the block ran: a pair in a block executed 50 times adds 50.
struct ExecutedPairs {
    std::uint64_t blocks = 0;
    std::uint64_t pairs = 0;
    std::uint64_t fmac = 0;
    std::uint64_t branches = 0;
    std::uint64_t flag_reads = 0;
    std::uint64_t xgkick = 0;
    std::map<std::string, std::uint64_t> upper;
    std::map<std::string, std::uint64_t> lower;

    // Counts one pair of a block that ran count times. The tests are independent, so a single pair
    // may add to several sums.
    void add(const VuPair& pair, std::uint64_t count) {
        pairs += count;
        upper[std::string(op_name(pair.upper_op))] += count;
        if (pair.upper_op != op_vnop)
            fmac += count;
        if (pair.is_branch())
            branches += count;
        if (pair.reads_flags())
            flag_reads += count;
        // The lower word is a constant here and has no mnemonic. Such pairs still count in pairs,
        // so the shares printed after "lower:" can add up to less than 100%.
        if (pair.has_immediate())
            return;
        if (pair.lower_op == vl_xgkick)
            xgkick += count;
        lower[std::string(vu_lower_name(pair.lower_op))] += count;
    }
};

// Reads the trace line by line, decodes each block's words again and lets add weight them by the
// block's count. A line with a different number of fields fails the command instead of being
// skipped.
ExecutedPairs read_vu1_blocks(const std::filesystem::path& path) {
    ExecutedPairs executed;
    TraceLines lines(path);
    for (std::string line; lines.next(line);) {
        const std::vector<std::string_view> fields = split_at_tabs(line);
        if (fields.size() != trace_fields)
            fail("vu1-blocks.tsv has no execution counts: record the trace with --trace-counts");
        const std::uint64_t count = parse_u64_prefix(fields[4], 10);
        ++executed.blocks;
        const std::string_view words = fields[5];
        // Takes whole pairs only; leftover digits are ignored. A field of 40 digits gives pairs at
        // 0 and 16, and the last 8 digits are not read.
        for (std::size_t at = 0; at + pair_digits <= words.size(); at += pair_digits) {
            // The lower word comes first, as it does in the program's own microcode, which cmd_vu1
            // reads at offsets 0 and 4 of each pair.
            const std::uint32_t lower = parse_u32_prefix(words.substr(at, 8), 16);
            const std::uint32_t upper = parse_u32_prefix(words.substr(at + 8, 8), 16);
            executed.add(decode_vu_pair(lower, upper), count);
        }
    }
    return executed;
}

// " mnemonic share%" for the largest sums; equal sums put the greater mnemonic first.
void print_mnemonics(std::string_view heading, const std::map<std::string, std::uint64_t>& sums,
                     std::uint64_t divisor) {
    // The sum stands first so that comparing the pairs ranks by sum. The names are views of the
    // map's keys, which outlive this vector.
    std::vector<std::pair<std::uint64_t, std::string_view>> ranking;
    ranking.reserve(sums.size());
    for (const auto& [mnemonic, sum] : sums)
        ranking.emplace_back(sum, mnemonic);
    std::sort(ranking.begin(), ranking.end(), std::greater<>());
    fmt::print("{}", heading);
    for (std::size_t i = 0; i < std::min(listed_mnemonics, ranking.size()); ++i)
        fmt::print(" {} {:.1f}%", ranking[i].second, percent(ranking[i].first, divisor));
    fmt::print("\n");
}

// The code is compiled but never called, so the state layout is the command's own.
TranslatorConfig vu1_lift_config() {
    // Offsets into the state, chosen so that the vector registers and what follows do not overlap:
    // 32 registers of 16 bytes from vf_base 16 end at 528, where vu_acc begins, and its 16 bytes
    // end at 544, where vi_base begins. Moving one field means checking its neighbours.
    TranslatorConfig c;
    c.pc = 0;
    c.gpr_base = 0;
    c.gpr_stride = 16;
    c.vf_base = 16;
    c.budget = 4;
    c.exit_word = 8;
    c.vu_acc = 528;
    c.vi_base = 544;
    c.q = 608;
    c.i = 612;
    c.r = 616;
    c.clip_flag = 620;
    c.mac_flag = 624;
    c.q_divide_flag = 628;
    c.vu_scratch = 632;
    c.mac_ring = 644;
    c.status_ring = 712;
    c.clip_ring = 780;
    c.ring_counter = 848;
    c.q_pipeline = 636;
    c.system_ops = false;
    c.trace_entries = false;
    c.dispatcher = "qor_dispatch";
    return c;
}

// These offsets continue after ring_counter at 848, so they must stay clear of the ones in
// vu1_lift_config.
constexpr VuLayout vu1_lift_layout{852, 868, 856, 860, 864};

// The steady clock never goes backwards, so the difference is not upset by a change of the system
// time.
double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

// Decodes every pair of the uploads found in the ELF and prints the totals, with a disassembly if
// list is set. When trace_dir is given it goes on to summarise what the recorded run executed.
int cmd_vu1(const std::filesystem::path& elf_path, const std::filesystem::path& trace_dir, bool list) {
    const ElfImage elf = load_elf(elf_path);
    const std::vector<MpgUpload> uploads = find_mpg_uploads(elf);
    std::uint64_t total = 0;
    for (const MpgUpload& upload : uploads)
        total += upload.pairs;
    fmt::print("microcode uploads (MPG packets) in .vutext: {}, {} instruction pairs\n", uploads.size(),
               total);

    std::uint64_t undecodable = 0, end_bits = 0, immediates = 0;
    for (const MpgUpload& upload : uploads) {
        if (list)
            fmt::print("\nupload at {:08X}: {} pairs to VU address {:04X}\n", upload.data_addr, upload.pairs,
                       upload.vu_addr);
        for (std::uint32_t i = 0; i < upload.pairs; ++i) {
            // A pair takes 8 bytes, lower word first: for i = 3 the lower word is at offset 24 and
            // the upper at 28.
            const std::uint32_t lower = elf.read_u32(upload.data_addr + 8 * i);
            const std::uint32_t upper = elf.read_u32(upload.data_addr + 8 * i + 4);
            const VuPair pair = decode_vu_pair(lower, upper);
            undecodable += decodes(pair) ? 0 : 1;
            end_bits += (upper & vu_e_bit) ? 1 : 0;
            immediates += pair.has_immediate() ? 1 : 0;
            if (list)
                fmt::print("  {}\n", disassemble_vu_pair(upload.vu_addr + 8 * i, lower, upper));
        }
    }
    fmt::print("pairs that do not decode: {}; end (E) bits: {}; immediates (I bit): {}\n", undecodable,
               end_bits, immediates);
    // Without a trace the exit status tells whether every uploaded pair decoded.
    if (trace_dir.empty())
        return undecodable != 0 ? 1 : 0;

    const ExecutedPairs executed = read_vu1_blocks(trace_dir / vu1_blocks_name);
    // A trace without pairs would make the divisor 0; 1 keeps the division defined, and the shares
    // come out as 0.
    const std::uint64_t divisor = std::max<std::uint64_t>(executed.pairs, 1);
    fmt::print(
        "\nexecuted ({} blocks): {} instruction pairs; FMAC (upper not nop) {:.1f}%; branches {:.1f}%; "
        "flag reads {:.2f}%; xgkick {}\n",
        executed.blocks, executed.pairs, percent(executed.fmac, divisor), percent(executed.branches, divisor),
        percent(executed.flag_reads, divisor), executed.xgkick);
    print_mnemonics("upper:", executed.upper, divisor);
    print_mnemonics("lower:", executed.lower, divisor);
    return 0;
}

// Translates the images built from the ELF and compiles the result without running it, timing both
// stages. The IR text is written only when ir_file is not empty.
int cmd_vu1_lift(const std::filesystem::path& elf_path, const std::filesystem::path& ir_file) {
    const ElfImage elf = ElfImage::parse(read_file(elf_path, elf_file_cap));

    const auto t0 = std::chrono::steady_clock::now();
    VuTranslator translator(vu1_lift_config(), vu1_lift_layout, make_vu_constants(package_layout));
    // The reference is not const so that each image's words can be moved into the translator
    // rather than copied.
    for (VuImage& image : build_vu_images(elf, package_layout.vu_mem_size))
        translator.add_image(image.address, std::move(image.words));
    const auto t1 = std::chrono::steady_clock::now();

    // Written whole or not at all; a file that cannot be written fails the command.
    if (!ir_file.empty())
        write_file(ir_file, translator.ir_text());
    translator.jit();
    const auto t2 = std::chrono::steady_clock::now();

    const VuBlockCounts& counts = translator.block_counts();
    fmt::print(
        "{} images, {} block starts translated ({} pairs emitted); translation {:.2f} s, optimisation and "
        "compilation {:.2f} s\n",
        translator.image_count(), counts.blocks, counts.pairs, seconds_between(t0, t1),
        seconds_between(t1, t2));
    // Blocks the translator gave up on are listed with the reason; they do not change the exit
    // status.
    for (const auto& [address, reason] : translator.failed_blocks())
        fmt::print("  not translated: block at {:04X}: {}\n", address, reason);
    return 0;
}

} // namespace qor
