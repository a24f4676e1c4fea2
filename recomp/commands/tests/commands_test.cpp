// The info, functions, disasm and refs commands, run as the program: their reports on one fixed test
// program, and their failures.
#include "common/files.h"
#include "common/tests/test_support.h"
#include "host/process.h"
#include "recomp/commands/discovery_summary.h"
#include "recomp/commands/tests/command_runs.h"
#include "recomp/tests/test_elf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

namespace {

using namespace qor;
using namespace qor::testing;

// Each case must succeed and match its golden file exactly. The refs case mixes strings with plain
// addresses, and str:lo also matches inside each "hello", three bytes after its start.
TEST(Commands, ReportsOfTheTestProgram) {
    struct Case {
        std::vector<std::string> args;
        const char* golden;
    } cases[] = {
        {{"info", report_elf}, "info.txt"},
        {{"functions", report_elf}, "functions.txt"},
        {{"disasm", report_elf, "100000", "80"}, "disasm.txt"}, // runs past the end of the file data
        {{"refs", report_elf, "str:hello", "10010C", "1000E8", "str:lo"}, "refs.txt"},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.golden;
        expect_golden(c.golden, r.output);
    }
}

TEST(Commands, FunctionsWritesItsListAtomically) {
    const std::filesystem::path out = temp_folder("list") / "functions.tsv";
    // The older text shows that the list replaces the file: anything left of it would break the
    // comparison with functions.tsv below.
    write_file(out, std::string_view("an older list\n"));
    const host::ProcessResult r = qorrecomp({"functions", report_elf, "--out", out.string()});
    EXPECT_EQ(r.exit_code, 0);
    // The report must be the same as without --out, with one more line at its end.
    EXPECT_EQ(r.output, golden("functions.txt") + "wrote 5 functions to " + out.string() + "\n");
    const std::vector<std::uint8_t> written = read_file(out, 1 << 20);
    EXPECT_EQ(std::string(written.begin(), written.end()), golden("functions.tsv"));
}

TEST(Commands, FunctionsListWithoutFunctions) {
    // Only zero words and an entry in data: discovery finds no function.
    const std::filesystem::path folder = temp_folder("empty");
    const std::vector<std::uint8_t> elf =
        build_elf(0x00200000, {{0x00100000, {0, 0, 0, 0}}, {0x00200000, {0}, 6}});
    write_file(folder / "empty.elf", elf);
    const host::ProcessResult r =
        qorrecomp({"functions", (folder / "empty.elf").string(), "--out", (folder / "f.tsv").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // The count of rounds is 1 even though there is nothing to classify.
    EXPECT_NE(r.output.find("functions: 0 (direct jumps classified in 1 rounds)\n"), std::string::npos)
        << r.output;
    // The list is still written and holds its heading alone.
    const std::vector<std::uint8_t> written = read_file(folder / "f.tsv", 1 << 20);
    EXPECT_EQ(std::string(written.begin(), written.end()),
              "start\tend\torigin\tinstructions\tindirect_jumps\n");
}

// A count of 0 prints nothing and still succeeds. The unaligned case joins halves of neighbouring
// words: 81003C1C takes 3C1C from the upper half of the word at 100000 and 8100 from the lower
// half of the next word, 279C8100. From FFFFFFFC, three words are asked for but one line is
// expected, so the listing must not wrap round to address 0.
TEST(Commands, DisasmEdges) {
    struct Case {
        std::vector<std::string> args;
        const char* output;
    } cases[] = {
        {{"disasm", report_elf, "100000", "0"}, ""},
        // Off a word boundary no word has flags.
        {{"disasm", report_elf, "100002", "2"},
         "00100002  81003C1C  -     lb zero, 15388(t0)\n00100006  FFF0279C  -     sd s0, 10140(ra)\n"},
        {{"disasm", report_elf, "FFFFFFFC", "3"}, "FFFFFFFC  (not part of the program's file data)\n"},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[2];
        EXPECT_EQ(r.output, c.output) << c.args[2];
    }
}

TEST(Commands, FailuresExit3WithAnErrorLine) {
    const std::filesystem::path folder = temp_folder("failures");
    write_file(folder / "not-an-elf", std::string_view("text"));
    // A regular file under this name makes it impossible to create the folder that the last case's
    // output path needs.
    write_file(folder / "blocker", std::string_view("a file where a folder should be"));
    // A data section that lies outside the program's file data.
    const std::vector<TestSection> sections = {{".data", 1, 3, 0x00300000, 16}};
    write_file(folder / "hollow.elf", build_elf(0x00100000, {{0x00100000, {0x03E00008, 0}}}, sections));
    const std::string missing = (folder / "missing.elf").string();
    // The cases fail at different stages: opening the file, reading the ELF header, parsing the
    // values, searching the sections and writing the result. One bad value is enough to stop refs,
    // even after a good one such as str:hello.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"info", missing}, "cannot open '" + missing + "' for reading: No such file or directory (error 2)"},
        {{"disasm", (folder / "not-an-elf").string(), "100000"},
         "ELF: the file is only 4 bytes, smaller than an ELF header"},
        {{"refs", report_elf, "str:"}, "'str:' needs the text to look for after the colon"},
        {{"refs", report_elf, "str:absent"}, "nothing to look for (no such string in the data sections?)"},
        {{"refs", report_elf, "10000g"}, "'10000g' is not a hexadecimal address"},
        {{"refs", report_elf, "str:hello", "x"}, "'x' is not a hexadecimal address"},
        {{"refs", (folder / "hollow.elf").string(), "str:a"},
         "ELF: address range 00300000+16 is not initialised data of the program"},
        {{"functions", report_elf, "--out", (folder / "blocker" / "f.tsv").string()},
         "cannot create folder '" + (folder / "blocker").string() + "': Not a directory (error 20)"},
    };
    for (const Case& c : cases) {
        const host::ProcessResult r = qorrecomp(c.args);
        // The code is the same for each kind of failure; the text of the error line tells them
        // apart.
        EXPECT_EQ(r.exit_code, 3) << c.error;
        // Whatever a command printed before the failure, the error line comes last.
        const std::string line = "error: " + c.error + "\n";
        EXPECT_TRUE(r.output.ends_with(line)) << r.output;
    }
}

// What a folder holds: each entry's name with its kind and, for a link, where it leads.
std::string listing(const std::filesystem::path& folder) {
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        std::string text = e.path().filename().string();
        // The link test has to come first, because is_regular_file follows links and would report
        // a link to a regular file as a plain file.
        if (e.is_symlink())
            text += " -> " + std::filesystem::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            text += " file";
        else
            text += " other";
        entries.push_back(text);
    }
    // A directory is read in no particular order, so two listings can be compared only after
    // sorting.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& e : entries)
        out += e + "\n";
    return out;
}

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison rather than an exception.
std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Outside input that is not a regular file, or output that cannot be written, through the program: one
// error line and exit 3, no hang, and nothing changed but the file the command names.
TEST(Commands, FilesThatAreNotRegularFiles) {
    namespace fs = std::filesystem;
    const fs::path folder = temp_folder("bad_files");
    // The list that the successful output cases must write. It is read once, and the checks below
    // refer to it.
    const std::string list = golden("functions.tsv");
    struct Case {
        const char* name;
        std::vector<std::string> args; // after the command, "@" stands for the case's folder
        const char* standard_output;   // where the program's standard output goes; "" for the pipe
        int exit_code;
        std::string error;                          // the last line, "@" for the folder; empty for none
        std::function<void(const fs::path&)> check; // the files afterwards
    } cases[] = {
        {"device node as input",
         {"info", "/dev/zero"},
         "",
         3,
         "error: '/dev/zero' is not a regular file",
         {}},
        {"FIFO as input", {"info", "@/fifo"}, "", 3, "error: '@/fifo' is not a regular file", {}},
        {"device node as output",
         {"functions", report_elf, "--out", "/dev/full"},
         "",
         3,
         "error: '/dev/full' is not a regular file",
         [](const fs::path&) { EXPECT_TRUE(fs::is_character_file("/dev/full")); }},
        {"device node as the package",
         {"package", report_elf, "/dev/full"},
         "",
         3,
         "error: '/dev/full' is not a regular file",
         [](const fs::path&) { EXPECT_TRUE(fs::is_character_file("/dev/full")); }},
        {"link to a regular file as output",
         {"functions", report_elf, "--out", "@/link.tsv"},
         "",
         0,
         "",
         [&](const fs::path& d) {
             // Both halves matter: the link must survive, and the file it leads to must hold the
             // new list. A writer that renamed a new file over link.tsv would fail the first
             // check.
             EXPECT_TRUE(fs::is_symlink(d / "link.tsv"));
             EXPECT_EQ(text_of(d / "list.tsv"), list) << "written through the link";
         }},
        {"link to a device as output",
         {"functions", report_elf, "--out", "@/null.tsv"},
         "",
         3,
         "error: '@/null.tsv' is not a regular file",
         [](const fs::path& d) {
             // The refused output must leave the link pointing where it did, and the device must
             // still be a device.
             EXPECT_EQ(fs::read_symlink(d / "null.tsv"), "/dev/null");
             EXPECT_TRUE(fs::is_character_file("/dev/null"));
         }},
        {"planted temporary link",
         {"functions", report_elf, "--out", "@/out.tsv"},
         "",
         0,
         "",
         [&](const fs::path& d) {
             // The fixture makes out.tsv.tmp a link to victim, so a writer that opened that name
             // and followed it would replace this text with the list.
             EXPECT_EQ(text_of(d / "victim"), "keep me");
             EXPECT_EQ(text_of(d / "out.tsv"), list);
             // out.tsv must be a file of its own, not the planted link moved to the final name.
             EXPECT_FALSE(fs::is_symlink(d / "out.tsv"));
         }},
        {"full standard output (info)",
         {"info", report_elf},
         "/dev/full",
         3,
         "error: write error in standard output: No space left on device (error 28)",
         {}},
        {"full standard output (functions)",
         {"functions", report_elf},
         "/dev/full",
         3,
         "error: write error in standard output: No space left on device (error 28)",
         {}},
    };
    auto expand = [&](std::string text) {
        // The search starts from the beginning after each replacement, so it ends only if the
        // folder's path contains no '@' itself.
        for (std::size_t at; (at = text.find('@')) != std::string::npos;)
            text.replace(at, 1, folder.string());
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is built anew for each case because a case may change it: the one that writes
        // through link.tsv leaves the new list in list.tsv, where the next case expects the old
        // text.
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Without the FIFO the case that reads it would prove nothing, so a failure here ends the
        // test.
        ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
        write_file(folder / "list.tsv", std::string_view("old list"));
        write_file(folder / "victim", std::string_view("keep me"));
        // A relative target is resolved from the link's own folder, so this leads to the list.tsv
        // beside it.
        fs::create_symlink("list.tsv", folder / "link.tsv");
        fs::create_symlink("/dev/null", folder / "null.tsv");
        fs::create_symlink(folder / "victim", folder / "out.tsv.tmp");
        // Taken after the fixture is complete and before the program runs, so that any difference
        // at the end comes from the program. It covers names, kinds and link targets; contents are
        // left to check.
        const std::string before = listing(folder);

        // The shell only redirects; a time limit turns a hang into a failure.
        std::vector<std::string> words = {"-c", "out=$1; shift; exec timeout 60 \"$@\" 2>&1 >\"$out\"", "sh",
                                          *c.standard_output ? c.standard_output : "/dev/stdout",
                                          QORRECOMP_PATH};
        // These follow the output target and the program's path. The script takes the target as
        // its first argument and shifts it away, so that timeout gets the program and its
        // arguments unchanged.
        for (const std::string& a : c.args)
            words.push_back(expand(a));
        const host::ProcessResult r = host::run_process("/bin/sh", words);
        // When the time limit strikes, timeout exits with 124, which none of the cases expects.
        EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
        // The script sends standard error to the pipe before it redirects standard output; the
        // other way round both would go to the target. With /dev/full the pipe therefore carries
        // the error line alone and the whole output can be compared.
        if (*c.standard_output) {
            EXPECT_EQ(r.output, expand(c.error) + "\n") << "only the error line reaches standard error";
        } else if (!c.error.empty()) {
            // Here both streams share the pipe, and functions prints its report before it tries to
            // write the list, so only the end is compared.
            EXPECT_TRUE(r.output.ends_with(expand(c.error) + "\n")) << r.output;
        }
        if (c.check)
            c.check(folder);
        std::string after = listing(folder);
        // The line of the planted out.tsv.tmp does not match this text and stays in the listing,
        // so removing or replacing that link would still be noticed.
        if (const std::size_t at = after.find("out.tsv file\n"); at != std::string::npos)
            after.erase(at, std::string_view("out.tsv file\n").size()); // the one new file a case makes
        EXPECT_EQ(after, before) << "no file but the target changes";
    }
}

// A zero divisor must give 0, not a NaN or an infinity that would reach the reports. The other
// results, 25 and 100, are exact in a double, so plain equality is enough.
TEST(Commands, Percent) {
    EXPECT_EQ(percent(0, 0), 0.0);
    EXPECT_EQ(percent(5, 0), 0.0);
    EXPECT_EQ(percent(1, 4), 25.0);
    EXPECT_EQ(percent(3, 3), 100.0);
}

} // namespace
