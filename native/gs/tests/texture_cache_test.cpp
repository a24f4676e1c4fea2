// Textures out of GS memory: the texel rules of every format, CLUT loads, and the cache that keeps
// decoded textures while their pages stay the same.
#include "native/gs/texture_cache.h"

#include "native/gs/clut.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_gs.h"
#include "native/gs/texels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using gs_test::Tex0;

// Resets the GS before and after each test, so memory, the cache and the counters start fresh.
// Most tests upload bytes, look a texture up through the registers as a draw would, and then read
// from the counters whether it was decoded again.
class GsTextures : public ::testing::Test {
protected:
    void SetUp() override { gs::testing::reset_gs(); }
    void TearDown() override { gs::testing::reset_gs(); }

    // TEXA is written before the lookup because it is part of what the cache compares. The result
    // is a reference to the cache's entry, so tests that look up again first copy out the version
    // or the shared texel array.
    static const gs::TexCache& lookup(const Tex0& t, std::uint64_t texa = 0) {
        gs::WriteRegister(0x3B, texa);
        gs::WriteRegister(0x06, t.value());
        return gs::GetTexture(gs::registers.ctx[0]);
    }
    static const gs::Stats& stats() { return *gs::GetStats(); }
};

// Puts red in the lowest byte, the order of a 32-bit pixel in GS memory, so results compare
// directly with raw values.
std::uint32_t rgba(gs::Rgba c) {
    return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
}

// Each row stores one pixel at (3, 2) and reads it back through both FetchTexel and DecodeTexel,
// which must agree. For 16-bit formats each five-bit channel moves up by three: 0x7FFF gives 0xF8
// in all three colours, and 0x8001 gives red 8 with alpha TA1.
TEST_F(GsTextures, TexelsFollowTheirFormatsColourAndAlphaRules) {
    // TEXA: TA0 0x11, TA1 0x99, AEM by row.
    const struct {
        const char* rule;
        std::uint32_t psm;
        bool aem;
        std::uint32_t raw; // in the format's own bits
        std::uint32_t texel;
    } rows[] = {
        {"PSMCT32 bytes", 0x00, false, 0x80402010, 0x80402010},
        {"PSMZ32 bytes", 0x30, true, 0x00000000, 0x00000000},
        {"PSMCT24 takes TA0", 0x01, false, 0x00402010, 0x11402010},
        {"PSMCT24 black takes TA0 without AEM", 0x01, false, 0, 0x11000000},
        {"PSMCT24 black is clear with AEM", 0x01, true, 0, 0},
        {"PSMZ24 non-zero keeps TA0 with AEM", 0x31, true, 0x000001, 0x11000001},
        {"PSMCT16 without bit 15 takes TA0", 0x02, false, 0x7FFF, 0x11F8F8F8},
        {"PSMCT16 with bit 15 takes TA1", 0x0A, false, 0x8001, 0x99000008},
        {"PSMZ16 zero is clear with AEM", 0x32, true, 0x0000, 0},
        {"PSMZ16S 0x8000 with AEM keeps TA1", 0x3A, true, 0x8000, 0x99000000},
        {"PSMCT16 zero without AEM takes TA0", 0x02, false, 0x0000, 0x11000000},
        {"an unsupported format is clear", 0x05, false, 0xFFFFFFFF, 0},
    };
    for (const auto& row : rows) {
        // Clears the pixel and the counters left by the row before.
        SetUp();
        // TA0 sits in the low byte, AEM in bit 15 and TA1 from bit 32.
        const std::uint64_t texa = 0x99ull << 32 | (row.aem ? 0x8000 : 0) | 0x11;
        gs::WriteRegister(0x3B, texa);
        const std::uint32_t bytes = gs_reference::transfer_bits(row.psm) / 8;
        std::vector<std::uint8_t> data(bytes);
        // Lowest byte first, and only as many bytes as the format transfers: a 24-bit pixel gives
        // three.
        for (std::uint32_t i = 0; i < bytes; ++i)
            data[i] = std::uint8_t(row.raw >> (8 * i));
        gs_test::upload(row.psm, 0, 1, 3, 2, 1, 1, data);
        const Tex0 t{.psm = row.psm};
        const gs::Layout l = gs::MakeLayout(row.psm, 0, 1);
        EXPECT_EQ(rgba(gs::FetchTexel(l, t.value(), row.psm, 3, 2)), row.texel) << row.rule;
        EXPECT_EQ(rgba(gs::DecodeTexel(t.value(), 3, 2)), row.texel) << row.rule;
    }
    // The reset at the start of each row leaves only the last row's count: one for each of the two
    // reads of the unsupported format. That row must therefore stay last.
    EXPECT_EQ(stats().unsupported, 2u);
}

