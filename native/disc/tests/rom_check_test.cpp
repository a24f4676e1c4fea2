/*
 * Checks the folder validation by comparing whole formatted reports, so the wording, order and
 * counts of messages are all fixed here. SetUp writes a small disc folder and keeps the table that
 * describes it; a test then damages the folder, edits or rebuilds the table, or arms a host
 * failure, and validates against that same table. A case that changes a file's contents but must
 * still pass the digest check has to rebuild the table afterwards. Progress is observed through a
 * recording callback, while the SYSTEM.CNF parsers and the hash of an empty file are called
 * directly.
 */
#include "native/disc/rom_check.h"

#include "common/files.h"
#include "data/disc_tables.h"
#include "data/tests/fixture_disc.h"
#include "native/disc/system_cnf.h"
#include "native/disc/tests/disc_test_support.h"

#include <gmock/gmock.h>

#include <cerrno>

namespace {

namespace fs = std::filesystem;
using host::testing::FileOp;
using qor::ExpectedDisc;
using qor::RomCheckMode;
using qor::RomFileStatus;
using qor::testing::replace_all;

// The last two lines of a report without problems; the folder line and any notes come before them.
// The 27 is the row count of the fixture table, so a change to the fixture's file list means
// changing this text and the literal counts in the cases below.
constexpr std::string_view all_good = "  files: 27 of 27 as expected\n"
                                      "  result: valid (every file verified by SHA-256)\n";

// Gives each test a newly made disc in a subfolder of the temporary folder. The extra level
// matters: the folder above it can then play the parent that contains a disc, and cases can put
// other files beside the disc.
class RomCheck : public qor::testing::DiscTest {
protected:
    // The base class supplies dir, so its set-up runs before dir is used to form the disc path.
    void SetUp() override {
        DiscTest::SetUp();
        disc = dir / "disc";
        // One call writes the files and returns the table that matches them, so folder and table
        // agree until a test changes one of them.
        table = qor::testing::make_fixture_disc(QOR_SAMPLE_ELF, disc);
    }
    // Static, like row below, because the case lambdas capture nothing and have no object to call
    // a member on.
    static void resize(const fs::path& p, std::uint64_t size) { fs::resize_file(p, size); }
    // Finds a row by its exact disc path and returns a pointer into the table itself, so a case
    // can edit the expectation in place. The pointer is good only until the table is assigned
    // again.
    static qor::ExpectedFile* row(ExpectedDisc& t, std::string_view path) {
        for (qor::ExpectedFile& f : t.files)
            if (f.path == path)
                return &f;
        // The cases dereference the result at once, so they must name a path that is in the table.
        return nullptr;
    }
    // Validates against the member table as it is at the time of the call, which is how a case's
    // edits to the table take effect. The empty callback means that no progress is wanted.
    std::string report_of(const fs::path& folder, RomCheckMode mode = RomCheckMode::full) {
        return qor::format_rom_report(qor::validate_rom_folder(folder, mode, table, {}));
    }
    fs::path disc;
    // What the folder is compared with. Tests edit rows or replace the whole table to decide which
    // check fails.
    ExpectedDisc table;
};

// Each case changes the fixture folder (or its table) and names the folder to check. In the expected
// text $D stands for the fixture folder, $P for the folder that holds it.
TEST_F(RomCheck, ReportsOfGeneratedFolders) {
    struct Case {
        const char* name;
        // A plain function pointer: the lambdas below convert to it because they capture nothing.
        // Each one gets the disc and the table by reference and returns the folder to validate,
        // which need not be the disc folder.
        fs::path (*setup)(const fs::path& disc, ExpectedDisc& table);
        std::string report;
        RomCheckMode mode = RomCheckMode::full;
    };
    // This is the temporary folder dir, since the disc was placed directly inside it.
    const fs::path parent = disc.parent_path();
    const Case cases[] = {
        {"correct folder", [](const fs::path& d, ExpectedDisc&) { return d; },
         "ROM folder: $D\n" + std::string(all_good)},
        {"correct folder, quick (every fixture file is small)",
         [](const fs::path& d, ExpectedDisc&) { return d; }, "ROM folder: $D\n" + std::string(all_good),
         RomCheckMode::quick},
        {"files beyond the table are ignored",
         [](const fs::path& d, ExpectedDisc&) {
             // Only paths from the table are looked up, so the count stays at 27 with two more
             // files present. The second file lies in a folder that the case does not create
             // first, so write has to create it.
             write(d / "EXTRA.BIN", "extra");
             write(d / "KVXQOR/NEW/MORE.IRX", "more");
             return d;
         },
         "ROM folder: $D\n" + std::string(all_good)},
        {"missing file",
         [](const fs::path& d, ExpectedDisc&) {
             // One missing required file gives two problems: its own line and the closing summary
             // of how many are missing.
             fs::remove(d / "KVXQOR/IRX253/PADMAN.IRX");
             return d;
         },
         "ROM folder: $D\n"
         "  files: 26 of 27 as expected\n"
         "  ERROR: KVXQOR/IRX253/PADMAN.IRX is missing.\n"
         "  ERROR: 1 required file(s) are missing. Dump the disc again, or re-extract the image so that all "
         "files "
         "(including the KVXQOR\\IRX243 and KVXQOR\\IRX253 folders) are present.\n"
         "  result: NOT usable (2 problem(s))\n"},
        {"two missing files",
         [](const fs::path& d, ExpectedDisc&) {
             // The summary appears once however many files are missing, so two files make 2 + 1 =
             // 3 problems. The missing files are listed in table order, not in the order of
             // removal.
             fs::remove(d / "KVXQOR/IRX243/MCMAN.IRX");
             fs::remove(d / "SLUS_990.01");
             return d;
         },
         "ROM folder: $D\n"
         "  files: 25 of 27 as expected\n"
         "  ERROR: KVXQOR/IRX243/MCMAN.IRX is missing.\n"
         "  ERROR: SLUS_990.01 is missing.\n"
         "  ERROR: 2 required file(s) are missing. Dump the disc again, or re-extract the image so that all "
         "files "
         "(including the KVXQOR\\IRX243 and KVXQOR\\IRX253 folders) are present.\n"
         "  result: NOT usable (3 problem(s))\n"},
        {"wrong size",
         [](const fs::path& d, ExpectedDisc& t) {
             // The file gets 100 bytes while its row is set to 99. The row's digest no longer fits
             // either, yet one problem is reported: a file of the wrong size is not also reported
             // for its contents.
             write(d / "KVXQOR/IRX243/LIBSD.IRX", std::string(100, 'x'));
             row(t, "KVXQOR/IRX243/LIBSD.IRX")->size = 99;
             return d;
         },
         "ROM folder: $D\n"
         "  files: 26 of 27 as expected\n"
         "  ERROR: KVXQOR/IRX243/LIBSD.IRX is 100 bytes but the SLUS-99001 disc has 99 bytes there - the "
         "file is "
         "truncated, damaged or from another release.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"wrong digest",
         [](const fs::path& d, ExpectedDisc&) {
             // Flipping a byte keeps the length, so the size check passes and only the digest can
             // reveal the change.
             flip_byte(d / "SLUS_990.01", 100);
             return d;
         },
         "ROM folder: $D\n"
         "  files: 26 of 27 as expected\n"
         "  ERROR: SLUS_990.01 has the right size but different contents (SHA-256 mismatch) - the file is "
         "damaged or "
         "modified.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"missing optional file",
         [](const fs::path& d, ExpectedDisc&) {
             // This row is optional, so its absence is a warning. It still lowers the count to 26,
             // but adds no summary of required files and leaves the result valid.
             fs::remove(d / "KVXQOR/IRX243/VSSVER.SCC");
             return d;
         },
         "ROM folder: $D\n"
         "  files: 26 of 27 as expected\n"
         "  warning: KVXQOR/IRX243/VSSVER.SCC is missing.\n"
         "  result: valid (every file verified by SHA-256)\n"},
        {"optional file with other contents",
         [](const fs::path& d, ExpectedDisc&) {
             // A digest mismatch of an optional file is also lowered to a warning, with the same
             // wording as the error for a required one.
             flip_byte(d / "KVXQOR/IRX243/VSSVER.SCC", 0);
             return d;
         },
         "ROM folder: $D\n"
         "  files: 26 of 27 as expected\n"
         "  warning: KVXQOR/IRX243/VSSVER.SCC has the right size but different contents (SHA-256 mismatch) - "
         "the "
         "file is damaged or modified.\n"
         "  result: valid (every file verified by SHA-256)\n"},
        {"row without a digest is checked by size, never hashed",
         [](const fs::path& d, ExpectedDisc& t) {
             // With the digest cleared, the flipped byte below goes unnoticed and the file counts
             // as expected. The price is the note and the weaker result line, even though this is
             // full mode.
             row(t, "KVXQOR/IRX253/USBD.IRX")->sha256.clear();
             flip_byte(d / "KVXQOR/IRX253/USBD.IRX", 3);
             return d;
         },
         "ROM folder: $D\n"
         "  note: This build carries no SHA-256 digest for 1 of the expected files; they were checked by "
         "size only.\n"
         "  files: 27 of 27 as expected\n"
         "  result: valid (large files checked by size only; use the full check to hash them)\n"},
        {"SYSTEM.CNF missing",
         [](const fs::path& d, ExpectedDisc&) {
             // Without SYSTEM.CNF the folder is not accepted as a disc, and validation stops
             // before the table is compared. That is why the report has no files line and does not
             // list SYSTEM.CNF as a missing row.
             fs::remove(d / "SYSTEM.CNF");
             return d;
         },
         "ROM folder: $D\n"
         "  ERROR: '$D' does not look like an extracted PlayStation 2 disc: SYSTEM.CNF is missing. Select "
         "the folder "
         "that directly contains SYSTEM.CNF, SLUS_990.01 and the KVXQOR folder.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"SYSTEM.CNF without BOOT2",
         [](const fs::path& d, ExpectedDisc&) {
             // The boot line is checked before the files are compared, so the changed digest of
             // SYSTEM.CNF is not reported.
             write(d / "SYSTEM.CNF", "VER = 1.00\nVMODE = NTSC\n");
             return d;
         },
         "ROM folder: $D\n"
         "  ERROR: SYSTEM.CNF has no BOOT2 line - this is not a PlayStation 2 game disc (or the file is "
         "damaged).\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"SYSTEM.CNF of another disc",
         [](const fs::path& d, ExpectedDisc&) {
             // The disc is identified by its boot file: SLES_512.34 becomes SLES-51234, which is
             // not the supported disc, and the check ends there.
             write(d / "SYSTEM.CNF", "BOOT2=cdrom0:\\SLES_512.34;1\nVER = 1.00\nVMODE = PAL\n");
             return d;
         },
         "ROM folder: $D\n"
         "  ERROR: This folder holds disc SLES-51234 (boot file SLES_512.34). Only SLUS-99001 - Tarmacrest: "
         "Vantrelle 2 (PlayStation 2, NTSC-U, v1.00) - is supported.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"SYSTEM.CNF too large",
         [](const fs::path& d, ExpectedDisc&) {
             // The boot line is 30 bytes long with its newline, so the padding brings the file to
             // 30 + 65507 = 65537 bytes, one more than the limit of 65536.
             write(d / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.01;1\n" + std::string(65537 - 30, '\n'));
             return d;
         },
         "ROM folder: $D\n"
         "  ERROR: SYSTEM.CNF cannot be read: '$D/SYSTEM.CNF' is 65537 bytes, larger than the 65536 bytes "
         "expected "
         "for this kind of file\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"SYSTEM.CNF in lower case with blanks, no warning",
         [](const fs::path& d, ExpectedDisc& t) {
             // Keys, boot file name and video mode are accepted in either case, and blanks around
             // the equals sign are optional.
             write(d / "SYSTEM.CNF", "boot2 = cdrom0:\\slus_990.01;1\nVER=1.00\nvmode = ntsc\n");
             // The rewritten file would fail its old size and digest. Rebuilding the table from
             // the folder removes those errors, so the report shows only what the parser thinks of
             // the text.
             t = qor::testing::table_of_folder(d);
             return d;
         },
         "ROM folder: $D\n" + std::string(all_good)},
        {"SYSTEM.CNF of another version and without a video mode",
         [](const fs::path& d, ExpectedDisc& t) {
             // The version is compared as text, so 1.0 is not equal to 1.00. The absent VMODE line
             // reads as an empty string, shown as two quotes. Both are warnings and leave the disc
             // valid.
             write(d / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.01;1\nVER = 1.0\n");
             t = qor::testing::table_of_folder(d);
             return d;
         },
         "ROM folder: $D\n"
         "  files: 27 of 27 as expected\n"
         "  warning: SYSTEM.CNF says version '1.0' (expected 1.00).\n"
         "  warning: SYSTEM.CNF says video mode '' (expected NTSC).\n"
         "  result: valid (every file verified by SHA-256)\n"},
        {"inconsistent archive directory",
         [](const fs::path& d, ExpectedDisc& t) {
             // The first extent holds 4096 bytes from sector 0 and so ends at sector 2, but the
             // second starts at sector 1. The third covers sectors 2 to 7 and ends at 8 * 2048 =
             // 16384 bytes, the size of the archive, so the overlap is the one problem left.
             const qor::testing::ZdirEntry overlapping[] = {{1, 0, 4096}, {2, 1, 2048}, {3, 2, 6 * 2048}};
             qor::write_file(d / "KVXQOR/ZDIR.BIN", qor::testing::zdir_bytes(overlapping));
             // Size and digest of the new directory now match the table, so all 27 files count as
             // expected and the contradiction is found only by comparing the directory with the
             // archive.
             t = qor::testing::table_of_folder(d);
             return d;
         },
         "ROM folder: $D\n"
         "  files: 27 of 27 as expected\n"
         "  ERROR: The game data archive is inconsistent: ZDIR.BIN does not match ZZDATA.BIN (1 problem(s)) "
         "- the "
         "dump is damaged or the two files come from different discs:\n"
         "  - extent at sector 1 (2048 bytes) overlaps the previous extent, which ends at sector 2\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"archive directory that is not made of records",
         [](const fs::path& d, ExpectedDisc& t) {
             // Thirteen bytes is one record of 12 bytes and one byte over, so the directory is
             // rejected before any extent can be compared.
             write(d / "KVXQOR/ZDIR.BIN", std::string(13, '\0'));
             t = qor::testing::table_of_folder(d);
             return d;
         },
         "ROM folder: $D\n"
         "  files: 27 of 27 as expected\n"
         "  ERROR: The game data archive is inconsistent: ZDIR.BIN is 13 bytes, which is not a multiple of "
         "the "
         "12-byte record size (file truncated or not a Vantrelle 2 ZDIR)\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"archive directory that leaves sectors out",
         [](const fs::path& d, ExpectedDisc& t) {
             // The extents take up sectors 0 and 4 of an archive of 8 sectors. Gaps are unusual
             // but contradict nothing, so they give a warning where an overlap gives an error.
             const qor::testing::ZdirEntry sparse[] = {{1, 0, 2048}, {2, 4, 2048}};
             qor::write_file(d / "KVXQOR/ZDIR.BIN", qor::testing::zdir_bytes(sparse));
             t = qor::testing::table_of_folder(d);
             return d;
         },
         "ROM folder: $D\n"
         "  files: 27 of 27 as expected\n"
         "  warning: ZDIR.BIN does not cover ZZDATA.BIN exactly (unexpected for this disc).\n"
         "  result: valid (every file verified by SHA-256)\n"},
        {"truncated archive gives the size error alone",
         [](const fs::path& d, ExpectedDisc&) {
             // The directory still describes all 16384 bytes and would no longer fit the archive.
             // That follows from the wrong size, so it is not reported as a second problem.
             resize(d / "KVXQOR/ZZDATA.BIN", 4096);
             return d;
         },
         "ROM folder: $D\n"
         "  files: 26 of 27 as expected\n"
         "  ERROR: KVXQOR/ZZDATA.BIN is 4096 bytes but the SLUS-99001 disc has 16384 bytes there - the file "
         "is "
         "truncated, damaged or from another release.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"the KVXQOR folder stands for its parent",
         [](const fs::path& d, ExpectedDisc&) { return d / "KVXQOR"; },
         "ROM folder: $D\n"
         "  note: '$D/KVXQOR' is the KVXQOR folder of the disc; using its parent '$D' as the ROM folder.\n" +
             std::string(all_good)},
        {"the one subfolder that holds a disc",
         [](const fs::path& d, ExpectedDisc&) { return d.parent_path(); },
         "ROM folder: $D\n"
         "  note: '$P' contains the disc in its subfolder; using '$D' as the ROM folder.\n" +
             std::string(all_good)},
        {"two subfolders that hold a disc",
         [](const fs::path& d, ExpectedDisc&) {
             // A subfolder counts as a candidate as soon as it holds SYSTEM.CNF; this one has
             // nothing else in it. With two candidates there is no single choice, so neither is
             // taken and the parent is judged as it stands.
             write(d.parent_path() / "other/SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_990.01;1\n");
             return d.parent_path();
         },
         "ROM folder: $P\n"
         "  ERROR: '$P' does not look like an extracted PlayStation 2 disc: SYSTEM.CNF is missing. Select "
         "the folder "
         "that directly contains SYSTEM.CNF, SLUS_990.01 and the KVXQOR folder.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"a disc image file",
         [](const fs::path& d, ExpectedDisc&) {
             // The mixed-case extension shows that image files are recognised without regard to
             // case. The contents play no part, as the file holds just the word image.
             write(d.parent_path() / "game.IsO", "image");
             return d.parent_path() / "game.IsO";
         },
         "ROM folder: $P/game.IsO\n"
         "  ERROR: '$P/game.IsO' is a disc image file. This converter needs the extracted contents of the "
         "disc: open "
         "the image with a tool such as 7-Zip, extract everything into a folder, and select that folder.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"another file",
         [](const fs::path& d, ExpectedDisc&) {
             // A file without the extension of a disc image gets the general message instead of
             // the advice to extract it.
             write(d.parent_path() / "notes.txt", "notes");
             return d.parent_path() / "notes.txt";
         },
         "ROM folder: $P/notes.txt\n"
         "  ERROR: '$P/notes.txt' is a file, not a folder. Select the folder that contains SYSTEM.CNF, "
         "SLUS_990.01 "
         "and KVXQOR.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"a device", [](const fs::path&, ExpectedDisc&) { return fs::path("/dev/zero"); },
         "ROM folder: /dev/zero\n"
         "  ERROR: '/dev/zero' is not a folder. Select the folder that contains SYSTEM.CNF, SLUS_990.01 and "
         "KVXQOR.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"a folder that does not exist",
         [](const fs::path& d, ExpectedDisc&) { return d.parent_path() / "none"; },
         "ROM folder: $P/none\n"
         "  ERROR: The ROM folder '$P/none' does not exist.\n"
         "  result: NOT usable (1 problem(s))\n"},
        {"no folder", [](const fs::path&, ExpectedDisc&) { return fs::path(); },
         "ROM folder: \n"
         "  ERROR: No ROM folder was given. Select the folder that contains SYSTEM.CNF, SLUS_990.01 and the "
         "KVXQOR "
         "folder.\n"
         "  result: NOT usable (1 problem(s))\n"},
    };
    // A copy, because the cases are free to change the member table.
    const ExpectedDisc fixture_table = table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole parent is cleared, not just the disc. Files left beside it by an earlier case,
        // such as other/SYSTEM.CNF, would change the result of a case that validates the parent.
        fs::remove_all(dir);
        // Restores the table along with the files, which undoes edited rows and tables rebuilt
        // from a changed folder.
        table = qor::testing::make_fixture_disc(QOR_SAMPLE_ELF, disc);
        // The fixture must come out the same each time, or a case would depend on the ones before
        // it. The two tables are compared as text, and a difference ends the test.
        ASSERT_EQ(qor::expected_files_text(table.files), qor::expected_files_text(fixture_table.files));
        // This has to run before report_of, which reads the table that the case may have changed.
        const fs::path folder = c.setup(disc, table);
        EXPECT_EQ(report_of(folder, c.mode),
                  replace_all(replace_all(c.report, "$D", disc.string()), "$P", parent.string()));
    }
}

// Records the progress calls of one validation so that they can be checked afterwards. Use a new
// one for each run: the byte count of a new run starts low again, which would clear monotonic.
struct ProgressLog {
    std::vector<std::string> files; // the file of each call
    // Starts at zero, so the first call passes the order check whatever it reports.
    std::uint64_t last_done = 0;
    std::uint64_t total = 0;
    bool monotonic = true;
    bool phase_ok = true;
    // The returned function keeps a pointer to this object, which must therefore outlive the
    // validation and stay where it is.
    qor::RomCheckCallback callback() {
        return [this](const qor::RomCheckProgress& p) {
            // Makes an owned string of the name, so the log does not depend on the record that was
            // passed in.
            files.emplace_back(p.file);
            // Both flags stay false after one bad call, so a later good call cannot hide it. Equal
            // byte counts are allowed; only a step back fails.
            monotonic = monotonic && p.bytes_done >= last_done;
            phase_ok = phase_ok && p.phase == "validate";
            last_done = p.bytes_done;
            total = p.bytes_total;
        };
    }
    // True if there was at least one call for the path. As calls come from hashing, tests use this
    // to tell whether a file was hashed.
    bool names(std::string_view path) const {
        return std::find(files.begin(), files.end(), path) != files.end();
    }
};

// Ties three things together by index: rows of the table, results in the report and progress
// calls. All must be in the same order.
TEST_F(RomCheck, FullModeHashesEveryFileAndReportsProgress) {
    ProgressLog log;
    qor::RomReport report = qor::validate_rom_folder(disc, RomCheckMode::full, table, log.callback());
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.all_verified);
    std::uint64_t total = 0;
    for (const qor::ExpectedFile& f : table.files)
        total += f.size;
    // The total announced is the sum of all sizes in the table, because in full mode each of these
    // files has a digest to check.
    EXPECT_EQ(log.total, total);
    // The last call has to arrive at exactly the announced total, so no bytes are left out or
    // counted twice.
    EXPECT_EQ(log.last_done, total);
    EXPECT_TRUE(log.monotonic);
    EXPECT_TRUE(log.phase_ok);
    // Every fixture file is below the 4 MiB chunk: one call per file, in table order.
    ASSERT_EQ(log.files.size(), table.files.size());
    // One call per file also means that no fixture file is empty, since hashing an empty file
    // makes no call.
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        EXPECT_EQ(log.files[i], table.files[i].path);
        EXPECT_EQ(report.files[i].status, RomFileStatus::digest_ok);
        EXPECT_EQ(report.files[i].actual_size, table.files[i].size);
    }
}

