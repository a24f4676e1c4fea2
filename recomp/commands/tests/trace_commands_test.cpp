// The check-trace, hot and lift commands on recorded runs that the tests make: their reports on the
// fixed test programs, their edges, and their failures.
#include "common/files.h"
#include "common/tests/test_support.h"
#include "host/file.h"
#include "recomp/commands/commands.h"
#include "recomp/commands/tests/command_runs.h"
#include "recomp/discovery/code_map.h"
#include "recomp/numbers.h"
#include "recomp/tests/test_elf.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace qor;
using namespace qor::testing;
namespace fs = std::filesystem;

// The tests find this program's functions by name through its symbol table, while the addresses of
// the report program are written out as numbers.
const std::string uses_elf = QOR_USES_ELF;
constexpr std::uint32_t code_start = 0x00100000;
// The end is exclusive: 0xD0 bytes after code_start make the 52 words that the reports below count
// against. Several tests also use it as the size of a memory image that stops exactly at the end
// of the code.
constexpr std::uint32_t code_end = 0x001000D0; // of the report program

// Blocks of every kind on the report program: inside and outside ones of every category, a repeated
// pair, a start with two last addresses, a non-leader, an unreached filler word, the orphan root, the
// undecodable word, and both jump kinds.
constexpr std::string_view executed_blocks = "# executed blocks\n"
                                             "00100000\t00100014\n"
                                             "00100000\t00100014\n"
                                             "00100018\t0010001C\n"
                                             "00100020\t00100024\n"
                                             "00100028\t00100030\n"
                                             "00100034\t00100054\n"
                                             "00100034\t00100058\n"
                                             "00100038\t00100040\n"
                                             "00100058\t0010005C\n"
                                             "00100060\t00100068\n"
                                             "0010006C\t00100080\n"
                                             "00100084\t00100088\n"
                                             "0010008C\t00100090\n"
                                             "0010009C\t001000A4\n"
                                             "001000AC\t001000AC\n"
                                             "001000B0\t001000B8\n"
                                             "001000BC\t001000C4\n"
                                             "001000C8\t001000C8\n"
                                             "00000100\t0000010C\n"
                                             "1FC00000\t1FC00010\n"
                                             "001000D0\t001000D4\n"
                                             "00100002\t00100006\n"
                                             "00200000\t00200008\n";

// A counted run of the report program: a line repeated, a block that starts at a function's second
// word, a function whose blocks ran 0 times, and a block outside every function.
constexpr std::string_view counted_blocks = "# counted\n"
                                            "00100000\t00100014\t0\t1\n"
                                            "00100018\t0010001C\t0\t1\n"
                                            "00100020\t00100024\t0\t1\n"
                                            "00100028\t00100030\t0\t1\n"
                                            "00100034\t00100054\t0\t2\n"
                                            "00100034\t00100054\t0\t2\n"
                                            "00100058\t0010005C\t0\t4\n"
                                            "00100060\t00100068\t0\t1\n"
                                            "00100064\t00100068\t0\t3\n"
                                            "0010006C\t00100080\t0\t1\n"
                                            "0010008C\t00100090\t0\t1\n"
                                            "001000B0\t001000B8\t0\t0\n"
                                            "001000C8\t001000C8\t0\t1\n"
                                            "00000100\t0000010C\t0\t5\n";

ElfImage report_image() {
    return load_elf(report_elf);
}

// The report program in memory with one code word changed (to a function start, which the scan must
// not count from inside the code) and code addresses planted in data.
std::vector<ByteRun> executed_memory() {
    std::vector<ByteRun> runs = program_runs(report_image());
    // Only the first address lies inside the code section, so it is the one that makes the code in
    // memory differ from the file. The others lie below 0x00100000 or above 0x001000D0, where the
    // scan for code addresses has to sort each value into its class or drop it.
    const std::pair<std::uint32_t, std::uint32_t> words[] = {
        {0x00100040, 0x001000B0}, // the changed code word
        {0x00001000, 0x00100060}, // a function start
        {0x00180000, 0x00100018}, // a return address
        {0x00180004, 0x0010006C}, // a leader
        {0x00180008, 0x001000A4}, // a delay slot: no entry point
        {0x0018000C, 0x00100038}, // no entry point, but an executed block starts there
        {0x00180010, 0x00100035}, // not a word address
        {0x00180014, 0x00100034}, // a function start found twice
        {0x001FFFFC, 0x00100020}, // the last word of a read chunk: a return address
    };
    for (const auto& [address, value] : words)
        runs.push_back(word_run(address, value));
    // In little-endian order these are the three low bytes of 0x00100034, a function start. A scan
    // that filled the missing fourth byte with zero would therefore find one more code address.
    runs.push_back({0x00200000, {0x34, 0x00, 0x10}}); // a part word at the end is never read
    return runs;
}