TEST_F(GsTextures, AnUnsupportedFormatIsLoggedOnceWhenTheFolderExists) {
    // The process id keeps test processes that run side by side out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("gs_unsupported_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / ".cache/native");
    const auto previous = std::filesystem::current_path();
    // The log's path is relative to the working directory, so the test moves into a folder of its
    // own.
    std::filesystem::current_path(folder);
    gs::DecodeTexel(Tex0{.psm = 0x05}.value(), 0, 0);
    gs::DecodeTexel(Tex0{.psm = 0x06}.value(), 0, 0);
    std::ifstream file(".cache/native/gs_unsupported.txt");
    std::string line, rest;
    std::getline(file, line);
    // The value is PSM 5 at bit 20 plus Tex0's default buffer width of 1 at bit 14. The line names
    // the first format only: the second, though different, adds none.
    EXPECT_EQ(line, "TexelRaw: psm 05 tex0 0000000000504000");
    EXPECT_FALSE(std::getline(file, rest));
    // Goes back before the folder is removed, so that the process is not left in a directory that
    // no longer exists.
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}

// A CLUT of 256 32-bit entries at block 0x100 whose entry i (in its storage position) is 0xC0000000 | i.
void upload_clut_32(std::uint32_t cbp, std::uint32_t width = 1, std::uint32_t x = 0, std::uint32_t y = 0,
                    std::uint32_t w = 16, std::uint32_t h = 16) {
    // The index counts row by row within the rectangle, so with the default width of 16 the pixel
    // at (x, y) holds y * 16 + x. Its low byte lands in red and the next in green.
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < w * h; ++i)
        for (std::uint32_t b : {i & 0xFF, (i >> 8) & 0xFF, 0u, 0xC0u})
            data.push_back(std::uint8_t(b));
    gs_test::upload(0x00, cbp, width, x, y, w, h, data);
}

TEST_F(GsTextures, EightBitClutsStoreIndicesWithBits3And4Exchanged) {
    upload_clut_32(0x100);
    gs::LoadClut(Tex0{.psm = 0x13, .cbp = 0x100}.value());
    for (std::uint32_t i : {0u, 7u, 8u, 15u, 16u, 24u, 255u}) {
        // Swaps bits 3 and 4 and keeps the rest: 8 is stored at 16, 15 at 23 and 16 at 8, while 7,
        // 24 and 255 stay where they are.
        const std::uint32_t stored = ((i >> 1) & 8) | ((i & 8) << 1) | (i & 0xE7);
        EXPECT_EQ(gs::clut.entries[i], 0xC0000000 | stored) << i;
    }
}

