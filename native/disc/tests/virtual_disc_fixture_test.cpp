// Started with QOR_TEST_EXPECTED_DISC naming the sample program's fixture table, as a test build of
// the runtime would be.
#include "native/disc/virtual_disc.h"

#include "native/disc/rom_check.h"
#include "native/disc/tests/disc_test_support.h"

#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;

// Adds nothing to the base; the separate name groups the tests that run on the sample disc.
class FixtureDisc : public qor::testing::DiscTest {};

TEST_F(FixtureDisc, OpensAndDescribesItself) {
    std::string error;
    // On failure the result is null and error holds the text, which the assertion then prints.
    std::shared_ptr<qor::VirtualDisc> disc = qor::open_virtual_disc(QOR_SAMPLE_DISC, error);
    ASSERT_TRUE(disc) << error;
    // Computes the layout again from the same folder and table, to have sizes and sectors to
    // compare the opened disc with.
    const qor::IsoLayout layout = qor::disc_files_from_rom(QOR_SAMPLE_DISC, qor::expected_disc());
    EXPECT_EQ(disc->total_bytes(), std::uint64_t{layout.total_sectors} * 2048);
    EXPECT_EQ(disc->description(),
              fmt::format("SLUS-99001 from {} (27 files, {} bytes)", QOR_SAMPLE_DISC, disc->total_bytes()));
    // The game finds the program where the layout put it.
    std::vector<std::uint8_t> head(4);
    // A sector number times 2048 is the byte offset on the disc. The four bytes there must be the
    // ELF magic number.
    ASSERT_EQ(disc->read(std::uint64_t{layout.file_entries[0].sector} * 2048, head.data(), 4), 4u);
    EXPECT_EQ(layout.file_entries[0].disc_path, "SLUS_990.01");
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0x7F, 'E', 'L', 'F'}));
}

TEST_F(FixtureDisc, AFolderThatFailsTheCheckGivesItsReport) {
    // The damage is done to a copy, because the other test needs the sample disc intact.
    const fs::path copy = dir / "copy";
    fs::copy(QOR_SAMPLE_DISC, copy, fs::copy_options::recursive);
    fs::remove(copy / "KVXQOR/IRX253/MCMAN.IRX");
    // The length stays the same, so this is found only because the quick check still hashes a file
    // this small.
    flip_byte(copy / "SLUS_990.01", 64);
    std::string error;
    EXPECT_FALSE(qor::open_virtual_disc(copy, error));
    // Opening uses the quick mode and the expected_disc table, so the same call must give the same
    // text.
    EXPECT_EQ(error, qor::format_rom_report(
                         qor::validate_rom_folder(copy, qor::RomCheckMode::quick, qor::expected_disc(), {})));
    // Two damaged files leave 25 of 27, and the summary of missing files makes the third problem.
    EXPECT_EQ(error,
              "ROM folder: " + copy.string() +
                  "\n"
                  "  files: 25 of 27 as expected\n"
                  "  ERROR: KVXQOR/IRX253/MCMAN.IRX is missing.\n"
                  "  ERROR: SLUS_990.01 has the right size but different contents (SHA-256 mismatch) - the "
                  "file is damaged or modified.\n"
                  "  ERROR: 1 required file(s) are missing. Dump the disc again, or re-extract the image so "
                  "that all files (including the KVXQOR\\IRX243 and KVXQOR\\IRX253 folders) are present.\n"
                  "  result: NOT usable (3 problem(s))\n");
}

} // namespace