TEST_F(RomCheck, QuickModeChecksLargeFilesBySizeOnly) {
    // The archive grows past the quick limit; the added sectors are sparse.
    resize(disc / "KVXQOR/ZZDATA.BIN", qor::quick_hash_limit + 2048);
    // Takes the new size and digest of the archive into the table. The digest is needed for the
    // second half, where full mode must report digest_ok for it.
    table = qor::testing::table_of_folder(disc);
    // Both modes give this same beginning. The warning arises because the directory still
    // describes the archive as it was before it grew.
    const std::string text =
        "ROM folder: " + disc.string() +
        "\n"
        "  files: 27 of 27 as expected\n"
        "  warning: ZDIR.BIN does not cover ZZDATA.BIN exactly (unexpected for this disc).\n";
    // The bytes quick mode should hash. The limit itself is included, so a file of exactly
    // quick_hash_limit bytes is still hashed; the archive is one sector larger.
    std::uint64_t small = 0;
    for (const qor::ExpectedFile& f : table.files)
        small += f.size <= qor::quick_hash_limit ? f.size : 0;

    ProgressLog quick;
    qor::RomReport report = qor::validate_rom_folder(disc, RomCheckMode::quick, table, quick.callback());
    EXPECT_EQ(qor::format_rom_report(report),
              text + "  result: valid (large files checked by size only; use the full check to hash them)\n");
    EXPECT_FALSE(quick.names("KVXQOR/ZZDATA.BIN"));
    // The 27 files less the archive. Each of the others is smaller than one chunk and so makes a
    // single call.
    EXPECT_EQ(quick.files.size(), 26u);
    // Files that are checked by size are left out of the announced total, so progress can still
    // reach its end.
    EXPECT_EQ(quick.total, small);
    // Row 24 is the archive.
    EXPECT_EQ(report.files[24].status, RomFileStatus::size_ok);

    // A separate log, so that calls from the quick run cannot satisfy the checks on the full one.
    ProgressLog full;
    report = qor::validate_rom_folder(disc, RomCheckMode::full, table, full.callback());
    EXPECT_EQ(qor::format_rom_report(report), text + "  result: valid (every file verified by SHA-256)\n");
    EXPECT_TRUE(full.names("KVXQOR/ZZDATA.BIN"));
    // The archive's bytes now count too: the small files plus the limit plus the one added sector.
    EXPECT_EQ(full.total, small + qor::quick_hash_limit + 2048);
    EXPECT_EQ(full.last_done, full.total);
    EXPECT_EQ(report.files[24].status, RomFileStatus::digest_ok);
}

