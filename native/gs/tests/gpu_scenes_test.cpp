// Every reference scene drawn through the GS front doors with the GPU renderer on, its displayed picture
// dumped by gs::DumpFrameBmp and held against the reference GS's frame by the scene's tolerance. A failing
// scene leaves both pictures as PNG files in the build folder.
#include "frontkit/settings.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/png_file.h"
#include "native/gs/tests/presenter_fixture.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using gs_reference::ReferenceGs;
using gs_reference::Scene;
using gs_reference::Script;
using Rgb = std::array<int, 3>;

// How a scene's GPU picture meets the reference.
struct Tolerance {
    int within = 0;           // per channel; 16-bit frames are compared at 5 bits
    bool texel_edges = false; // nearest samples: either neighbour within 1/64 texel of a texel edge
    bool compared = true;     // false: only the statistics line is checked
};
constexpr Tolerance exact{}, nearest{0, true}, within_1{1}, within_1_nearest{1, true}, within_2{2},
    not_compared{0, false, false};

struct SceneCase {
    const char* name;
    Tolerance tolerance;
    // What the statistics line says the renderer left out or approximated.
    std::vector<std::string> tallies = {};
};

// Gouraud colours are within 1, bilinear texels and blends within 2 (the blender rounds where the GS
// truncates); every scene's Gouraud background happens to come out exact.
const SceneCase table[] = {
    {"flat sprites", exact},
    // Sprites take the colour of their second vertex.
    {"gouraud sprites", exact},
    {"flat triangles", exact},
    {"gouraud triangles", within_1},
    {"triangle strip", within_1},
    {"triangle fan", within_1},
    {"points", exact},
    // Counted per vertex, as the GS's own line statistic is.
    {"lines", not_compared, {"not rendered: lines x6"}},
    {"nearest UV textures", nearest},
    {"nearest STQ textures", nearest},
    {"bilinear UV textures", within_2},
    {"bilinear STQ textures", within_2},
    {"wrap repeat", nearest},
    {"wrap clamp", within_2},
    {"wrap region clamp", nearest},
    {"wrap region repeat", within_2},
    {"modulate without TCC", within_1_nearest},
    {"modulate with TCC", within_1_nearest},
    {"decal without TCC", within_1_nearest},
    {"decal with TCC", within_1_nearest},
    {"highlight without TCC", within_1_nearest},
    {"highlight with TCC", within_1_nearest},
    {"highlight2 without TCC", within_1_nearest},
    {"highlight2 with TCC", within_1_nearest},
    {"PSMT8 with a 32-bit CLUT", nearest},
    {"PSMT8 with a 16-bit CLUT", nearest},
    {"PSMT4 with a 32-bit CLUT at CSA 3", nearest},
    {"PSMT4 with a 16-bit CLUT at CSA 5", nearest},
    {"PSMT4 with a 32-bit CLUT", nearest},
    {"PSMT8 with a CSM2 CLUT", nearest},
    {"PSMT8H", nearest},
    {"16- and 24-bit textures with TEXA", nearest},
    {"16- and 24-bit textures with AEM", nearest},
    // Blends the blender only approximates (an approximated encoding, or As, Ad or FIX above 128) are
    // left out pixel by pixel.
    {"every alpha-blend formula", within_2, {"; ALPHA 6100000041 x1", "; ALPHA 6900000049 x1"}},
    {"PABE", not_compared, {"not rendered: PABE x"}},
    {"FBA", within_2},
    {"PABE on a 16-bit frame", not_compared, {"not rendered: PABE x"}},
    {"FBA on a 16-bit frame", within_1},
    {"blends on a 16-bit frame", within_1, {"; ALPHA 5000000034 x1", "; ALPHA 5000000059 x1"}},
    {"alpha test fail modes", exact},
    // Z32 is compared where single precision tells the depths apart.
    {"Z tests on Z32", within_1},
    {"Z tests on Z32 with ZMSK", within_1},
    {"Z tests on Z24", within_1},
    {"Z tests on Z24 with ZMSK", within_1},
    {"Z tests on Z16", within_1},
    {"Z tests on Z16 with ZMSK", within_1},
    {"Z tests on Z16S", within_1},
    {"Z tests on Z16S with ZMSK", within_1},
    {"DATE with both DATM", not_compared, {"not rendered: DATE x2"}},
    {"partial FBMSK on a 32-bit frame", not_compared, {"not rendered: partial FBMSK x1"}},
    // Whole channels: green and the alpha bit.
    {"partial FBMSK on a 16-bit frame", exact},
    {"CT24 frame", within_1_nearest},
    {"CT16 frame", within_1_nearest},
    {"CT16S frame", within_1_nearest},
    {"scissor", exact},
    {"XYOFFSET", within_1},
    // Bilinear, but texels at 1:1 and a blend by FIX.
    {"the second context", within_1},
    {"a texture uploaded between two draws", exact},
    {"an upload into the drawn frame", exact, {"1 uploads into targets"}},
    // Textures read from GPU targets at scale 1.
    {"a frame sampled as a texture", exact},
    {"a 32-bit frame sampled as CT24", exact},
    {"a 16-bit frame sampled as CT16", exact},
    {"a sprite sampling the buffer it draws into", exact},
    // The GS memory under a GPU target is not drawn.
    {"a 32-bit frame read as PSMT8",
     not_compared,
     {"not rendered: texture 1024/13 64x64 from GPU-drawn memory x1"}},
    {"local copies", not_compared, {"not rendered: local copy x2"}},
};

