/*
 * Tests the reading of the game archive's index: raw ZDIR.BIN records, the check of their extents
 * against the archive size, the guess of a kind from name and first bytes, and the name
 * dictionary. The first tests pass values straight to these functions, partly from tables of
 * expected results. The ArchiveIndexLoad tests go through load_archive_index on a small disc
 * written to a folder, where the steps work together. Error texts are compared as well, so a
 * change of wording can fail here.
 */
#include "native/disc/archive_index.h"

#include "common/files.h"
#include "data/tests/fixture_disc.h"
#include "native/disc/tests/disc_test_support.h"

#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using qor::ArchiveLayout;
using qor::ZdirRecord;
using qor::testing::error_of;

std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// Goes through the limits in order: no bytes, one byte more than a 12-byte record, one record over
// the limit of 1000000, and the limit itself, which still passes.
TEST(Zdir, ParseChecksTheRecordShape) {
    EXPECT_EQ(error_of([] { qor::parse_zdir({}); }), "ZDIR.BIN is empty");
    EXPECT_EQ(
        error_of([] { qor::parse_zdir(std::vector<std::uint8_t>(13)); }),
        "ZDIR.BIN is 13 bytes, which is not a multiple of the 12-byte record size (file truncated or not a "
        "Vantrelle 2 ZDIR)");
    EXPECT_EQ(error_of([] { qor::parse_zdir(std::vector<std::uint8_t>(12 * 1000001)); }),
              "ZDIR.BIN claims 1000001 records - not a plausible directory");
    EXPECT_EQ(qor::parse_zdir(std::vector<std::uint8_t>(12 * 1000000)).size(), 1000000u);

    // The hash has four different bytes, so a swapped byte order in the parser would show.
    // 0xFFFFFFFF shows that the sector is kept as a full unsigned 32-bit value and is not rejected
    // at this stage.
    const qor::testing::ZdirEntry entries[] = {{0x89ABCDEF, 7, 100}, {1, 0xFFFFFFFF, 0}};
    std::vector<ZdirRecord> records = qor::parse_zdir(qor::testing::zdir_bytes(entries));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name_hash, 0x89ABCDEFu);
    EXPECT_EQ(records[0].start_sector, 7u);
    EXPECT_EQ(records[0].byte_size, 100u);
    EXPECT_EQ(records[1].start_sector, 0xFFFFFFFFu);
}

