/*
 * Builds small code libraries that differ from a matching one in a field or two and checks how the
 * runtime takes them. The CodeLibrary tests call load_code_library in this process and compare its
 * messages, while the CheckPackage tests start the fixture runtime with --check-package and
 * compare exit code and output. Both take their files from library_folder, which makes them on
 * first use, and both use program_bytes as the executable, so the digest in a matching package
 * fits.
 */
#include "native/core/code_library.h"

#include "common/abi/game.h"
#include "common/error.h"
#include "common/files.h"
#include "host/process.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

using namespace qor;
using qor::testing::TestPackage;

// Eleven bytes that are no ELF image. The tests pass with them, so loading and checking a package
// must compare the program's digest without parsing the program.
const std::vector<std::uint8_t> program_bytes = {'p', 'r', 'o', 'g', 'r', 'a', 'm', 0, 1, 2, 3};

Digest program_digest() {
    Sha256 sha;
    sha.update(program_bytes);
    return sha.finish();
}

// The rows are chosen for the log lines of CurrentLibraryIsLoadedAndSearched: the one marked
// reentry counts as an entry place and the other three as functions, two of them at hooked
// addresses, which gives the two hook lines.
TestPackage matching_package() {
    TestPackage p;
    p.functions = {{.address = 0x00100000, .next_pc = 0x00100008},
                   {.address = 0x00100008, .next_pc = 0x00100000, .reentry = true},
                   {.address = hooked_functions[4], .next_pc = 0},
                   {.address = hooked_functions[9], .next_pc = 0}};
    p.program_digest = program_digest();
    return p;
}

// What the library's table differs in, for each way of being out of date.
struct Variant {
    // Also the name of the folder that holds the variant's qorcode.so.
    const char* name;
    void (*change)(TestPackage&);
};

// The changes are small on purpose: other_program flips one bit in the last of the 32 digest
// bytes, so a comparison that stopped early would accept it. "current" has to stay first, because
// the truncated library is cut from variants[0].
const Variant variants[] = {
    {"current", [](TestPackage&) {}},
    {"other_program", [](TestPackage& p) { p.program_digest[31] ^= 1; }},
    {"other_layout", [](TestPackage& p) { p.layout_hash ^= 0x100; }},
    {"other_format", [](TestPackage& p) { p.format = 2; }},
    {"other_magic", [](TestPackage& p) { p.magic = 0x43524F52; }},
    // The layout is looked at only in a library of this format.
    {"old_format_other_layout",
     [](TestPackage& p) {
         p.format = 2;
         p.layout_hash ^= 1;
     }},
};

// One library per variant, made once for the whole test program.
const fs::path& library_folder() {
    // The initializer of a static local runs once, at the first call, so a test that is run alone
    // still finds its files and the tests may run in any order.
    static const fs::path folder = [] {
        fs::path dir = qor::testing::fresh_folder("code_library");
        for (const Variant& v : variants) {
            TestPackage p = matching_package();
            v.change(p);
            qor::testing::write_test_package(p, dir / v.name / "qorcode.so");
        }
        write_file(dir / "not_a_library.so", std::string_view("this is text, not a library\n"));
        // Has to follow the loop, which writes the library that is cut short here.
        write_file(dir / "truncated.so",
                   qor::testing::truncated_library(dir / variants[0].name / "qorcode.so"));
        return dir;
    }();
    return folder;
}

fs::path library(const std::string& variant) {
    return library_folder() / variant / "qorcode.so";
}

TEST(ContextLayout, HashIsThePinnedValueOfThePackage) {
    // A change to the guest context's layout changes the hash and fails here. Packages that carry
    // the old hash are then refused in the way of other_layout, so they have to be made again
    // along with the new constant.
    EXPECT_EQ(layout_hash(make_context_layout()), 0x5AFF41247E0DA3C8u);
}

// Compares the whole text of the error, since the message tells the user whether the program, the
// build or the package version is the cause.
TEST(CodeLibrary, LoadingRefusesWithItsOwnMessages) {
    struct Case {
        std::string variant;
        std::string message;
    } cases[] = {
        {"other_program", "the code package was made from a different executable"},
        {"other_layout", "the code package was not built for the native runtime (qorrecomp package)"},
        {"other_format", "'" + library("other_format").string() + "' is not a code package of this version"},
        {"other_magic", "'" + library("other_magic").string() + "' is not a code package of this version"},
        {"old_format_other_layout",
         "'" + library("old_format_other_layout").string() + "' is not a code package of this version"},
    };
    for (const Case& c : cases) {
        qor::testing::reset_log_state();
        try {
            ::testing::internal::CaptureStdout();
            // The captured output has to be fetched on both ways out of this call: GoogleTest
            // allows one stdout capture at a time, and the next case starts another.
            load_code_library(library(c.variant), program_bytes);
            ::testing::internal::GetCapturedStdout();
            ADD_FAILURE() << c.variant << " was accepted";
        } catch (const Error& e) {
            ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(e.what(), c.message) << c.variant;
        }
    }
}