void PrintTo(const SceneCase& c, std::ostream* out) {
    *out << c.name;
}

std::string file_name(std::string name) {
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

bool sixteen_bit(std::uint32_t psm) {
    return psm == 0x02 || psm == 0x0A;
}

// The reference GS's frame, R, G and B per pixel: the bytes of 32- and 24-bit pixels, the 5-bit fields of
// 16-bit ones; and the pixels the GPU only approximates (by a blend or a depth test).
struct Frame {
    std::vector<Rgb> pixels;
    std::vector<bool> approximated;
};

Frame reference_frame(const Script& script, const gs_reference::BufferRect& f, float shift_u = 0,
                      float shift_v = 0) {
    ReferenceGs gs;
    gs.nearest_shift_u = shift_u;
    gs.nearest_shift_v = shift_v;
    // The blender clamps its factors to 1.
    gs.approximates = [](std::uint64_t alpha, std::int32_t factor) {
        return factor > 128 || gpu::MapBlend(alpha).approximated;
    };
    // Depth as a float Z / 2^32 keeps 24 bits of a 32-bit depth, and interpolation loses some more.
    gs.approximates_depth = [](std::uint32_t zpsm, std::uint32_t depth, std::uint32_t stored) {
        return zpsm == 0x30 && std::abs(double(depth) - double(stored)) <= std::max(depth, stored) * 0x1p-20;
    };
    gs.run(script);
    Frame out;
    for (std::uint32_t y = 0; y < f.height; ++y)
        for (std::uint32_t x = 0; x < f.width; ++x) {
            const std::uint32_t p = gs.pixel(f.psm, f.base_block, f.buffer_width, x, y);
            if (sixteen_bit(f.psm))
                out.pixels.push_back({int(p & 0x1F), int((p >> 5) & 0x1F), int((p >> 10) & 0x1F)});
            else
                out.pixels.push_back({int(p & 0xFF), int((p >> 8) & 0xFF), int((p >> 16) & 0xFF)});
            out.approximated.push_back(
                gs.approximated.contains(ReferenceGs::address(f.psm, f.base_block, f.buffer_width, x, y)));
        }
    return out;
}

// A dumped picture (0xAARRGGBB) at the frame's precision.
std::vector<Rgb> dumped_frame(const gs_test::Bmp& bmp, std::uint32_t psm) {
    const int shift = sixteen_bit(psm) ? 3 : 0;
    std::vector<Rgb> out;
    for (std::uint32_t p : bmp.pixels)
        out.push_back(
            {int((p >> 16) & 0xFF) >> shift, int((p >> 8) & 0xFF) >> shift, int(p & 0xFF) >> shift});
    return out;
}

void write_picture(const std::string& path, const gs_reference::BufferRect& f,
                   const std::vector<Rgb>& frame) {
    const int shift = sixteen_bit(f.psm) ? 3 : 0;
    std::vector<std::uint8_t> rgb;
    for (const Rgb& p : frame)
        for (int c : p)
            rgb.push_back(std::uint8_t(c << shift));
    gs_test::write_png(path, f.width, f.height, rgb);
}

int distance(const Rgb& a, const Rgb& b) {
    int worst = 0;
    for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(a[std::size_t(c)] - b[std::size_t(c)]));
    return worst;
}

