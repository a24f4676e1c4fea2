// The rows drawn in spans of eight pixels, held against the reference GS byte for byte over all of
// local memory: spans that start and end off a multiple of eight, cross a page, meet the scissor, and
// every test, format and texture mode the pixel kernels handle, each against a background whose colour,
// alpha and depth vary from pixel to pixel.
#include "native/gs/gs.h"
#include "native/gs/raster/rasteriser.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using gs_reference::ReferenceGs;
using gs_reference::ScriptBuilder;
using gs_test::Tex0;
using V = ScriptBuilder::V;
namespace reg = gs_reference::reg;
using gs_reference::alpha_register;
using gs_reference::clamp_register;
using gs_reference::frame_register;
using gs_reference::prim_register;
using gs_reference::scissor_register;
using gs_reference::test_register;
using gs_reference::zbuf_register;

// A frame two pages wide, so rows cross a page in the middle.
constexpr std::uint32_t width = 128, height = 64;
// The 32-bit frame covers four pages from block 0, so it ends at block 0x7F. Depth from 0x100 and
// the texture from 0x200 lie clear of it, and only a case that moves a buffer on purpose makes
// them overlap.
constexpr std::uint32_t depth_block = 0x100, texture_block = 0x200;

// One scene: background() sets up the buffers and fills them, state changes registers, and
// shapes() draws over the result. The two formats must be known before the background is drawn,
// which is why they are fields here and not left to state.
struct Case {
    std::string name;
    std::function<void(ScriptBuilder&)> state; // registers written after the background
    // uv makes the shapes use the U and V of their vertices; when it is false they use S, T and Q,
    // which adds a division by Q.
    bool textured = false, blended = false, uv = true;
    std::uint32_t frame_psm = 0x00, depth_psm = 0x30;
};

// The frame and depth, then a background that writes colour, alpha and depth varying everywhere.
ScriptBuilder background(const Case& c) {
    ScriptBuilder b;
    b.write(reg::frame_1, frame_register(0, width / 64, c.frame_psm));
    b.write(reg::zbuf_1, zbuf_register(depth_block / 32, c.depth_psm));
    b.write(reg::scissor_1, scissor_register(0, width - 1, 0, height - 1));
    b.write(reg::xyoffset_1, 0);
    // Depth test on with method 1, which passes every pixel, so the background's depth is written
    // whatever the memory held before.
    b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, 1));
    b.prim(prim_register(3, true));
    // The two triangles share the edge from (128, 0) to (0, 64) with equal values at its ends, so
    // together they cover the frame and the gradients meet without a step.
    b.triangle({0, 0, 0x00000000, 0x00102030}, {128, 0, 0xFFFFFFFF, 0xFF20F080},
               {0, 64, 0x80000000, 0x8040A0F0});
    b.triangle({128, 0, 0xFFFFFFFF, 0xFF20F080}, {128, 64, 0x00010000, 0x40F01010},
               {0, 64, 0x80000000, 0x8040A0F0});
    b.upload(0x00, texture_block, 1, 0, 0, 32, 32, gs_test::random_bytes(32 * 32 * 4, 11));
    b.write(reg::tex0_1,
            Tex0{.tbp = texture_block, .tbw = 1, .psm = 0x00, .tw = 5, .th = 5, .tcc = 1}.value());
    // A case that writes no TEST of its own draws with the register at zero, not with the
    // background's depth test.
    b.write(reg::test_1, 0);
    return b;
}

// Sprites and triangles whose rows start and end at every offset within eight pixels, the longest
// crossing the page in the middle of the frame; depth, colour, alpha and texture coordinates vary.
void shapes(ScriptBuilder& b, const Case& c) {
    b.prim(prim_register(6, false, c.textured, c.blended, c.uv));
    // The step of nine moves the whole part of the left edge on by one within eight: 1, 10, 19, up
    // to 64, with a fraction of 0, 0.25 or 0.5. Sprite 6 runs from 55 to 100 and so crosses the
    // page at 64.
    for (int i = 0; i < 8; ++i) {
        const float x0 = float(1 + i * 9) + 0.25f * float(i % 3), x1 = x0 + float(3 + i * 7);
        b.vertex({x0, float(i * 7), 0, 0x80808080, 0, 0, 0, 0, 1});
        // A sprite takes its depth and flat colour from this second vertex. Alpha climbs by 0x1F
        // from 0x20 to 0xF9 without overflowing, so it falls on both sides of the alpha reference
        // 0x60 and of 0x80, where PABE changes its mind.
        b.vertex({x1, float(i * 7 + 5), 0x7FFF0000u + std::uint32_t(i) * 0x01230000u,
                  0x20406080u + std::uint32_t(i) * 0x1F000000u, float(3 + i * 5), 30, 0.9f, 0.7f, 1});
    }
    b.prim(prim_register(3, true, c.textured, c.blended, c.uv));
    // Q is 1, 2 and 0.5 at the corners, so with S, T and Q the texel position does not change
    // evenly along a row. The slanted edges give rows that start and end at many different
    // offsets.
    b.triangle({2.5f, 3, 0xF0000000, 0x10FF8040, 0, 0, 0, 0, 1},
               {126, 20, 0x00100000, 0xF0808080, 31, 8, 2, 0.5f, 2},
               {40, 63, 0x80000000, 0x80204080, 8, 31, 0.125f, 0.5f, 0.5f});
    b.triangle({127.5f, 40, 0x40000000, 0xFF0080FF, 40, 2, 1, 0, 1},
               {1, 50.5f, 0xC0000000, 0x00FFFF00, 0, 20, 0, 1, 1},
               {90, 63.5f, 0x20000000, 0x80808080, 20, 40, 0.5f, 1.5f, 1.25f});
}

