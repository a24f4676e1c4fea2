// The reference scenes drawn by the software GS, held against the reference GS byte for byte over all
// of local memory. A failing scene names its first differing pixels and leaves its actual and expected
// frame as PNG files in the build folder.
#include "native/gs/gs.h"
#include "native/gs/memory.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/png_file.h"
#include "native/gs/tests/reference_scenes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using gs_reference::BufferRect;
using gs_reference::play;
using gs_reference::ReferenceGs;
using gs_reference::Scene;
using gs_reference::Step;

// A frame as RGB for a picture: 32-bit pixels by their bytes, 16-bit ones widened.
std::vector<std::uint8_t> picture(const ReferenceGs& memory, const BufferRect& r) {
    std::vector<std::uint8_t> rgb;
    // The formats handled as 16-bit, with five bits per colour and red lowest. Every other format
    // is taken as 8 bits per channel, also with red in the low byte.
    const bool sixteen = r.psm == 0x02 || r.psm == 0x0A;
    for (std::uint32_t y = 0; y < r.height; ++y)
        for (std::uint32_t x = 0; x < r.width; ++x) {
            // Reads through the memory's own pixel addressing, so the picture comes out in raster
            // order however the format arranges its blocks.
            const std::uint32_t p = memory.pixel(r.psm, r.base_block, r.buffer_width, x, y);
            if (sixteen)
                rgb.insert(rgb.end(), {std::uint8_t((p & 0x1F) << 3), std::uint8_t(((p >> 5) & 0x1F) << 3),
                                       std::uint8_t(((p >> 10) & 0x1F) << 3)});
            else
                rgb.insert(rgb.end(), {std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16)});
        }
    return rgb;
}

// Serves both the PNG names and the gtest parameter names, and gtest accepts only letters, digits
// and underscores there. Names that differ only in punctuation become equal: "a b" and "a-b" both
// give "a_b".
std::string file_name(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The first differing pixels of a rectangle, and the first differing byte of memory.
std::string differences(const ReferenceGs& actual, const ReferenceGs& expected, const BufferRect& r,
                        const char* what) {
    // The text stays empty when this rectangle matches, which happens when the difference lies
    // elsewhere in local memory.
    std::ostringstream text;
    // Both loops test the limit, so the eighth difference ends the whole scan and not just its
    // row.
    int shown = 0;
    for (std::uint32_t y = 0; y < r.height && shown < 8; ++y)
        for (std::uint32_t x = 0; x < r.width && shown < 8; ++x) {
            const std::uint32_t a = actual.pixel(r.psm, r.base_block, r.buffer_width, x, y);
            const std::uint32_t e = expected.pixel(r.psm, r.base_block, r.buffer_width, x, y);
            if (a != e) {
                // Pixel values print in hex. The switch back to decimal at the end keeps the
                // coordinates of the next line readable.
                text << "  " << what << " (" << x << ", " << y << "): " << std::hex << a << " instead of "
                     << e << std::dec << "\n";
                ++shown;
            }
        }
    return text.str();
}

// The parameter is an index into reference_scenes(), so the table has to keep the same order from
// one call to the next.
class GsScenes : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override { gs::testing::reset_gs(); }
    void TearDown() override { gs::testing::reset_gs(); }
};

TEST_P(GsScenes, DrawsLocalMemoryAsTheReferenceDoes) {
    const Scene& scene = gs_reference::reference_scenes()[GetParam()];
    // The same script goes to the software GS here and to the reference GS below. The copy of
    // local memory has to be taken after this call, because it is what the script has drawn.
    play(scene.script);
    ReferenceGs expected;
    expected.run(scene.script);
    ReferenceGs actual;
    actual.memory = gs_test::memory_copy();

    // Checked apart from memory: a pixel drawn twice with the same value leaves the same bytes but
    // a different count.
    EXPECT_EQ(gs::GetStats()->pixels, expected.pixels_written) << scene.name;
    // Guards the scene itself. If its script kicked no more than two primitives, both sides could
    // agree on an almost empty picture.
    if (scene.draws_primitives) {
        EXPECT_GT(expected.primitives_kicked, 2u) << scene.name << " draws nothing beyond its background";
    }
    if (actual.memory == expected.memory)
        return;
    std::size_t first = 0;
    // Needs no bounds check, because the early return has ruled out equal memories and both are
    // local memory of one size.
    while (actual.memory[first] == expected.memory[first])
        ++first;
    // The folder comes from a macro the build defines. It is created only once a scene has failed.
    const std::filesystem::path folder = std::filesystem::path(QOR_SCENE_PICTURES);
    std::filesystem::create_directories(folder);
    const std::string base = (folder / file_name(scene.name)).string();
    gs_test::write_png(base + "-actual.png", scene.frame.width, scene.frame.height,
                       picture(actual, scene.frame));
    gs_test::write_png(base + "-expected.png", scene.frame.width, scene.frame.height,
                       picture(expected, scene.frame));
    // The byte offset is the only clue when the difference lies outside both rectangles. A depth
    // width of 0 means the scene has no depth rectangle to compare.
    ADD_FAILURE() << scene.name << ": local memory differs from byte 0x" << std::hex << first << std::dec
                  << "\n"
                  << differences(actual, expected, scene.frame, "frame")
                  << (scene.depth.width ? differences(actual, expected, scene.depth, "depth") : "")
                  << "pictures: " << base << "-actual.png, -expected.png";
}

INSTANTIATE_TEST_SUITE_P(Reference, GsScenes,
                         ::testing::Range<std::size_t>(0, gs_reference::reference_scenes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Names each test after its scene instead of its index, so a failing
                             // scene can be picked out with a filter.
                             return file_name(gs_reference::reference_scenes()[info.param].name);
                         });

TEST(GsSceneTable, NamesEveryScene_Once) {
    std::set<std::string> names;
    // insert reports false for a name it already holds, so the failure names the duplicate. Equal
    // names would also make two scenes write the same picture files.
    for (const Scene& scene : gs_reference::reference_scenes())
        EXPECT_TRUE(names.insert(scene.name).second) << scene.name;
}

TEST(GsSceneTable, ScriptsBecomeGifPackets) {
    gs_reference::ScriptBuilder b;
    b.write(0x01, 0x1122334455667788).stq(1.0f, 2.0f, 0.5f);
    // Three bytes are fewer than a quadword, so this step also shows the padding.
    b.script.push_back({Step::Kind::image, 0, 0, {1, 2, 3}});
    const std::vector<std::uint8_t> packets = gs_reference::gif_packets(b.script);
    // Reads the i-th 64-bit word in little-endian order, starting from its highest byte, whatever
    // the byte order of the host.
    auto word = [&](std::size_t i) {
        std::uint64_t v = 0;
        for (int k = 7; k >= 0; --k)
            v = v << 8 | packets[i * 8 + std::size_t(k)];
        return v;
    };
    // Three steps, each a 16-byte tag and one quadword of data. It has to be an ASSERT, because
    // word() would read past the end of a shorter result.
    ASSERT_EQ(packets.size(), 6u * 16);
    // A+D in PACKED mode, then ST with Q, then IMAGE mode padded to a quadword, EOP on the last tag.
    const std::uint64_t expected[] = {1 | 1ull << 60,
                                      0xE,
                                      0x1122334455667788,
                                      0x01,
                                      1 | 1ull << 60,
                                      0x2,
                                      0x400000003F800000ull,
                                      0x3F000000,
                                      1 | 1ull << 15 | 2ull << 58 | 1ull << 60,
                                      0,
                                      0x030201,
                                      0};
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(word(i), expected[i]) << "word " << i;
}

} // namespace
