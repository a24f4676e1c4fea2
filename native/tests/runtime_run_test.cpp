// Whole runs of the fixture runtime: start-up, the scheduler on fibers, dispatch, the end of the run.
#include "common/disassembler.h"
#include "common/elf_image.h"
#include "common/files.h"
#include "common/r5900.h"
#include "host/process.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"
#include "native/tests/test_package.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <regex>

namespace fs = std::filesystem;

namespace {

using qor::testing::FixtureRun;
using qor::testing::TestFunction;
using qor::testing::TestPackage;

// Start of the single function in each hand-made package, and the entry address the start-up lines
// report for the program.
constexpr std::uint32_t entry = 0x00100000;
// Register numbers of the MIPS convention. The number of a system call travels in v1, its first
// argument in a0 and the return address in ra.
constexpr int v1 = 3, a0 = 4, ra = 31;

// What the library makes of the program's entry, for each kind of run.
struct Kind {
    // Also the name of the folder that holds this kind's library.
    const char* name;
    TestFunction at_entry;
};

// The function does no work of its own: it sets the listed registers and names the next address,
// and the runtime must act on that. With 4 in v1 and 42 in a0, "exit" ends as Exit(42). "outside"
// goes to 02000000, the first address past 32 MiB, and its return address has high bits set to
// show that only the low half, 00100010, is reported. "spins" names its own start and so never
// ends by itself.
const Kind kinds[] = {
    {"exit", {.address = entry, .next_pc = entry + 8, .set_registers = {{v1, 4}, {a0, 42}}}},
    {"outside", {.address = entry, .next_pc = 0x02000000, .set_registers = {{ra, 0xFFFFFFFF00100010}}}},
    {"untranslated", {.address = entry, .next_pc = entry + 4}},
    {"returns", {.address = entry, .next_pc = 0xFFFFFFF0}},
    {"spins", {.address = entry, .next_pc = entry}},
};

// The libraries are made once for the suite and then only read; a test picks one by its folder
// name and runs the runtime on it in a work folder shared by all runs of the same program.
class RuntimeRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1); // sound starts, on no device
        folder = qor::testing::fresh_folder("runs");
        // The runtime compares this digest with the executable it loads, so a package must carry
        // it to get past that check.
        const qor::Digest digest = qor::testing::digest_of_file(QOR_STOPS_ELF);
        // These come first because the truncated library further down is cut from the finished
        // "exit" one.
        for (const Kind& k : kinds) {
            TestPackage p;
            p.functions = {k.at_entry};
            p.program_digest = digest;
            qor::testing::write_test_package(p, folder / k.name / "qorcode.so");
        }
        // Carries no digest of the program, which is the one thing wrong with it. The variants
        // that follow are each made wrong in one respect only, so that a refusal can be traced to
        // a single check.
        TestPackage other;
        other.functions = {kinds[0].at_entry};
        qor::testing::write_test_package(other, folder / "other_program" / "qorcode.so");
        other.program_digest = digest;
        // Flipping one bit is enough for a mismatch, and flipping it again below restores the good
        // hash before the format is changed.
        other.layout_hash ^= 1;
        qor::testing::write_test_package(other, folder / "other_layout" / "qorcode.so");
        other.layout_hash ^= 1;
        other.format = 4;
        qor::testing::write_test_package(other, folder / "other_format" / "qorcode.so");
        qor::write_file(folder / "text" / "qorcode.so", std::string_view("not a library"));
        // A good library cut short, and an ELF file of another machine.
        qor::write_file(library("truncated"), qor::testing::truncated_library(library("exit")));
        qor::write_file(library("foreign"), qor::read_file(QOR_STOPS_ELF, 1 << 24));
    }
    static fs::path library(const std::string& kind) { return folder / kind / "qorcode.so"; }
    // By default the runtime gets its usual name and the program whose digest the packages carry.
    // Another program goes with the same library, which then does not belong to it.
    FixtureRun run(const std::string& kind, const std::vector<std::string>& options = {},
                   const std::string& exe_name = "Vantrelle2Native", const char* program = QOR_STOPS_ELF) {
        return qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, program, library(kind), work(program), options,
                                         exe_name);
    }
    // Compares the text of the paths and not the pointers. The program with a segment outside
    // memory gets a folder of its own, so that its disc does not mix with the usual one.
    static fs::path work(const char* program) {
        return folder / (std::string(program) == QOR_STOPS_ELF ? "work" : "work_outside");
    }
    static std::vector<std::string> lines(const std::string& text) { return qor::testing::lines_of(text); }
    // The last "Stopped: " line, as the launcher reads it.
    static std::string stopped_line(const std::string& text) {
        // A later match replaces an earlier one, and the result is empty when no line starts this
        // way, so a run without a stop reason fails the comparison.
        std::string found;
        for (const std::string& line : lines(text))
            if (line.rfind("Stopped: ", 0) == 0)
                found = line;
        return found;
    }
    // Set once by SetUpTestSuite and read by the static helpers, so these must not be called
    // before the suite is set up.
    static inline fs::path folder;
};

