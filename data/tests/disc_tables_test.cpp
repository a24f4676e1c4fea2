/*
 * Checks the two table parsers against literal text and pins the compiled disc table to known
 * values. Bad input is tested by comparing whole error messages, so rewording one in a parser
 * breaks these tests. The last tests cover the table chosen through the environment, which holds
 * for the whole process, and compare it with digests taken afresh from the sample folder.
 */
#include "data/disc_tables.h"

#include "common/error.h"
#include "common/files.h"
#include "data/tests/fixture_disc.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// Only qor::Error is turned into text; another exception type escapes to the test framework. When
// nothing is thrown the result is "(no error)", which matches no expected message, so input that
// is wrongly accepted shows up as a mismatch.
std::string error_of(auto&& f) {
    try {
        f();
    } catch (const qor::Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ExpectedDiscTable, CompiledRowsAreTheSupportedDisc) {
    const qor::ExpectedDisc& disc = qor::built_in_expected_disc();
    ASSERT_EQ(disc.files.size(), 27u);
    EXPECT_EQ(disc.files.front().path, "KVXQOR/IRX243/IOPRP243.IMG");
    EXPECT_EQ(disc.files[24].path, "KVXQOR/ZZDATA.BIN");
    EXPECT_EQ(disc.files[24].size, 3116437504u);
    EXPECT_EQ(disc.files.back().path, "SYSTEM.CNF");
    // The sum catches a changed size in a row that has no check of its own. The archive takes
    // 3116437504 bytes of it, so the other 26 files come to 4081613.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < disc.files.size(); ++i) {
        total += disc.files[i].size;
        // Row 11 is the only optional file. The index moves if a row is added or removed before
        // it, here and in the environment test below.
        EXPECT_EQ(disc.files[i].optional, i == 11) << disc.files[i].path;
        EXPECT_TRUE(disc.files[i].sha256.empty()) << "this repository carries no digests";
    }
    EXPECT_EQ(total, 3120519117u);
    EXPECT_EQ(disc.catalogue_number, "SLUS-99001");
    EXPECT_EQ(disc.title, "Tarmacrest: Vantrelle 2 (PlayStation 2, NTSC-U, v1.00)");
    EXPECT_EQ(disc.boot_file, "SLUS_990.01");
    EXPECT_EQ(disc.version, "1.00");
    EXPECT_EQ(disc.video_mode, "NTSC");
    EXPECT_TRUE(disc.check_archive);

    // The compiled table is the table file, row for row.
    std::vector<std::uint8_t> bytes = qor::read_file(QOR_EXPECTED_DISC_TSV, 1 << 20);
    auto files = qor::parse_expected_files(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "expected-disc.tsv");
    // This has to stop the test on a mismatch, because the loop indexes both lists with one
    // counter.
    ASSERT_EQ(files.size(), disc.files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].path, disc.files[i].path);
        EXPECT_EQ(files[i].size, disc.files[i].size);
        EXPECT_EQ(files[i].sha256, disc.files[i].sha256);
    }
}

TEST(ExpectedDiscTable, TextRoundTripsAndSkipsCommentsAndCarriageReturns) {
    const std::string digest(64, 'a');
    // The first data row ends in CR LF: the carriage return must go before the digest is measured,
    // or it would count 65 characters instead of 64. The last row has two columns only.
    auto files =
        qor::parse_expected_files("# comment\r\n\nA/B.BIN\t12\t" + digest + "\r\nC.TXT\t0\t\nD\t7\n", "t");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].path, "A/B.BIN");
    EXPECT_EQ(files[0].size, 12u);
    EXPECT_EQ(files[0].sha256, digest);
    EXPECT_EQ(files[1].sha256, "");
    EXPECT_EQ(files[2].sha256, "") << "the empty digest column may be left off";
    // Tests write their table files with expected_files_text, so its output has to parse back to
    // the same rows.
    auto again = qor::parse_expected_files(qor::expected_files_text(files), "t");
    ASSERT_EQ(again.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(again[i].path + again[i].sha256, files[i].path + files[i].sha256);
}