// The reason comes from the system's loader and its wording is not fixed, so the test checks only
// the text before it, that it is not empty and the closing parenthesis.
TEST(CodeLibrary, FileThatDoesNotLoadNamesTheLoadersReason) {
    const fs::path path = library_folder() / "not_a_library.so";
    try {
        load_code_library(path, program_bytes);
        ADD_FAILURE() << "a text file was loaded";
    } catch (const Error& e) {
        const std::string prefix = "cannot load the code package '" + path.string() + "' (error ";
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
        // One character past the prefix would be the closing parenthesis alone, with no reason
        // before it.
        EXPECT_GT(std::string(e.what()).size(), prefix.size() + 1) << "the loader's reason is missing";
        EXPECT_EQ(std::string(e.what()).back(), ')');
    }
}

TEST(CodeLibrary, CurrentLibraryIsLoadedAndSearched) {
    qor::testing::reset_log_state();
    ::testing::internal::CaptureStdout();
    // Hooked functions that also have translated code are reported but do not stop the load.
    load_code_library(library("current"), program_bytes);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "hook 0028511C also has translated code in the package (the runtime's version is used)\n"
              "hook 001F4B20 also has translated code in the package (the runtime's version is used)\n"
              "Code package: 3 functions, 1 entry places, compiled for x86-64-v3\n");
    ASSERT_NE(current_code_table(), nullptr);
    // This address belongs to the row marked reentry, so entry places are found by address just as
    // functions are.
    EXPECT_NE(find_native(0x00100008), nullptr);
}

// --check-package, run by the program itself as the launcher runs it.
class CheckPackage : public ::testing::Test {
protected:
    // The program file is all the check needs of a disc folder; the members below start from this
    // complete one and damage it or point elsewhere.
    void SetUp() override {
        rom = qor::testing::fresh_folder("check_package_rom");
        write_file(rom / program_file_name, program_bytes);
    }
    host::ProcessResult check(const fs::path& code, const fs::path& rom_folder,
                              std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--check-package", "--rom", rom_folder.string(), "--code",
                                         code.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return host::run_process(QOR_FIXTURE_RUNTIME, args, rom);
    }
    fs::path rom;
};

// Exit code 0 is a usable package, 6 a code file that exists but cannot be used, and 5 a missing
// code file or program. "package out of date" is expected only where the file loads as a library
// and its table differs; text, a truncated library and /dev/zero, which has no end to read to,
// give 6 without a line.
TEST_F(CheckPackage, ExitCodesAndLines) {
    struct Case {
        fs::path code;
        fs::path rom;
        int exit_code;
        std::string output;
    } cases[] = {
        {library("current"), rom, 0, "package ok\n"},
        {library("other_program"), rom, 6, "package out of date\n"},
        {library("other_layout"), rom, 6, "package out of date\n"},
        {library("other_format"), rom, 6, "package out of date\n"},
        {library("other_magic"), rom, 6, "package out of date\n"},
        {library_folder() / "not_a_library.so", rom, 6, ""},
        {library_folder() / "truncated.so", rom, 6, ""},
        {"/dev/zero", rom, 6, ""},
        {library_folder() / "missing.so", rom, 5, ""},
        {library("current"), rom / "missing", 5, ""},
        {library("current"), library_folder(), 5, ""}, // a folder without the program
    };
    for (const Case& c : cases) {
        host::ProcessResult r = check(c.code, c.rom);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.code << " " << c.rom << ": " << r.output;
        EXPECT_EQ(r.output, c.output) << c.code;
    }
    EXPECT_FALSE(fs::exists(rom / "native.log")); // no log in this mode
}

// The parser accepts the limits together with --check-package, but runtime_main returns the
// check's result before run could use them.
TEST_F(CheckPackage, OtherOptionsOnlyCheck) {
    host::ProcessResult r = check(library("current"), rom, {"--seconds", "5", "--until", "3", "--verbose"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "package ok\n");
}

TEST_F(CheckPackage, ProgramTooLargeToReadIsAnError) {
    { std::ofstream(rom / program_file_name, std::ios::binary | std::ios::trunc); }
    // 0x4000001 is 67108865, one byte more than the limit of 67108864 (64 MiB). Resizing the
    // emptied file gives it that length without writing the contents.
    fs::resize_file(rom / program_file_name, 0x4000001);
    host::ProcessResult r = check(library("current"), rom);
    // Neither 5 nor 6: the error leaves the check as an exception, and run_guarded turns that into
    // 3 and the "error: " line.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output,
              "error: '" + (rom / program_file_name).string() +
                  "' is 67108865 bytes, larger than the 67108864 bytes expected for this kind of file\n");
}

} // namespace
