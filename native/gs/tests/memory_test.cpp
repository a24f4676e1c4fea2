// Local memory and its layouts: where each pixel of each format lies, and the access rules.
#include "native/gs/memory.h"

#include "native/gs/gs.h"
#include "native/gs/registers.h"
#include "native/gs/tests/reference_gs.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using gs_reference::ReferenceGs;

// Resetting on both sides gives each test a GS without local memory, which the test of its first
// creation relies on, and leaves nothing behind for other suites.
class GsMemory : public ::testing::Test {
protected:
    void SetUp() override { gs::testing::reset_gs(); }
    void TearDown() override { gs::testing::reset_gs(); }
};

// The 13 formats that the address sweeps run over. Some share a layout kind, such as 0x00 and
// 0x01.
constexpr std::uint32_t all_psms[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B,
                                      0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};

// Storage units of a kind: bytes a unit takes, nibbles for kind_t4.
std::uint32_t unit_size(std::uint32_t kind) {
    if (gs::is_32bit_kind(kind))
        return 4;
    if (gs::is_16bit_kind(kind))
        return 2;
    // The 8-bit and 4-bit kinds both count in ones, because a 4-bit address already counts
    // nibbles.
    return 1;
}

// One-to-one is shown by counting: if every entry is below the number of units and there are as
// many different entries as units, none is missing and none is used twice.
TEST_F(GsMemory, EveryKindsSwizzleTableMapsThePagesPixelsOneToOneOntoItsUnits) {
    for (std::uint32_t psm : {0x00u, 0x02u, 0x0Au, 0x30u, 0x32u, 0x3Au, 0x13u, 0x14u}) {
        const gs::Layout l = gs::MakeLayout(psm, 0, 1);
        const std::uint32_t units = l.page_width * l.page_height;
        const std::uint32_t size = unit_size(l.kind);
        // For psm 0x00 a page is 64 x 32 words of 4 bytes, 8192 in all. For 0x14 it is 128 x 128
        // nibbles, 16384, hence twice the page size. A wrong count stops the test before the table
        // is walked with it.
        ASSERT_EQ(units * size, l.kind == gs::kind_t4 ? 2 * gs::page_size : gs::page_size) << "psm " << psm;
        std::set<std::uint32_t> seen;
        for (std::uint32_t i = 0; i < units; ++i) {
            // Entries are byte addresses for the wider kinds, so each must be a multiple of the
            // unit's size.
            EXPECT_EQ(l.table[i] % size, 0u) << "psm " << psm << " entry " << i;
            EXPECT_LT(l.table[i] / size, units) << "psm " << psm << " entry " << i;
            seen.insert(l.table[i] / size);
        }
        EXPECT_EQ(seen.size(), units) << "psm " << psm;
    }
}

// The last three rows hold numbers that name no format; they fall back to the 32-bit colour
// layout.
TEST_F(GsMemory, LayoutKindsFollowTheFormat) {
    const struct {
        std::uint32_t psm, kind;
    } rows[] = {
        {0x00, gs::kind_ct32}, {0x01, gs::kind_ct32}, {0x02, gs::kind_ct16}, {0x0A, gs::kind_ct16s},
        {0x13, gs::kind_t8},   {0x1B, gs::kind_t8},   {0x14, gs::kind_t4},   {0x24, gs::kind_t4},
        {0x2C, gs::kind_t4},   {0x30, gs::kind_z32},  {0x31, gs::kind_z32},  {0x32, gs::kind_z16},
        {0x3A, gs::kind_z16s}, {0x05, gs::kind_ct32}, {0x3F, gs::kind_ct32}, {0x1234, gs::kind_ct32},
    };
    for (const auto& row : rows)
        EXPECT_EQ(gs::LayoutKind(row.psm), row.kind) << "psm " << row.psm;
}

