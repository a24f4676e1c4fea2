// The vu1 and vu1-lift commands on the microcode programs: their reports, the reading of
// vu1-blocks.tsv, the IR file and their failures.
#include "common/files.h"
#include "host/process.h"
#include "recomp/commands/tests/command_runs.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using namespace qor;
using namespace qor::testing;
namespace fs = std::filesystem;

// A plain vu1 run on this program exits with 1, while the same run on clean_elf exits with 0.
// Given a trace folder, vu1 exits with 0 on both.
const std::string microcode_elf = QOR_MICROCODE_ELF;
const std::string clean_elf = QOR_MICROCODE_CLEAN_ELF; // every pair decodes and translates

// Pair words, lower word first as the trace writes them.
constexpr std::uint32_t upper_nop = 0x000002FF;
// The reports name this word "move", so a test that pads with it finds move in the lower list, not
// a nop.
constexpr std::uint32_t lower_nop = 0x8000033C;
constexpr std::uint32_t vadd = 0x01E31068;              // add.xyzw vf1, vf2, vf3
constexpr std::uint32_t vaddi = 0x81E00922;             // addi.xyzw vf4, vf1, I, with the I bit
constexpr std::uint32_t iaddiu = 0x10010010;            // iaddiu vi1, vi0, 0x10
constexpr std::uint32_t xgkick = 0x80000EFC;            // xgkick vi1
constexpr std::uint32_t ibne = 0x52020801;              // ibne vi2, vi1, +1
constexpr std::uint32_t fcand = 0x24000001;             // fcand vi1, 1
// The executed report lists it as "invalid" and, since it is not a nop, counts it in the FMAC
// share.
constexpr std::uint32_t undecodable_upper = 0x000007FC; // no upper op sits there
// This flag and the next sit in the upper word beside the op and are ORed into it; upper_nop |
// end_bit is still a nop.
constexpr std::uint32_t end_bit = 0x40000000;
constexpr std::uint32_t immediate_bit = 0x80000000;

// Zero padding fixes a pair at 16 digits, which matters because pairs follow each other without a
// separator and are told apart by position alone. pair(iaddiu, vadd) gives 1001001001E31068.
std::string pair(std::uint32_t lower, std::uint32_t upper) {
    return fmt::format("{:08X}{:08X}", lower, upper);
}

// The command takes the folder, not the file, and looks for this fixed name inside it, so the
// folder is what is returned.
fs::path make_vu1_trace(const std::string& name, std::string_view text) {
    const fs::path dir = temp_folder(name);
    write_file(dir / "vu1-blocks.tsv", text);
    return dir;
}

// The report from the executed line on (the static part before it ends with a blank line).
std::string executed_part(const std::string& output) {
    // The line feed in the pattern ties the match to the start of a line, and at + 1 then drops
    // it. Output without such a line is returned whole, so that a failed comparison shows
    // everything the command printed.
    const std::size_t at = output.find("\nexecuted");
    return at == std::string::npos ? output : output.substr(at + 1);
}

// Times differ from run to run and would break every exact comparison. The pattern needs two
// decimals and " s" after them, so "0.42 s" becomes "<time> s" while a share such as "25.00%"
// stays.
std::string without_times(const std::string& output) {
    return std::regex_replace(output, std::regex("[0-9]+\\.[0-9]{2} s"), "<time> s");
}