class GpuSceneRuns : public gs_test::GpuRunTest {
protected:
    // The script played with the renderer on at the scale and its displayed frame dumped; the
    // statistics line it left in stats.
    gs_test::Bmp draw(const Script& script, const gs_reference::BufferRect& f, std::int32_t scale,
                      std::string& stats) {
        gs::testing::reset_gs();
        gpu::testing::reset();
        if (!presenter) {
            presenter = std::make_unique<gs_test::PresenterThread>(64, 64);
            if (!presenter->started()) {
                ADD_FAILURE() << presenter->error();
                return {};
            }
        }
        gpu::SetScale(scale);
        gpu::SetEnabled(true);
        if (!gpu::Enabled()) {
            ADD_FAILURE() << gpu::FailureReason();
            return {};
        }
        gpu::testing::hand_core_work(true);
        gs::ApplySwitches(qor::Settings{.renderer = 1});
        gs::Switches sw;
        sw.gpu = 1;
        sw.gpu_scale = scale;
        gs::testing::set_switches(sw);
        gs_test::play(script);
        // PMODE circuit 1 showing the frame, then a present.
        gs::WritePrivileged(0x12000000, 1, 8);
        gs::WritePrivileged(
            0x12000070, std::uint64_t(f.psm) << 15 | std::uint64_t(f.buffer_width) << 9 | (f.base_block / 32),
            8);
        gs::WritePrivileged(0x12000080, std::uint64_t(f.width - 1) << 32 | std::uint64_t(f.height - 1) << 44,
                            8);
        gs::Present();
        stats = gpu::StatsText();
        // Other test processes dump their scenes at the same time.
        const std::string path = ::testing::TempDir() + "gpu_scene_" + std::to_string(getpid()) + ".bmp";
        if (!gs::DumpFrameBmp(path)) {
            ADD_FAILURE() << "no picture dumped";
            return {};
        }
        gs_test::Bmp bmp = gs_test::read_bmp(path);
        std::filesystem::remove(path);
        return bmp;
    }
};

class GpuScenes : public GpuSceneRuns, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(GpuScenes, MeetTheReferencePicture) {
    const SceneCase& c = GetParam();
    const Scene& scene = gs_reference::scene_named(c.name);
    const gs_reference::BufferRect& f = scene.frame;
    std::string stats;
    const gs_test::Bmp bmp = draw(scene.script, f, 1, stats);
    ASSERT_EQ(bmp.width, std::int32_t(f.width));
    ASSERT_EQ(bmp.height, std::int32_t(f.height));
    EXPECT_NE(stats.find(", 1 presents;"), std::string::npos) << "the GPU did not present: " << stats;
    for (const std::string& tally : c.tallies)
        EXPECT_NE(stats.find(tally), std::string::npos) << tally << " missing from: " << stats;
    if (!c.tolerance.compared)
        return;