// Plays one script through both implementations and returns an empty string when their memories
// agree, otherwise the first byte that differs. A wrong pixel shows as an address in local memory,
// not as a screen position.
std::string drawn_differently(const Case& c) {
    ScriptBuilder b = background(c);
    c.state(b);
    shapes(b, c);
    // The reference is built anew for each case, so the GS under test must also start from its
    // reset state; otherwise what the last case left would count as a difference.
    gs::testing::reset_gs();
    gs_test::play(b.script);
    ReferenceGs expected;
    expected.run(b.script);
    const std::vector<std::uint8_t> actual = gs_test::memory_copy();
    if (actual == expected.memory)
        return "";
    std::size_t first = 0;
    // Needs no bound of its own: the comparison above has already failed, so for buffers of equal
    // size a differing byte exists.
    while (actual[first] == expected.memory[first])
        ++first;
    char text[96];
    std::snprintf(text, sizeof text, "memory differs from byte 0x%zx: %02x instead of %02x", first,
                  actual[first], expected.memory[first]);
    return text;
}

// Builds 116 cases. Each state runs only later, inside drawn_differently(), so the lambdas made in
// the loops capture their loop variables by value. Formats and register values appear in the names
// in decimal: PSM 0x0A reads as 10, depth PSM 0x3A as 58.
std::vector<Case> cases() {
    auto none = [](ScriptBuilder&) {};
    std::vector<Case> table = {
        {"flat", none},
        {"scissor on odd columns and rows",
         [](ScriptBuilder& b) { b.write(reg::scissor_1, scissor_register(5, 122, 3, 58)); }},
        {"scissor one column wide",
         [](ScriptBuilder& b) { b.write(reg::scissor_1, scissor_register(67, 67, 0, 63)); }},
        {"frame mask",
         [](ScriptBuilder& b) { b.write(reg::frame_1, frame_register(0, 2, 0x00, 0xF00FF00F)); }},
        {"FBA", [](ScriptBuilder& b) { b.write(reg::fba_1, 1); }},
        {"depth in the frame's pages",
         [](ScriptBuilder& b) {
             // Depth now starts at page 0, where the frame is, in a 16-bit format. Colour written
             // for one pixel can change the depth that another one reads, so the order of reads
             // and writes within a span shows in the result.
             b.write(reg::zbuf_1, zbuf_register(0, 0x32));
             b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, 2));
         }},
    };
    for (std::uint32_t psm : {0x00u, 0x01u, 0x02u, 0x0Au})
        for (std::uint32_t datm : {0u, 1u})
            table.push_back(
                {"frame PSM " + std::to_string(psm) + ", destination alpha test " + std::to_string(datm),
                 [datm](ScriptBuilder& b) { b.write(reg::test_1, test_register(0, 0, 0, 0, 1, datm, 0, 0)); },
                 true, true, true, psm});
    // Each depth format meets each of the four depth tests, with and without the write mask. Only
    // test 2 is drawn textured.
    for (std::uint32_t zpsm : {0x30u, 0x31u, 0x32u, 0x3Au})
        for (std::uint32_t ztst = 0; ztst < 4; ++ztst)
            for (bool zmsk : {false, true})
                table.push_back({"depth PSM " + std::to_string(zpsm) + ", test " + std::to_string(ztst) +
                                     (zmsk ? ", masked" : ""),
                                 [=](ScriptBuilder& b) {
                                     // The mask shares a register with the address and format, so
                                     // these are written again unchanged. It comes after the
                                     // background, which needs its depth written.
                                     b.write(reg::zbuf_1, zbuf_register(depth_block / 32, zpsm, zmsk));
                                     b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, ztst));
                                 },
                                 ztst == 2, false, true, 0x00, zpsm});
    // The remainders spread texture and blending over the eight tests: 0 and 6 have both, 1, 5 and
    // 7 neither. Fail mode 3 is drawn on the 16-bit frame format 0x02, the others on 0x00.
    for (std::uint32_t atst = 0; atst < 8; ++atst)
        for (std::uint32_t afail = 0; afail < 4; ++afail)
            table.push_back({"alpha test " + std::to_string(atst) + ", fail " + std::to_string(afail),
                             [=](ScriptBuilder& b) {
                                 b.write(reg::test_1, test_register(1, atst, 0x60, afail, 0, 0, 1, 2));
                             },
                             atst % 2 == 0, atst % 3 == 0, true, afail == 3 ? 0x02u : 0x00u});
    // Each value packs the blend selectors A, B, C and D, two bits each from the bottom. 0x64
    // gives A 0, B 1, C 2, D 1: source minus destination, times the fixed alpha 0x5A, plus
    // destination.
    for (std::uint32_t selectors : {0x44u, 0x46u, 0x19u, 0x64u, 0xA8u, 0x21u})
        for (bool pabe : {false, true})
            table.push_back({"blend " + std::to_string(selectors) + (pabe ? ", PABE" : ""),
                             [=](ScriptBuilder& b) {
                                 b.write(reg::alpha_1,
                                         alpha_register(selectors & 3, (selectors >> 2) & 3,
                                                        (selectors >> 4) & 3, selectors >> 6, 0x5A));
                                 b.write(reg::pabe, pabe);
                             },
                             selectors % 2 == 0, true});
    for (bool bilinear : {false, true})
        for (std::uint32_t tfx = 0; tfx < 4; ++tfx)
            for (std::uint32_t tcc : {0u, 1u})
                table.push_back({std::string(bilinear ? "bilinear" : "nearest") + ", TFX " +
                                     std::to_string(tfx) + ", TCC " + std::to_string(tcc),
                                 [=](ScriptBuilder& b) {
                                     // 0x20 sets only the magnification filter bit of TEX1.
                                     b.write(reg::tex1_1, bilinear ? 0x20 : 0);
                                     // TCC and TFX share TEX0 with the texture's address and size,
                                     // so those are repeated from the background.
                                     b.write(reg::tex0_1, Tex0{.tbp = texture_block,
                                                               .tbw = 1,
                                                               .psm = 0x00,
                                                               .tw = 5,
                                                               .th = 5,
                                                               .tcc = tcc,
                                                               .tfx = tfx}
                                                              .value());
                                 },
                                 true, tfx == 2, tfx != 1});
    // The values are the S and T modes, then the minimum and maximum for U, then for V. The third
    // has a U minimum of 20 above its maximum of 3, where the order of the two clamps decides the
    // result. In the fourth U becomes (u & 7) | 16, so 13 turns into 21.
    const std::uint64_t wraps[] = {
        clamp_register(1, 1), clamp_register(2, 2, 3, 20, 5, 25), clamp_register(2, 1, 20, 3, 0, 0),
        clamp_register(3, 3, 0x07, 0x10, 0x0F, 0x00), clamp_register(0, 3, 0, 0, 0x03, 0x04)};
    // Nearest cases take U and V, bilinear ones S, T and Q, so both kinds of coordinate go through
    // each wrap mode.
    for (std::uint64_t wrap : wraps)
        for (bool bilinear : {false, true})
            table.push_back({"wrap " + std::to_string(wrap) + (bilinear ? ", bilinear" : ""),
                             [=](ScriptBuilder& b) {
                                 b.write(reg::clamp_1, wrap);
                                 b.write(reg::tex1_1, bilinear ? 0x20 : 0);
                             },
                             true, false, !bilinear});
    return table;
}

TEST(GsSpans, RowsInSpansDrawAsTheReference) {
    for (const Case& c : cases())
        EXPECT_EQ(drawn_differently(c), "") << c.name;
    gs::testing::reset_gs();
}

// The one-pixel path the benchmarks set beside the spans draws the same.
TEST(GsSpans, RowsAPixelAtATimeDrawAsTheReference) {
    gs::testing::use_spans(false);
    for (const Case& c : cases())
        EXPECT_EQ(drawn_differently(c), "") << c.name;
    // The switch outlives the test, so it must be set back or later tests in the process would
    // draw without spans. The checks above do not leave the test when they fail, so this line is
    // still reached.
    gs::testing::use_spans(true);
    gs::testing::reset_gs();
}

} // namespace
