// The package build: the command's output lines in their order, the summary file beside the library,
// the digest of the file as read, the fixed options (relocated regions with their dispatchers, hooked
// functions, the built-in patch), the entry trace switch and the failures that end the command.
#include "recomp/package/package.h"

#include "common/files.h"
#include "common/sha256.h"
#include "host/process.h"
#include "recomp/tests/text_lines.h"
#include "recomp/translate/tests/guest_bench.h"
#include "recomp/translate/tests/vu1_bench.h"

#include <gtest/gtest.h>
#include <llvm/Object/ObjectFile.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <random>
#include <regex>
#include <set>
#include <thread>

extern char** environ;

namespace qor {
namespace {

namespace fs = std::filesystem;
using bench::TempFolder;

struct CommandRun {
    int exit_code = -1;
    std::vector<std::string> lines; // standard output
    std::string errors;             // standard error
};

using testing::lines_of;

std::string text_of(const fs::path& file) {
    std::vector<std::uint8_t> bytes = read_file(file, 1 << 20);
    return std::string(bytes.begin(), bytes.end());
}

// Runs qorrecomp with standard error kept apart from standard output; the words before the program
// (such as "/usr/bin/env" and a variable) come first.
CommandRun run_package(const fs::path& program, const fs::path& library, std::vector<std::string> before = {},
                       std::vector<std::string> after = {}) {
    TempFolder folder;
    const fs::path errors = folder.path() / "stderr";
    std::vector<std::string> args = {"-c", "err=$1; shift; exec \"$@\" 2>\"$err\"", "sh", errors.string()};
    args.insert(args.end(), before.begin(), before.end());
    for (const std::string& word :
         {std::string(QORRECOMP_PATH), std::string("package"), program.string(), library.string()})
        args.push_back(word);
    args.insert(args.end(), after.begin(), after.end());
    host::ProcessResult r = host::run_process("/bin/sh", args);
    return {r.exit_code, lines_of(r.output), text_of(errors)};
}

std::string sha256sum(const fs::path& file) {
    host::ProcessResult r = host::run_process("/usr/bin/sha256sum", {file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return r.output.substr(0, 64);
}

std::uint64_t number(const std::smatch& match, std::size_t i) {
    return std::stoull(match[i].str());
}

// The generated symbols that the library defines, from its symbol table.
std::set<std::string> defined_symbols(const fs::path& library) {
    auto file = llvm::object::ObjectFile::createObjectFile(library.string());
    if (!file) {
        ADD_FAILURE() << llvm::toString(file.takeError());
        return {};
    }
    std::set<std::string> names;
    const llvm::object::ObjectFile& object = *file->getBinary();
    for (const llvm::object::SymbolRef& symbol : object.symbols()) {
        auto name = symbol.getName();
        auto section = symbol.getSection();
        if (name && section && *section != object.section_end())
            names.insert(name->str());
        if (!name)
            llvm::consumeError(name.takeError());
        if (!section)
            llvm::consumeError(section.takeError());
    }
    return names;
}

// The VU1 translation a run reports: images, block starts and other entries.
struct MicrocodeCounts {
    std::uint64_t images = 0;
    std::uint64_t block_starts = 0;
    std::uint64_t entries = 0;
};

// What every successful run prints, checked line by line against the library and the summary file.
void expect_successful_run(const CommandRun& run, const fs::path& program, const fs::path& library,
                           bool patched, const MicrocodeCounts& microcode = {}) {
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    std::vector<std::string> lines = run.lines;
    if (patched) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "game patch at 0010E994: 460E1702 -> 46011702");
        lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 11u) << fmt::format("{}", fmt::join(run.lines, "\n"));
    std::smatch m;
    const std::regex relocated_high(
        R"(Relocated code at 80076000 \(1856 bytes from 00328E58\): \d+ functions translated)");
    const std::regex relocated_low(
        R"(Relocated code at 80075000 \(816 bytes from 00328020\): \d+ functions translated)");
    EXPECT_TRUE(std::regex_match(lines[0], relocated_high)) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], relocated_low)) << lines[1];
    ASSERT_TRUE(std::regex_match(
        lines[2], m,
        std::regex(fmt::format(
            R"(Translated (\d+) of (\d+) game functions and {} microcode image\(s\) in \d+\.\d s; compiling for x86-64-v3 \.\.\.)",
            microcode.images))))
        << lines[2];
    const std::uint64_t translated = number(m, 1), found = number(m, 2);
    ASSERT_TRUE(std::regex_match(lines[3], m,
                                 std::regex(R"(Compiled (\d+) object files in \d+\.\d s; linking \.\.\.)")))
        << lines[3];
    // The program's modules (with the dispatcher's own when there are several), one for each small
    // region, the microcode's with one entry module per thread, and the code table.
    std::uint64_t function_bytes = 0;
    for (const FunctionInfo& function : discover_functions(load_elf(program)).functions)
        function_bytes += function.end - function.start;
    const std::uint64_t threads = compile_thread_count(0);
    const std::uint64_t modules = EeTranslator::module_count(static_cast<unsigned>(threads), function_bytes);
    EXPECT_EQ(number(m, 1), modules + (modules > 1 ? 1 : 0) + 2 + 1 + threads + 1);
    const std::string wrote = "Wrote '" + library.string() + "' (";
    EXPECT_TRUE(lines[4].starts_with(wrote)) << lines[4];
    EXPECT_TRUE(std::regex_match(lines[4].substr(std::min(wrote.size(), lines[4].size())),
                                 std::regex(R"(\d+\.\d MB\) in \d+\.\d s\.)")))
        << lines[4];

    // The four summary lines, as in the file beside the library.
    EXPECT_EQ(text_of(fs::path(library).replace_extension(".txt")),
              fmt::format("{}\n{}\n{}\n{}\n", lines[5], lines[6], lines[7], lines[8]));
    const std::string digest = sha256sum(program);
    EXPECT_EQ(lines[5], fmt::format("format 3 elf {} layout {:016X} cpu x86-64-v3", digest,
                                    layout_hash(package_layout)));
    ASSERT_TRUE(std::regex_match(
        lines[6], m,
        std::regex(
            R"(game functions: (\d+) found, (\d+) translated, (\d+) not translated \(the reference core runs those\); \d+ re-entry places)")))
        << lines[6];
    EXPECT_EQ(number(m, 1), found);
    EXPECT_EQ(number(m, 2), translated);
    const std::uint64_t not_translated = number(m, 3);
    EXPECT_EQ(lines[7], fmt::format("VU1 microcode: {} image(s), {} block starts, {} other entries",
                                    microcode.images, microcode.block_starts, microcode.entries));
    ASSERT_TRUE(std::regex_match(
        lines[8], m,
        std::regex(
            R"(time: translation \d+\.\d s, compilation \d+\.\d s \((\d+) threads\), link \d+\.\d s; (\d+) bytes)")))
        << lines[8];
    EXPECT_EQ(number(m, 1), threads);
    EXPECT_EQ(number(m, 2), fs::file_size(library));

    // Each list stands on the line of its heading; the counts of the first add up to the summary's.
    const std::regex item(R"(  \[(\d+) x ([^\]]+)\])");
    const std::string heading = "functions not translated:";
    ASSERT_TRUE(lines[9].starts_with(heading)) << lines[9];
    std::uint64_t listed = 0;
    std::string rest = lines[9].substr(heading.size());
    for (std::sregex_iterator it(rest.begin(), rest.end(), item), end; it != end; ++it)
        listed += std::stoull((*it)[1].str());
    EXPECT_EQ(listed, not_translated);
    EXPECT_TRUE(std::regex_match(rest, std::regex(R"((  \[\d+ x [^\]]+\])*)"))) << rest;
    EXPECT_TRUE(std::regex_match(
        lines[10],
        std::regex(
            R"(places where translated code stops \(the runtime must handle them\):(  \[\d+ x [^\]]+\])*)")))
        << lines[10];

    EXPECT_FALSE(fs::exists(library.parent_path() / "qorcode-objects"));
    bench::CodeLookup code = bench::load_code_library(library);
    Digest table_digest;
    std::copy(std::begin(code.table->elf_sha256), std::end(code.table->elf_sha256), table_digest.begin());
    EXPECT_EQ(to_hex(table_digest), digest);
    EXPECT_EQ(code.table->function_count, translated);
}