// The path of the trace folder and the time taken can differ from run to run, so both become fixed
// words before the text is compared with a golden file or an expected string.
std::string normalised(std::string output, const fs::path& trace_dir) {
    output = replace_all(output, trace_dir.string(), "<trace dir>");
    return std::regex_replace(output, std::regex("took [0-9]+\\.[0-9]+ s\n"), "took <time> s\n");
}

// What check-trace prints after the discovery summary (its last line is that of cross branches).
std::string trace_part(const std::string& output) {
    // The newline before the phrase makes it match only at the start of a line. An output without
    // that line comes back whole, so a failed run still shows everything it printed.
    const std::size_t at = output.find("\nbranches from one function into the middle of another: ");
    if (at == std::string::npos)
        return output;
    // The search starts at at + 1 to step over the newline that was matched, so it finds the end
    // of the phrase's own line. A single blank line after it is dropped as well.
    std::string rest = output.substr(output.find('\n', at + 1) + 1);
    return rest.starts_with('\n') ? rest.substr(1) : rest;
}

TEST(TraceCommands, ReportsOnRecordedRuns) {
    // The image size of 0x00200003 ends exactly after the three bytes planted at 0x00200000, so
    // the image stops in the middle of a word.
    const fs::path executed =
        make_trace_dir("golden_executed", executed_blocks, 0x00200003, executed_memory());
    const fs::path counted = make_trace_dir("golden_counted", counted_blocks);
    // Functions that hand over inside, one that stops at its first instruction, and a block inside one.
    const std::map<std::string, std::uint32_t> uses = symbol_table(load_elf(uses_elf));
    std::string uses_blocks;
    // Each function gets one block made of its first two words, with the count in the fourth
    // field. A count of 7 thus stands for 14 executed instructions. Looking names up with at()
    // makes a symbol that is absent from the program fail the test at once.
    for (const auto& [name, count] : {std::pair<const char*, int>{"_start", 1},
                                      {"uses_syscall", 3},
                                      {"stops_twice", 4},
                                      {"stops_break", 2},
                                      {"stops_first", 2},
                                      {"uses_all", 5},
                                      {"plain", 6},
                                      {"uses_lq", 7}})
        uses_blocks += fmt::format("{:08X}\t{:08X}\t0\t{}\n", uses.at(name), uses.at(name) + 4, count);
    const fs::path uses_counted = make_trace_dir("golden_uses", uses_blocks);
    const fs::path list = temp_folder("golden_list") / "lift.txt";
    struct Case {
        std::vector<std::string> args;
        fs::path trace_dir;
        const char* golden;
        // The check-trace run expects 1 because its trace and its changed code word make checks
        // fail. The hot and lift runs expect 0, also when some ranked functions cannot be
        // translated.
        int exit_code;
    } cases[] = {
        {{"check-trace", report_elf, executed.string()}, executed, "check-trace.txt", 1},
        {{"hot", report_elf, counted.string()}, counted, "hot.txt", 0},
        {{"lift", report_elf, counted.string(), "50", "--out", list.string()}, counted, "lift.txt", 0},
        {{"lift", uses_elf, uses_counted.string(), "30"}, uses_counted, "lift-uses.txt", 0},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.golden << "\n" << r.output;
        // The path of the list file is replaced separately because it lies in a folder of its own,
        // outside the trace folder that normalised() handles.
        expect_golden(c.golden, normalised(replace_all(r.output, list.string(), "<list>"), c.trace_dir));
    }
    // The shares follow from counted_blocks as words times count, over the code inside functions
    // only. The function at 00100034 has 9 words x 2, twice, plus 2 words x 4, which is 44;
    // 00100060 has 17, 00100000 has 13, 001000B0 has 0 and 001000C8 has 1. The total is 75, so the
    // first share is 44 / 75 = 58.667%. The function at 001000C8 is missing from the list because
    // its only executed word does not decode, and one that ran 0 times is still listed.
    const std::vector<std::uint8_t> written = read_file(list, 1 << 20);
    EXPECT_EQ(std::string(written.begin(), written.end()),
              "# hottest game functions the translator spike can translate (qorrecomp lift)\n"
              "00100034  # 58.667% of executed game instructions\n"
              "00100060  # 22.667% of executed game instructions\n"
              "00100000  # 17.333% of executed game instructions\n"
              "001000B0  # 0.000% of executed game instructions\n");
}