    const std::vector<Rgb> got = dumped_frame(bmp, f.psm);
    const Frame reference = reference_frame(scene.script, f);
    const std::vector<Rgb>& want = reference.pixels;
    // The pictures a sampler gives that rounds the other way at texel edges.
    std::vector<Frame> neighbours;
    if (c.tolerance.texel_edges)
        for (float su : {-1.0f / 64, 1.0f / 64})
            for (float sv : {-1.0f / 64, 1.0f / 64})
                neighbours.push_back(reference_frame(scene.script, f, su, sv));
    int wrong = 0;
    std::ostringstream first;
    for (std::size_t i = 0; i < got.size(); ++i) {
        bool meets = reference.approximated[i] || distance(got[i], want[i]) <= c.tolerance.within;
        for (const Frame& other : neighbours)
            meets = meets || distance(got[i], other.pixels[i]) <= c.tolerance.within;
        if (meets)
            continue;
        if (wrong++ < 8)
            first << "  (" << i % f.width << ", " << i / f.width << "): " << got[i][0] << " " << got[i][1]
                  << " " << got[i][2] << " instead of " << want[i][0] << " " << want[i][1] << " "
                  << want[i][2] << "\n";
    }
    if (wrong == 0)
        return;
    const std::filesystem::path folder = std::filesystem::path(QOR_SCENE_PICTURES);
    std::filesystem::create_directories(folder);
    const std::string base = (folder / ("gpu-" + file_name(c.name))).string();
    write_picture(base + "-actual.png", f, got);
    write_picture(base + "-expected.png", f, want);
    ADD_FAILURE() << c.name << ": " << wrong << " pixels beyond the tolerance\n"
                  << first.str() << "pictures: " << base << "-actual.png, -expected.png";
}

INSTANTIATE_TEST_SUITE_P(Table, GpuScenes, ::testing::ValuesIn(table),
                         [](const auto& info) { return file_name(info.param.name); });

// Untextured sprites and points only: a texture at a larger scale is sampled between its texels.
bool draws_only_flat_sprites(const Script& script) {
    for (const gs_reference::Step& s : script) {
        const std::uint64_t type = s.value & 7, textured = s.value & 0x10;
        if (s.kind == gs_reference::Step::Kind::write && s.reg == gs_reference::reg::prim &&
            ((type != 0 && type != 6) || textured))
            return false;
    }
    return true;
}

// Without their background, the exact scenes of untextured sprites and points give n x n blocks of each
// reference pixel at scales 2 and 3.
TEST_F(GpuSceneRuns, LargerScalesGiveBlocksOfTheReferencePixels) {
    int scenes = 0;
    for (const SceneCase& c : table) {
        const Scene& scene = gs_reference::scene_named(c.name);
        const Script script = gs_reference::without_background(scene.script);
        if (c.tolerance.within || c.tolerance.texel_edges || !c.tolerance.compared ||
            !draws_only_flat_sprites(script))
            continue;
        ++scenes;
        const gs_reference::BufferRect& f = scene.frame;
        const std::vector<Rgb> want = reference_frame(script, f).pixels;
        for (std::int32_t n : {2, 3}) {
            std::string stats;
            const gs_test::Bmp bmp = draw(script, f, n, stats);
            ASSERT_EQ(bmp.width, n * std::int32_t(f.width)) << c.name;
            ASSERT_EQ(bmp.height, n * std::int32_t(f.height)) << c.name;
            const std::vector<Rgb> got = dumped_frame(bmp, f.psm);
            int wrong = 0;
            for (std::size_t i = 0; i < got.size(); ++i) {
                const std::size_t x = i % std::size_t(bmp.width) / std::size_t(n);
                const std::size_t y = i / std::size_t(bmp.width) / std::size_t(n);
                wrong += got[i] != want[y * f.width + x];
            }
            EXPECT_EQ(wrong, 0) << c.name << " at scale " << n;
        }
    }
    EXPECT_GE(scenes, 3);
}

TEST(GpuSceneTable, HoldsEveryReferenceScene) {
    std::set<std::string> listed;
    for (const SceneCase& c : table)
        EXPECT_TRUE(listed.insert(c.name).second) << c.name << " twice";
    for (const Scene& s : gs_reference::reference_scenes())
        EXPECT_TRUE(listed.contains(s.name)) << s.name << " has no tolerance";
    EXPECT_EQ(listed.size(), gs_reference::reference_scenes().size());
}

} // namespace