// Clears the digests of a whole folder, 11 rows, and checks that full mode then treats just those
// rows by size.
TEST_F(RomCheck, RowsWithoutDigestStaySizeCheckedInFullMode) {
    for (qor::ExpectedFile& f : table.files)
        if (f.path.starts_with("KVXQOR/IRX253/"))
            f.sha256.clear();
    // Hashing this file would find the change; the absence of errors shows that it was not
    // compared by digest.
    flip_byte(disc / "KVXQOR/IRX253/STREAM.IRX", 10);
    ProgressLog log;
    qor::RomReport report = qor::validate_rom_folder(disc, RomCheckMode::full, table, log.callback());
    EXPECT_TRUE(report.errors.empty());
    EXPECT_FALSE(report.all_verified) << "a file without a digest is not verified by SHA-256";
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_EQ(
        report.notes[0],
        "This build carries no SHA-256 digest for 11 of the expected files; they were checked by size only.");
    // The table decides what is expected of each row: no digest means size_ok and no progress
    // call, a digest means digest_ok and at least one call.
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        const bool sized = table.files[i].sha256.empty();
        EXPECT_EQ(report.files[i].status, sized ? RomFileStatus::size_ok : RomFileStatus::digest_ok);
        EXPECT_EQ(log.names(table.files[i].path), !sized) << table.files[i].path;
    }
}

