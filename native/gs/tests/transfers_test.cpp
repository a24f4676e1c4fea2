// Transfers between the EE and GS memory and inside it, driven through the front doors.
#include "native/gs/transfers.h"

#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_gs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

using namespace gs_test;
using gs_reference::ReferenceGs;

// The GS is reset before and after a test and the switches go back to their defaults, so that no
// memory, counter or running transfer reaches the next test. Several tests also call SetUp() in
// the middle of their body, to start the next format or case from the same empty state.
class GsTransfers : public ::testing::Test {
protected:
    void SetUp() override { gs::testing::reset_gs(); }
    void TearDown() override {
        gs::testing::reset_gs();
        gs::testing::set_switches({});
    }
};

// The seeded test picks from this list by index, so adding or reordering an entry changes the
// cases its seed produces.
constexpr std::uint32_t all_psms[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B,
                                      0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};

std::size_t transfer_bytes(std::uint32_t psm, std::size_t pixels) {
    // Rounds up to whole bytes: three 4-bit pixels are 12 bits, and (12 + 7) / 8 gives 2.
    return (pixels * gs_reference::transfer_bits(psm) + 7) / 8;
}

// Zeros are appended up to the next multiple; a size that already is one stays as it is. With a
// multiple of 16, 102 bytes become 112.
std::vector<std::uint8_t> padded(std::vector<std::uint8_t> data, std::size_t multiple) {
    data.resize((data.size() + multiple - 1) / multiple * multiple, 0);
    return data;
}

// The sizes are written out instead of taken from transfer_bytes, so an error in that helper
// cannot hide here: 38 x 19 is 722 pixels, which makes 361 bytes at 4 bits and 2166 at 24. The odd
// corner (5, 3) keeps the rectangle off block boundaries.
TEST_F(GsTransfers, AnUploadReadsBackAsItWasSentInTheSizeOfItsFormat) {
    const struct {
        std::uint32_t psm;
        std::size_t bytes; // of 38 x 19 pixels
    } rows[] = {
        {0x00, 2888}, {0x01, 2166}, {0x02, 1444}, {0x0A, 1444}, {0x13, 722},  {0x14, 361},  {0x1B, 722},
        {0x24, 361},  {0x2C, 361},  {0x30, 2888}, {0x31, 2166}, {0x32, 1444}, {0x3A, 1444},
    };
    for (const auto& row : rows) {
        SetUp();
        const std::vector<std::uint8_t> data = random_bytes(row.bytes, row.psm);
        upload(row.psm, 64, 3, 5, 3, 38, 19, data);
        EXPECT_EQ(read_back(row.psm, 64, 3, 5, 3, 38, 19), data) << "psm " << std::hex << row.psm;
    }
}

TEST_F(GsTransfers, OneBlockQuadwordsAndHwregWritesLeaveTheSameMemory) {
    for (std::uint32_t psm : all_psms) {
        // 29 x 7 is 203 pixels, seldom a whole number of quadwords: 24-bit pixels take 609 bytes,
        // padded to 624. All three ways send the same padded bytes, so the excess is the same for
        // each of them too.
        const std::vector<std::uint8_t> data =
            padded(random_bytes(transfer_bytes(psm, 29 * 7), psm + 100), 16);
        SetUp();
        upload(psm, 32, 2, 3, 1, 29, 7, data);
        const std::vector<std::uint8_t> block = memory_copy();
        SetUp();
        upload(psm, 32, 2, 3, 1, 29, 7, data, 16);
        EXPECT_EQ(memory_copy(), block) << "16-byte pieces, psm " << std::hex << psm;
        SetUp();
        start_upload(psm, 32, 2, 3, 1, 29, 7);
        // Steps by eight bytes without a check for a short tail; the padding to 16 is what keeps
        // the last memcpy inside the vector.
        for (std::size_t i = 0; i < data.size(); i += 8) {
            std::uint64_t v;
            std::memcpy(&v, &data[i], 8);
            gs::WriteRegister(0x54, v);
        }
        EXPECT_EQ(memory_copy(), block) << "HWREG, psm " << std::hex << psm;
    }
}