TEST(PackageCommandTest, SampleProgramPrintsEveryLineInOrder) {
    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.so";
    CommandRun run = run_package(QOR_SAMPLE_ELF, library);
    // The sample's scene: one microprogram of three blocks (its start, the vertex loop, the kick).
    expect_successful_run(run, QOR_SAMPLE_ELF, library, false, {1, 3, 29});
}

// The program's VU1 microprogram, packaged and run from the library's image table as the runtime
// runs it: four sums of squares in the runtime's float mode, one kick of the GIF packet's quadword,
// and the end.
TEST(PackageCommandTest, MicrocodeIsTranslatedIntoTheLibrarysImageTable) {
    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.so";
    CommandRun run = run_package(QOR_MICROCODE_ELF, library);
    expect_successful_run(run, QOR_MICROCODE_ELF, library, false, {1, 3, 10});

    // The uploaded words follow the VIF NOP and the MPG code at the start of .vutext.
    const ElfImage program = load_elf(QOR_MICROCODE_ELF);
    const ElfSection* vutext = program.find_section(".vutext");
    ASSERT_NE(vutext, nullptr);
    std::vector<std::uint32_t> uploaded;
    for (std::uint32_t k = 0; k < 28; ++k)
        uploaded.push_back(program.read_u32(vutext->addr + 8 + 4 * k));

    const QorCodeTable& table = bench::load_code_table(library);
    const bench::VuCode code = bench::vu_code_from_table(table);
    ASSERT_EQ(code.images.size(), 1u);
    const bench::VuCodeImage& image = code.images.front();
    EXPECT_EQ(image.address, 0u);
    EXPECT_EQ(image.words, uploaded);
    EXPECT_EQ(image.starts, (std::vector<std::uint32_t>{0x00, 0x20, 0x58}));
    std::vector<std::uint32_t> entry_addresses;
    for (const auto& [address, function] : image.entries) {
        entry_addresses.push_back(address);
        EXPECT_NE(function, nullptr);
    }
    EXPECT_EQ(entry_addresses,
              (std::vector<std::uint32_t>{0x08, 0x10, 0x18, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50, 0x60}));

    bench::VuMachine m;
    m.upload(image.address, image.words);
    const float inputs[8][4] = {{1.1f, -2.5f, 0.3f, 7.0f},        {0.7f, 1.9f, -3.1f, 0.0f},
                                {1e10f, 3.0f, -0.1f, 2.2f},       {1e10f, 4.0f, 0.2f, -2.2f},
                                {1.0f / 3, 5.5f, 6.25f, 1e-20f},  {2.0f / 3, -5.5f, 0.125f, 1e-20f},
                                {100.5f, 0.01f, 123.456f, -9.0f}, {-0.5f, 0.02f, 654.321f, 9.0f}};
    for (std::uint32_t q = 0; q < 8; ++q)
        for (std::uint32_t lane = 0; lane < 4; ++lane)
            m.set_data_float(16 * q + 4 * lane, inputs[q][lane]);
    const bench::VuRunResult r = m.run(0, code);
    EXPECT_EQ(r.stop, 10u);
    EXPECT_EQ(r.calls, 1u);
    EXPECT_EQ(r.pc, 0x70u);
    EXPECT_EQ(m.calls, (std::vector<bench::VuCallbackCall>{{true, package_layout.xgkick_code, 0x20}}));
    bench::RuntimeFloatMode mode;
    for (std::uint32_t i = 0; i < 4; ++i) {
        for (std::uint32_t lane = 0; lane < 4; ++lane) {
            volatile float a = inputs[2 * i][lane], b = inputs[2 * i + 1][lane];
            volatile float square = a * a;
            volatile float sum = square + b * b;
            EXPECT_EQ(m.data_word(0x100 + 16 * i + 4 * lane), std::bit_cast<std::uint32_t>(float(sum)))
                << "sum " << i << " lane " << lane;
        }
    }

    // The library exports the code table alone; the microcode's functions are local symbols.
    host::ProcessResult dynamic = host::run_process(QOR_READELF, {"--dyn-syms", "-W", library.string()});
    ASSERT_EQ(dynamic.exit_code, 0) << dynamic.output;
    EXPECT_NE(dynamic.output.find(" qor_code_table"), std::string::npos) << dynamic.output;
    EXPECT_EQ(dynamic.output.find("vu_"), std::string::npos) << dynamic.output;
    host::ProcessResult symbols = host::run_process(QOR_READELF, {"-s", "-W", library.string()});
    ASSERT_EQ(symbols.exit_code, 0);
    std::size_t vu_symbols = 0;
    for (const std::string& line : lines_of(symbols.output)) {
        if (line.find(" vu_image_0") == std::string::npos && line.find(" vu_entry_0_") == std::string::npos)
            continue;
        ++vu_symbols;
        EXPECT_NE(line.find(" LOCAL "), std::string::npos) << line;
    }
    EXPECT_EQ(vu_symbols, 11u);
    EXPECT_TRUE(defined_symbols(library).contains("vu_entry_0_0008"));
}

