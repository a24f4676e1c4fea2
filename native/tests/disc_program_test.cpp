// A packaged C program reads a disc file as the game does, in the fixture runtime: the search, read and
// status servers, sceOpen, lseek and read, a read chain, and an RPC end function of its own.
#include "common/files.h"
#include "data/tests/fixture_disc.h"
#include "native/disc/iso_layout.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace {

// Checks one disc-reading run from three sides: the checksum the program passes to Exit, the words
// it leaves in guest RAM, and the runtime's log. The program is packaged first, then run with the
// RAM dump switched on, and the test reads output and dump afterwards. Sector, size and checksum
// are worked out on the host from the same disc folder, so a changed data file needs no new
// constants here.
constexpr std::uint32_t results_at = 0x00180000; // the program's results (programs/packaged.ld)
constexpr std::uint32_t sector_bytes = 2048;

// Continues from h, an FNV-1a style XOR then multiply modulo 2^32, so several ranges chain into
// one value and their order matters. at() throws when the file is too short, which fails the test
// instead of reading past the buffer.
std::uint32_t checksum(std::uint32_t h, const std::vector<std::uint8_t>& file, std::size_t from,
                       std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
        h = (h ^ file.at(i)) * 16777619u;
    return h;
}

// What disc_rpc.c reads: bytes 2148 to 8291 of the file, its sectors 1 to 3, then 4, 5 and 0.
std::int32_t expected_exit(const std::vector<std::uint8_t>& file) {
    std::uint32_t h = 2166136261u;
    // This range overlaps the next one: bytes 2148 to 8191 are hashed twice. The last byte needed
    // is 12287, the end of sector 5, so the file must hold at least 12288 bytes.
    h = checksum(h, file, sector_bytes + 100, 3 * sector_bytes);
    h = checksum(h, file, sector_bytes, 3 * sector_bytes);
    h = checksum(h, file, 4 * sector_bytes, 2 * sector_bytes);
    h = checksum(h, file, 0, sector_bytes);
    // Clearing bit 31 keeps the value non-negative, so it prints the same as a signed number in
    // the Exit line.
    return static_cast<std::int32_t>(h & 0x7FFFFFFF);
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(DiscProgram, AProgramReadsItsDiscThroughTheHookedFunctions) {
    const fs::path work = qor::testing::fresh_folder("disc_program");
    const fs::path library = work / "qorcode.so";
    qor::testing::package_program(QOR_RECOMPILER, QOR_DISC_RPC_ELF, library);
    fs::create_directories(work / ".cache" / "native");
    ::setenv("QOR_DUMP_RAM", "1", 1);
    // The dump variable is set just around this run, so tests that follow in the same process do
    // not inherit it.
    const qor::testing::FixtureRun r =
        qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_DISC_RPC_ELF, library, work, {"--seconds", "20"});
    ::unsetenv("QOR_DUMP_RAM");
    const std::vector<std::string> lines = qor::testing::lines_of(r.output);

    const fs::path disc = work / "disc";
    const std::vector<std::uint8_t> file = qor::read_file(disc / "KVXQOR" / "ZZDATA.BIN", 1 << 20);
    // Zero stands for "not found"; the assertion after the loop stops the test before the sector
    // is used in any expectation.
    std::uint32_t sector = 0;
    for (const qor::IsoFileEntry& e :
         qor::disc_files_from_rom(disc, qor::testing::table_of_folder(disc)).file_entries)
        if (e.disc_path == "KVXQOR/ZZDATA.BIN")
            sector = e.sector;
    ASSERT_NE(sector, 0u);

    // This is the exit code of the runtime itself. The guest's own exit value shows up in the log
    // line checked next.
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(has_line(lines, fmt::format("Stopped: the game called Exit({})", expected_exit(file))))
        << r.output;

    const std::string ram = qor::testing::file_text(work / ".cache" / "native" / "ee-ram.bin");
    // Twelve words of 4 bytes make 48; without this check the copies below could read past a short
    // dump.
    ASSERT_GE(ram.size(), results_at + 48u);
    auto result = [&](std::uint32_t index) {
        std::uint32_t w = 0;
        std::memcpy(&w, ram.data() + results_at + 4 * index, 4);
        return w;
    };
    // The stack address is not known in advance, so it is taken from the results. Word 9 must then
    // lie exactly 128 bytes below it.
    const std::uint32_t caller_sp = result(10);
    const std::uint32_t expected[] = {1,
                                      0x14,
                                      1,
                                      sector,
                                      static_cast<std::uint32_t>(file.size()),
                                      3,
                                      sector_bytes + 100,
                                      3 * sector_bytes,
                                      0x1234ABCD,
                                      caller_sp - 128,
                                      caller_sp,
                                      1};
    for (std::uint32_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(result(i), expected[i]) << "result word " << i;
    EXPECT_GT(caller_sp, 0x01F00000u) << "the main thread's stack";

    for (const std::string& line : {
             std::string("io: sceSifInitRpc served by the runtime (no I/O processor to wait for)"),
             fmt::format("io: sceCdSearchFile(\"\\KVXQOR\\ZZDATA.BIN;1\") -> found (sector {}, {} bytes)",
                         sector, file.size()),
             fmt::format("io: sceOpen(\"cdrom0:\\KVXQOR\\ZZDATA.BIN;1\") -> fd 3 (sector {}, {} bytes)",
                         sector, file.size()),
             std::string("  rpc server 80000593 function 3: 1 calls"),
             std::string("  rpc server 80000595 function 1: 1 calls"),
             std::string("  rpc server 80000595 function 15: 1 calls"),
             std::string("  rpc server 80000597 function 0: 1 calls"),
         })
        EXPECT_TRUE(has_line(lines, line)) << line << "\n" << r.output;
    // The text between prefix and suffix is left open; what counts is one bind per server, neither
    // none nor two.
    for (const char* server : {"80000593", "80000595", "80000597"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) {
                                    return l.starts_with("io: RPC client ") &&
                                           l.ends_with(std::string(" bound to server ") + server);
                                }),
                  1)
            << server;
    // The number of kernel calls may vary, but the I/O calls must be exactly 4.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("Ran ") && l.ends_with(" kernel calls, 4 I/O calls");
    })) << r.output;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("  VIF1: ") && l.ends_with("; disc reads 3");
    })) << r.output;
}

} // namespace