// The wrapping rows traced: block 16383 starts at 16383 * 256, and x = 8 adds one block of 256
// bytes, which makes exactly 4 MiB and so 0. In nibbles, 16383 * 512 + 1024 is 512 past the end,
// so 0x200.
TEST_F(GsMemory, PixelsLieWhereThePublishedLayoutPutsThem) {
    const struct {
        std::uint32_t psm, base, width, x, y, address;
    } rows[] = {
        {0x00, 0, 1, 1, 0, 4},          {0x00, 0, 1, 0, 1, 8},     {0x00, 0, 1, 8, 0, 256}, // block 1
        {0x13, 0, 2, 0, 2, 33},         {0x00, 32, 1, 0, 0, 8192}, // base block 32 is page 1
        {0x00, 0, 1, 64, 0, 8192},                                 // width 1: the next page is below
        {0x00, 0, 2, 64, 0, 8192},                                 // width 2: the next page is beside
        {0x00, 0, 2, 0, 32, 2 * 8192},                             // and the page row below follows both
        {0x13, 0, 1, 0, 64, 8192},      // PSMT8 of width 1: one 128-pixel page per row
        {0x00, 16383, 1, 8, 0, 0},      // wraps at 4 MiB
        {0x14, 16383, 1, 32, 0, 0x200}, // nibble address wraps at 8 Mi nibbles
    };
    for (const auto& row : rows)
        EXPECT_EQ(gs::PixelAddress(row.psm, row.base, row.width, row.x, row.y), row.address)
            << "psm " << row.psm << " (" << row.x << ", " << row.y << ") base " << row.base;
    // Buffer width counts 64 pixels while a PSMT8 page is 128 wide, so widths 1 and 0 both round
    // to less than a page. At least one page per row must remain.
    EXPECT_EQ(gs::MakeLayout(0x13, 0, 1).pages_per_row, 1u);
    EXPECT_EQ(gs::MakeLayout(0x13, 0, 0).pages_per_row, 1u);
}

TEST_F(GsMemory, AddressesAgreeWithTheReferenceForEveryFormat) {
    std::mt19937 random(37);
    for (std::uint32_t psm : all_psms) {
        for (int i = 0; i < 20000; ++i) {
            // The masks span the whole 14-bit base and 6-bit width, zero width included, so
            // wrapping and the smallest row are tried too. The fixed seed makes a failing case
            // come back on the next run.
            const std::uint32_t base = random() & 0x3FFF, width = random() & 0x3F;
            const std::uint32_t x = random() & 0x7FF, y = random() & 0x7FF;
            // The 32-bit-word formats are placed by their word's address.
            const std::uint32_t layout_psm = (psm == 0x1B || psm == 0x24 || psm == 0x2C) ? 0x00 : psm;
            ASSERT_EQ(gs::PixelAddress(layout_psm, base, width, x, y),
                      ReferenceGs::address(layout_psm, base, width, x, y))
                << "psm " << psm << " base " << base << " width " << width << " (" << x << ", " << y << ")";
        }
    }
}