TEST_F(GsTransfers, ASeventhByteOfPsmct24WaitsForTheRestOfItsPixel) {
    const gs::Layout l = gs::MakeLayout(0x01, 0, 1);
    // The top byte of each word is preset to 0xEE, which 24-bit pixels do not own, so the expected
    // words also show that it survives.
    for (std::uint32_t x = 0; x < 4; ++x)
        gs::store32(gs::memory(), gs::address_of(l, x, 0), 0xEE000000);
    start_upload(0x01, 0, 1, 0, 0, 4, 1);
    // Seven bytes are two whole pixels and the first byte of a third, which must stay out of
    // memory until bytes 8 and 9 arrive.
    send({1, 2, 3, 4, 5, 6, 7});
    auto word = [&](std::uint32_t x) { return gs::load32(gs::memory(), gs::address_of(l, x, 0)); };
    EXPECT_EQ(word(0), 0xEE030201u);
    EXPECT_EQ(word(1), 0xEE060504u);
    EXPECT_EQ(word(2), 0xEE000000u);
    send({8, 9});
    EXPECT_EQ(word(2), 0xEE090807u);
    // A new transfer forgets the bytes kept.
    send({10});
    start_upload(0x01, 0, 1, 3, 0, 1, 1);
    // Had the 10 been kept from the transfer before, the pixel would come out as 0x0C0B0A instead
    // of 0x0D0C0B.
    send({11, 12, 13});
    EXPECT_EQ(word(3), 0xEE0D0C0Bu);
}