// The fifth field is the count and the sixth holds the pairs. The three lines weigh 4 pairs x 10,
// 3 x 2 and 3 x 5, which makes 61 executed pairs. The third line leaves three fields empty, which
// works only because each tab ends a field.
TEST(Vu1Commands, ReportsOnTheMicrocodeProgram) {
    // The blocks of both uploads and a block of other pairs, with empty fields among the unused four.
    const std::string blocks = "# executed VU1 blocks\n"
                               "0\t0000\t0018\t4\t10\t" +
                               pair(iaddiu, vadd) + pair(0x3F800000, vaddi) +
                               pair(xgkick, upper_nop | end_bit) + pair(lower_nop, upper_nop) +
                               "\n"
                               "1\t0100\t0110\t3\t2\t" +
                               pair(0x80000F3C, upper_nop) + pair(lower_nop, upper_nop | end_bit) +
                               pair(lower_nop, upper_nop) +
                               "\n"
                               "2\t\t\t\t5\t" +
                               pair(ibne, vadd) + pair(fcand, upper_nop) + pair(lower_nop, upper_nop) + "\n";
    const fs::path trace = make_vu1_trace("golden_vu1", blocks);
    struct Case {
        std::vector<std::string> args;
        const char* golden;
        int exit_code;
    } cases[] = {
        {{"vu1", microcode_elf}, "vu1.txt", 1},
        {{"vu1", microcode_elf, "--list"}, "vu1-list.txt", 1},
        {{"vu1", microcode_elf, trace.string()}, "vu1-trace.txt", 0},
        {{"vu1-lift", microcode_elf}, "vu1-lift.txt", 0},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.golden << "\n" << r.output;
        expect_golden(c.golden, without_times(r.output));
    }
}

// The trace here holds no block at all, yet microcode_elf goes from exit code 1 to 0 with it:
// passing a trace folder decides the code, not what the folder contains. Adding --list changes
// neither result.
TEST(Vu1Commands, ExitCodes) {
    const fs::path trace = make_vu1_trace("exit_codes", "# nothing ran\n");
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    } cases[] = {
        {{"vu1", clean_elf}, 0},
        {{"vu1", clean_elf, "--list"}, 0},
        {{"vu1", microcode_elf}, 1},
        {{"vu1", clean_elf, trace.string()}, 0},
        {{"vu1", microcode_elf, trace.string()}, 0},
        {{"vu1", microcode_elf, trace.string(), "--list"}, 0},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << fmt::format("{}", fmt::join(c.args, " ")) << "\n" << r.output;
    }
}