TEST_F(RuntimeRun, StartUpLinesAndTheEndOfARun) {
    FixtureRun r = run("exit");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const fs::path disc = work(QOR_STOPS_ELF) / "disc";
    const std::vector<std::string> got = lines(r.output);
    // Lines up to index 9 are read below; a shorter output has to end the test here instead of
    // reading past the vector.
    ASSERT_GE(got.size(), 10u) << r.output;
    EXPECT_EQ(got[0], "Vantrelle2Native 0.2.0 - native runtime, no emulator code.");
    // Only the first 30 characters count: the 22 of the fixed text and 8 of the folder's path.
    EXPECT_EQ(got[1].substr(0, 30), "Disc: SLUS-99001 from " + disc.string().substr(0, 8));
    EXPECT_EQ(got[2], "Executable loaded: " + (disc / "SLUS_990.01").string() + " (entry 00100000)");
    // The card folder beside the runtime is made at every start.
    const fs::path card = work(QOR_STOPS_ELF) / "bin" / "saves" / "mc0";
    EXPECT_EQ(got[3], "Memory card: " + card.string());
    EXPECT_TRUE(fs::is_directory(card));
    EXPECT_EQ(got[4], "Audio: SDL audio ready");
    EXPECT_EQ(got[5], "Code package: 1 functions, 0 entry places, compiled for x86-64-v3");
    // The first refresh comes before the first slice of the game's code.
    EXPECT_EQ(got[6], "Display: widescreen 16:9 (game patches on)");
    EXPECT_EQ(got[7], "Frame rate: 60 (game patch on)");
    EXPECT_EQ(got[8], "---"); // the end-of-run report follows
    EXPECT_EQ(got[9], "Stopped: the game called Exit(42)");
    EXPECT_EQ(r.log, r.output); // every line in both
}

TEST_F(RuntimeRun, StopReasonsOfTheRun) {
    // The word there (addiu a0, zero, 42) is code the translator covers: the place is no entry.
    const std::string untranslated =
        "no native code at 00100004: not an entry of the translated function at 00100000";
    // Every one of these stops is an orderly end with exit code 0, so the reason shows only in the
    // "Stopped: " line. "spins" needs the limit of one second, as its code leads back to itself
    // for good.
    struct Case {
        const char* kind;
        std::vector<std::string> options;
        std::string stop;
    } cases[] = {
        {"outside", {}, "execution reached 02000000, outside memory (called from 00100010)"},
        {"untranslated", {}, untranslated},
        {"returns", {}, "every game thread has ended"},
        {"spins", {"--seconds", "1"}, "time limit of the run (1 s) reached"},
    };
    for (const Case& c : cases) {
        FixtureRun r = run(c.kind, c.options);
        EXPECT_EQ(r.exit_code, 0) << c.kind << ": " << r.output;
        EXPECT_EQ(stopped_line(r.output), "Stopped: " + c.stop) << c.kind;
        EXPECT_EQ(stopped_line(r.log), "Stopped: " + c.stop) << c.kind;
    }
}

