/*
 * Checks a disc image that is served directly from the files of a folder. SetUp builds one layout
 * and derives two things from it: the disc under test and a complete image in memory, so any range
 * read from the disc can be compared with the same range of the image. Further tests cover the
 * index of extents, parallel reads, failing or changed host files, and the redirect file. The last
 * one opens folders through the whole chain of redirect, validation and layout.
 */
#include "native/disc/virtual_disc.h"

#include "data/tests/fixture_disc.h"
#include "native/disc/rom_check.h"
#include "native/disc/tests/disc_test_support.h"
#include "native/disc/tests/iso_image.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using host::testing::FileOp;
using qor::VirtualDisc;
using qor::testing::error_of;

// Bytes in a sector. The 64-bit type makes products with a sector number 64 bits wide.
constexpr std::uint64_t sector = 2048;

class VirtualDiscTest : public qor::testing::DiscTest {
protected:
    // The order is fixed by the data: the layout needs the folder and table, and both image and
    // disc need the layout. Using one layout for both makes their offsets comparable.
    void SetUp() override {
        DiscTest::SetUp();
        disc_folder = dir / "disc";
        table = qor::testing::make_fixture_disc(QOR_SAMPLE_ELF, disc_folder);
        layout = qor::disc_files_from_rom(disc_folder, table);
        image = qor::testing::image_of(layout);
        disc = VirtualDisc::from_layout(layout, disc_folder, table.catalogue_number);
    }
    // Looks up a file by its exact disc path and returns a reference into the layout.
    const qor::IsoFileEntry& entry(std::string_view path) const {
        for (const qor::IsoFileEntry& e : layout.file_entries)
            if (e.disc_path == path)
                return e;
        // Throwing makes a misspelt path fail the test, where a default entry would lead to reads
        // at a wrong offset.
        throw std::runtime_error("no such entry");
    }
    // Reads into a buffer with guard bytes on both sides; checks the guards are untouched.
    std::vector<std::uint8_t> read(std::uint64_t offset, std::uint64_t length, std::uint64_t buffer_size) {
        // Sixteen guard bytes on each side of the usable part.
        std::vector<std::uint8_t> buffer(buffer_size + 32, 0xA5);
        // The length may be larger than buffer_size. That is acceptable only where the end of the
        // disc limits the read to what fits.
        const std::uint64_t n = disc->read(offset, buffer.data() + 16, length);
        EXPECT_LE(n, buffer_size);
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(buffer[i], 0xA5) << "written before the buffer";
        // Starts right after the bytes returned, so the unused rest of the buffer is checked as
        // well as the guard.
        for (std::size_t i = 16 + n; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xA5) << "written past the bytes read, at " << i - 16;
        return {buffer.begin() + 16, buffer.begin() + 16 + static_cast<std::ptrdiff_t>(n)};
    }
    // The range must lie inside the image, as nothing is clipped here. Callers that read past the
    // end pass the shortened length.
    std::vector<std::uint8_t> expected(std::uint64_t offset, std::uint64_t length) const {
        return {image.begin() + static_cast<std::ptrdiff_t>(offset),
                image.begin() + static_cast<std::ptrdiff_t>(offset + length)};
    }

    fs::path disc_folder;
    qor::ExpectedDisc table;
    qor::IsoLayout layout;
    std::vector<std::uint8_t> image;
    std::shared_ptr<VirtualDisc> disc;
};