TEST_F(GsTextures, FourBitCsm1ClutsSitAtCsa) {
    upload_clut_32(0x100);
    // 32-bit: CSA 3 is the second half of rows 2 and 3; its 16 entries land at 48-63.
    gs::LoadClut(Tex0{.psm = 0x14, .cbp = 0x100, .csa = 3}.value());
    // The same exchange of bits 3 and 4 applies: entry 48 comes from position 40, which is row 2,
    // column 8.
    EXPECT_EQ(gs::clut.entries[48], 0xC0000000u | (2 * 16 + 8));
    EXPECT_EQ(gs::clut.entries[56], 0xC0000000u | (3 * 16 + 8));
    // A four-bit load fills only its own 16 entries; the one just below keeps the zero from the
    // reset.
    EXPECT_EQ(gs::clut.entries[47], 0u);
    // A PSMT4 texture with CSA 3 reads those entries.
    EXPECT_EQ(rgba(gs::PaletteColor(Tex0{.psm = 0x14, .csa = 3}.value(), 0)), 0xC0000000u | (2 * 16 + 8));
    // 16-bit: entry i of CSA 5 is pixel (i, 5).
    std::vector<std::uint8_t> row;
    // Each entry is 0x8000 | i, low byte first. Bit 15 is set so that its alpha comes from TA1.
    for (std::uint32_t i = 0; i < 16; ++i)
        row.insert(row.end(), {std::uint8_t(i), 0x80});
    gs_test::upload(0x02, 0x200, 1, 0, 5, 16, 1, row);
    gs::WriteRegister(0x3B, 0x77ull << 32);
    gs::LoadClut(Tex0{.psm = 0x14, .cbp = 0x200, .cpsm = 0x02, .csa = 5}.value());
    EXPECT_TRUE(gs::clut.sixteen_bit);
    // The entry is kept as its raw 16 bits; TEXA is applied when a colour is read. Red 3 then
    // becomes 0x18 and bit 15 selects TA1, 0x77. The TEX0 passed to that read leaves CPSM at zero,
    // so the 16-bit format has to be remembered from the load.
    EXPECT_EQ(gs::clut.entries[5 * 16 + 3], 0x8003u);
    EXPECT_EQ(rgba(gs::PaletteColor(Tex0{.psm = 0x14, .csa = 5}.value(), 3)), 0x77000018u);
}

TEST_F(GsTextures, Csm2ReadsTheClutAlongOneRowOfTexclut) {
    // A 16-bit CLUT row at (32.., 7) of a buffer 2 wide: TEXCLUT CBW 2, COU 2, COV 7.
    std::vector<std::uint8_t> data;
    for (std::uint32_t i = 0; i < 16; ++i)
        data.insert(data.end(), {std::uint8_t(0x40 + i), 0x00});
    gs_test::upload(0x02, 0x300, 2, 32, 7, 16, 1, data);
    // COU counts in units of 16 pixels, so 2 means x = 32, where the row was uploaded. COV is the
    // row itself.
    gs::WriteRegister(0x1C, 2 | 2 << 6 | 7 << 12);
    // CSA 1 puts the row at entries 16 to 31, in the order in which it is stored.
    gs::LoadClut(Tex0{.psm = 0x24, .cbp = 0x300, .cpsm = 0x02, .csm = 1, .csa = 1}.value());
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(gs::clut.entries[16 + i], 0x40 + i) << i;
}

TEST_F(GsTextures, AnUnchangedClutKeepsItsVersion) {
    upload_clut_32(0x100);
    const Tex0 t{.psm = 0x13, .cbp = 0x100};
    gs::LoadClut(t.value());
    const std::uint64_t version = gs::clut.version;
    const std::uint64_t texture_version = lookup(Tex0{.tbp = 0x800, .psm = 0x13, .tw = 4, .th = 4}).version;
    // Loading the same bytes again must not look like a new palette, or each reload would make the
    // indexed textures that use it decode again.
    gs::LoadClut(t.value());
    EXPECT_EQ(gs::clut.version, version);
    EXPECT_EQ(lookup(Tex0{.tbp = 0x800, .psm = 0x13, .tw = 4, .th = 4}).version, texture_version);
    // Overwrites only the pixel of entry 0, which is enough for the next load to give a new
    // version.
    gs_test::upload(0x00, 0x100, 1, 0, 0, 1, 1, {1, 2, 3, 4});
    gs::LoadClut(t.value());
    EXPECT_NE(gs::clut.version, version);
    EXPECT_NE(gs::clut.version, 0u);
}