// Validates a folder whose files have the designed sizes against the built-in table, which has no
// digests in this build. Sizes are therefore all that can be checked, in either mode.
TEST_F(RomCheck, ShippedTableAcceptsTheDesignedSizes) {
    const fs::path designed = dir / "designed";
    qor::testing::make_designed_size_disc(designed);
    const std::string head = "ROM folder: " + designed.string() +
                             "\n"
                             "  note: This build carries no SHA-256 digest for ";
    const std::string tail =
        " of the expected files; they were checked by size only.\n"
        "  files: 27 of 27 as expected\n"
        "  result: valid (large files checked by size only; use the full check to hash them)\n";
    ProgressLog quick, full;
    qor::RomReport report = qor::validate_rom_folder(designed, RomCheckMode::quick,
                                                     qor::built_in_expected_disc(), quick.callback());
    // Quick mode counts 26 rows and full mode 27. The archive is above the quick limit and would
    // be checked by size there anyway, so its missing digest is mentioned only in full mode.
    EXPECT_EQ(qor::format_rom_report(report), head + "26" + tail);
    report = qor::validate_rom_folder(designed, RomCheckMode::full, qor::built_in_expected_disc(),
                                      full.callback());
    EXPECT_EQ(qor::format_rom_report(report), head + "27" + tail);
    EXPECT_TRUE(quick.files.empty() && full.files.empty()) << "nothing to hash without digests";
    // This size is above 2147483647, so it would not survive being stored in a signed 32-bit
    // integer.
    EXPECT_EQ(report.files[24].actual_size, 3116437504u);
}