TEST_F(VirtualDiscTest, ReadsAtTheEdges) {
    const std::uint64_t total = disc->total_bytes();
    ASSERT_EQ(total, image.size());
    const qor::IsoFileEntry& program = entry("SLUS_990.01");
    const qor::IsoFileEntry& cnf = entry("SYSTEM.CNF");
    ASSERT_EQ(program.sector, 24u);
    // Rounds up to whole sectors: 2048 bytes take one, 2049 take two.
    const std::uint64_t program_sectors = (program.size + sector - 1) / sector;
    ASSERT_EQ(cnf.sector, program.sector + program_sectors) << "the two files are neighbours";
    const std::uint64_t last = entry("KVXQOR/IRX253/USBD.IRX").sector * sector;
    // Each range crosses or touches a border. The header case takes 10 bytes before sector 24 and
    // 10 from it. The case across two files takes the last 7 bytes of the program, its padding,
    // and then 23 bytes from the start of SYSTEM.CNF.
    struct Case {
        const char* name;
        std::uint64_t offset, length;
    } cases[] = {
        {"the whole image", 0, total},
        {"the end of the header and the start of the first file", 24 * sector - 10, 20},
        {"the last sector of a file, with its padding", (program.sector + program_sectors - 1) * sector,
         sector},
        {"the padding after a file", program.sector * sector + program.size, 5},
        {"across two files", program.sector * sector + program.size - 7,
         program_sectors * sector - program.size + 30},
        {"the last file to the end", last, total - last},
        {"one byte", program.sector * sector + 3, 1},
        {"nothing", 100, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.offset, c.length, c.length), expected(c.offset, c.length)) << c.name;

    // Past the end only the bytes up to the end come back, and nothing beyond them is written.
    EXPECT_EQ(read(total - 10, 100, 100), expected(total - 10, 10));
    EXPECT_TRUE(read(total, 100, 100).empty());
    EXPECT_TRUE(read(total + 1, 100, 100).empty());
    // Offsets and lengths near the 64-bit end neither wrap nor overrun.
    EXPECT_TRUE(read(UINT64_MAX, 100, 100).empty());
    // Offset plus length wraps round to 4 here, so a range check on the plain sum would wrongly
    // accept it.
    EXPECT_TRUE(read(UINT64_MAX - 5, 10, 10).empty());
    // This offset is 2^64 - total, which becomes zero when total is added.
    EXPECT_TRUE(read(UINT64_MAX - total + 1, UINT64_MAX, 100).empty());
    // The sum wraps to total - 5, which is below the offset. The remaining length has to be found
    // by subtracting the offset from the total.
    EXPECT_EQ(read(total - 4, UINT64_MAX, 4), expected(total - 4, 4));
    EXPECT_EQ(read(total - 4, UINT64_MAX - 3, 4), expected(total - 4, 4));
}

TEST_F(VirtualDiscTest, ExtentsNamesAndDescription) {
    EXPECT_EQ(disc->extents().size(), 27u);
    EXPECT_EQ(disc->names().size(), 27u);
    for (std::size_t i = 0; i < disc->extents().size(); ++i) {
        // The file number of an extent is an index into names, so the two lists must keep the same
        // order.
        EXPECT_EQ(disc->extents()[i].file, i);
        EXPECT_EQ(disc->extents()[i].start, layout.file_entries[i].sector * sector);
        EXPECT_EQ(disc->names()[i], layout.file_entries[i].disc_path);
        // Starts must rise strictly, which rules out duplicates as well as disorder.
        if (i > 0) {
            EXPECT_GT(disc->extents()[i].start, disc->extents()[i - 1].start);
        }
    }
    EXPECT_EQ(disc->description(),
              fmt::format("SLUS-99001 from {} (27 files, {} bytes)", disc_folder.string(), image.size()));
}

// Eight threads share one disc without a lock around read. Each has its own generator, seeded with
// its number so that a run can be repeated, and its own buffer.
TEST_F(VirtualDiscTest, ConcurrentReadsAgree) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::mt19937_64 random(t);
            std::vector<std::uint8_t> buffer(3 * sector);
            for (int i = 0; i < 2000; ++i) {
                const std::uint64_t offset = random() % image.size();
                // Up to 6143 bytes, so a read can touch as many as four sectors.
                const std::uint64_t length = random() % buffer.size();
                const std::uint64_t n = disc->read(offset, buffer.data(), length);
                // Offsets near the end give short reads, so the expected count is the smaller of
                // the length and what is left.
                if (n != std::min(length, image.size() - offset) ||
                    !std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n),
                                image.begin() + static_cast<std::ptrdiff_t>(offset)))
                    ++mismatches;
            }
        });
    // The threads use locals of this test by reference, so they must be joined before the counter
    // is judged and the test returns.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, 0);
}