// The words of the report program that start no basic block, in address order.
std::vector<std::uint32_t> non_leaders() {
    const CodeMap map = discover_functions(report_image());
    std::vector<std::uint32_t> words;
    // The flags are indexed by word, not by byte address, so address_of() turns the index back
    // into the address that a trace line needs.
    for (std::size_t i = 0; i < map.word_count(); ++i)
        if (!(map.flags[i] & CodeFlag::Leader))
            words.push_back(map.address_of(i));
    return words;
}

// Each case runs check-trace on a small trace and looks for whole lines in the part of the output
// after the discovery summary. The cases separate what is counted per block from what is counted
// per distinct word, and probe the limits of the listing and of the memory scan.
TEST(TraceCommands, CheckTraceEdges) {
    const std::vector<std::uint32_t> starts = non_leaders();
    std::string thirty_one;
    // One block more than the report lists: check 2 must still count 31 failures while only 30 of
    // them get a line of their own. Each block is a single word, so it starts and ends at the same
    // address.
    for (std::size_t i = 0; i < 31; ++i)
        thirty_one += fmt::format("{:08X}\t{:08X}\n", starts.at(i), starts.at(i));
    // Main memory ends at 0x02000000, so of the two planted words only the one at 0x01FFFFFC may
    // be scanned. It supplies one of the two function starts expected below; the other addresses
    // found come from the program's own data, and 001000B0 must not add a third start.
    std::vector<ByteRun> beyond_32_mib = program_runs(report_image());
    beyond_32_mib.push_back(word_run(0x01FFFFFC, 0x00100060)); // the last word scanned
    beyond_32_mib.push_back(word_run(0x02000000, 0x001000B0)); // past main memory
    // This image stops where the code stops, so the program's data after the code is cut off. The
    // word planted at address 0 is then the only code address outside the code section, hence the
    // expected count of 1.
    std::vector<ByteRun> whole_code = program_runs(report_image());
    whole_code.push_back(word_run(0, 0x00100034));

    // In the second case three starts have two last addresses each, giving 6 blocks. Their
    // distinct words are AC, B0, B4, B8, BC and C0 (low byte of the address), also 6, and 6 / 52
    // is 11.5%. Checks 2 and 3 count blocks, so one bad start fails twice; check 4 counts words,
    // so it fails once. In the third case three blocks cover the same undecodable word, and check
    // 1 counts it once.
    struct Case {
        const char* what;
        std::string blocks;
        // With 0 the report must have no main memory section at all, which the last expectation of
        // the loop checks.
        std::uint64_t memory_size;
        std::vector<ByteRun> memory;
        // The value is 1 in the cases where a check reports something and 0 where all the checks
        // that ran found nothing.
        int exit_code;
        std::vector<std::string> lines; // each a whole line of the report
        // The number of "not a leader" detail lines, which follow blocks and not addresses: a
        // start with two last addresses is listed twice. Cases that leave it at 0 also assert that
        // no such line appears.
        std::size_t not_a_leader_lines = 0;
    } cases[] = {
        {"no block inside the code",
         "00000100\t00000104\n",
         0,
         {},
         0,
         {"distinct blocks: 1   inside the code section: 0   outside: 1",
          "executed instructions: 0 of 52 words in the code section (0.0%)", "executed functions: 0 of 5",
          "CHECK 2  every executed block starts at a predicted leader:  0 of 0 do not",
          "  executed indirect jumps: 0 recognised as a switch, 0 not", "distinct instructions executed: 0"}},
        {"one start with two last addresses counts twice, its words once",
         "001000AC\t001000AC\n001000AC\t001000B0\n001000BC\t001000BC\n001000BC\t001000C0\n"
         "001000B0\t001000B0\n001000B0\t001000B8\n",
         0,
         {},
         1,
         {"executed instructions: 6 of 52 words in the code section (11.5%)",
          "CHECK 2  every executed block starts at a predicted leader:  2 of 6 do not",
          "CHECK 3  every executed block start was reached statically:  2 of 6 were not",
          "CHECK 4  every executed instruction was reached statically:  1 of 6 were not",
          "CHECK 6  no executed block starts at an orphan root:          2 do", "  unreferenced       2"},
         2},
        {"an undecodable word under three blocks fails once",
         "001000C8\t001000C8\n001000C8\t001000CC\n001000C0\t001000C8\n",
         0,
         {},
         1,
         {"CHECK 1  every executed instruction decodes:                1 failures",
          "CHECK 2  every executed block starts at a predicted leader:  0 of 3 do not",
          "CHECK 3  every executed block start was reached statically:  0 of 3 were not",
          "CHECK 6  no executed block starts at an orphan root:          0 do"}},
        {"31 non-leaders list 30",
         thirty_one,
         0,
         {},
         1,
         {"CHECK 2  every executed block starts at a predicted leader:  31 of 31 do not"},
         30},
        {"a non-leader at the second word has no previous text",
         "00100004\t00100008\n",
         0,
         {},
         1,
         {"  not a leader: 00100004  addiu gp, gp, -32512   (previous: )"},
         1},
        {"a memory image that just reaches the end of the code",
         "00100000\t00100014\n",
         code_end,
         whole_code,
         0,
         {"== main memory at the end of the session (1048784 bytes) ==",
          "CHECK 5  code section in memory equals the file:  0 words differ",
          "distinct code addresses found in memory outside the code section: 1", "       1 function starts"}},
        {"a memory image larger than main memory is scanned up to its end",
         "00100000\t00100014\n",
         0x02100000,
         beyond_32_mib,
         0,
         {"distinct code addresses found in memory outside the code section: 5", "       2 function starts",
          "       3 switch cases"}},
    };
    for (const Case& c : cases) {
        const fs::path dir = make_trace_dir("check_edges", c.blocks, c.memory_size, c.memory);
        const host::ProcessResult r = qorrecomp({"check-trace", report_elf, dir.string()});
        const std::string report = trace_part(r.output);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << report;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has_line(report, line)) << c.what << ": " << line << "\n" << report;
        EXPECT_EQ(lines_starting(report, "  not a leader: "), c.not_a_leader_lines) << c.what;
        // Tests both directions at once: the heading must be there when an image was recorded and
        // must be absent when none was.
        EXPECT_EQ(report.find("== main memory") != std::string::npos, c.memory_size != 0) << c.what;
    }
}