// The one trap word of a program: the check after its division.
std::string trap_stop_of(const char* program) {
    // The address and the text of the trap are taken from the compiled program, so the expected
    // stop follows the compiler when it places the check elsewhere.
    const qor::ElfImage elf = qor::ElfImage::parse(qor::read_file(program, 1 << 24));
    std::string stop;
    for (const qor::ElfSection& section : elf.sections) {
        if (section.name != ".text")
            continue;
        // MIPS instructions are four bytes each, so stepping by four from the section's start
        // meets every word once.
        for (std::uint32_t address = section.addr; address < section.addr + section.size; address += 4) {
            const std::uint32_t word = elf.read_u32(address);
            if (qor::decode(word).op != qor::op_teq)
                continue;
            // A second trap word would make the expected address ambiguous. The check does not end
            // the function, because gtest's fatal assertions cannot be used where a value is
            // returned.
            EXPECT_TRUE(stop.empty()) << "more than one trap word in " << program;
            stop = fmt::format("the game trapped at {:08X}: {}", address, qor::disassemble(address, word));
        }
    }
    EXPECT_FALSE(stop.empty()) << "no trap word in " << program;
    return stop;
}

// What programs/divides.c hands to Exit.
int divides_result() {
    // Repeats the program's sum on the host in unsigned 32-bit arithmetic, where overflow wraps.
    // For i = 1 the quotient is 142857 and the remainder 4, which makes 142861; for i = 2 they are
    // 250000 and 6, so the digest becomes 142861 * 31 + 250006 = 4678697. The divisor runs from 7
    // to 56 and is never zero.
    std::uint32_t digest = 0;
    for (std::uint32_t i = 1; i <= 50; ++i)
        digest = digest * 31 + (1000003u * i / (i + 6) + 1000003u * i % (i + 6));
    // Keeps the low seven bits, so the code handed to Exit lies between 0 and 127.
    return static_cast<int>(digest & 0x7F);
}

// Programs that qorrecomp packaged stop at the place where their translated code ends.
TEST_F(RuntimeRun, PackagedProgramsStopWhereTheirCodeEnds) {
    // The expected message is built from this word with the project's own disassembler, so it must
    // stay equal to the word in the assembly source.
    const std::uint32_t vcallms = 0x4A000238; // vcallms 0x40 at 00100004 (programs/untranslated.s)
    struct Case {
        const char* name;
        const char* program;
        std::string stop;
    } cases[] = {
        {"jump_outside", QOR_JUMP_OUTSIDE_ELF,
         "execution reached 02000000, outside memory (called from 0010000C)"},
        {"untranslated", QOR_UNTRANSLATED_ELF,
         "no native code at 00100004: " + qor::disassemble(0x00100004, vcallms) +
             "  (the translator does not cover this instruction yet)"},
        // GCC checks every division with a trap word: one that does not fire goes on.
        {"divides", QOR_DIVIDES_ELF, fmt::format("the game called Exit({})", divides_result())},
        {"divides_by_zero", QOR_DIVIDES_BY_ZERO_ELF, trap_stop_of(QOR_DIVIDES_BY_ZERO_ELF)},
    };
    for (const Case& c : cases) {
        // One folder for each program, since each has its own library, disc and log. The local
        // name hides the fixture's work().
        const fs::path work = folder / "packaged" / c.name;
        fs::create_directories(work);
        // The library has to be built from the very program that is run next, or the digest check
        // would refuse it.
        qor::testing::package_program(QOR_RECOMPILER, c.program, work / "qorcode.so");
        FixtureRun r = qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, c.program, work / "qorcode.so", work);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.output;
        EXPECT_EQ(stopped_line(r.output), "Stopped: " + c.stop) << c.name << ": " << r.output;
        EXPECT_EQ(stopped_line(r.log), "Stopped: " + c.stop) << c.name;
    }
}