TEST_F(VirtualDiscTest, AFailedHostReadThrowsAndTheDiscStaysUsable) {
    const qor::IsoFileEntry& program = entry("SLUS_990.01");
    std::vector<std::uint8_t> buffer(16);
    // Armed after SetUp has opened the files, so it hits the read below.
    host::testing::inject_failure(FileOp::read, EIO);
    // The message gives the host file and the offset inside it, not the offset on the disc.
    EXPECT_THAT(
        error_of([&] { disc->read(program.sector * sector, buffer.data(), 16); }),
        ::testing::HasSubstr("read error in '" + (disc_folder / "SLUS_990.01").string() + "' at offset 0"));
    // The same read succeeds once the failure is used up, so the exception left no lasting state
    // behind.
    EXPECT_EQ(read(program.sector * sector, 16, 16), expected(program.sector * sector, 16));
}

TEST_F(VirtualDiscTest, FilesMustKeepTheirSize) {
    // The layout was computed before this, so it still holds the old size, five bytes less.
    write(disc_folder / "KVXQOR/ZDIR.BIN", contents(disc_folder / "KVXQOR/ZDIR.BIN") + "grown");
    EXPECT_EQ(error_of([&] { VirtualDisc::from_layout(layout, disc_folder, "X"); }),
              fmt::format("'{}' changed size ({} bytes, {} expected)",
                          (disc_folder / "KVXQOR/ZDIR.BIN").string(), entry("KVXQOR/ZDIR.BIN").size + 5,
                          entry("KVXQOR/ZDIR.BIN").size));
    // The file is still too long, but the first open now fails before that is noticed.
    host::testing::inject_failure(FileOp::open_read, EACCES);
    EXPECT_THAT(error_of([&] { VirtualDisc::from_layout(layout, disc_folder, "X"); }),
                ::testing::HasSubstr("for reading: Permission denied (error 13)"));
}

TEST_F(VirtualDiscTest, EmptyFilesOpenNothing) {
    write(dir / "A.BIN", "abc");
    // The first path does not exist, so trying to open it would throw. A size of zero must be
    // enough to skip the file.
    qor::IsoLayout small = qor::build_iso_layout(
        {{"EMPTY.BIN", dir / "never-opened", 0, {}}, {"A.BIN", dir / "A.BIN", 3, {}}}, "V", "S");
    std::shared_ptr<VirtualDisc> d = VirtualDisc::from_layout(small, dir, "X");
    // An empty file gets neither an extent nor a name, and the description does not count it.
    EXPECT_EQ(d->extents().size(), 1u);
    EXPECT_EQ(d->names(), std::vector<std::string>{"A.BIN"});
    EXPECT_EQ(d->description(),
              fmt::format("X from {} (1 files, {} bytes)", dir.string(), small.total_sectors * sector));
}

TEST_F(VirtualDiscTest, RomReferenceRedirects) {
    const fs::path holder = dir / "holder";
    const fs::path reference = holder / "rom-reference.tsv";
    // A source line needs the exact word source followed by a tab: 'source ' with a blank before
    // the tab and 'sourcex' do not count. A relative path is joined to the folder of the reference
    // file and not normalised, so the '..' remains. The last case is one byte over the limit.
    struct Case {
        const char* name;
        std::string text;
        fs::path resolved; // empty: the error below
        std::string error = {};
    } cases[] = {
        {"absolute path", "source\t" + disc_folder.string() + "\n", disc_folder},
        {"CR LF line ends", "# x\r\nsource\t" + disc_folder.string() + "\r\nother\r\n", disc_folder},
        {"relative to the file's folder", "source\t../disc\n", holder / "../disc"},
        {"the first source line wins", "source \tnot this\nsource\t/first\nsource\t/second\n", "/first"},
        {"no source line",
         "source /x\nsourcex\t/y\n",
         {},
         "'" + reference.string() + "' does not name the ROM folder (no 'source' line)"},
        {"empty file",
         "",
         {},
         "'" + reference.string() + "' does not name the ROM folder (no 'source' line)"},
        {"too large",
         std::string(1048577, '\n'),
         {},
         "'" + reference.string() +
             "' is 1048577 bytes, larger than the 1048576 bytes expected for this kind of file"},
    };
    for (const Case& c : cases) {
        write(reference, c.text);
        if (c.resolved.empty())
            EXPECT_EQ(error_of([&] { qor::resolve_rom_reference(holder); }), c.error) << c.name;
        else
            EXPECT_EQ(qor::resolve_rom_reference(holder), c.resolved) << c.name;
    }
    write(reference, "source\t../disc\n");
    ::testing::internal::CaptureStdout();
    // Following a redirect is announced on standard output, so a user can see that another folder
    // is in use.
    qor::resolve_rom_reference(holder);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ROM folder: '" + holder.string() + "' names '" +
                                                            (holder / "../disc").string() +
                                                            "' (rom-reference.tsv)\n");

    // A folder that holds SYSTEM.CNF is used as it is; a folder without rom-reference.tsv too.
    write(disc_folder / "rom-reference.tsv", "source\t/elsewhere\n");
    // SYSTEM.CNF takes precedence, so the redirect just written into the disc folder is ignored.
    EXPECT_EQ(qor::resolve_rom_reference(disc_folder), disc_folder);
    EXPECT_EQ(qor::resolve_rom_reference(dir), dir);
}