TEST_F(GsMemory, EveryAddressStaysInsideMemory) {
    for (std::uint32_t psm : all_psms)
        for (std::uint32_t v : {0u, 0x7FFu, 0xFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            // Base and width are at their largest, and the coordinates go up to all ones, so that
            // the arithmetic overflows 32 bits and must still be brought back into range.
            const std::uint32_t a = gs::PixelAddress(psm, 0x3FFF, 0x3F, v, v);
            EXPECT_LT(a, gs::LayoutKind(psm) == gs::kind_t4 ? 2 * gs::memory_size : gs::memory_size);
        }
}

TEST_F(GsMemory, AccessKeepsTheBitsAFormatDoesNotOwn) {
    std::uint8_t* m = gs::memory();
    const gs::Layout ct24 = gs::MakeLayout(0x01, 0, 1), ct32 = gs::MakeLayout(0x00, 0, 1);
    const gs::Layout z16 = gs::MakeLayout(0x32, 0, 1), t4 = gs::MakeLayout(0x14, 0, 1);
    gs::store32(m, 0, 0xAABBCCDD);
    // The 24-bit format reads the same word without its top byte, as a colour and as a depth
    // alike.
    EXPECT_EQ(gs::read_at(ct24, 0), 0xBBCCDDu);
    EXPECT_EQ(gs::read_depth(ct24, 0), 0xBBCCDDu);
    EXPECT_EQ(gs::read_at(ct32, 0), 0xAABBCCDDu);
    // A 24-bit write never touches the top byte, whatever the mask says.
    EXPECT_EQ(gs::write_masked(ct24, 0, 0x11223344, 0xFFFFFFFF), 0xAA223344u);
    // Set mask bits are the ones written. With 0x0000FF00 only the second byte changes, and it
    // already held 0x33, so the word stays as it was.
    EXPECT_EQ(gs::write_masked(ct32, 0, 0x11223344, 0x0000FF00), 0xAA223344u);
    EXPECT_EQ(gs::write_masked(ct32, 0, 0x99000000, 0xFF000000), 0x99223344u);
    gs::store16(m, 8, 0x1234);
    // Only the second nibble is taken from 0xFFFF: 0x1234 becomes 0x12F4.
    EXPECT_EQ(gs::write_masked(z16, 8, 0xFFFF, 0x00F0), 0x12F4u);
    EXPECT_EQ(gs::read_depth(z16, 8), 0x12F4u);
    // Nibbles: the even one is the low half of the byte.
    gs::store_nibble(m, 2 * 16, 0xB);
    // A nibble address is twice the byte address, plus one for the high half, so 33 is the upper
    // nibble of byte 16.
    gs::store_nibble(m, 2 * 16 + 1, 0xA);
    EXPECT_EQ(m[16], 0xAB);
    EXPECT_EQ(gs::read_at(t4, 2 * 16 + 1), 0xAu);
}

TEST_F(GsMemory, MemoryIsMadeOnTheFirstWriteAndResetClearsItButNotTheRegisters) {
    EXPECT_FALSE(gs::testing::memory_exists());
    gs::WriteRegister(0x4C, 0x1234);
    ASSERT_TRUE(gs::testing::memory_exists());
    gs::memory()[100] = 7;
    // Cleared by hand so that finding it true afterwards proves Reset set it.
    gs::pixel_state_stale = false;
    gs::Reset();
    EXPECT_EQ(gs::memory()[100], 0);
    EXPECT_TRUE(gs::pixel_state_stale);
    EXPECT_EQ(gs::registers.ctx[0].frame, 0x1234u);
}

// A page is 32 blocks. From base 40 one page's worth covers blocks 40 to 71, so pages 1 and 2; the
// next page row covers 72 to 103, so pages 2 and 3. Page 2 is listed once. Rectangle bounds are
// inclusive: y up to 128 reaches the second PSMT4 page.
TEST_F(GsMemory, RectanglePagesCoverEveryPageAnUnalignedBaseTouches) {
    const struct {
        const char* name;
        std::uint32_t psm, base, width, x0, x1, y0, y1;
        std::vector<std::uint32_t> pages;
    } rows[] = {
        {"one page", 0x00, 0, 1, 0, 63, 0, 31, {0}},
        {"two across, two down", 0x00, 64, 2, 0, 127, 0, 63, {2, 3, 4, 5}},
        {"unaligned base straddles", 0x00, 40, 1, 0, 63, 0, 31, {1, 2}},
        {"unaligned rows share pages once", 0x00, 40, 1, 0, 10, 0, 63, {1, 2, 3}},
        {"PSMT4 pages are 128 x 128", 0x14, 0, 2, 0, 127, 0, 128, {0, 1}},
        {"the last page wraps to the first", 0x00, 511 * 32 + 8, 1, 0, 63, 0, 31, {511, 0}},
    };
    // The lists are compared in order, so a wrapped rectangle must give 511 before 0.
    for (const auto& row : rows)
        EXPECT_EQ(gs::RectPages(gs::MakeLayout(row.psm, row.base, row.width), row.x0, row.x1, row.y0, row.y1),
                  row.pages)
            << row.name;
}

} // namespace