// Each row fills the words first, uploads two pixels over them and compares whole words, so a
// stray write to a bit outside the format shows. In the 4-bit rows the byte 0xAB gives B to pixel
// 0 and A to pixel 1.
TEST_F(GsTransfers, PixelsGoIntoTheBitsTheirFormatOwns) {
    const struct {
        const char* rule;
        std::uint32_t psm;
        std::vector<std::uint8_t> data;
        std::uint32_t word_before;
        std::vector<std::uint32_t> words_after; // of pixels 0 and 1, as 32-bit words of PSMCT32
    } rows[] = {
        {"PSMT8H writes only bits 24-31", 0x1B, {0xAB, 0xCD}, 0x00123456, {0xAB123456, 0xCD123456}},
        {"PSMT4HL writes only bits 24-27", 0x24, {0xAB}, 0xF0123456, {0xFB123456, 0xFA123456}},
        {"PSMT4HH writes only bits 28-31", 0x2C, {0xAB}, 0x0F123456, {0xBF123456, 0xAF123456}},
        {"PSMZ24 keeps the top byte", 0x31, {1, 2, 3, 4, 5, 6}, 0x99000000, {0x99030201, 0x99060504}},
    };
    for (const auto& row : rows) {
        SetUp();
        // Depth formats place their pixels differently from colour formats, so the PSMZ24 row
        // looks at its words through the 32-bit depth layout and the others through PSMCT32.
        const gs::Layout l = gs::MakeLayout(row.psm == 0x31 ? 0x30 : 0x00, 0, 1);
        for (std::uint32_t x = 0; x < 2; ++x)
            gs::store32(gs::memory(), gs::address_of(l, x, 0), row.word_before);
        upload(row.psm, 0, 1, 0, 0, 2, 1, row.data);
        for (std::uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(gs::load32(gs::memory(), gs::address_of(l, x, 0)), row.words_after[x]) << row.rule;
    }
    // PSMT4: one byte is two pixels, the low nibble first.
    SetUp();
    upload(0x14, 0, 1, 0, 0, 2, 1, {0xAB});
    EXPECT_EQ(gs::read_pixel(0x14, 0, 1, 0, 0), 0xBu);
    EXPECT_EQ(gs::read_pixel(0x14, 0, 1, 1, 0), 0xAu);
}

TEST_F(GsTransfers, PageCountersRiseOncePerUploadThatChangesMemory) {
    const std::uint32_t page = 3; // base block 96
    auto writes = [&] { return gs::page_writes[page]; };
    // Excess data ends the transfer; the rest is dropped and the page counts once.
    upload(0x00, 96, 1, 0, 0, 2, 2, random_bytes(64, 1));
    // The 2 x 2 rectangle needs 16 of the 64 bytes. The page counter rises once for the upload,
    // while transfer_bytes counts everything sent while the transfer was taking data, excess
    // included.
    EXPECT_EQ(writes(), 1u);
    EXPECT_EQ(gs::GetStats()->transfers, 1u);
    EXPECT_EQ(gs::GetStats()->transfer_bytes, 64u);
    send(random_bytes(16, 1)); // no transfer runs any more
    EXPECT_EQ(gs::GetStats()->transfer_bytes, 64u);
    // The neighbours to the right of and below the rectangle are still zero, so the excess did not
    // spill into them.
    EXPECT_EQ(gs::read_pixel(0x00, 96, 1, 2, 0), 0u);
    EXPECT_EQ(gs::read_pixel(0x00, 96, 1, 0, 2), 0u);
    // Identical data changes nothing.
    const std::vector<std::uint8_t> same = read_back(0x00, 96, 1, 0, 0, 2, 2);
    upload(0x00, 96, 1, 0, 0, 2, 2, same);
    EXPECT_EQ(writes(), 1u);
    // An unfinished upload is counted by the next set-up, and by FinishUpload before a reader.
    upload(0x00, 96, 1, 0, 0, 2, 2, {9, 9, 9, 9});
    EXPECT_EQ(writes(), 1u);
    // FinishUpload counts what has been written so far but does not end the transfer. A second
    // call with nothing new adds nothing, and the four bytes sent afterwards still land and are
    // counted by the next set-up.
    gs::FinishUpload();
    EXPECT_EQ(writes(), 2u);
    gs::FinishUpload();
    EXPECT_EQ(writes(), 2u);
    send({8, 8, 8, 8});
    start_upload(0x00, 96, 1, 0, 0, 2, 2);
    EXPECT_EQ(writes(), 3u);
}

TEST_F(GsTransfers, AnUploadAtAnUnalignedBaseCountsTheStraddledPage) {
    // Block 40 is 8 blocks of 256 bytes into page 1. The rectangle holds 8192 bytes, a full page,
    // so it ends 2 KiB into page 2 and both pages count once.
    upload(0x00, 40, 1, 0, 0, 64, 32, random_bytes(64 * 32 * 4, 2)); // page 1 from its 2 KiB mark
    EXPECT_EQ(gs::page_writes[0], 0u);
    EXPECT_EQ(gs::page_writes[1], 1u);
    EXPECT_EQ(gs::page_writes[2], 1u);
    EXPECT_EQ(gs::page_writes[3], 0u);
}

TEST_F(GsTransfers, DataWithoutATransferIsDropped) {
    send(random_bytes(64, 3));
    // Data that no transfer is waiting for must not even cause the GS memory to be made.
    EXPECT_FALSE(gs::testing::memory_exists());
    EXPECT_EQ(gs::GetStats()->transfer_bytes, 0u);
    // An empty rectangle counts a transfer and takes no data.
    gs::WriteRegister(0x00, 0); // makes the memory
    start_upload(0x00, 0, 1, 0, 0, 0, 4);
    send(random_bytes(64, 3));
    EXPECT_EQ(gs::GetStats()->transfers, 1u);
    EXPECT_EQ(gs::GetStats()->transfer_bytes, 0u);
    EXPECT_EQ(memory_copy(), std::vector<std::uint8_t>(gs::memory_size, 0));
}

TEST_F(GsTransfers, ReadBacksUpToAMegapixelAreServed) {
    upload(0x00, 0, 16, 0, 0, 1, 1, {1, 2, 3, 4});
    // 1024 x 1024 pixels of 4 bytes are exactly 0x400000 bytes, the largest read-back served. One
    // more column, or a width of zero, gives an empty result.
    EXPECT_EQ(read_back(0x00, 0, 16, 0, 0, 1024, 1024).size(), 0x400000u);
    EXPECT_EQ(read_back(0x00, 0, 16, 0, 0, 1025, 1024).size(), 0u);
    EXPECT_EQ(read_back(0x00, 0, 16, 0, 0, 0, 1024).size(), 0u);
    // The read-back goes out in pieces; the part beyond is zeros.
    start_read_back(0x00, 0, 16, 0, 0, 2, 1);
    std::uint8_t out[6];
    // Filled with 0xFF so that a zero found later was written by TakeReadBack and not left over.
    std::memset(out, 0xFF, sizeof out);
    EXPECT_EQ(gs::TakeReadBack(out, 3), 3u);
    EXPECT_EQ(gs::TakeReadBack(out + 3, 3), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 0, 0}));
    std::memset(out, 0xFF, sizeof out);
    // Six of the 8 bytes are gone, so the call returns 2, yet it clears the whole six-byte buffer
    // it was given.
    EXPECT_EQ(gs::TakeReadBack(out, 6), 2u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}));
}