TEST_F(RuntimeRun, RefusalsAtStartEndWithAnError) {
    struct Case {
        const char* kind;
        // Compared as a prefix: the text for "text" stops at "(error " because the rest is the
        // system loader's own wording.
        std::string error;
    } cases[] = {
        {"other_program", "the code package was made from a different executable"},
        {"other_layout", "the code package was not built for the native runtime (qorrecomp package)"},
        {"other_format", "'" + library("other_format").string() + "' is not a code package of this version"},
        {"text", "cannot load the code package '" + library("text").string() + "' (error "},
        {"truncated", "cannot load the code package '" + library("truncated").string() + "' (error " +
                          library("truncated").string() +
                          ": the file is truncated (a loadable segment lies beyond its end))"},
        {"foreign", "cannot load the code package '" + library("foreign").string() + "' (error " +
                        library("foreign").string() + ": not a 64-bit x86-64 shared object)"},
    };
    // Each refusal comes after sound has started, whose threads must not end the process with an abort.
    for (const Case& c : cases) {
        FixtureRun r = run(c.kind);
        // 3 is the exit code for a start that fails, as against 0 for a run that stops and 2 for
        // wrong usage.
        EXPECT_EQ(r.exit_code, 3) << c.kind << ": " << r.output;
        const std::vector<std::string> got = lines(r.output);
        EXPECT_NE(std::find(got.begin(), got.end(), "Audio: SDL audio ready"), got.end()) << c.kind;
        const std::string last = lines(r.output).back();
        // 7 is the length of "error: ", so the comparison covers exactly the expected prefix.
        EXPECT_EQ(last.substr(0, 7 + c.error.size()), "error: " + c.error) << c.kind;
        EXPECT_EQ(lines(r.log).back(), last);
    }
}

// Lines that never reach standard output make the run a failure, said on standard error.
TEST_F(RuntimeRun, FullStandardOutputIsAnError) {
    run("exit"); // makes the disc and the runtime's copy
    const fs::path w = work(QOR_STOPS_ELF);
    ::setenv("QOR_TEST_EXPECTED_DISC", (w / "disc.tsv").c_str(), 1);
    // The order of the redirections matters: standard error is first joined to the captured
    // output, and only then does standard output go to /dev/full, where each write fails for lack
    // of space. The second "sh" fills $0, so "$@" starts at the runtime's path. The timeout keeps
    // a hanging runtime from blocking the test.
    const host::ProcessResult r =
        host::run_process("/bin/sh", {"-c", "exec timeout 60 \"$@\" 2>&1 >/dev/full", "sh",
                                      (w / "bin" / "Vantrelle2Native").string(), "--rom",
                                      (w / "disc").string(), "--code", library("exit").string()});
    ::unsetenv("QOR_TEST_EXPECTED_DISC");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "error: write error in standard output: No space left on device (error 28)\n");
}

TEST_F(RuntimeRun, DiscThatFailsItsCheckIsAnError) {
    // An existing but empty folder, so the failure lies in its content and not in a missing path.
    const fs::path empty = folder / "empty_rom";
    fs::create_directories(empty);
    qor::testing::fixture_disc_of(QOR_STOPS_ELF, work(QOR_STOPS_ELF)); // the table exists
    FixtureRun r = qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_STOPS_ELF, library("exit"),
                                             work(QOR_STOPS_ELF), {"--rom", empty.string()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.output.find("error: cannot open the disc from the ROM folder: "), std::string::npos)
        << r.output;
    // The disc is checked before the program is loaded, so this line must not appear.
    EXPECT_EQ(r.output.find("Executable loaded"), std::string::npos);
}

TEST_F(RuntimeRun, SegmentOutsideRamRefusesTheProgram) {
    // The segment starts 16 bytes below the end of memory at 02000000 and is 32 bytes long, so its
    // second half falls outside. The library belongs to another program, yet the segment is what
    // gets reported.
    FixtureRun r = run("exit", {}, "Vantrelle2Native", QOR_OUTSIDE_ELF);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.output.find("error: the program's segment 1 (32 bytes at 01FFFFF0) does not lie inside the "
                            "game's 32 MiB of memory"),
              std::string::npos)
        << r.output;
}