TEST_F(GsTextures, TheCacheDecodesOnlyWhenTheBytesOfTheTextureChange) {
    const std::vector<std::uint8_t> data = gs_test::random_bytes(32 * 32 * 4, 5);
    gs_test::upload(0x00, 0x400, 1, 0, 0, 32, 32, data);
    const Tex0 t{.tbp = 0x400, .tbw = 1, .psm = 0x00, .tw = 5, .th = 5};
    const gs::TexCache& first = lookup(t);
    EXPECT_EQ(first.width, 32u);
    // Texel 33 of a texture 32 wide is (1, 1), whose four bytes start at 33 * 4 = 132.
    EXPECT_EQ(first.texels[33],
              std::uint32_t(data[132] | data[133] << 8 | data[134] << 16 | data[135] << 24));
    EXPECT_EQ(stats().texture_decodes, 1u);
    lookup(t);
    EXPECT_EQ(stats().texture_decodes, 1u);
    EXPECT_EQ(stats().textures_with_changed_pages, 0u);

    // The same bytes again: the pages' counters moved, the content did not.
    std::vector<std::uint8_t> changed = data;
    // Flipping a bit and then uploading the original moves the pages' counters twice but restores
    // the content. The lookup has to notice the writes, compare the content and keep the decoded
    // texels.
    changed[0] ^= 1;
    gs_test::upload(0x00, 0x400, 1, 0, 0, 32, 32, changed);
    gs_test::upload(0x00, 0x400, 1, 0, 0, 32, 32, data);
    lookup(t);
    EXPECT_EQ(stats().texture_decodes, 1u);
    EXPECT_EQ(stats().textures_with_changed_pages, 1u);
    EXPECT_EQ(stats().unchanged_textures, 1u);

    // Other bytes decode again, into a fresh array; whoever shares the old one keeps it.
    const std::shared_ptr<std::uint32_t[]> old = lookup(t).texels;
    gs_test::upload(0x00, 0x400, 1, 0, 0, 32, 32, changed);
    const gs::TexCache& again = lookup(t);
    EXPECT_EQ(stats().texture_decodes, 2u);
    // Holding the old array keeps its memory in use, so the new one cannot happen to get the same
    // address.
    EXPECT_NE(again.texels.get(), old.get());
    EXPECT_EQ(old[0] & 0xFF, data[0]);
    EXPECT_EQ(again.texels[0] & 0xFF, changed[0]);
}

TEST_F(GsTextures, WithoutTheCacheEveryLookupDecodes) {
    gs::testing::set_switches({.no_texture_cache = true});
    const Tex0 t{.tbp = 0x400, .psm = 0x00, .tw = 3, .th = 3};
    lookup(t);
    lookup(t);
    EXPECT_EQ(stats().texture_decodes, 2u);
    // The second decode replaces the entry of the first and does not add another.
    EXPECT_EQ(gs::testing::texture_cache_entries(), 1u);
    gs::testing::set_switches({});
}

TEST_F(GsTextures, AResetOfMemoryShowsInTheTexturesVersion) {
    gs_test::upload(0x00, 0x400, 1, 0, 0, 8, 8, gs_test::random_bytes(8 * 8 * 4, 6));
    const Tex0 t{.tbp = 0x400, .psm = 0x00, .tw = 3, .th = 3};
    EXPECT_NE(lookup(t).texels[0], 0u);
    // A reset clears memory without an upload, and the cached texels must still count as stale. It
    // leaves the counters alone, so the two decodes below are one from before it and one from
    // after.
    gs::Reset();
    EXPECT_EQ(lookup(t).texels[0], 0u);
    EXPECT_EQ(stats().texture_decodes, 2u);
}

TEST_F(GsTextures, EntriesAreKeyedByTex0WithoutCldAndByTexa) {
    const Tex0 t{.tbp = 0x400, .psm = 0x02, .tw = 3, .th = 3};
    // The second argument lands in TA0, which gives 16-bit texels their alpha, so the same bytes
    // decode differently and need two entries.
    lookup(t, 1);
    lookup(t, 2);
    EXPECT_EQ(gs::testing::texture_cache_entries(), 2u);
    Tex0 other_cld = t;
    // CLD only says whether to load the CLUT and changes no texel, so this lookup must find the
    // first entry.
    other_cld.cld = 6;
    lookup(other_cld, 1);
    EXPECT_EQ(gs::testing::texture_cache_entries(), 2u);
    EXPECT_EQ(stats().texture_decodes, 2u);
}