// Each case runs the whole command on clean_elf and compares the report from its executed line on.
// A line must have exactly six fields separated by tabs; the first four can hold any text, as "a",
// "b", "c" and "d" show.
TEST(Vu1Commands, ReadsExecutedBlocks) {
    const std::string no_counts =
        "error: vu1-blocks.tsv has no execution counts: record the trace with --trace-counts\n";
    // With no pairs the shares must print as zero rather than come from a division by the total of
    // 0, and both op lists end right after their colon.
    const std::string empty =
        "executed (0 blocks): 0 instruction pairs; FMAC (upper not nop) 0.0%; branches 0.0%; "
        "flag reads 0.00%; xgkick 0\nupper:\nlower:\n";
    const std::string one_vadd =
        "executed (1 blocks): 3 instruction pairs; FMAC (upper not nop) 100.0%; "
        "branches 0.0%; flag reads 0.00%; xgkick 0\nupper: vadd 100.0%\nlower: iaddiu 100.0%\n";
    // 17 upper ops (function fields 0x1C-0x2C over the same registers) counted 1 to 17 times.
    std::string many;
    // The counts add up to 17 x 18 / 2 = 153. The op counted once, function field 0x1C, is the one
    // left off the list, but the shares are still taken of all 153: the largest is 17 / 153 =
    // 11.1% and the last one listed 2 / 153 = 1.3%.
    for (std::uint32_t k = 0; k < 17; ++k)
        many += fmt::format("a\tb\tc\td\t{}\t{}\n", k + 1, pair(lower_nop, 0x01E31040 | (0x1C + k)));
    // Numbers are read from their leading digits, so "3abc" counts as 3 and the half "01E3106z" as
    // 0x01E3106, a different op. Digits past the last full group of 16 are dropped: 40 characters
    // at a count of 2 give 2 x 2 = 4 pairs. Ops with equal shares are expected in descending order
    // of name, as in xgkick, ibne, fcand, (invalid).
    struct Case {
        const char* name;
        std::string text;
        std::string expected; // the report from the executed line on, or the failure
    } cases[] = {
        {"five fields", "a\tb\tc\td\t" + pair(iaddiu, vadd) + "\n", no_counts},
        {"seven fields", "a\tb\tc\td\t3\t" + pair(iaddiu, vadd) + "\tmore\n", no_counts},
        {"a trailing tab is a seventh field", "a\tb\tc\td\t3\t" + pair(iaddiu, vadd) + "\t\n", no_counts},
        {"blanks do not separate", "a b c d 3 " + pair(iaddiu, vadd) + "\n", no_counts},
        {"two tabs make an empty field", "a\t\tc\td\t3\t" + pair(iaddiu, vadd) + "\n", one_vadd},
        {"comments only", "# a comment\n\n#\t\t\t\t\t\n", empty},
        {"an empty file", "", empty},
        {"20 characters hold one pair", "a\tb\tc\td\t3\t" + pair(iaddiu, vadd) + "1234\n", one_vadd},
        {"40 characters hold two pairs",
         "a\tb\tc\td\t2\t" + pair(iaddiu, vadd) + pair(xgkick, upper_nop) + "12345678\n",
         "executed (1 blocks): 4 instruction pairs; FMAC (upper not nop) 50.0%; branches 0.0%; flag reads "
         "0.00%; "
         "xgkick 2\nupper: vnop 50.0% vadd 50.0%\nlower: xgkick 50.0% iaddiu 50.0%\n"},
        {"CRLF line ends", "# crlf\r\na\tb\tc\td\t3\t" + pair(iaddiu, vadd) + "\r\n\r\n", one_vadd},
        {"a count read from its leading digits", "a\tb\tc\td\t3abc\t" + pair(iaddiu, vadd) + "\n", one_vadd},
        {"a count of 2^64 - 1", "a\tb\tc\td\t18446744073709551615\t" + pair(iaddiu, vadd) + "\n",
         "executed (1 blocks): 18446744073709551615 instruction pairs; FMAC (upper not nop) 100.0%; branches "
         "0.0%; "
         "flag reads 0.00%; xgkick 0\nupper: vadd 100.0%\nlower: iaddiu 100.0%\n"},
        {"a count without digits", "a\tb\tc\td\tabc\t" + pair(iaddiu, vadd) + "\n",
         "error: invalid stoull argument\n"},
        {"an empty count", "a\tb\tc\td\t\t" + pair(iaddiu, vadd) + "\n", "error: invalid stoull argument\n"},
        {"a count of 2^64", "a\tb\tc\td\t18446744073709551616\t" + pair(iaddiu, vadd) + "\n",
         "error: stoull argument out of range\n"},
        {"a half without hexadecimal digits", "a\tb\tc\td\t1\tzz000000" + fmt::format("{:08X}", vadd) + "\n",
         "error: invalid stoul argument\n"},
        {"a half read from its leading digits",
         "a\tb\tc\td\t3\t" + fmt::format("{:08X}", iaddiu) + "01E3106z\n",
         "executed (1 blocks): 3 instruction pairs; FMAC (upper not nop) 100.0%; branches 0.0%; flag reads "
         "0.00%; "
         "xgkick 0\nupper: vsubbc 100.0%\nlower: iaddiu 100.0%\n"},
        {"I pairs count only their upper op",
         "a\tb\tc\td\t1\t" + pair(xgkick, upper_nop | immediate_bit) + pair(ibne, upper_nop | immediate_bit) +
             pair(fcand, vaddi) + "\n",
         "executed (1 blocks): 3 instruction pairs; FMAC (upper not nop) 33.3%; branches 0.0%; flag reads "
         "0.00%; "
         "xgkick 0\nupper: vnop 66.7% vaddi 33.3%\nlower:\n"},
        {"branches, flag reads and xgkick without the I bit",
         "a\tb\tc\td\t1\t" + pair(xgkick, upper_nop) + pair(ibne, upper_nop) + pair(fcand, upper_nop) +
             pair(0xFE000000, undecodable_upper) + "\n",
         "executed (1 blocks): 4 instruction pairs; FMAC (upper not nop) 25.0%; branches 25.0%; flag reads "
         "25.00%; "
         "xgkick 1\nupper: vnop 75.0% invalid 25.0%\nlower: xgkick 25.0% ibne 25.0% fcand 25.0% (invalid) "
         "25.0%\n"},
        {"counts weight every pair of their line",
         "a\tb\tc\td\t1\t" + pair(iaddiu, vadd) + "\n" + "a\tb\tc\td\t3\t" + pair(xgkick, upper_nop) + "\n",
         "executed (2 blocks): 4 instruction pairs; FMAC (upper not nop) 25.0%; branches 0.0%; flag reads "
         "0.00%; "
         "xgkick 3\nupper: vnop 75.0% vadd 25.0%\nlower: xgkick 75.0% iaddiu 25.0%\n"},
        {"more than 16 upper ops, the 16 largest listed", many,
         "executed (17 blocks): 153 instruction pairs; FMAC (upper not nop) 100.0%; branches 0.0%; flag "
         "reads 0.00%; "
         "xgkick 0\nupper: vsub 11.1% vmax 10.5% vmul 9.8% vmadd 9.2% vadd 8.5% vmsubi 7.8% vsubi 7.2% "
         "vmsubq 6.5% "
         "vsubq 5.9% vmaddi 5.2% vaddi 4.6% vmaddq 3.9% vaddq 3.3% vminii 2.6% vmuli 2.0% vmaxi 1.3%\n"
         "lower: move 100.0%\n"},
    };
    for (const Case& c : cases) {
        const fs::path trace = make_vu1_trace("blocks", c.text);
        const host::ProcessResult r = qorrecomp({"vu1", clean_elf, trace.string()});
        // The expected text itself selects the branch: one that begins with "error: " stands for a
        // failure with exit code 3.
        if (c.expected.starts_with("error: ")) {
            EXPECT_EQ(r.exit_code, 3) << c.name;
            // The static part of the report is already printed when the trace is read, so the
            // error follows it and the comparison starts at the error. It runs to the end of the
            // output, so nothing may come after the message.
            EXPECT_EQ(r.output.substr(r.output.find("error: ")), c.expected) << c.name;
        } else {
            EXPECT_EQ(r.exit_code, 0) << c.name;
            EXPECT_EQ(executed_part(r.output), c.expected) << c.name;
        }
    }
}