TEST_F(GsTransfers, AnOddCountOfFourBitPixelsEndsInAHalfByte) {
    // The third pixel is the low nibble of 0x43. The 4 belongs to no pixel, and the read-back has
    // zero in its place.
    upload(0x14, 0, 1, 0, 0, 3, 1, {0x21, 0x43});
    EXPECT_EQ(read_back(0x14, 0, 1, 0, 0, 3, 1), (std::vector<std::uint8_t>{0x21, 0x03}));
}

TEST_F(GsTransfers, ALocalCopyMovesPixelsAndCountsEachOnItsPage) {
    // A 16 x 8 area at (4, 4) copied up and left by 2 between overlapping rectangles.
    std::vector<std::uint8_t> data = random_bytes(32 * 16 * 4, 4);
    upload(0x00, 0, 1, 0, 0, 32, 16, data);
    const std::vector<std::uint8_t> before = read_back(0x00, 0, 1, 4, 4, 16, 8);
    const std::uint64_t page_before = gs::page_writes[0];
    gs::WriteRegister(0x50, bitbltbuf(0, 1, 0x00, 0, 1, 0x00));
    gs::WriteRegister(0x51, trxpos(4, 4, 2, 2));
    gs::WriteRegister(0x52, trxreg(16, 8));
    // Register 0x53 starts the copy, so it is written after the formats, position and size it
    // uses.
    gs::WriteRegister(0x53, 2);
    EXPECT_EQ(read_back(0x00, 0, 1, 2, 2, 16, 8), before);
    // A local copy adds one per pixel, here 128, unlike an upload, which adds one per page it
    // changed.
    EXPECT_EQ(gs::page_writes[0], page_before + 16 * 8);
    // The upload and the copy; the two read-backs are not counted as transfers.
    EXPECT_EQ(gs::GetStats()->transfers, 2u);

    // Between formats: PSMCT32 into PSMCT16 keeps the low half; PSMT8H moves only the top byte.
    SetUp();
    upload(0x00, 0, 1, 0, 0, 1, 1, {0x11, 0x22, 0x33, 0x44});
    upload(0x00, 32, 1, 0, 0, 1, 1, {0x55, 0x66, 0x77, 0x88});
    gs::WriteRegister(0x50, bitbltbuf(0, 1, 0x1B, 32, 1, 0x1B));
    gs::WriteRegister(0x51, trxpos(0, 0, 0, 0));
    gs::WriteRegister(0x52, trxreg(1, 1));
    gs::WriteRegister(0x53, 2);
    EXPECT_EQ(gs::read_pixel(0x00, 32, 1, 0, 0), 0x44776655u);
    // Only the buffers change: the position and the 1 x 1 size written before still hold for this
    // second copy.
    gs::WriteRegister(0x50, bitbltbuf(0, 1, 0x00, 64, 1, 0x02));
    gs::WriteRegister(0x53, 2);
    EXPECT_EQ(gs::read_pixel(0x02, 64, 1, 0, 0), 0x2211u);
}