// CI runs as root, so unreadable folders and files are injected failures of the host layer.
TEST_F(RomCheck, UnreadableFoldersAndFilesAreReported) {
    const std::string d = disc.string();
    // An injected failure hits the next operation of its kind and is then used up. Each one must
    // be consumed by the report that follows before another is armed. A folder whose status cannot
    // be read is reported like one that does not exist.
    host::testing::inject_failure(FileOp::status, EACCES);
    EXPECT_EQ(report_of(disc), "ROM folder: " + d + "\n  ERROR: The ROM folder '" + d +
                                   "' does not exist.\n  result: NOT usable (1 problem(s))\n");

    // A folder that cannot be listed has no subfolders to offer.
    host::testing::inject_failure(FileOp::list_open, EACCES);
    // This folder does contain one disc, which would normally be found. With the listing refused,
    // the report is that of a folder without any.
    const std::string p = dir.string();
    EXPECT_EQ(report_of(dir),
              "ROM folder: " + p + "\n  ERROR: '" + p +
                  "' does not look like an extracted PlayStation 2 disc: SYSTEM.CNF is missing. Select "
                  "the folder that directly contains SYSTEM.CNF, SLUS_990.01 and the KVXQOR folder.\n"
                  "  result: NOT usable (1 problem(s))\n");

    // The first file opened in a run is SYSTEM.CNF, so the failure lands there and ends the check
    // before the table is compared.
    host::testing::inject_failure(FileOp::open_read, EACCES);
    EXPECT_EQ(report_of(disc), "ROM folder: " + d + "\n  ERROR: SYSTEM.CNF cannot be read: cannot open '" +
                                   d +
                                   "/SYSTEM.CNF' for reading: Permission denied (error 13)\n"
                                   "  result: NOT usable (1 problem(s))\n");

    // The failed size query yields 2^64 - 1, the largest 64-bit value, and the report prints it as
    // the file's size. The first such query is for row 0, so that is the row named.
    host::testing::inject_failure(FileOp::path_size, EIO);
    EXPECT_EQ(report_of(disc),
              fmt::format("ROM folder: {}\n  files: 26 of 27 as expected\n"
                          "  ERROR: KVXQOR/IRX243/IOPRP243.IMG is 18446744073709551615 bytes but the "
                          "SLUS-99001 disc has {} bytes there - the file is truncated, damaged or "
                          "from another release.\n  result: NOT usable (1 problem(s))\n",
                          d, table.files[0].size));

    // After the first file is hashed, the next open and, later, one read fail.
    int calls = 0;
    // Uses the progress callback to place failures in the middle of a run. The first call arrives
    // once row 0 is hashed, so the armed open failure hits row 1, LGDEV.IRX, which then makes no
    // call. The second call comes from the next file that is hashed, and the read failure hits
    // MCMAN.IRX after it.
    auto fail_later = [&](const qor::RomCheckProgress&) {
        // The increment happens in this condition, so the second test sees the new count and the
        // order of the two must stay.
        if (++calls == 1)
            host::testing::inject_failure(FileOp::open_read, EACCES);
        if (calls == 2)
            host::testing::inject_failure(FileOp::read, EIO);
    };
    // The run goes on after a file that cannot be read: both failures are listed and the remaining
    // 25 files are still checked.
    qor::RomReport report = qor::validate_rom_folder(disc, RomCheckMode::full, table, fail_later);
    EXPECT_EQ(qor::format_rom_report(report),
              "ROM folder: " + d +
                  "\n  files: 25 of 27 as expected\n"
                  "  ERROR: KVXQOR/IRX243/LGDEV.IRX cannot be read: cannot open '" +
                  d +
                  "/KVXQOR/IRX243/LGDEV.IRX' for reading: Permission denied (error 13)\n"
                  "  ERROR: KVXQOR/IRX243/MCMAN.IRX cannot be read: read error in '" +
                  d +
                  "/KVXQOR/IRX243/MCMAN.IRX' at offset 0: Input/output error (error 5)\n"
                  "  result: NOT usable (2 problem(s))\n");
    EXPECT_EQ(report.files[1].status, RomFileStatus::unreadable);
}