// The shipped table: a folder with the designed sizes opens; one that fails the check gives its report.
class DesignedDisc : public qor::testing::DiscTest {};

TEST_F(DesignedDisc, OpensWithTheDescriptionAndFailsWithTheReport) {
    const fs::path folder = dir / "designed";
    qor::testing::make_designed_size_disc(folder);
    std::string error;
    std::shared_ptr<VirtualDisc> d = qor::open_virtual_disc(folder, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->description(), "SLUS-99001 from " + folder.string() + " (27 files, 3120594944 bytes)");
    EXPECT_EQ(d->total_bytes(), 1523728u * sector);
    EXPECT_EQ(d->rom_folder(), folder);
    // Filled with another value first, so the zeros checked below must come from the read.
    std::vector<std::uint8_t> tail(4096, 0xEE);
    EXPECT_EQ(d->read(d->total_bytes() - 4096, tail.data(), 4096), 4096u);
    EXPECT_EQ(tail, std::vector<std::uint8_t>(4096, 0)) << "the sparse archive reads as zeros";

    // Given through a redirect and the KVXQOR folder rule: the folder found is the one disc folder.
    write(dir / "holder/rom-reference.tsv", "source\t../designed/KVXQOR\n");
    // Two steps are chained: the redirect leads to the KVXQOR folder, and validation then moves up
    // to its parent. The rom_folder of the disc is the final one.
    d = qor::open_virtual_disc(dir / "holder", error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->rom_folder(), qor::long_path(dir / "holder/../designed"));

    // An optional file may be absent. It is left out of the layout, and the disc becomes one
    // sector smaller: 3120594944 - 2048 = 3120592896.
    fs::remove(folder / "KVXQOR/IRX243/VSSVER.SCC");
    d = qor::open_virtual_disc(folder, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->description(), "SLUS-99001 from " + folder.string() + " (26 files, 3120592896 bytes)");

    fs::resize_file(folder / "SLUS_990.01", 100);
    // Emptied so that the text compared below can come only from the failing call.
    error.clear();
    EXPECT_FALSE(qor::open_virtual_disc(folder, error));
    EXPECT_EQ(error, qor::format_rom_report(qor::validate_rom_folder(folder, qor::RomCheckMode::quick,
                                                                     qor::built_in_expected_disc(), {})));
    EXPECT_THAT(error, ::testing::HasSubstr("  ERROR: SLUS_990.01 is 100 bytes but"));

    write(dir / "holder/rom-reference.tsv", "nothing here\n");
    // resolve_rom_reference throws for such a file; here the same message is returned in error
    // with a null disc.
    EXPECT_FALSE(qor::open_virtual_disc(dir / "holder", error));
    EXPECT_EQ(error, "'" + (dir / "holder/rom-reference.tsv").string() +
                         "' does not name the ROM folder (no 'source' line)");
}

} // namespace