// The runtime checks the library's format, layout hash and program digest before it runs any of it.
TEST(PackageCommandTest, RuntimeAcceptsTheLibraryOfTheSampleProgram) {
    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.so";
    ASSERT_EQ(run_package(QOR_SAMPLE_ELF, library).exit_code, 0);
    host::ProcessResult check =
        host::run_process(QOR_FIXTURE_RUN, {QOR_SAMPLE_ELF, library.string(),
                                            (folder.path() / "work").string(), "--check-package"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(check.output.find("package ok"), std::string::npos) << check.output;
}

// The digest stays that of the file as read, although the translated copy was patched.
TEST(PackageCommandTest, ProgramWithThePatchedWordReportsThePatchFirst) {
    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.so";
    CommandRun run = run_package(QOR_PATCHED_ELF, library);
    expect_successful_run(run, QOR_PATCHED_ELF, library, true);
}

TEST(PackageCommandTest, OversizedProgramPrintsOnlyTheSizeError) {
    TempFolder folder;
    const fs::path program = folder.path() / "big.elf";
    write_file(program, std::string_view("\x7F"
                                         "ELF"));
    fs::resize_file(program, 64 * 1024 * 1024 + 1);
    CommandRun run = run_package(program, folder.path() / "qorcode.so");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.errors,
              fmt::format("error: '{}' is 67108865 bytes, larger than the 67108864 bytes expected "
                          "for this kind of file\n",
                          program.string()));
    EXPECT_FALSE(fs::exists(folder.path() / "qorcode.so"));
}

TEST(PackageCommandTest, ProgramWithoutTheRegionsDataFailsWithTheElfMessage) {
    TempFolder folder;
    const fs::path program = folder.path() / "small.elf";
    ElfImage image = bench::assemble("jr $31\n nop");
    write_file(program, image.bytes);
    CommandRun run = run_package(program, folder.path() / "qorcode.so");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_EQ(run.errors, "error: ELF: address range 00328E58+1856 is not initialised data of the program\n");
}

// With the variable present (any value, even empty), every translated function reports its start;
// without it, none does.
TEST(PackageCommandTest, EntryTraceFollowsTheEnvironment) {
    for (bool traced : {true, false}) {
        SCOPED_TRACE(traced ? "traced" : "not traced");
        TempFolder folder;
        const fs::path library = folder.path() / "qorcode.so";
        std::vector<std::string> env = {"/usr/bin/env", "-u", "QOR_TRACE_ENTRIES"};
        if (traced)
            env.push_back("QOR_TRACE_ENTRIES=");
        CommandRun run = run_package(QOR_HOOKED_ELF, library, env);
        ASSERT_EQ(run.exit_code, 0) << run.errors;
        bench::CodeLookup code = bench::load_code_library(library);
        bench::GuestMachine machine;
        machine.set_gpr(31, 0x00180000);
        machine.call(code.find(0x8007600C));
        EXPECT_EQ(machine.gpr(2), 3u);
        EXPECT_EQ(machine.cop0_log,
                  traced ? std::vector<std::uint32_t>{0x8007600C} : std::vector<std::uint32_t>{});
    }
}

// A link named as the library is followed: the file it leads to becomes the library, the link stays.
TEST(PackageCommandTest, LibraryIsWrittenThroughALink) {
    TempFolder folder;
    fs::create_directories(folder.path() / "real");
    fs::create_symlink("real/qorcode.so", folder.path() / "qorcode.so");
    ASSERT_EQ(run_package(QOR_SAMPLE_ELF, folder.path() / "qorcode.so").exit_code, 0);
    EXPECT_TRUE(fs::is_symlink(folder.path() / "qorcode.so"));
    EXPECT_NE(bench::load_code_library(folder.path() / "real" / "qorcode.so").table, nullptr);
    EXPECT_FALSE(fs::exists(folder.path() / "real" / "qorcode-objects"));
}

TEST(HotListTest, ReadsTheStartsOfLiftsListAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        std::set<std::uint32_t> starts;
        std::string error; // a part of the error text; empty when the list is read
    };
    const Case cases[] = {
        {"# hottest game functions the translator spike can translate (qorrecomp lift)\n"
         "00100000  # 12.500% of executed game instructions\n0010ABC0  # 1.000% of executed game "
         "instructions\n",
         {0x00100000, 0x0010ABC0},
         ""},
        {"\n  0x200000\r\n\t# indented comment\n00200000\n", {0x00200000}, ""}, // one start given twice
        {"", {}, ""},
        {"00100000\nfn_00100000\n", {}, "line 2: not a function start"},
        {"00100000 00100010\n", {}, "line 1: not a function start (more than one word)"},
        {"# list\n123456789\n", {}, "line 2: not a function start ('123456789' is larger than 32 bits)"},
    };
    TempFolder folder;
    const fs::path list = folder.path() / "hot.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(list, c.text);
        if (c.error.empty()) {
            EXPECT_EQ(read_hot_list(list), c.starts);
            continue;
        }
        try {
            read_hot_list(list);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("hot.txt' " + c.error), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(read_hot_list(folder.path() / "missing.txt"), Error);
}

// The program's functions outside a hot list compile cold only when the light effort was chosen: a
// package asked for the full effort keeps it everywhere.
TEST(HotListTest, TheRestIsColdOnlyBesideAListAndTheLightEffort) {
    struct Case {
        bool listed;
        CompileEffort chosen, rest;
    };
    const Case cases[] = {
        {false, CompileEffort::light, CompileEffort::light},
        {true, CompileEffort::light, CompileEffort::cold},
        {true, CompileEffort::full, CompileEffort::full},
        {false, CompileEffort::full, CompileEffort::full},
    };
    for (const Case& c : cases) {
        PackageOptions options;
        options.effort = c.chosen;
        if (c.listed)
            options.hot = {0x00100000};
        EXPECT_EQ(rest_effort(options), c.rest) << c.listed << " " << static_cast<int>(c.chosen);
    }
}

// A hot list on the command line: its functions are named in the progress, the rest of the run
// reports as without it (the same counts and stops).
TEST(PackageCommandTest, HotListKeepsTheSummaryAndNamesItsFunctions) {
    TempFolder folder;
    const fs::path plain = folder.path() / "plain.so";
    const fs::path hot = folder.path() / "hot.so";
    const fs::path list = folder.path() / "hot.txt";
    const ElfImage image = load_elf(QOR_SAMPLE_ELF);
    write_file(list, fmt::format("# two starts, one of them no function\n{:08X}\nFFFFFFF0\n", image.entry));
    CommandRun without = run_package(QOR_SAMPLE_ELF, plain);
    CommandRun with = run_package(QOR_SAMPLE_ELF, hot, {}, {"--hot", list.string()});
    ASSERT_EQ(with.exit_code, 0) << with.errors;
    ASSERT_EQ(without.exit_code, 0) << without.errors;
    auto hot_line = std::find_if(with.lines.begin(), with.lines.end(),
                                 [](const std::string& line) { return line.starts_with("Hot code: "); });
    ASSERT_NE(hot_line, with.lines.end());
    EXPECT_EQ(*hot_line, "Hot code: 1 of the 2 listed starts are functions of the program and get the full "
                         "compile pipeline; the program's other functions get the cold one");
    // Every counting line, times aside, is the same with the list and without it.
    auto counts = [](const CommandRun& run) {
        std::vector<std::string> kept;
        for (const std::string& line : run.lines)
            if (line.starts_with("game functions:") || line.starts_with("VU1 microcode:") ||
                line.starts_with("functions not translated:") || line.starts_with("places where"))
                kept.push_back(line);
        return kept;
    };
    EXPECT_EQ(counts(with), counts(without));
    EXPECT_EQ(counts(with).size(), 4u);

    CommandRun bad = run_package(QOR_SAMPLE_ELF, hot, {}, {"--hot", (folder.path() / "none.txt").string()});
    EXPECT_EQ(bad.exit_code, 3);
    EXPECT_TRUE(bad.lines.empty()) << "the list is read before any work";
}

TEST(PackageCommandTest, EmptyOutputPathIsRefusedBeforeAnyWork) {
    CommandRun run = run_package(QOR_SAMPLE_ELF, "");
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_TRUE(run.lines.empty()) << "nothing was translated";
    EXPECT_EQ(run.errors, "error: the output path of the package is empty\n");
}

// A package run that is killed once the limit has passed since its "Translated " line (the start of
// compilation), unless it ends by itself first; what happened, and how long it ran from that line.
struct KilledRun {
    bool killed = false;
    std::chrono::microseconds after_translation{0};
};
KilledRun package_killed_after(const fs::path& program, const fs::path& library,
                               std::chrono::microseconds limit) {
    // Standard output goes to a file that is watched, so the run never waits on a reader.
    const fs::path output = library.parent_path() / "package-output.txt";
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    const std::string recompiler = QORRECOMP_PATH, p = program.string(), l = library.string();
    char* argv[] = {const_cast<char*>(recompiler.c_str()), const_cast<char*>("package"),
                    const_cast<char*>(p.c_str()), const_cast<char*>(l.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, recompiler.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    if (spawned != 0)
        return {};
    KilledRun run;
    int status = 0;
    bool ended = false;
    while (!ended && text_of(output).find("Translated ") == std::string::npos) {
        ended = ::waitpid(pid, &status, WNOHANG) != 0;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const auto start = std::chrono::steady_clock::now();
    while (!ended && !(ended = ::waitpid(pid, &status, WNOHANG) != 0)) {
        run.after_translation =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        if (run.after_translation >= limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.killed = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    fs::remove(output);
    return run;
}

// Killed anywhere during compilation and link, a package run leaves either the old library or the new
// one, whole; the launcher's check accepts it, and a summary file stands only beside its own library.
TEST(PackageCommandTest, KilledRunsLeaveAWholeLibraryAndItsOwnSummary) {
    TempFolder folder;
    const fs::path library = folder.path() / "out" / "qorcode.so";
    const fs::path summary = folder.path() / "out" / "qorcode.txt";
    // The old library comes from another program than the new one, so the two can be told apart.
    struct Program {
        const char* elf;
        std::vector<std::uint8_t> library;
    } programs[] = {{QOR_PATCHED_ELF, {}}, {QOR_SAMPLE_ELF, {}}};
    for (Program& p : programs) {
        ASSERT_EQ(run_package(p.elf, library).exit_code, 0);
        p.library = read_file(library, 1 << 26);
    }
    const KilledRun whole = package_killed_after(QOR_SAMPLE_ELF, library, std::chrono::seconds(60));
    ASSERT_FALSE(whole.killed);

    std::mt19937 random(24);
    int killed = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(run_package(QOR_PATCHED_ELF, library).exit_code, 0); // the old library and its summary
        const std::chrono::microseconds limit(
            std::uniform_int_distribution<std::int64_t>(0, whole.after_translation.count())(random));
        killed += package_killed_after(QOR_SAMPLE_ELF, library, limit).killed;

        const std::vector<std::uint8_t> left = read_file(library, 1 << 26);
        const Program* found = nullptr;
        for (const Program& p : programs)
            if (left == p.library)
                found = &p;
        ASSERT_NE(found, nullptr) << "the library is neither the old one nor the new one";
        host::ProcessResult check = host::run_process(
            QOR_FIXTURE_RUN, {found->elf, library.string(),
                              (folder.path() / fs::path(found->elf).stem()).string(), "--check-package"});
        EXPECT_EQ(check.exit_code, 0) << check.output;
        EXPECT_NE(check.output.find("package ok"), std::string::npos) << check.output;
        if (fs::exists(summary)) {
            const std::string text = text_of(summary);
            EXPECT_NE(text.find(" elf " + sha256sum(found->elf) + " "), std::string::npos) << text;
            EXPECT_NE(text.find("; " + std::to_string(left.size()) + " bytes\n"), std::string::npos) << text;
        }
    }
    EXPECT_GE(killed, 2) << "runs were killed before they ended";
    // A later run finishes what a killed one left.
    ASSERT_EQ(run_package(QOR_SAMPLE_ELF, library).exit_code, 0);
    EXPECT_EQ(read_file(library, 1 << 26), programs[1].library);
    EXPECT_FALSE(fs::exists(folder.path() / "out" / "qorcode-objects"));
}

struct InProcessPackage {
    PackageStats stats;
    std::vector<std::string> log;
};

InProcessPackage package_in_process(const fs::path& program, const fs::path& library,
                                    std::uint32_t threads = 2) {
    std::vector<std::uint8_t> bytes = read_file(program, elf_file_cap);
    PackageOptions options = game_package_options();
    options.threads = threads;
    InProcessPackage result;
    options.log = [&](std::string_view line) { result.log.emplace_back(line); };
    result.stats = build_package(bytes, package_layout, library, options);
    return result;
}

std::uint64_t sum(const std::map<std::string, std::uint64_t>& counts) {
    std::uint64_t total = 0;
    for (const auto& [reason, count] : counts)
        total += count;
    return total;
}

// A hooked function that discovery finds is counted as found, but neither translated nor counted as
// not translated; the relocated regions are translated at their run addresses, each with a dispatcher.
TEST(BuildPackageTest, HookedFunctionsAndRelocatedRegions) {
    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.so";
    InProcessPackage package = package_in_process(QOR_HOOKED_ELF, library);
    const PackageStats& stats = package.stats;
    EXPECT_EQ(stats.found - stats.translated - sum(stats.not_translated), 2u);
    EXPECT_NE(stats.summary.find("(2 threads)"), std::string::npos) << stats.summary;

    bench::CodeLookup code = bench::load_code_library(library);
    std::set<std::uint32_t> starts;
    for (const auto& [address, function] : code.functions)
        starts.insert(address);
    for (std::uint32_t start : {0x00285700u, 0x0028572Cu, 0x80075000u, 0x80076000u, 0x8007600Cu})
        EXPECT_TRUE(starts.contains(start)) << fmt::format("{:08X}", start);
    EXPECT_FALSE(starts.contains(0x00285788));
    EXPECT_FALSE(starts.contains(0x00285958));

    std::set<std::string> symbols = defined_symbols(library);
    for (const char* dispatcher : {"qor_dispatch", "qor_dispatch_80076000", "qor_dispatch_80075000"})
        EXPECT_TRUE(symbols.contains(dispatcher)) << dispatcher;

    // The region code runs from the library at its run address.
    bench::GuestMachine machine;
    machine.set_gpr(31, 0x00180000);
    machine.call(code.find(0x80075000));
    EXPECT_EQ(machine.gpr(2), 2u);
    EXPECT_EQ(machine.pc(), 0x00180000u);
}

TEST(BuildPackageTest, SummaryFileNeverReplacesTheLibrary) {
    const std::pair<fs::path, fs::path> names[] = {
        {"out/qorcode.so", "out/qorcode.txt"},
        {"out/library", "out/library.txt"},
        {"out/qorcode.txt", "out/qorcode.txt.txt"},
    };
    for (const auto& [output, summary] : names)
        EXPECT_EQ(summary_path(output), summary) << output;

    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.txt";
    InProcessPackage package = package_in_process(QOR_SAMPLE_ELF, library);
    EXPECT_EQ(text_of(folder.path() / "qorcode.txt.txt"), package.stats.summary);
    EXPECT_EQ(fs::file_size(library), package.stats.output_bytes);
    EXPECT_NE(bench::load_code_library(library).table, nullptr);
}

TEST(BuildPackageTest, SummaryThatCannotBeWrittenIsSkipped) {
    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.so";
    fs::create_directory(folder.path() / "qorcode.txt");
    InProcessPackage package = package_in_process(QOR_SAMPLE_ELF, library);
    ASSERT_FALSE(package.log.empty());
    EXPECT_TRUE(package.log.back().starts_with("Wrote '")) << package.log.back();
    EXPECT_TRUE(fs::is_directory(folder.path() / "qorcode.txt"));
    EXPECT_TRUE(fs::is_regular_file(library));
}

// The code table waits on the microcode's thread for the program's lists: a failure before they are
// handed over (here the progress line after the translation) still ends the package with its own
// error, that thread included, and leaves no library.
TEST(BuildPackageTest, FailureBeforeTheTableGetsItsListsEndsThePackage) {
    TempFolder folder;
    const fs::path library = folder.path() / "qorcode.so";
    std::vector<std::uint8_t> bytes = read_file(QOR_MICROCODE_ELF, elf_file_cap);
    PackageOptions options = game_package_options();
    options.threads = 2;
    options.log = [](std::string_view line) {
        if (line.starts_with("Translated "))
            throw std::runtime_error("stopped after the translation");
    };
    try {
        build_package(bytes, package_layout, library, options);
        ADD_FAILURE() << "the package was built";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stopped after the translation");
    }
    EXPECT_FALSE(fs::exists(library));
}

} // namespace
} // namespace qor