TEST_F(RuntimeRun, RenamedExecutableLogsToItsOwnStem) {
    FixtureRun r = run("exit", {}, "Game2");
    EXPECT_EQ(r.exit_code, 0);
    // The log lies beside the executable and takes its name from it, so a renamed copy does not
    // write to the usual log.
    EXPECT_TRUE(fs::exists(work(QOR_STOPS_ELF) / "bin" / "Game2.log"));
    EXPECT_EQ(r.log, r.output);
}

TEST_F(RuntimeRun, EnvironmentSwitchesOfTheStart) {
    struct Case {
        const char* name;
        const char* value;
        // Matched as whole lines, whereas the absent ones are matched by their start, so "Audio: "
        // rules out any report about sound.
        std::vector<std::string> expected; // lines that must be there
        std::vector<std::string> absent;   // line starts that must not
    } cases[] = {
        {"QOR_TURBO", "max", {"Turbo: refreshes x8 and as soon as the game waits (no audio)"}, {"Audio: "}},
        {"QOR_TURBO", "2", {"Turbo: refreshes x2 (no audio)"}, {"Audio: "}},
        {"QOR_TURBO", "0.5", {"Turbo: refreshes x1 (no audio)", "Audio: SDL audio ready"}, {}},
        {"QOR_MUTE", "1", {"Stopped: the game called Exit(42)"}, {"Audio: ", "Turbo: "}},
        // Sound that cannot start is no error: the run goes on silent.
        {"SDL_AUDIODRIVER",
         "no_such_driver",
         {"Audio: audio device unavailable: Audio target 'no_such_driver' not available",
          "Stopped: the game called Exit(42)"},
         {}},
    };
    for (const Case& c : cases) {
        const char* before = std::getenv(c.name);
        // A copy, because setenv may invalidate the pointer that getenv returned. SDL_AUDIODRIVER
        // already has a value from the suite's set-up, which must come back for the tests that
        // follow in this process.
        const std::string kept = before ? before : "";
        ::setenv(c.name, c.value, 1);
        FixtureRun r = run("exit");
        if (before)
            ::setenv(c.name, kept.c_str(), 1);
        else
            ::unsetenv(c.name);
        const std::vector<std::string> got = lines(r.output);
        for (const std::string& line : c.expected)
            EXPECT_NE(std::find(got.begin(), got.end(), line), got.end())
                << c.name << "=" << c.value << ": " << line;
        for (const std::string& start : c.absent)
            for (const std::string& line : got)
                EXPECT_NE(line.rfind(start, 0), 0u) << c.name << "=" << c.value << ": " << line;
    }
}

// The fill test in place of the game: a warm-up pass, then the measured one, and a clean exit.
TEST_F(RuntimeRun, FillTestLogsItsWarmUpAndMeasuredPassesAndExits) {
    ::setenv("QOR_GS_FILLTEST", "1", 1);
    FixtureRun r = run("exit");
    ::unsetenv("QOR_GS_FILLTEST");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> got = lines(r.output);
    ASSERT_GE(got.size(), 2u) << r.output;
    // Only the shape of the line is checked, as the speeds depend on the machine; the plus sign is
    // escaped because it is an operator in a regular expression.
    const std::string figures = ": flat [0-9]+, bilinear [0-9]+, bilinear \\+ blend [0-9]+ million pixels/s";
    EXPECT_TRUE(std::regex_match(got[got.size() - 2], std::regex("fill test \\(warm-up\\)" + figures)))
        << r.output;
    EXPECT_TRUE(std::regex_match(got.back(), std::regex("fill test" + figures))) << r.output;
    // The fill test takes the place of the game only after the program has been loaded as usual.
    EXPECT_NE(r.output.find("Executable loaded"), std::string::npos) << r.output;
}

TEST_F(RuntimeRun, UsageWritesNoLog) {
    // --until in last place has no value, which makes the whole command line invalid.
    FixtureRun r = run("exit", {"--until"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, "Vantrelle2Native [--rom <folder>] [--code <qorcode.so>] [--seconds <real s>] "
                        "[--until <game s>] [--check-package]\n");
    EXPECT_EQ(r.log, "");
}

} // namespace