TEST_F(GsTextures, ANewTextureEvictsTheLeastRecentlyUsedUntilItFits) {
    // Room for exactly three 64 x 64 textures of 16384 bytes each.
    gs::testing::set_texture_budget(3 * 64 * 64 * 4);
    auto texture = [](std::uint32_t tbp) { return Tex0{.tbp = tbp, .psm = 0x00, .tw = 6, .th = 6}; };
    lookup(texture(0x000));
    lookup(texture(0x100));
    lookup(texture(0x200));
    lookup(texture(0x000)); // 0x100 is now the oldest
    EXPECT_EQ(gs::testing::texture_cache_entries(), 3u);
    lookup(texture(0x300));
    EXPECT_EQ(gs::testing::texture_cache_entries(), 3u);
    const std::uint64_t decodes = stats().texture_decodes;
    // These two lookups show that the entries survived, and they also make 0x300 the oldest. The
    // next lookup of 0x100 therefore evicts 0x300.
    lookup(texture(0x000));
    lookup(texture(0x200));
    EXPECT_EQ(stats().texture_decodes, decodes);
    lookup(texture(0x100));
    EXPECT_EQ(stats().texture_decodes, decodes + 1);
    // A texture twice the budget's room evicts what it must and still decodes.
    lookup(Tex0{.tbp = 0x400, .psm = 0x00, .tw = 7, .th = 6});
    // The 128 x 64 texture takes 32768 bytes, so the two oldest, 0x000 and 0x200, have to go. Only
    // 0x100 stays beside it, and the budget is exactly full.
    EXPECT_EQ(gs::testing::texture_cache_entries(), 2u);
    EXPECT_EQ(gs::testing::texture_cache_bytes(), 3u * 64 * 64 * 4);
}

TEST_F(GsTextures, AnUnalignedTextureSeesWritesToItsStraddledPage) {
    const Tex0 t{.tbp = 40, .psm = 0x00, .tw = 6, .th = 5}; // one page from its 2 KiB mark
    // A page has 32 blocks, so block 40 is eight blocks into page 1. The texture's 32 blocks run
    // to block 71 and spill into page 2, which starts at block 64.
    EXPECT_EQ(gs::TexturePages(gs::MakeLayout(0x00, 40, 1), 64, 32), (std::vector<std::uint32_t>{1, 2}));
    const std::uint64_t version = lookup(t).version;
    gs_test::upload(0x00, 64, 1, 0, 0, 1, 1, {1, 2, 3, 4}); // the first pixel of page 2
    EXPECT_NE(lookup(t).version, version);
    EXPECT_EQ(stats().texture_decodes, 2u);
}

TEST_F(GsTextures, HugeSizeFieldsDecode1024TexelsASide) {
    // A size field of 15 would mean 32768 texels a side; the decoder stops at 1024, so the array
    // takes 4 MiB.
    const gs::TexCache& e = lookup(Tex0{.psm = 0x00, .tw = 15, .th = 15});
    EXPECT_EQ(e.width, 1024u);
    EXPECT_EQ(e.height, 1024u);
    EXPECT_EQ(e.texel_count, 1024u * 1024);
    EXPECT_EQ(gs::testing::texture_cache_bytes(), 4ull * 1024 * 1024);
}

TEST_F(GsTextures, PageHashesSeeEveryWordOfEveryPage) {
    EXPECT_EQ(gs::PageHash({}), 0x4614CBC9133F06FAull);
    const std::uint64_t zero = gs::PageHash({3, 4});
    // All of these pages are zero, so only their number differs: the hash must depend on how many
    // pages it reads.
    EXPECT_NE(gs::PageHash({4, 3}), gs::PageHash({3}));
    // The last byte of page 4, so a hash that stopped short of a page's end would miss it.
    gs::memory()[4 * 8192 + 8191] = 1;
    EXPECT_NE(gs::PageHash({3, 4}), zero);
    // The byte was stored straight into memory and not by an upload, so the pages' write counters
    // did not move. Only the hash can see such a change.
    EXPECT_EQ(gs::PageVersion({3, 4}), 0u);
}

} // namespace
