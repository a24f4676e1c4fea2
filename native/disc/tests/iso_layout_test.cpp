/*
 * Checks how a list of disc files becomes an ISO 9660 layout: the metadata sectors, the sector
 * given to each file, and the errors for input that breaks a rule. Layouts come either from a
 * folder on disk through disc_files_from_rom or from in-memory lists through build_iso_layout.
 * Small helpers read the metadata bytes at fixed offsets, so expected values are compared with raw
 * bytes and not with the builder's own parsing. One test also assembles a whole image and hands it
 * to external ISO tools, which must list, verify and extract it.
 */
#include "native/disc/iso_layout.h"

#include "data/tests/fixture_disc.h"
#include "host/process.h"
#include "native/disc/tests/disc_test_support.h"
#include "native/disc/tests/iso_image.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>

namespace {

namespace fs = std::filesystem;
using qor::DiscFile;
using qor::IsoDate;
using qor::IsoLayout;
using qor::testing::error_of;
using ::testing::HasSubstr;

// The primary volume descriptor starts at sector 16, byte 32768, after the 16 sectors ISO 9660
// reserves for the system. Offsets added to it below count from zero within that sector.
constexpr std::uint64_t pvd = 16 * 2048;

// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up 24
// bits would not fit a signed int. The other three bytes stay below 2^24 and need no cast.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, std::uint64_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}
// Returns the raw bytes, including padding spaces and NULs, so an expected value has to spell out
// its padding.
std::string text_at(const std::vector<std::uint8_t>& b, std::uint64_t at, std::size_t n) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// The host path stays empty, so layouts made from these entries serve for checking metadata and
// rules; image_of needs a real host file for each non-empty entry.
DiscFile file(std::string path, std::uint64_t size, IsoDate date = {}) {
    return {std::move(path), {}, size, date};
}

// Each file is one byte long and therefore takes exactly one sector.
std::vector<DiscFile> files_of(std::initializer_list<std::string> paths) {
    std::vector<DiscFile> files;
    for (const std::string& p : paths)
        files.push_back(file(p, 1));
    return files;
}

// Used by the tests that need a folder on disk. Tests working purely on in-memory lists use the
// separate suite name IsoLayoutRules, since GoogleTest does not allow TEST and TEST_F to share a
// suite name.
class IsoLayoutTest : public qor::testing::DiscTest {};

TEST_F(IsoLayoutTest, IndependentReadersAcceptTheImage) {
    const fs::path disc = dir / "disc";
    const qor::ExpectedDisc table = qor::testing::make_fixture_disc(QOR_SAMPLE_ELF, disc);
    const IsoLayout layout = qor::disc_files_from_rom(disc, table);
    const fs::path image = dir / "disc.iso";
    qor::write_file(image, qor::testing::image_of(layout));

    host::ProcessResult info = host::run_process(QOR_ISOINFO, {"-d", "-i", image.string()});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    // The trailing newline in each string pins the end of the value: a longer volume id that
    // merely began with SLUS_99001 would not match.
    for (std::string line :
         {"System id: PLAYSTATION\n", "Volume id: SLUS_99001\n", "Application id: VANTRELLE2PC CONVERTER\n",
          "Logical block size is: 2048\n", "NO Joliet present\n", "NO Rock Ridge present\n"})
        EXPECT_THAT(info.output, HasSubstr(line));
    EXPECT_THAT(info.output, HasSubstr(fmt::format("Volume size is: {}\n", layout.total_sectors)));

    // Every file is listed with its size and sector.
    host::ProcessResult listing = host::run_process(QOR_ISOINFO, {"-l", "-i", image.string()});
    ASSERT_EQ(listing.exit_code, 0) << listing.output;
    for (const qor::IsoFileEntry& e : layout.file_entries) {
        // For a file in the root, rfind gives npos and adding 1 wraps to 0, so the whole path is
        // kept as the name.
        const std::string name = e.disc_path.substr(e.disc_path.rfind('/') + 1);
        // The pattern ties size, start sector and name to one listing line, so a correct size
        // beside a wrong sector fails. ";1" is the version number the layout appends to file
        // names.
        EXPECT_THAT(listing.output, ::testing::ContainsRegex(
                                        fmt::format(" {} .*\\[ *{} 00\\]  {};1 \n", e.size, e.sector, name)));
    }

    host::ProcessResult verify = host::run_process(QOR_ISOVFY, {image.string()});
    EXPECT_EQ(verify.exit_code, 0) << verify.output;
    EXPECT_THAT(verify.output, HasSubstr("No errors found"));

    const fs::path out = dir / "extracted";
    host::ProcessResult extract =
        host::run_process(QOR_OSIRROX, {"-indev", image.string(), "-extract", "/", out.string()});
    ASSERT_EQ(extract.exit_code, 0) << extract.output;
    host::ProcessResult found =
        host::run_process(QOR_XORRISO, {"-indev", image.string(), "-find", "/", "-type", "f"});
    ASSERT_EQ(found.exit_code, 0) << found.output;
    // Pins the count before the loop, so a layout that lost entries cannot pass by comparing fewer
    // files.
    ASSERT_EQ(layout.file_entries.size(), 27u);
    for (const qor::IsoFileEntry& e : layout.file_entries) {
        EXPECT_THAT(found.output, HasSubstr("'/" + e.disc_path + "'\n"));
        // Comparing the extracted bytes with the source proves that the sector and size in the
        // directory record lead to the right data, which the listing alone cannot show.
        EXPECT_EQ(contents(out / e.disc_path), contents(disc / e.disc_path)) << e.disc_path;
    }
}

TEST_F(IsoLayoutTest, DesignedSizesLandAtTheDesignedSectors) {
    const fs::path disc = dir / "designed";
    qor::testing::make_designed_size_disc(disc);
    const IsoLayout layout = qor::disc_files_from_rom(disc, qor::built_in_expected_disc());
    const std::vector<std::uint8_t>& m = layout.metadata;
    EXPECT_EQ(layout.total_sectors, 1523728u);
    // Sixteen reserved sectors, the descriptor at 16, its terminator at 17, the two path tables at
    // 18 and 19, and four directories at 20 to 23 make 24.
    EXPECT_EQ(m.size(), 24u * 2048);
    // ISO 9660 stores the volume size twice, little-endian and then big-endian, so both copies are
    // checked.
    EXPECT_EQ(le32(m, pvd + 80), 1523728u);
    EXPECT_EQ(be32(m, pvd + 84), 1523728u);
    // The root's entry takes 8 + 1 bytes plus 1 of padding, and each six-letter folder 8 + 6: 10 +
    // 3 * 14 = 52.
    EXPECT_EQ(le32(m, pvd + 132), 52u) << "path table of the four directories";
    EXPECT_EQ(le32(m, pvd + 140), 18u);
    EXPECT_EQ(be32(m, pvd + 148), 19u);
    EXPECT_EQ(le32(m, pvd + 156 + 2), 20u) << "the root directory follows the path tables";
    ASSERT_EQ(layout.file_entries.size(), 27u);
    EXPECT_EQ(layout.file_entries[0].disc_path, "SLUS_990.01");
    EXPECT_EQ(layout.file_entries[0].sector, 24u);
    // The path tables: root, KVXQOR, IRX243, IRX253 at sectors 20-23, parents by number.
    const struct {
        std::string name;
        std::uint32_t extent;
        std::uint16_t parent;
    } dirs[] = {{std::string(1, '\0'), 20, 1}, {"KVXQOR", 21, 1}, {"IRX243", 22, 2}, {"IRX253", 23, 2}};
    // Both tables hold the same entries in the same order and differ only in byte order, so one
    // loop walks them in step. Parent numbers count from 1 in table order: the root is its own
    // parent, and the two IRX folders point to entry 2, KVXQOR.
    std::uint64_t l = 18 * 2048, big = 19 * 2048;
    for (const auto& d : dirs) {
        EXPECT_EQ(m[l], d.name.size());
        EXPECT_EQ(le32(m, l + 2), d.extent);
        EXPECT_EQ(be32(m, big + 2), d.extent);
        EXPECT_EQ(m[l + 6] | m[l + 7] << 8, d.parent);
        EXPECT_EQ(m[big + 6] << 8 | m[big + 7], d.parent);
        EXPECT_EQ(text_at(m, l + 8, d.name.size()), d.name);
        // An odd name length is followed by one padding byte so that the next entry starts at an
        // even offset: the root advances by 10, a six-letter name by 14.
        l += 8 + d.name.size() + d.name.size() % 2;
        big += 8 + d.name.size() + d.name.size() % 2;
    }
    // Files follow one another in directory order, each from its own sector.
    std::uint64_t next = 24;
    for (const qor::IsoFileEntry& e : layout.file_entries) {
        EXPECT_EQ(e.sector, next) << e.disc_path;
        // Rounds up to whole sectors: 2048 bytes take one, 2049 take two. The chain holds for
        // non-empty files only, as an empty one is given sector 0.
        next += (e.size + 2047) / 2048;
    }

    // This file may be absent: the layout is still built, one entry and one sector shorter. The
    // removal below shows that a missing USBD.IRX stops the build instead.
    fs::remove(disc / "KVXQOR/IRX243/VSSVER.SCC");
    const IsoLayout without = qor::disc_files_from_rom(disc, qor::built_in_expected_disc());
    EXPECT_EQ(without.total_sectors, 1523727u);
    EXPECT_EQ(without.file_entries.size(), 26u);
    fs::remove(disc / "KVXQOR/IRX243/USBD.IRX");
    EXPECT_EQ(error_of([&] { qor::disc_files_from_rom(disc, qor::built_in_expected_disc()); }),
              "'KVXQOR/IRX243/USBD.IRX' is missing from the ROM folder - validate the ROM first");
}

TEST(IsoLayoutRules, BrokenRulesBuildNothing) {
    // Seven folders plus the root make the eight levels allowed. The table below has the same path
    // with one more folder, which must fail.
    const std::string deep7 = "A/B/C/D/E/F/G/FILE.BIN";
    // Each row breaks one rule and gives the full message. The order of paths matters: "A" before
    // "A/B.BIN" is reported as both file and folder, while "A/B" before "A" is reported as a
    // duplicate. The size 0x100000000 is one more than a 32-bit size field can hold.
    struct Case {
        std::vector<DiscFile> files;
        std::string volume_id;
        std::string error;
    } cases[] = {
        {{}, "V", "a disc image needs at least one file"},
        {files_of({"A.BIN"}), std::string(33, 'V'),
         "volume id '" + std::string(33, 'V') + "' is not valid (up to 32 characters A-Z, 0-9, _)"},
        {files_of({"A.BIN"}), "SLUS-99001",
         "volume id 'SLUS-99001' is not valid (up to 32 characters A-Z, 0-9, _)"},
        {files_of({"A.BIN"}), "slus", "volume id 'slus' is not valid (up to 32 characters A-Z, 0-9, _)"},
        {{file("BIG.BIN", 0x100000000)},
         "V",
         "'BIG.BIN' is 4294967296 bytes; a single ISO 9660 file extent is limited to 4 GiB"},
        {files_of({"TOOLONGDIR/A.BIN"}), "V",
         "'TOOLONGDIR/A.BIN' cannot go into the disc image: folder name 'TOOLONGDIR' is not an ISO 9660 "
         "level 1 name "
         "(1-8 characters A-Z, 0-9, _)"},
        {files_of({"A//B.BIN"}), "V",
         "'A//B.BIN' cannot go into the disc image: folder name '' is not an ISO 9660 level 1 name (1-8 "
         "characters "
         "A-Z, 0-9, _)"},
        {files_of({"DIR.X/A.BIN"}), "V",
         "'DIR.X/A.BIN' cannot go into the disc image: folder name 'DIR.X' is not an ISO 9660 level 1 name "
         "(1-8 "
         "characters A-Z, 0-9, _)"},
        {files_of({"A", "A/B.BIN"}), "V", "'A' is both a file and a folder in the disc image"},
        {files_of({"A/B", "A"}), "V", "'A' appears twice in the disc image"},
        {files_of({"A/B/C/D/E/F/G/H/FILE.BIN"}), "V",
         "'A/B/C/D/E/F/G/H/FILE.BIN' is nested deeper than the 8 levels ISO 9660 allows"},
        {files_of({"A.B.C"}), "V",
         "'A.B.C' cannot go into the disc image: file name 'A.B.C' is not an ISO 9660 level 1 name (8.3, "
         "characters "
         "A-Z, 0-9, _)"},
        {files_of({"NINECHARS.BIN"}), "V",
         "'NINECHARS.BIN' cannot go into the disc image: file name 'NINECHARS.BIN' is not an ISO 9660 level "
         "1 name "
         "(8.3, characters A-Z, 0-9, _)"},
        {files_of({"A.BINX"}), "V",
         "'A.BINX' cannot go into the disc image: file name 'A.BINX' is not an ISO 9660 level 1 name (8.3, "
         "characters A-Z, 0-9, _)"},
        {files_of({"DIR/.BIN"}), "V",
         "'DIR/.BIN' cannot go into the disc image: file name '.BIN' is not an ISO 9660 level 1 name (8.3, "
         "characters A-Z, 0-9, _)"},
        {files_of({"lower.bin"}), "V",
         "'lower.bin' cannot go into the disc image: file name 'lower.bin' is not an ISO 9660 level 1 name "
         "(8.3, "
         "characters A-Z, 0-9, _)"},
        {files_of({"X.BIN", "X.BIN"}), "V", "'X.BIN' appears twice in the disc image"},
    };
    // The file list is moved out of the row, which is why the loop takes a non-const reference and
    // each row can be used only once.
    for (Case& c : cases)
        EXPECT_EQ(error_of([&] { qor::build_iso_layout(std::move(c.files), c.volume_id, "SYS"); }), c.error);

    // The accepted side of two limits: the deepest path and a volume id of exactly 32 characters,
    // where the table rejects 33.
    EXPECT_NO_THROW(qor::build_iso_layout(files_of({deep7}), std::string(32, 'V'), "SYS")) << "seven folders";

    // 2048 extents of 4 GiB - 1 fill 2^32 sectors.
    std::vector<DiscFile> huge;
    // Each file is one byte under the per-file limit and rounds up to 2^21 sectors; 2^11 of them
    // reach 2^32 before any metadata is counted. Spreading them over eight folders keeps the names
    // short and unique, so only the total can fail.
    for (int i = 0; i < 2048; ++i)
        huge.push_back(file(fmt::format("D{}/F{}.BIN", i / 256, i % 256), 0xFFFFFFFF));
    EXPECT_EQ(error_of([&] { qor::build_iso_layout(std::move(huge), "V", "SYS"); }),
              "the disc image would exceed 2^32 sectors");
}

// The message names A.BIN for both rows, so the lower-case row is in upper case by the time
// duplicates are looked for; otherwise it would fail as an invalid name.
TEST_F(IsoLayoutTest, RowsThatDifferInCaseCollapse) {
    const qor::ExpectedDisc expected =
        qor::expected_disc_with_files({{"A.BIN", 1, "", false}, {"a.bin", 1, "", false}});
    write(dir / "A.BIN", "x");
    write(dir / "a.bin", "x");
    EXPECT_EQ(error_of([&] { qor::disc_files_from_rom(dir, expected); }),
              "'A.BIN' appears twice in the disc image");
}

// Walks the records of one directory extent: (name, extent, size, flags) of each, and the offsets.
struct Record {
    std::string name;
    std::uint32_t extent, size;
    std::uint8_t flags;
    // Position of the record in the metadata, kept so that tests can read bytes not unpacked here,
    // such as the date at +18.
    std::uint64_t offset;
};
std::vector<Record> records_of(const std::vector<std::uint8_t>& m, std::uint32_t extent, std::uint32_t size) {
    std::vector<Record> records;
    for (std::uint64_t at = std::uint64_t{extent} * 2048; at < std::uint64_t{extent} * 2048 + size;) {
        const std::uint8_t length = m[at];
        if (length == 0) { // the rest of the sector is unused
            // Records do not cross sectors, so a zero length means a jump to the next boundary. In
            // sector 20, a zero at byte 2002 (42962 overall) moves on to 43008, the start of
            // sector 21.
            at = (at / 2048 + 1) * 2048;
            continue;
        }
        // The name length is at byte 32 and the name follows it. Extent and size are read from the
        // little-endian half of their fields, and byte 25 holds the flags.
        records.push_back(
            {text_at(m, at + 33, m[at + 32]), le32(m, at + 2), le32(m, at + 10), m[at + 25], at});
        at += length;
    }
    return records;
}

TEST(IsoLayoutRules, DirectoriesRecordsAndDates) {
    std::vector<DiscFile> files = {file("README", 5, {2003, 4, 5, 6, 7, 8}), file("EMPTY.TXT", 0),
                                   file("SUB/B.BIN", 4096, {2001, 1, 1, 0, 0, 0}), file("SUB/C", 1),
                                   file("SUB/A/X.BIN", 1)};
    // Enough names to need a second sector for the folder's records. After ".", "..", "A", "B.BIN;1"
    // and "C;1" (68 + 34 + 40 + 36 bytes) the 39th 48-byte record would start at 2002 and cross.
    for (int i = 0; i < 60; ++i)
        files.push_back(file(fmt::format("SUB/FILE{:04}.BIN", i), 1));
    const IsoLayout layout = qor::build_iso_layout(files, "VOL", "SYSTEM_ID_LONGER_THAN_THIRTY_TWO_BYTES");
    const std::vector<std::uint8_t>& m = layout.metadata;

    EXPECT_EQ(text_at(m, pvd + 8, 32), "SYSTEM_ID_LONGER_THAN_THIRTY_TWO") << "cut at 32 bytes";
    EXPECT_EQ(text_at(m, pvd + 40, 32), "VOL" + std::string(29, ' '));
    // Sixteen digits run from the year to hundredths of a second, followed by a binary zero for
    // the UTC offset.
    EXPECT_EQ(text_at(m, pvd + 813, 17), std::string("2003040506070800") + '\0') << "the newest file date";
    EXPECT_EQ(text_at(m, pvd + 830, 17), std::string("2003040506070800") + '\0');
    // Sixteen '0' digits and a zero byte are the ISO 9660 form of a date that is not specified,
    // here the expiration date.
    EXPECT_EQ(text_at(m, pvd + 847, 17), std::string(16, '0') + '\0');
    // The literal is split after \xFF because a hex escape takes in all hex digits that follow,
    // and the C and D of "CD001" would count as such.
    EXPECT_EQ(text_at(m, 17 * 2048, 7), "\xFF"
                                        "CD001\x01");

    EXPECT_EQ(layout.file_entries.front().disc_path, "EMPTY.TXT") << "empty files come first";
    // An empty file owns no data, so it gets sector 0 and takes no space in the image.
    EXPECT_EQ(layout.file_entries.front().sector, 0u);

    const std::uint32_t root_extent = le32(m, pvd + 156 + 2), root_size = le32(m, pvd + 156 + 10);
    std::vector<Record> root = records_of(m, root_extent, root_size);
    ASSERT_EQ(root.size(), 5u);
    EXPECT_EQ(root[0].name, std::string(1, '\0'));
    EXPECT_EQ(root[1].name, std::string(1, '\1'));
    EXPECT_EQ(root[1].extent, root_extent) << "the root's parent is the root";
    EXPECT_EQ(root[2].name, "EMPTY.TXT;1");
    EXPECT_EQ(root[2].extent, 0u);
    EXPECT_EQ(root[3].name, "README;1");
    EXPECT_EQ(root[3].size, 5u);
    EXPECT_EQ(root[4].name, "SUB");
    // Bit 1 of the flags marks a directory.
    EXPECT_EQ(root[4].flags, 2);
    // A file record carries the file's own date; a folder's is the newest file date.
    EXPECT_EQ(m[root[3].offset + 18], 103);
    EXPECT_EQ(m[root[3].offset + 23], 8);
    // SUB's own dated file is from 2001, so the 2003 here shows that the newest date is taken over
    // the whole disc and not per folder.
    EXPECT_EQ(m[root[4].offset + 18], 103);

    std::vector<Record> sub = records_of(m, root[4].extent, root[4].size);
    EXPECT_EQ(root[4].size, 2u * 2048) << "the folder continues in its next sector";
    // Five records for ".", "..", "A", "B.BIN;1" and "C;1", then the 60 numbered files.
    ASSERT_EQ(sub.size(), 65u);
    EXPECT_EQ(sub[1].extent, root_extent);
    EXPECT_EQ(sub[2].name, "A");
    EXPECT_EQ(sub[3].name, "B.BIN;1");
    EXPECT_EQ(sub[3].size, 4096u);
    EXPECT_EQ(sub[4].name, "C;1");
    for (const Record& r : sub)
        EXPECT_LE(r.offset % 2048 + m[r.offset], 2048u) << r.name << " crosses a sector boundary";
    // Index 42 is the 38th numbered file: 178 + 38 * 48 = 2002. Another 48 bytes would end at
    // 2050, so index 43 opens the next sector.
    EXPECT_EQ(sub[42].offset % 2048 + m[sub[42].offset], 2002u);
    EXPECT_EQ(sub[43].offset, std::uint64_t{root[4].extent + 1} * 2048) << sub[43].name;

    // Files lie after the last folder, in folder order.
    const std::uint32_t first = static_cast<std::uint32_t>(m.size() / 2048);
    EXPECT_EQ(root[3].extent, first);
    EXPECT_EQ(sub[3].extent, first + 1);
    EXPECT_EQ(sub[4].extent, first + 3);
    // README takes one sector, B.BIN two, C one, the numbered files 60 and X.BIN, in the deepest
    // folder, the last one. EMPTY.TXT adds nothing.
    EXPECT_EQ(layout.total_sectors, first + 1 + 2 + 1 + 60 + 1);

    // All files older than the default date: every folder date is 2002-01-01.
    const IsoLayout old = qor::build_iso_layout({file("A.BIN", 1, {1999, 1, 1, 0, 0, 0})}, "V", "S");
    EXPECT_EQ(text_at(old.metadata, pvd + 813, 16), "2002010100000000");
}

TEST_F(IsoLayoutTest, FileDatesAreUtcWithinTheRecordableYears) {
    using namespace std::chrono;
    const fs::path p = dir / "dated.bin";
    write(p, "x");
    // Only the year is clamped; month, day and time stay. 2200 becomes 2155, the largest year one
    // byte can count from 1900. Late on 1969-12-31 moves to 1970, but 11:00 that day and anything
    // earlier in the table gives the default date.
    struct Case {
        sys_seconds when;
        IsoDate date;
    } cases[] = {
        {sys_days{year{2005} / 6 / 7} + hours{8} + minutes{9} + seconds{10}, {2005, 6, 7, 8, 9, 10}},
        {sys_days{year{2200} / 3 / 4}, {2155, 3, 4, 0, 0, 0}},
        {sys_days{year{1969} / 12 / 31} + hours{18}, {1970, 12, 31, 18, 0, 0}},
        {sys_days{year{1969} / 12 / 31} + hours{11}, {}},
        {sys_days{year{1960} / 5 / 5}, {}},
    };
    for (const Case& c : cases) {
        fs::last_write_time(p, file_clock::from_sys(c.when));
        EXPECT_EQ(qor::file_date(p), c.date) << c.when.time_since_epoch().count();
    }
    // The file gets a valid 2010 date, so the default result can come only from the failed read of
    // its time. DiscTest clears injected failures before and after each test, so this one does not
    // leak.
    host::testing::inject_failure(host::testing::FileOp::write_time, EIO);
    fs::last_write_time(p, file_clock::from_sys(sys_seconds{sys_days{year{2010} / 1 / 1}}));
    EXPECT_EQ(qor::file_date(p), IsoDate{});
    EXPECT_EQ(qor::file_date(dir / "missing"), IsoDate{});
}

TEST(IsoLayoutRules, LaterDate) {
    // b is one second after a, which checks the smallest step in both argument orders. c has a
    // later month, day and time but an earlier year, so the year must decide first.
    const IsoDate a{2002, 1, 1, 0, 0, 0}, b{2002, 1, 1, 0, 0, 1}, c{2001, 12, 31, 23, 59, 59};
    EXPECT_EQ(qor::later_date(a, b), b);
    EXPECT_EQ(qor::later_date(b, a), b);
    EXPECT_EQ(qor::later_date(a, c), a);
    EXPECT_TRUE(qor::is_iso_name_char('_') && qor::is_iso_name_char('Z') && qor::is_iso_name_char('0'));
    // The dot is not a name character: it separates name and extension, so folder names such as
    // DIR.X are rejected.
    EXPECT_FALSE(qor::is_iso_name_char('a') || qor::is_iso_name_char('.') || qor::is_iso_name_char('-'));
}

} // namespace