TEST(ExpectedDiscTable, BadRowsNameTheLine) {
    const std::string digest(64, 'a');
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "t: the table has no rows"},
        {"# only a comment\n", "t: the table has no rows"},
        {"A.BIN\n", "t:1: expected path, size and SHA-256 separated by tabs"},
        {"A.BIN\t1\t\tx\n", "t:1: expected path, size and SHA-256 separated by tabs"},
        {"#\nA.BIN\t1x\t\n", "t:2: size '1x' is not a decimal number of bytes"},
        {"A.BIN\t-1\t\n", "t:1: size '-1' is not a decimal number of bytes"},
        {"A.BIN\t18446744073709551616\t\n",
         "t:1: size '18446744073709551616' is not a decimal number of bytes"},
        {"a.bin\t1\t\n", "t:1: 'a.bin' is not a disc path (upper case A-Z, 0-9, _ . -, '/' between folders)"},
        {"/A.BIN\t1\t\n",
         "t:1: '/A.BIN' is not a disc path (upper case A-Z, 0-9, _ . -, '/' between folders)"},
        {"A/../B\t1\t\n",
         "t:1: 'A/../B' is not a disc path (upper case A-Z, 0-9, _ . -, '/' between folders)"},
        {"A\\B\t1\t\n", "t:1: 'A\\B' is not a disc path (upper case A-Z, 0-9, _ . -, '/' between folders)"},
        {"A\t1\t" + digest.substr(1) + "\n",
         "t:1: SHA-256 '" + digest.substr(1) + "' is not 64 lower-case hex digits"},
        {"A\t1\t" + std::string(64, 'A') + "\n",
         "t:1: SHA-256 '" + std::string(64, 'A') + "' is not 64 lower-case hex digits"},
        {"A\t1\t\nA\t2\t\n", "t:2: 'A' appears twice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { qor::parse_expected_files(c.text, "t"); }), c.error) << c.text;
}

TEST(ArchiveNameTable, RowsAndBadRows) {
    // Hash digits are accepted in either case, and archive names separate folders with a backslash
    // where disc paths use '/'.
    auto names =
        qor::parse_archive_names("# h\tname\tgrade\n0A0B0C0D\tCARS\\GEOMETRY.BIN\tA\nffffffff\tX\tD\n", "n");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].hash, 0x0A0B0C0Du);
    EXPECT_EQ(names[0].name, "CARS\\GEOMETRY.BIN");
    EXPECT_EQ(names[0].grade, 'A');
    EXPECT_EQ(names[1].hash, 0xFFFFFFFFu);
    // The disc table differs here: its parser refuses text that has no rows.
    EXPECT_TRUE(qor::parse_archive_names("", "n").empty()) << "an empty dictionary names nothing";

    // The cases sit just past each limit: seven hash digits instead of eight, 33 name characters
    // instead of 32, grade E after D. The repeated hash is spelled in the other case, so
    // duplicates must be found by value and not by text.
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"0A0B0C0D\tX\n", "n:1: expected hash, name and grade separated by tabs"},
        {"A0B0C0D\tX\tA\n", "n:1: hash 'A0B0C0D' is not 8 hex digits"},
        {"0A0B0C0G\tX\tA\n", "n:1: hash '0A0B0C0G' is not 8 hex digits"},
        {"0A0B0C0D\t\tA\n",
         "n:1: name '' is not an archive path (1-32 characters A-Z, 0-9, _ . -, '\\' between folders)"},
        {"0A0B0C0D\t" + std::string(33, 'A') + "\tA\n",
         "n:1: name '" + std::string(33, 'A') +
             "' is not an archive path (1-32 characters A-Z, 0-9, _ . -, '\\' between folders)"},
        {"0A0B0C0D\tX\tE\n", "n:1: grade 'E' is not one letter A-D"},
        {"0A0B0C0D\tX\tA\n0a0b0c0d\tY\tB\n", "n:2: hash 0a0b0c0d appears twice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { qor::parse_archive_names(c.text, "n"); }), c.error) << c.text;
}

// This test program links the test variant, started with QOR_TEST_EXPECTED_DISC naming the sample's
// fixture table.
TEST(ExpectedDiscTestVariant, ReadsTheTableNamedByTheEnvironment) {
    const qor::ExpectedDisc& disc = qor::expected_disc();
    ASSERT_EQ(disc.files.size(), 27u);
    EXPECT_EQ(&disc, &qor::expected_disc()) << "read once";
    EXPECT_EQ(disc.catalogue_number, "SLUS-99001");
    // Hashing the sample folder again shows whether the table file still matches the files beside
    // it. The digests must be present here, although the compiled table has none.
    const qor::ExpectedDisc fresh = qor::testing::table_of_folder(QOR_SAMPLE_DISC);
    for (std::size_t i = 0; i < disc.files.size(); ++i) {
        EXPECT_EQ(disc.files[i].path, qor::built_in_expected_disc().files[i].path);
        EXPECT_EQ(disc.files[i].size, fresh.files[i].size);
        EXPECT_EQ(disc.files[i].sha256, fresh.files[i].sha256);
        EXPECT_EQ(disc.files[i].sha256.size(), 64u);
        EXPECT_EQ(disc.files[i].optional, i == 11);
    }
}

TEST(ExpectedDiscTestVariant, TableFileErrorsAreReported) {
    // The reader is called directly because expected_disc keeps its first table until the process
    // ends. The expected text includes the system's own wording for error 2, so it depends on the
    // platform.
    EXPECT_EQ(error_of([] { qor::read_expected_disc_table("/nonexistent/table.tsv"); }),
              "cannot open '/nonexistent/table.tsv' for reading: No such file or directory (error 2)");
}

} // namespace