// A trace with only a comment line is valid and ends with exit code 0. Comparing the whole text
// shows that the headings without entries stay and that no share is divided by a zero count: 0 of
// 52 words prints as 0.0%.
TEST(TraceCommands, CheckTraceWithoutExecutedBlocksPrintsEveryHeading) {
    const fs::path dir = make_trace_dir("check_empty", "# nothing ran\n");
    const host::ProcessResult r = qorrecomp({"check-trace", report_elf, dir.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(normalised(trace_part(r.output), dir),
              "== what the reference core executed (<trace dir>/blocks.tsv) ==\n"
              "distinct blocks: 0   inside the code section: 0   outside: 0\n"
              "executed instructions: 0 of 52 words in the code section (0.0%)\n"
              "executed functions: 0 of 5\n"
              "CHECK 1  every executed instruction decodes:                0 failures\n"
              "CHECK 2  every executed block starts at a predicted leader:  0 of 0 do not\n"
              "CHECK 3  every executed block start was reached statically:  0 of 0 were not\n"
              "CHECK 4  every executed instruction was reached statically:  0 of 0 were not\n"
              "         executed blocks outside any discovered function:    0\n"
              "CHECK 6  no executed block starts at an orphan root:          0 do\n"
              "functions entered at their first instruction, by how the function was found:\n"
              "how the executed blocks end:\n"
              "  executed indirect jumps: 0 recognised as a switch, 0 not\n"
              "distinct instructions executed: 0\n");
}

// The image is one byte short of the end of the code. The output must end right after the heading,
// so neither the comparison of check 5 nor the scan for code addresses is reported, and this alone
// does not change the exit code.
TEST(TraceCommands, MemoryImageShorterThanTheCodeGivesOnlyItsHeading) {
    const fs::path dir =
        make_trace_dir("check_short", "00100000\t00100014\n", code_end - 1, program_runs(report_image()));
    const host::ProcessResult r = qorrecomp({"check-trace", report_elf, dir.string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.output.ends_with("\n\n== main memory at the end of the session (1048783 bytes) ==\n"))
        << r.output;
}

TEST(TraceCommands, ReturnAddressBehindACallAtTheFirstWord) {
    // jal 0x00100010 at the first word; its return address is the first word + 8.
    const fs::path folder = temp_folder("return_address");
    // The low 26 bits of 0x0C040004 hold the target divided by 4: 0x00040004 x 4 = 0x00100010, the
    // fifth word. The program is the call with its delay slot, then two returns with theirs: 6
    // words, ending at 0x00100018.
    write_file(folder / "call.elf",
               build_elf(code_start, {{code_start, {0x0C040004, 0, 0x03E00008, 0, 0x03E00008, 0}}}));
    // The image holds one word of each kind to tell apart. 0x00100008 is the call plus 8, a return
    // address although its call is the very first word of the code. 0x00100004 is the delay slot
    // of the call, which is no predicted entry point.
    const fs::path dir = make_trace_dir("return_address_trace", "00100000\t00100004\n", 0x00100018,
                                        {word_run(0, 0x00100008), word_run(4, 0x00100004)});
    const host::ProcessResult r = qorrecomp({"check-trace", (folder / "call.elf").string(), dir.string()});
    EXPECT_TRUE(has_line(r.output, "       1 return addresses (after a call)")) << r.output;
    EXPECT_TRUE(has_line(r.output, "       1 not a predicted entry point (may be coincidental data)"))
        << r.output;
}

// The bytes for the image come from objcopy instead of this project's own ELF loader, so check 5
// is tested against an independent reading of the .text section.
TEST(TraceCommands, CodeInMemoryComparedWithObjcopysViewOfTheProgram) {
    const fs::path folder = temp_folder("objcopy");
    const fs::path text = folder / "text.bin";
    const host::ProcessResult copied =
        host::run_process(QOR_MIPS_OBJCOPY, {"-O", "binary", "-j", ".text", report_elf, text.string()});
    ASSERT_EQ(copied.exit_code, 0) << copied.output;
    const std::vector<std::uint8_t> code = read_file(text, 1 << 20);
    // The size has to match before going on: the image is sized from these bytes, and the changed
    // copy below writes at offset 0x50.
    ASSERT_EQ(code.size(), code_end - code_start);
    // One flipped bit at offset 0x50 must be reported as one differing word at 0x00100000 + 0x50 =
    // 00100050.
    const std::vector<std::uint8_t> changed = [&] {
        std::vector<std::uint8_t> c = code;
        c[0x50] ^= 1;
        return c;
    }();
    const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
        {code, "CHECK 5  code section in memory equals the file:  0 words differ"},
        {changed, "CHECK 5  code section in memory equals the file:  1 words differ (first at 00100050)"},
    };
    for (const auto& [bytes, line] : cases) {
        const fs::path dir =
            make_trace_dir("objcopy_trace", "", code_start + bytes.size(), {{code_start, bytes}});
        const host::ProcessResult r = qorrecomp({"check-trace", report_elf, dir.string()});
        EXPECT_TRUE(has_line(r.output, line)) << r.output;
    }
}

// The counted trace of three functions of the report program, with their instructions.
std::string three_functions(std::uint64_t entry, std::uint64_t greet, std::uint64_t pick) {
    return fmt::format("00100000\t00100000\t0\t{}\n00100034\t00100034\t0\t{}\n00100060\t00100060\t0\t{}\n",
                       entry, greet, pick);
}

// In the case of equal lines, the first word of the function runs 2 + 2 times and its second word
// 5 times: 9 instructions, but only 4 entries. With the 7 outside, the session has 16, and 7 / 16
// prints as 43.8%. The shares of addiu and lui are 5 / 9 and 4 / 9, so they leave out the code
// outside. In the threshold case the running shares are 60%, 90% and 100%, so reaching 90% exactly
// is enough and the answer is 1 / 2 / 3.
TEST(TraceCommands, HotAndLiftEdges) {
    struct Case {
        const char* what;
        std::string blocks;
        std::vector<std::string> args; // after the program and the trace directory
        std::vector<std::string> lines;
        // Counted by prefix over the whole output, so a case that leaves it at 0 asserts that no
        // function row is printed. Functions that lift cannot translate have a row too: the last
        // case expects 2 rows but only 1 translated function.
        std::size_t rows = 0; // result rows, each beginning "  00"
    } cases[] = {
        {"hot with how many 0 still prints the totals",
         std::string(counted_blocks),
         {"hot", "0"},
         {"instructions executed in the session: 95 (21.1% outside the game's code section)",
          "functions executed: 5",
          "functions that account for 50% / 90% / 99% of the game code executed: 1 / 3 / 4",
          "   start      size  share   cumul.  entered      what it uses",
          "most executed instructions (share of all executed):"}},
        {"thresholds at 60/30/10",
         three_functions(60, 30, 10),
         {"hot"},
         {"functions that account for 50% / 90% / 99% of the game code executed: 1 / 2 / 3"},
         3},
        {"equal lines count twice; a second word adds instructions, not entries; outside counts once",
         "00100034\t00100034\t0\t2\n00100034\t00100034\t0\t2\n00100038\t00100038\t0\t5\n00000100\t00000100\t0"
         "\t7\n",
         {"hot"},
         {"instructions executed in the session: 16 (43.8% outside the game's code section)",
          "functions executed: 1", "  00100034     11 100.0%  100.0%           4  ",
          "most executed instructions (share of all executed):", "  addiu 55.6% lui 44.4%"},
         1},
        {"lift ignores lines outside every function",
         "00100034\t00100034\t0\t2\n00000100\t00000100\t0\t7\n",
         {"lift", "5"},
         {"  00100034 100.00%  translated", "translated 1 of the 1 hottest functions; they execute 100.0% of "
                                            "the game's instructions in the session"},
         1},
        {"lift with how many above the ranking",
         three_functions(1, 2, 3),
         {"lift", "10"},
         {"translated 3 of the 3 hottest functions; they execute 100.0% of the game's instructions in the "
          "session"},
         3},
        {"hot when nothing inside a function ran",
         "00100034\t00100040\t0\t0\n00000100\t00000100\t0\t3\n",
         {"hot"},
         {"instructions executed in the session: 3 (100.0% outside the game's code section)",
          "functions that account for 50% / 90% / 99% of the game code executed: 0 / 0 / 0",
          "  00100034     11   0.0%    0.0%           0  ", " "},
         1},
        {"lift when nothing inside a function ran",
         "00100034\t00100040\t0\t0\n00000100\t00000100\t0\t3\n001000C8\t001000C8\t0\t0\n",
         {"lift", "5"},
         {"  00100034  0.00%  translated",
          "translated 1 of the 2 hottest functions; they execute 0.0% of the game's instructions in the "
          "session",
          "     1    0.0%  its first instruction would stop: invalid"},
         2},
    };
    for (const Case& c : cases) {
        const fs::path dir = make_trace_dir("hot_edges", c.blocks);
        // The first entry of args is the command, which goes before the program and the trace
        // directory; the remaining entries, such as the number of functions, go after them.
        std::vector<std::string> args = {c.args[0], report_elf, dir.string()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const host::ProcessResult r = qorrecomp(args);
        // Every case expects 0, including those in which no instruction inside a function ran.
        // There the total that shares are taken from is 0, and they must print as 0.0% instead of
        // failing.
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.output;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(has_line(r.output, line)) << c.what << ": '" << line << "'\n" << r.output;
        EXPECT_EQ(lines_starting(r.output, "  00"), c.rows) << c.what << "\n" << r.output;
    }
}

// Only the first word of each function is recorded as executed, yet uses_all must show all seven
// tags. The tags therefore describe the whole code of a function and not just the words that ran,
// and they come in a fixed order, each followed by a space.
TEST(TraceCommands, HotTagsWhatEachFunctionUses) {
    const std::map<std::string, std::uint32_t> symbols = symbol_table(load_elf(uses_elf));
    const std::pair<const char*, const char*> expected[] = {
        {"_start", "calls "},
        {"uses_cop1", "fpu "},
        {"uses_lwc1", "fpu "},
        {"uses_cop2", "vu0 "},
        {"uses_lqc2", "vu0 "},
        {"uses_mmi", "128-bit "},
        {"uses_lq", "128-bit "},
        {"uses_pointer", "pointer-calls "},
        {"uses_switch", "switch "},
        {"uses_syscall", "syscall "},
        {"plain", ""},
        {"uses_all", "fpu vu0 128-bit calls pointer-calls switch syscall "},
    };
    std::string blocks;
    for (const auto& [name, tags] : expected)
        blocks += fmt::format("{:08X}\t{:08X}\t0\t1\n", symbols.at(name), symbols.at(name));
    const fs::path dir = make_trace_dir("hot_tags", blocks);
    const host::ProcessResult r = qorrecomp({"hot", uses_elf, dir.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::map<std::uint32_t, std::string> usage; // by start: what the row says after the entered column
    for (const std::string& line : lines_of(r.output))
        if (line.starts_with("  00"))
            usage[parse_hex_address(line.substr(2, 8))] = line.substr(46);
    for (const auto& [name, tags] : expected)
        EXPECT_EQ(usage[symbols.at(name)], tags) << name << "\n" << r.output;
}

TEST(TraceCommands, LiftTranslatesAllItRanksAndListsThemInOrder) {
    // 60 leaf functions called from the entry; leaf i runs i + 1 times, so the last is the hottest.
    const std::uint32_t leaves = 60, leaf_base = code_start + 8 * leaves + 8;
    std::vector<std::uint32_t> words;
    for (std::uint32_t i = 0; i < leaves; ++i) {
        // A jal keeps its target divided by 4 in its low 26 bits. The leaves lie far below
        // 0x10000000, so the shifted address fits there without a mask: leaf 0 gives 0x0004007A
        // and the word 0x0C04007A.
        words.push_back(0x0C000000 | ((leaf_base + 8 * i) >> 2)); // jal leaf i
        words.push_back(0);
    }
    words.insert(words.end(), {0x03E00008, 0});
    // The addiu sits in the delay slot of the return and so runs with it. That is why the trace
    // gives each leaf a block of both words.
    for (std::uint32_t i = 0; i < leaves; ++i)
        words.insert(words.end(), {0x03E00008, 0x24020000 | i}); // jr ra; addiu v0, zero, i
    const fs::path folder = temp_folder("lift_fifty");
    write_file(folder / "leaves.elf", build_elf(code_start, {{code_start, words}}));
    std::string blocks;
    // Only the leaves are recorded, not the entry that calls them, so the leaves alone make up the
    // total from which the shares are taken.
    for (std::uint32_t i = 0; i < leaves; ++i)
        blocks += fmt::format("{:08X}\t{:08X}\t0\t{}\n", leaf_base + 8 * i, leaf_base + 8 * i + 4, i + 1);
    const fs::path dir = make_trace_dir("lift_fifty_trace", blocks);

    // An older, longer list is replaced whole; a list in a missing folder gets its folders.
    const fs::path replaced = folder / "list.txt";
    // The old content is longer than the new list of 50 lines, so any of it left behind would show
    // up in the comparison.
    write_file(replaced, std::string(10000, 'x'));
    const fs::path created = folder / "new" / "folder" / "list.txt";
    std::string expected_list =
        "# hottest game functions the translator spike can translate (qorrecomp lift)\n";
    // The counts 1 to 60 add up to 60 x 61 / 2, and two words per block cancel the division: 3660
    // instructions.
    const std::uint64_t sum = leaves * (leaves + 1); // two words per block
    // Here i is the run count and not the index of the leaf, which is i - 1. The loop goes from 60
    // down to 11, hottest first, and a leaf that ran i times has 2 x i of the 3660 instructions.
    // For i = 60 that is 3.279%.
    for (std::uint32_t i = leaves; i > leaves - 50; --i)
        expected_list += fmt::format("{:08X}  # {:.3f}% of executed game instructions\n",
                                     leaf_base + 8 * (i - 1), 200.0 * i / static_cast<double>(sum));
    for (const fs::path& out : {replaced, created}) {
        const host::ProcessResult r =
            qorrecomp({"lift", (folder / "leaves.elf").string(), dir.string(), "50", "--out", out.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // The printed table stops at 40 rows, while the summary line and the list file cover all
        // 50 functions. The 50 hottest ran 1830 - 55 = 1775 of the 1830 times, which is the 97.0%
        // expected below.
        EXPECT_EQ(lines_starting(r.output, "  00"), 40u) << r.output;
        EXPECT_TRUE(has_line(r.output, "translated 50 of the 50 hottest functions; they execute 97.0% of the "
                                       "game's instructions in the session"))
            << r.output;
        EXPECT_TRUE(r.output.ends_with("wrote " + out.string() + "\n")) << r.output;
        const std::vector<std::uint8_t> written = read_file(out, 1 << 20);
        EXPECT_EQ(std::string(written.begin(), written.end()), expected_list);
    }
}

// A group drops the address, so the same obstacle in different places is counted together. A
// reason of the form "instruction at <address>: <name> ..." keeps only the name; any other is cut
// at the first " at ", which leaves nothing if the text starts with it; the rest stays whole.
TEST(TraceCommands, LiftGroupsReasonsByWhatTheySay) {
    const std::pair<const char*, const char*> cases[] = {
        {"instruction at 00100010: mtc0 is not translated", "instruction mtc0"},
        {"instruction at 00100010: eret", "instruction eret"},
        {"instruction at", "instruction at"}, // too short for its own form, and no " at "
        {"delay slot at 00100020 outside the function", "delay slot"},
        {"its first instruction would stop: syscall", "its first instruction would stop: syscall"},
        {" at ", ""},
        {"a", "a"},
    };
    for (const auto& [reason, group] : cases)
        EXPECT_EQ(lift_reason_group(reason), group) << reason;
}

// An invalid trace must give exactly one error line, even when a good line comes before the bad
// one, so no part of the trace report may be printed before the whole trace has been read. Two
// fields per line are enough for check-trace, while hot and lift also need valid count fields and
// each words that error in its own way. An oversized number in the third field, 99999999999, is
// treated as having no counts.
TEST(TraceCommands, BadTracesExit3WithTheReportStoppedWhereItWas) {
    const fs::path dir = temp_folder("bad_traces");
    const std::string blocks = (dir / "blocks.tsv").string();
    struct Case {
        std::string command;
        std::string blocks_text; // none: no blocks.tsv
        std::string error;
        bool printed_summary; // check-trace prints its summary before reading the trace
    } cases[] = {
        {"check-trace", "", "cannot open '" + blocks + "'", true},
        {"check-trace", "00100000\t00100004\n00100008\n", "malformed line in '" + blocks + "': '00100008'",
         true},
        {"check-trace", "0010000g\t00100004\n", "'0010000g' is not a hexadecimal address", true},
        {"hot", "", "cannot open '" + blocks + "'", false},
        {"hot", "# a trace without counts\n\n00100000\t00100004\n",
         "'" + blocks + "' has no execution counts: record the trace with --trace-counts", false},
        {"hot", "00100000\t00100004\t0\t5x\n",
         "'" + blocks + "' has no execution counts: record the trace with --trace-counts", false},
        {"hot", "00100000\t00100004x\t0\t5\n", "'00100004x' is not a hexadecimal address", false},
        {"lift", "", "cannot open '" + blocks + "'", false},
        {"lift", "# c\n00100000\t00100004\n", "the trace has no execution counts (use --trace-counts)",
         false},
        {"lift", "00100000\t00100004\t99999999999\t1\n",
         "the trace has no execution counts (use --trace-counts)", false},
    };
    // The folder "out" does not exist beforehand. A lift that fails on its trace must not leave a
    // list file there.
    const fs::path list = dir / "out" / "list.txt";
    for (const Case& c : cases) {
        // The cases share one folder, so the trace of the previous case has to go first; otherwise
        // the cases that expect "cannot open" would still find a file.
        fs::remove(dir / "blocks.tsv");
        if (!c.blocks_text.empty())
            write_file(dir / "blocks.tsv", c.blocks_text);
        std::vector<std::string> args = {c.command, report_elf, dir.string()};
        if (c.command == "lift")
            args.insert(args.end(), {"5", "--out", list.string()});
        const host::ProcessResult r = qorrecomp(args);
        EXPECT_EQ(r.exit_code, 3) << c.error;
        // A summary, if printed, is cut off by trace_part(), so that what remains must be the
        // error line and nothing else in all cases.
        EXPECT_EQ(r.output.starts_with("code section ") ? trace_part(r.output) : r.output,
                  "error: " + c.error + "\n")
            << c.error;
        EXPECT_EQ(r.output.starts_with("code section "), c.printed_summary) << c.error;
        EXPECT_FALSE(fs::exists(list)) << c.error;
    }
}

// The command function is called directly here, not through qorrecomp(), so that it meets the
// failure injected in this process. Its standard output is captured for the same reason.
TEST(TraceCommands, UnreadableMemoryImageFailsAsTheFileSays) {
    // CI runs as root, so the failure is injected; the trace text is read without asking for a size.
    const ElfImage elf = report_image();
    const CodeMap map = discover_functions(elf);
    // The program, its code map and the trace folder are all prepared before the failure is
    // injected, so that only the work of check_trace() can run into it.
    const fs::path dir = make_trace_dir("unreadable", "00100000\t00100014\n", 0x00200000);
    host::testing::inject_failure(host::testing::FileOp::size, EIO);
    ::testing::internal::CaptureStdout();
    const std::string error = error_of([&] { check_trace(elf, map, dir); });
    const std::string output = ::testing::internal::GetCapturedStdout();
    // The injected failure is removed before the expectations, so it cannot reach later tests
    // whatever they report.
    host::testing::clear_failures();
    EXPECT_EQ(error,
              "cannot get the size of '" + (dir / "ee-ram.bin").string() + "': Input/output error (error 5)");
    // The block report must be complete and the memory section not begun: the size is needed for
    // the heading itself, so an error in getting it comes before any of that section is printed.
    EXPECT_NE(output.find("distinct instructions executed: "), std::string::npos) << output;
    EXPECT_EQ(output.find("== main memory"), std::string::npos) << output;
}

} // namespace