// Only the times are masked, so the counts are pinned exactly. The 21 emitted pairs exceed the 14
// that the Failures test expects in this program's upload, so the figure is not a count of
// distinct uploaded pairs.
TEST(Vu1Commands, LiftsMicrocode) {
    const host::ProcessResult clean = qorrecomp({"vu1-lift", clean_elf});
    EXPECT_EQ(clean.exit_code, 0) << clean.output;
    EXPECT_EQ(without_times(clean.output),
              "1 images, 3 block starts translated (21 pairs emitted); translation "
              "<time> s, optimisation and compilation <time> s\n");
}

// Building the string from the byte range keeps its full length, even if the file held a zero
// byte.
std::string file_text(const fs::path& path) {
    const std::vector<std::uint8_t> bytes = read_file(path, 64 << 20);
    return {bytes.begin(), bytes.end()};
}

TEST(Vu1Commands, WritesTheIrFile) {
    const fs::path folder = temp_folder("vu1_ir");
    // A file that is there already, longer than the IR, is replaced whole.
    const fs::path ir = folder / "ir.ll";
    // 100000 lines of 13 bytes make 1300000 bytes. If the file were overwritten without being cut
    // to its new length, the tail of this text would remain.
    std::string stale;
    for (int i = 0; i < 100000; ++i)
        stale += "; stale line\n";
    write_file(ir, stale);
    const host::ProcessResult r = qorrecomp({"vu1-lift", microcode_elf, "--ir", ir.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The report must equal the one of the run without --ir: writing the file adds nothing to the
    // output.
    EXPECT_EQ(without_times(r.output), golden("vu1-lift.txt"));
    const std::string text = file_text(ir);
    EXPECT_TRUE(text.starts_with("; ModuleID")) << text.substr(0, 200);
    // A semicolon begins a comment in LLVM IR, so leftover stale lines would still assemble; only
    // this search can notice them.
    EXPECT_EQ(text.find("stale"), std::string::npos);
    // A module without functions would also pass the assembler, so at least one definition is
    // asked for.
    EXPECT_NE(text.find("define"), std::string::npos);
    // llvm-as parses and verifies the module. Only its exit code matters here, so the bitcode is
    // thrown away.
    const host::ProcessResult assembled = host::run_process(QOR_LLVM_AS, {ir.string(), "-o", "/dev/null"});
    EXPECT_EQ(assembled.exit_code, 0) << assembled.output;

    // Folders on the way are made.
    const fs::path nested = folder / "a" / "b" / "ir.ll";
    // Neither "a" nor "b" exists yet, so the command has to create two levels before it can open
    // the file.
    EXPECT_EQ(qorrecomp({"vu1-lift", clean_elf, "--ir", nested.string()}).exit_code, 0);
    EXPECT_TRUE(file_text(nested).starts_with("; ModuleID"));

    // Under a regular file no file can be made: the command fails before its report and leaves nothing.
    write_file(folder / "plain", "x");
    const fs::path impossible = folder / "plain" / "ir.ll";
    const host::ProcessResult failed = qorrecomp({"vu1-lift", microcode_elf, "--ir", impossible.string()});
    EXPECT_EQ(failed.exit_code, 3) << failed.output;
    EXPECT_TRUE(failed.output.starts_with("error: ")) << failed.output;
    // The report line contains "images", so its absence shows that the output path was tried
    // before anything was reported.
    EXPECT_EQ(failed.output.find("images"), std::string::npos) << failed.output;
    EXPECT_EQ(file_text(folder / "plain"), "x");
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        left.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    // "a" and "ir.ll" come from the two successful runs; any other name besides "plain" would be a
    // leftover of the failed one.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a", "ir.ll", "plain"}));
}

// A missing .vutext section stops the command before it prints anything, while a missing
// vu1-blocks.tsv is found only after the static lines, which therefore stay in the expected output
// ahead of the error.
TEST(Vu1Commands, Failures) {
    const fs::path no_file = temp_folder("vu1_no_file");
    const std::string missing = (no_file / "missing.elf").string();
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"vu1", report_elf}, "error: the executable has no .vutext section\n"},
        {{"vu1-lift", report_elf}, "error: the executable has no .vutext section\n"},
        {{"vu1", clean_elf, no_file.string()},
         "microcode uploads (MPG packets) in .vutext: 1, 14 instruction pairs\n"
         "pairs that do not decode: 0; end (E) bits: 1; immediates (I bit): 0\n"
         "error: cannot open '" +
             (no_file / "vu1-blocks.tsv").string() + "'\n"},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, 3) << r.output;
        EXPECT_EQ(r.output, c.output);
    }
    for (const char* command : {"vu1", "vu1-lift"}) {
        const host::ProcessResult r = qorrecomp({command, missing});
        EXPECT_EQ(r.exit_code, 3) << r.output;
        // The exact wording is left open here; the message only has to begin as an error and name
        // the path.
        EXPECT_TRUE(r.output.starts_with("error: ") && r.output.find(missing) != std::string::npos)
            << r.output;
    }
}

} // namespace