// Memory is not reset between rounds, so both sides build up the same history and overlapping
// uploads are tested as well. The assertions stop at the first difference, since later rounds
// would only repeat it.
TEST_F(GsTransfers, SeededUploadsOfEveryFormatMatchTheReference) {
    // With the fixed seed a failure can be repeated. An extra draw anywhere in the loop shifts all
    // the cases after it.
    std::mt19937 random(2037);
    ReferenceGs reference;
    for (int i = 0; i < 400; ++i) {
        const std::uint32_t psm = all_psms[random() % std::size(all_psms)];
        const std::uint32_t base = random() % 0x4000, width = random() % 20;
        const std::uint32_t x = random() % 2048, y = random() % 2048;
        const std::uint32_t w = 1 + random() % 80, h = 1 + random() % 40;
        // Sometimes short, sometimes with excess.
        const long change = long(random() % 24) - 12;
        // Worked out in signed long because the change of -12 to 11 bytes can exceed the size: one
        // byte less 12 is -11, which becomes 0 instead of wrapping to a huge size.
        const std::size_t bytes =
            std::size_t(std::max(0L, long(transfer_bytes(psm, std::size_t(w) * h)) + change));
        const std::vector<std::uint8_t> data = random_bytes(bytes, random());
        // 24-bit pixels may also be cut anywhere.
        const bool is_24bit = psm == 0x01 || psm == 0x31;
        // The modulus lets only the 24-bit formats reach the last entry, pieces of 5 bytes, which
        // split pixels.
        const std::size_t piece = std::vector<std::size_t>{0, 16, 8, 5}[random() % (is_24bit ? 4 : 3)];
        SCOPED_TRACE(testing::Message() << "upload " << i << " psm " << std::hex << psm << std::dec
                                        << " base " << base << " width " << width << " at " << x << "," << y
                                        << " " << w << "x" << h << " bytes " << bytes << " piece " << piece);
        upload(psm, base, width, x, y, w, h, data, piece);
        // The reference takes the data in one call, so it also checks that the piece size makes no
        // difference. Uploads use the destination half of the registers, read-backs the source
        // half.
        reference.upload(bitbltbuf(0, 0, 0, base, width, psm), trxpos(0, 0, x, y), trxreg(w, h), data);
        ASSERT_TRUE(memory_copy() == reference.memory);
        // The read-back has a size of its own, so it can cover pixels outside the upload or only a
        // part of it.
        const std::uint32_t rw = 1 + random() % 64, rh = 1 + random() % 64;
        ASSERT_EQ(
            read_back(psm, base, width, x, y, rw, rh),
            reference.read_back(bitbltbuf(base, width, psm, 0, 0, 0), trxpos(x, y, 0, 0), trxreg(rw, rh)));
    }
}

// The log is looked for at a path relative to the working folder, so the test moves into a
// temporary folder of its own. The process id in the name keeps test processes running side by
// side apart.
class ReadBackLog : public GsTransfers {
protected:
    void SetUp() override {
        GsTransfers::SetUp();
        folder = std::filesystem::temp_directory_path() / ("gs_readback_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override {
        // The working folder belongs to the whole process: it is put back before the temporary
        // folder is deleted, so that no later test runs in a folder that is gone.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
        GsTransfers::TearDown();
    }
    std::filesystem::path folder, previous;
};

TEST_F(ReadBackLog, ReadBacksAreLoggedOnlyWithTheSwitchAndAnExistingFolder) {
    // As little-endian words the pixels are 0, 5, 0 and 0x800000FF. That makes two zeros, and a
    // maximum with the top bit set, which a signed comparison would take for the minimum.
    upload(0x00, 0, 1, 0, 0, 2, 2, {0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0x80});
    read_back(0x00, 0, 1, 0, 0, 2, 2);
    gs::testing::set_switches({.readback_log = true});
    // With the switch on but no folder, the read-back must neither log nor create the folder. The
    // exact text compared at the end shows that only the last two read-backs were logged.
    read_back(0x00, 0, 1, 0, 0, 2, 2);
    EXPECT_FALSE(std::filesystem::exists(".cache"));
    std::filesystem::create_directories(".cache/native");
    read_back(0x00, 0, 1, 0, 0, 2, 2);
    read_back(0x00, 0, 1, 1, 0, 1, 1);
    std::ifstream file(".cache/native/gs_readback.txt");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), "memory psm 00 at 0,0 2x2: min 00000000 max 800000FF zeros 2\n"
                          "memory psm 00 at 1,0 1x1: min 00000005 max 00000005 zeros 0\n");
}

} // namespace