// Unlike a listing that cannot be opened, one that fails part of the way is not turned into a
// report. The caller has to be ready for the exception. The parent folder is used because it has
// no SYSTEM.CNF, which is what starts the search through subfolders.
TEST_F(RomCheck, AListingThatBreaksOffLeavesAsAnException) {
    host::testing::inject_failure(FileOp::list_next, EIO);
    try {
        qor::validate_rom_folder(dir, RomCheckMode::quick, table, {});
        ADD_FAILURE() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("directory_iterator::operator++"));
        EXPECT_EQ(e.code().value(), EIO);
    }
}

// The text mixes both line endings, blanks and a tab around the equals sign, a line without one,
// and a repeated key.
TEST(SystemCnf, KeysBootFilesAndDiscIds) {
    const std::string text =
        "boot2 = cdrom0:\\SLUS_990.01;1\r\nVER=1.00\nno equals sign\n VMODE\t=\tntsc \r\nVER = 2\n";
    EXPECT_EQ(qor::parse_system_cnf(text, "BOOT2"), "cdrom0:\\SLUS_990.01;1");
    EXPECT_EQ(qor::parse_system_cnf(text, "VER"), "1.00") << "the first line wins";
    // Blanks, the tab and the carriage return are stripped from key and value, but the value keeps
    // its lower case. Comparing without regard to case is left to the caller.
    EXPECT_EQ(qor::parse_system_cnf(text, "VMODE"), "ntsc");
    // The line that begins with no has no equals sign and so defines no key. An unknown key gives
    // an empty string, the same as an empty value would.
    EXPECT_EQ(qor::parse_system_cnf(text, "NO"), "");
    // The line is split at its first equals sign; later ones belong to the value.
    EXPECT_EQ(qor::parse_system_cnf("A=B=C", "A"), "B=C");

    // The name is what follows the last separator, be it a backslash, slash or colon, up to the
    // semicolon, trimmed and in upper case. So ' cdrom0: x.elf ;1 ' gives X.ELF, and a path that
    // ends in its separator gives an empty name.
    const std::pair<const char*, const char*> boots[] = {
        {"cdrom0:\\SLUS_990.01;1", "SLUS_990.01"},
        {"cdrom0:/dir/slus_990.01;1", "SLUS_990.01"},
        {"SLUS_990.01", "SLUS_990.01"},
        {" cdrom0: x.elf ;1 ", "X.ELF"},
        {"cdrom0:\\", ""},
    };
    for (auto [value, name] : boots)
        EXPECT_EQ(qor::boot_file_name(value), name) << value;

    // Only the form of four letters, underscore, three digits, dot and two digits is rewritten:
    // SLUS_990.01 becomes SLUS-99001. A missing separator, a third digit at the end or a hyphen in
    // place of the underscore leaves the name unchanged.
    const std::pair<const char*, const char*> ids[] = {
        {"SLUS_990.01", "SLUS-99001"},    {"SLES_512.34", "SLES-51234"},  {"SLUS99001", "SLUS99001"},
        {"SLUS_990.011", "SLUS_990.011"}, {"ABCD-123.45", "ABCD-123.45"},
    };
    for (auto [name, id] : ids)
        EXPECT_EQ(qor::disc_id_of_boot_file(name), id) << name;
}

// The expected text is the well-known SHA-256 of zero bytes. There is nothing to read, so the
// callback stays silent, and code that waits for a call for each file would miss an empty one.
TEST_F(RomCheck, HashOfAnEmptyFile) {
    write(dir / "empty", "");
    qor::ReadOnlyFile file(dir / "empty");
    qor::RomCheckProgress record;
    int calls = 0;
    EXPECT_EQ(qor::hash_rom_file(
                  file, [&](const qor::RomCheckProgress&) { ++calls; }, record, "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(calls, 0);
}

} // namespace