// Feeds records and an archive size to check_zdir_layout and compares the whole result. A repeated
// hash with another size, an extent outside the archive and an overlap are problems; gaps, an odd
// tail and a wrong order are only notes.
TEST(Zdir, LayoutCountsProblemsAndNotes) {
    struct Case {
        const char* name;
        std::vector<ZdirRecord> records;
        std::uint64_t archive_size;
        ArchiveLayout expected; // numbers, sorted, problems and notes
    };
    const std::uint64_t s10 = 10 * 2048;
    // The exact cover ends 5 bytes early: 6 * 2048 - 5 bytes still take six sectors, so the
    // extents end at sector 10. In the case outside the archive, sector 9 + 2049 bytes ends at
    // 20481, one byte too far, and sector 4294967295 is large enough for a 32-bit end sector to
    // wrap to 0.
    const Case cases[] = {
        {"exact cover",
         {{1, 0, 4 * 2048}, {2, 4, 6 * 2048 - 5}},
         s10,
         {2, 2, 0, 2, 0, 0, 10, 10, true, {}, {}}},
        {"two unreferenced sectors",
         {{1, 0, 4 * 2048}, {2, 6, 4 * 2048}},
         s10,
         {2, 2, 0, 2, 0, 2, 10, 10, true, {}, {"2 sectors of ZZDATA.BIN are not referenced by any record"}}},
        {"a tail past the last whole sector",
         {{1, 0, 10 * 2048}, {2, 10, 100}},
         s10 + 100,
         {2, 2, 0, 2, 0, 0, 11, 10, true, {}, {"ZZDATA.BIN size 20580 is not a multiple of 2048 bytes"}}},
        {"out of sector order",
         {{1, 5, 5 * 2048}, {2, 0, 5 * 2048}},
         s10,
         {2, 2, 0, 2, 0, 0, 10, 10, false, {}, {"records are not sorted by sector"}}},
        {"same hash and size twice, with a placeholder",
         {{1, 0, 10 * 2048}, {1, 0, 10 * 2048}, {3, 99, 0}},
         s10,
         {3, 2, 1, 1, 1, 0, 10, 10, true, {}, {}}},
        {"same hash with another size",
         {{1, 0, 5 * 2048}, {1, 5, 5 * 2048 - 1}},
         s10,
         {2,
          1,
          0,
          2,
          1,
          0,
          10,
          10,
          true,
          {"record 1 repeats hash 00000001 with a different size (10239 vs 10240)"},
          {}}},
        {"outside the archive",
         {{1, 0, 10 * 2048}, {0xAB, 10, 1}, {0xCD, 9, 2049}, {0xEF, 0xFFFFFFFF, 1}},
         s10,
         {4,
          4,
          0,
          1,
          0,
          0,
          10,
          10,
          false,
          {"record 1 (hash 000000AB) points outside ZZDATA.BIN: sector 10 + 1 bytes, file has 20480 bytes",
           "record 2 (hash 000000CD) points outside ZZDATA.BIN: sector 9 + 2049 bytes, file has 20480 bytes",
           "record 3 (hash 000000EF) points outside ZZDATA.BIN: sector 4294967295 + 1 bytes, file has 20480 "
           "bytes"},
          {"records are not sorted by sector"}}},
        {"overlapping extents",
         {{1, 0, 4 * 2048}, {2, 3, 2048}, {3, 4, 6 * 2048}},
         s10,
         {3,
          3,
          0,
          3,
          0,
          0,
          10,
          10,
          true,
          {"extent at sector 3 (2048 bytes) overlaps the previous extent, which ends at sector 4"},
          {}}},
        {"only placeholders",
         {{1, 0, 0}},
         s10,
         {1, 1, 1, 0, 0, 10, 0, 10, true, {}, {"10 sectors of ZZDATA.BIN are not referenced by any record"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArchiveLayout got = qor::check_zdir_layout(c.records, c.archive_size);
        const ArchiveLayout& want = c.expected;
        EXPECT_EQ(got.record_count, want.record_count);
        EXPECT_EQ(got.unique_hashes, want.unique_hashes);
        EXPECT_EQ(got.empty_records, want.empty_records);
        // An identical repeat shares one extent, and placeholders and records outside the archive
        // have none: 3 records with a repeat and a placeholder leave 1, and 4 records with three
        // outside leave 1.
        EXPECT_EQ(got.extent_count, want.extent_count);
        // Counts a repeated hash whether or not the size agrees; a differing size is a problem as
        // well.
        EXPECT_EQ(got.duplicate_records, want.duplicate_records);
        // Records at sectors 0 to 3 and 6 to 9 leave 4 and 5, hence two. With placeholders alone,
        // all ten are left.
        EXPECT_EQ(got.unreferenced_sectors, want.unreferenced_sectors);
        // The highest end, not that of the last record: in the case out of order the last record
        // ends at 5 and the result is 10. A placeholder at sector 99 does not move it.
        EXPECT_EQ(got.end_sector, want.end_sector);
        EXPECT_EQ(got.total_sectors, want.total_sectors);
        EXPECT_EQ(got.sorted, want.sorted);
        EXPECT_EQ(got.problems, want.problems);
        EXPECT_EQ(got.notes, want.notes);
    }
}

// The rows pin down the order of the rules. Size 0 wins over the COMP head, the texture head wins
// over the extension .TXT, and .TXT wins over the folder NIS. The replay head likewise wins over
// the CARS folder, which otherwise gives a bundle.
TEST(ArchiveKinds, FirstMatchingRuleWins) {
    const auto comp = bytes_of("COMPxxxx"), riff = bytes_of("RIFF"), text = bytes_of("hello\tworld\r\n");
    const std::vector<std::uint8_t> texture = {0x01, 0x00, 0x30, 0xB0},
                                    replay = {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x91, 0x03, 0x00};
    // An empty head with a size of 2 has to end as unknown; it must not pass for text merely
    // because it holds no binary byte.
    const std::vector<std::uint8_t> binary = {0x00, 0xFF}, none;
    struct Case {
        std::string_view name;
        const std::vector<std::uint8_t>& head;
        std::uint32_t size;
        std::string_view kind, description;
    } cases[] = {
        {"CARS\\A.MSH", comp, 0, "placeholder", "empty placeholder entry"},
        {"CARS\\A.MSH", comp, 8, "bundle-lzc", "LZC-compressed bundle"},
        {"X.BIN", riff, 4, "movie", "RIFF/AVI movie"},
        {"X.TXT", texture, 4, "texture-pack", "texture pack"},
        {"X.MSH", binary, 2, "sound-bank-header", "sound bank header"},
        {"X.MSB", binary, 2, "sound-bank-body", "sound bank sample data"},
        {"X.PCK", binary, 2, "speech-pack", "speech pack"},
        {"X.EVT", binary, 2, "speech-events", "speech event table"},
        {"X.JBC", binary, 2, "music", "jukebox music container"},
        {"X.CTB", binary, 2, "engine-sound-table", "engine sound table"},
        {"X.LTB", binary, 2, "engine-sound-table", "engine sound table"},
        {"X.ICO", binary, 2, "save-icon", "memory card save icon"},
        {"X.CAM", binary, 2, "nis-camera", "cut-scene camera track"},
        {"NIS\\X.TXT", binary, 2, "text", "developer text note"},
        {"LANGUAGES\\X.BIN", binary, 2, "strings", "localised string table"},
        {"NIS\\A\\X.BIN", binary, 2, "nis-scene", "cut-scene data"},
        {"MARKERS\\X", binary, 2, "track-markers", "track marker table"},
        {"REPLAY\\X.BIN", binary, 2, "replay", "recorded replay"},
        {"CARS\\X.BIN", replay, 12, "replay", "recorded replay"},
        {"CARS\\A\\GEOMETRY.BIN", binary, 2, "car-geometry", "car geometry bundle"},
        {"CARS\\DASHGEOM.BIN", binary, 2, "car-geometry", "car geometry bundle"},
        {"CARS\\A\\X.BUN", binary, 2, "bundle", "chunked bundle"},
        {"_UNNAMED\\0000ABCD.BIN", text, 13, "text", "text (unnamed)"},
        {"", text, 13, "text", "text (unnamed)"},
        {"_UNNAMED\\0000ABCD.BIN", binary, 2, "unknown", "unidentified data"},
        {"_UNNAMED\\0000ABCD.BIN", none, 2, "unknown", "unidentified data"},
        {"CARS\\X.BIN", binary, 2, "bundle", "chunked bundle"},
        {"cars\\x.bin", binary, 2, "unknown", "unidentified data"},
        {"A.B\\NOEXT", binary, 2, "unknown", "unidentified data"},
        {"X.BUNDLE", binary, 2, "unknown", "unidentified data"},
    };
    for (const Case& c : cases) {
        // The last rows are near misses: lower-case cars does not match the CARS rule, the dot in
        // the folder A.B is not an extension, and .BUNDLE is not taken for .BUN.
        qor::ArchiveKind k = qor::classify_archive_entry(c.name, c.head, c.size);
        EXPECT_EQ(k.kind, c.kind) << c.name;
        EXPECT_EQ(k.description, c.description) << c.name;
    }
}

TEST(ArchiveNames, DictionaryIsSortedAndSearched) {
    // Strictly ascending, so two names with one hash fail as well as a wrong order.
    for (std::size_t i = 1; i < qor::archive_names().size(); ++i)
        EXPECT_LT(qor::archive_names()[i - 1].hash, qor::archive_names()[i].hash);
    EXPECT_EQ(qor::archive_names().size(), qor::archive_name_rows().size());
    const qor::ArchiveName dictionary[] = {{0x10, "A.BIN", 'A'}, {0x20, "B.BIN", 'B'}, {0x30, "C.BIN", 'C'}};
    EXPECT_EQ(qor::find_archive_name(dictionary, 0x20)->name, "B.BIN");
    EXPECT_EQ(qor::find_archive_name(dictionary, 0x10)->grade, 'A');
    // 0x25 falls in a gap between two hashes and 0x31 after the last; neither may return a
    // neighbour.
    EXPECT_EQ(qor::find_archive_name(dictionary, 0x25), nullptr);
    EXPECT_EQ(qor::find_archive_name(dictionary, 0x31), nullptr);
    EXPECT_EQ(qor::find_archive_name({}, 0x10), nullptr);
}

class ArchiveIndexLoad : public qor::testing::DiscTest {
protected:
    // Runs before each test of the class, so a test may overwrite or delete disc files and the
    // next still finds the disc as written.
    void SetUp() override {
        DiscTest::SetUp();
        qor::testing::make_fixture_disc(QOR_SAMPLE_ELF, dir);
    }
};

TEST_F(ArchiveIndexLoad, FixtureArchiveIsNamedAndSorted) {
    // Names one record only; the other five must fall back to _UNNAMED, the hash in hex and an
    // extension.
    const qor::ArchiveName dictionary[] = {{0x1A2B3C05, "CARS\\PAINT.BIN", 'B'}};
    qor::ArchiveIndex index = qor::load_archive_index(dir, dictionary);
    EXPECT_TRUE(index.layout.problems.empty());
    EXPECT_TRUE(index.layout.notes.empty());
    EXPECT_EQ(index.layout.record_count, 6u);
    EXPECT_EQ(index.layout.unique_hashes, 5u);
    EXPECT_EQ(index.layout.duplicate_records, 1u);
    EXPECT_EQ(index.layout.empty_records, 1u);
    // Six records less one repeat and one placeholder.
    EXPECT_EQ(index.layout.extent_count, 4u);
    EXPECT_EQ(index.layout.end_sector, qor::testing::fixture_archive_sectors);
    EXPECT_EQ(index.layout.total_sectors, qor::testing::fixture_archive_sectors);
    ASSERT_EQ(index.archive_entries.size(), 6u);
    // duplicate_of is the index of the earlier record, 1 for the record at 2; {} means no value.
    // An unnamed entry has grade ' ', and the placeholder has no head bytes.
    struct Want {
        std::string name;
        bool named;
        char grade;
        std::string_view kind;
        std::optional<std::uint32_t> duplicate_of;
        std::uint8_t head_length;
    } want[] = {
        {"_UNNAMED\\1A2B3C01.LZC", false, ' ', "bundle-lzc", {}, 16},
        {"_UNNAMED\\1A2B3C02.AVI", false, ' ', "movie", {}, 16},
        {"_UNNAMED\\1A2B3C02.AVI", false, ' ', "movie", 1, 16},
        {"_UNNAMED\\1A2B3C03.BIN", false, ' ', "placeholder", {}, 0},
        {"_UNNAMED\\1A2B3C04.TXT", false, ' ', "text", {}, 16},
        {"CARS\\PAINT.BIN", true, 'B', "texture-pack", {}, 16},
    };
    for (std::uint32_t i = 0; i < 6; ++i) {
        const qor::ArchiveEntry& e = index.archive_entries[i];
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(e.hash, qor::testing::fixture_zdir()[i].hash);
        EXPECT_EQ(e.name, want[i].name);
        EXPECT_EQ(e.named, want[i].named);
        EXPECT_EQ(e.grade, want[i].grade);
        EXPECT_EQ(e.kind, want[i].kind) << e.name;
        EXPECT_EQ(e.duplicate_of, want[i].duplicate_of);
        EXPECT_EQ(e.head_length, want[i].head_length);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(index.archive_entries[0].head), 4), "COMP");
    // A record guessed to be text is named .TXT, and that extension decides its kind.
    EXPECT_EQ(index.archive_entries[4].description, "developer text note");
}

TEST_F(ArchiveIndexLoad, FailuresNameTheirCause) {
    // A short record is read to its end; an unknown record of under four bytes is text or binary.
    const qor::testing::ZdirEntry tiny[] = {{0x77, 3, 3}, {0x78, 4, 2}, {0x79, 5, 16384 - 5 * 2048}};
    // Only the index is replaced; ZZDATA.BIN stays as the fixture wrote it, 16384 bytes or 8
    // sectors.
    qor::write_file(dir / "KVXQOR/ZDIR.BIN", qor::testing::zdir_bytes(tiny));
    qor::ArchiveIndex index = qor::load_archive_index(dir, {});
    EXPECT_EQ(index.archive_entries[0].name, "_UNNAMED\\00000077.TXT"); // inside the text sectors
    EXPECT_EQ(index.archive_entries[0].head_length, 3u);
    EXPECT_EQ(index.archive_entries[1].name, "_UNNAMED\\00000078.TXT");
    EXPECT_EQ(index.archive_entries[2].name, "_UNNAMED\\00000079.TXT");
    // The records cover sectors 3, 4 and 5 to 7, the last with 16384 - 10240 = 6144 bytes, so
    // sectors 0 to 2 are left.
    EXPECT_EQ(index.layout.notes,
              std::vector<std::string>{"3 sectors of ZZDATA.BIN are not referenced by any record"});

    // Six problems: the message lists the first five.
    std::vector<qor::testing::ZdirEntry> bad;
    for (std::uint32_t i = 0; i < 6; ++i)
        bad.push_back({i, 100 + i, 1});
    qor::write_file(dir / "KVXQOR/ZDIR.BIN", qor::testing::zdir_bytes(bad));
    std::string listed;
    // Stops at five although six are counted; as the whole message is compared, a sixth line would
    // fail.
    for (std::uint32_t i = 0; i < 5; ++i)
        listed += fmt::format(
            "\n  - record {} (hash {:08X}) points outside ZZDATA.BIN: sector {} + 1 bytes, file has "
            "16384 bytes",
            i, i, 100 + i);
    EXPECT_EQ(
        error_of([&] { qor::load_archive_index(dir, {}); }),
        "ZDIR.BIN does not match ZZDATA.BIN (6 problem(s)) - the dump is damaged or the two files come from "
        "different discs:" +
            listed);

    // The bad ZDIR.BIN is still there, so this also shows that a missing ZZDATA.BIN is reported
    // ahead of the faults in the records.
    fs::remove(dir / "KVXQOR/ZZDATA.BIN");
    EXPECT_EQ(
        error_of([&] { qor::load_archive_index(dir, {}); }),
        "'" + (dir / "KVXQOR" / "ZZDATA.BIN").string() +
            "' not found - the ROM folder must be the extracted disc root (SYSTEM.CNF, SLUS_990.01 and the "
            "KVXQOR folder)");
    // Both files are gone now and the error names ZDIR.BIN, so that one is reported first.
    fs::remove(dir / "KVXQOR/ZDIR.BIN");
    EXPECT_THAT(error_of([&] { qor::load_archive_index(dir, {}); }),
                ::testing::HasSubstr("ZDIR.BIN' not found"));
}

} // namespace
