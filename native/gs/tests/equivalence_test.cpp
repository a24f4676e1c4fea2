// The threaded GS against the one-thread path: every reference scene and a seeded stream of overlapping
// primitives leave local memory, the registers and the shown frame byte for byte as without threads,
// for several worker counts with the queue off and on, and again with threads that sleep between bursts.
#include "native/gs/async_queue.h"
#include "native/gs/frame.h"
#include "native/gs/gs.h"
#include "native/gs/jobs.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_scenes.h"
#include "native/gs/window.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <random>
#include <thread>

namespace {

using gs_reference::Script;
using gs_reference::ScriptBuilder;
using gs_test::Tex0;
namespace reg = gs_reference::reg;

struct Config {
    int threads;
    bool async;
};
// No workers with no queue is absent because it is the reference for the others. {0, true} runs
// the queue alone, and the rows with false run the workers alone.
const Config threaded[] = {{2, false}, {3, false}, {8, false}, {0, true}, {2, true}, {3, true}, {8, true}};

std::string describe(const Config& c) {
    return "QOR_GS_THREADS=" + std::to_string(c.threads) + " QOR_GS_ASYNC=" + (c.async ? "1" : "0");
}

// Everything a run leaves behind that must not depend on threads.
struct Outcome {
    std::vector<std::uint8_t> memory;
    std::vector<std::uint64_t> registers;
    std::vector<std::uint32_t> frame;
    std::int32_t frame_width = 0, frame_height = 0;
    // expect_same does not compare direct_copies; the stream test only checks that it is above
    // zero when there are workers.
    std::uint64_t frames_handed = 0, pixels = 0, direct_copies = 0;
};

std::vector<std::uint64_t> register_words() {
    const gs::Registers& r = gs::registers;
    // The position in the vector tells which register a failed comparison means: words 0-22 are
    // the shared registers in this order, 23-31 the first context from TEX0 on, 32-40 the second.
    // Q goes in as its bit pattern, since converting it to an integer would turn 0.5 and 0.75 both
    // into 0.
    std::vector<std::uint64_t> w = {r.prim,
                                    std::uint64_t(r.vertex_count),
                                    r.rgbaq,
                                    r.st,
                                    std::bit_cast<std::uint32_t>(r.q),
                                    r.uv,
                                    r.texa,
                                    r.fogcol,
                                    r.pabe,
                                    r.fba[0],
                                    r.fba[1],
                                    r.texclut,
                                    r.colclamp,
                                    r.bitbltbuf,
                                    r.trxpos,
                                    r.trxreg,
                                    r.trxdir,
                                    r.cbp0,
                                    r.cbp1,
                                    r.pmode,
                                    r.dispfb1,
                                    r.display1,
                                    r.dispfb2};
    for (const gs::Ctx& c : r.ctx)
        w.insert(w.end(), {c.tex0, c.tex1, c.clamp, c.xyoffset, c.scissor, c.alpha, c.test, c.frame, c.zbuf});
    return w;
}

Outcome outcome() {
    Outcome o;
    o.memory = gs_test::memory_copy();
    o.registers = register_words();
    // GetStats drains the queue and returns a pointer to one snapshot that its next call
    // overwrites, so the numbers are copied out here.
    const gs::Stats& stats = *gs::GetStats();
    o.pixels = stats.pixels;
    o.direct_copies = stats.direct_copies;
    // Taken after the drain in GetStats, so queued presents have been applied and the lock is not
    // held during that wait.
    std::lock_guard lock(gs::frame_lock);
    o.frame = gs::shown_frame.pixels;
    o.frame_width = gs::shown_frame.width;
    o.frame_height = gs::shown_frame.height;
    o.frames_handed = gs::shown_frame.frames_handed;
    return o;
}

void expect_same(const Outcome& actual, const Outcome& expected, const std::string& what) {
    // Compared with != and reported as one offset, because EXPECT_EQ on the vectors would print
    // from their contents instead of naming the place.
    if (actual.memory != expected.memory) {
        std::size_t first = 0;
        // Ends because the memories differ. Both copies must have the same size, or the search
        // could run past the shorter one.
        while (actual.memory[first] == expected.memory[first])
            ++first;
        ADD_FAILURE() << what << ": local memory differs from byte 0x" << std::hex << first;
    }
    EXPECT_EQ(actual.registers, expected.registers) << what;
    EXPECT_TRUE(actual.frame == expected.frame) << what << ": the shown frame differs";
    EXPECT_EQ(actual.frame_width, expected.frame_width) << what;
    EXPECT_EQ(actual.frame_height, expected.frame_height) << what;
    EXPECT_EQ(actual.frames_handed, expected.frames_handed) << what;
    EXPECT_EQ(actual.pixels, expected.pixels) << what;
}

// The next run starts from the GS as at process start, with the threads it has.
void fresh_gs() {
    // Used before each scene, so that what one scene leaves in the GS can neither hide nor cause a
    // difference in the next.
    gs::testing::reset_gs();
    gs::testing::present_without_window(true);
}

class GsEquivalence : public ::testing::Test {
protected:
    void TearDown() override {
        // Undoes the limits the stream test lowers, also when an ASSERT ends that test early, so
        // that later tests in the process do not inherit them.
        gs::testing::set_worker_spin_limit(1000000);
        gs::testing::set_gs_spin_limit(2000000);
        gs_test::use_threads(0, 0, false);
        gs::testing::present_without_window(false);
    }
};

TEST_F(GsEquivalence, EveryReferenceSceneDrawsAsWithoutThreads) {
    const auto& scenes = gs_reference::reference_scenes();
    std::vector<Outcome> expected;
    gs_test::use_threads(0, 0, false);
    for (const gs_reference::Scene& scene : scenes) {
        fresh_gs();
        gs_test::play(scene.script);
        expected.push_back(outcome());
    }
    for (const Config& c : threaded) {
        // The threads are set once per configuration and serve all its scenes, while the GS state
        // is renewed for each scene.
        gs_test::use_threads(c.threads, c.threads, c.async);
        for (std::size_t i = 0; i < scenes.size(); ++i) {
            fresh_gs();
            gs_test::play(scenes[i].script);
            expect_same(outcome(), expected[i], scenes[i].name + " with " + describe(c));
        }
    }
}

// A stream of chunks, each a script and what follows it.
struct Chunk {
    enum class Then { nothing, present, reset, pause } then = Then::nothing;
    Script script;
};

// The areas must stay apart and begin at a multiple of 32 blocks, since FRAME and ZBUF take page
// numbers: block 0x800 is page 64. At 256 bytes a block, the 256 x 256 frame takes 0x000-0x3FF,
// the target 0x800-0x83F, the 32-bit texture 0xA00-0xA3F and the depth buffer 0x1000-0x13FF.
constexpr std::uint32_t target_block = 0x800, texture_block = 0xA00, texture16_block = 0xB00;
constexpr std::uint32_t depth_block = 0x1000;

// Overlapping sprites and triangles of every kernel in two contexts: context 2 draws a 64 x 64 target
// that context 1 draws from, also straight from memory while the target is still being drawn; textures
// uploaded again between draws and while being drawn; presents and resets in between.
std::vector<Chunk> random_stream(std::uint32_t seed, int operations) {
    // The C++ standard fixes this generator's sequence for a seed. The numbers are reduced with %
    // n because the results of the standard distributions may differ between libraries; n must not
    // be 0.
    std::mt19937 random(seed);
    auto below = [&](std::uint32_t n) { return std::uint32_t(random() % n); };
    auto coin = [&] { return below(2) == 1; };
    // Gives steps of a sixteenth of a pixel, which a float holds exactly: position(64) lies
    // between 0 and 63.9375.
    auto position = [&](std::uint32_t pixels) { return float(below(pixels * 16)) / 16.0f; };

    // The last chunk is the open one. b moves its script into a builder, keep moves it back, and
    // then closes the chunk and opens another. A builder that is not kept takes the chunk's
    // earlier commands with it.
    std::vector<Chunk> chunks(1);
    auto b = [&]() -> ScriptBuilder {
        ScriptBuilder builder;
        builder.script = std::move(chunks.back().script);
        return builder;
    };
    auto keep = [&](ScriptBuilder& builder) { chunks.back().script = std::move(builder.script); };
    auto then = [&](Chunk::Then what) {
        chunks.back().then = what;
        chunks.emplace_back();
    };

    // Runs at the start and again after each reset. The texture bytes come from seed + 1 and seed
    // + 2 and not from the running generator, so they are the same each time.
    auto setup = [&](ScriptBuilder& s) {
        s.write(reg::frame_1, gs_reference::frame_register(0, 4, 0x00));
        s.write(reg::zbuf_1, gs_reference::zbuf_register(depth_block / 32, 0x31));
        s.write(reg::scissor_1, gs_reference::scissor_register(0, 255, 0, 255));
        s.write(reg::xyoffset_1, 0);
        s.write(reg::frame_2, gs_reference::frame_register(target_block / 32, 1, 0x00));
        s.write(reg::zbuf_2, gs_reference::zbuf_register(depth_block / 32, 0x31, true));
        s.write(reg::scissor_2, gs_reference::scissor_register(0, 63, 0, 63));
        s.write(reg::xyoffset_2, 0);
        s.write(reg::test_2, 0);
        s.upload(0x00, texture_block, 1, 0, 0, 64, 64, gs_test::random_bytes(64 * 64 * 4, seed + 1));
        s.upload(0x02, texture16_block, 1, 0, 0, 32, 32, gs_test::random_bytes(32 * 32 * 2, seed + 2));
    };
    {
        ScriptBuilder s = b();
        setup(s);
        keep(s);
    }

    for (int op = 0; op < operations; ++op) {
        ScriptBuilder s = b();
        // Out of 100 values, 48 draw in context 1, 12 in context 2, 10 copy rows, 16 upload, 6
        // present, 2 reset, 3 pause and 3 change TEXA, FBA and PABE.
        const std::uint32_t r = below(100);
        const bool textured = coin(), blended = coin(), uv = coin(), gouraud = coin();
        if (r < 60) {
            // A primitive in context 1 (into the frame) or context 2 (into the target).
            const std::uint32_t context = r < 48 ? 0 : 1;
            const std::uint32_t extent = context ? 64 : 256;
            if (textured) {
                // The third choice reads the target. In context 2 that is also the buffer being
                // drawn into, so a primitive can read what an earlier one wrote and the order of
                // drawing shows in the result.
                const std::uint32_t which = below(3);
                const Tex0 tex =
                    which == 0   ? Tex0{.tbp = texture_block, .tbw = 1, .psm = 0x00, .tw = 6, .th = 6}
                    : which == 1 ? Tex0{.tbp = texture16_block, .tbw = 1, .psm = 0x02, .tw = 5, .th = 5}
                                 : Tex0{.tbp = target_block, .tbw = 1, .psm = 0x00, .tw = 6, .th = 6};
                Tex0 t = tex;
                t.tcc = below(2);
                t.tfx = below(4);
                s.write(context ? reg::tex0_2 : reg::tex0_1, t.value());
                s.write(context ? reg::tex1_2 : reg::tex1_1, coin() ? 0x20 : 0);
                s.write(context ? reg::clamp_2 : reg::clamp_1,
                        gs_reference::clamp_register(below(2), below(2)));
            }
            if (blended)
                s.write(context ? reg::alpha_2 : reg::alpha_1,
                        gs_reference::alpha_register(below(3), below(3), below(3), below(3), below(256)));
            if (!context)
                s.write(reg::test_1, gs_reference::test_register(coin(), below(8), below(256), below(4), 0, 0,
                                                                 1, coin() ? 1 : 2));
            const bool sprite = coin();
            s.prim(gs_reference::prim_register(sprite ? 6 : 3, gouraud, textured, blended, uv, context));
            auto vertex = [&] {
                // S and T are multiplied by this Q, so S / Q stays between 0 and 0.99 whichever Q,
                // from 0.5 to 2.48, the vertex gets. With UV coordinates Q stays 1.
                const float q = uv ? 1.0f : 0.5f + float(below(100)) / 50.0f;
                return ScriptBuilder::V{position(extent),
                                        position(extent),
                                        below(1 << 20),
                                        std::uint32_t(random()),
                                        position(64),
                                        position(64),
                                        float(below(100)) / 100.0f * q,
                                        float(below(100)) / 100.0f * q,
                                        q};
            };
            if (sprite)
                s.vertex(vertex()).vertex(vertex());
            else
                s.triangle(vertex(), vertex(), vertex());
        } else if (r < 70) {
            // Rows of the target copied into the frame, row for row.
            const std::uint32_t y0 = below(48), y1 = y0 + 1 + below(63 - y0);
            // With x0 under 192 and u0 under 32, the strip ends before pixel 232 of the frame and
            // before texel 62 of the target, inside both.
            const float x0 = position(192), u0 = position(32);
            s.write(reg::tex0_1,
                    Tex0{.tbp = target_block, .tbw = 1, .psm = 0x00, .tw = 6, .th = 6, .tcc = 1}.value());
            s.write(reg::tex1_1, 0);
            s.write(reg::test_1, 0);
            s.prim(gs_reference::prim_register(6, false, true, false, true));
            // V advances one texel per row and starts half a texel in, which keeps the rows
            // matched. Across, 40 pixels take 30 texels, so the strip is stretched sideways.
            s.vertex({x0, float(y0), 0, 0x80808080, u0, float(y0) + 0.5f});
            s.vertex({x0 + 40, float(y1), 0, 0x80808080, u0 + 30, float(y1) + 0.5f});
        } else if (r < 78) {
            // x + w is at most 47 + 16 = 63, and so is y + h, which keeps the upload inside the 64
            // x 64 texture.
            const std::uint32_t x = below(48), y = below(48), w = 1 + below(16), h = 1 + below(16);
            s.upload(0x00, texture_block, 1, x, y, w, h,
                     gs_test::random_bytes(w * h * 4, std::uint32_t(random())));
        } else if (r < 84) {
            // Into the target while jobs still draw it and copies still read it.
            const std::uint32_t x = below(48), y = below(48), w = 1 + below(16), h = 1 + below(16);
            s.upload(0x00, target_block, 1, x, y, w, h,
                     gs_test::random_bytes(w * h * 4, std::uint32_t(random())));
        } else if (r < 86) {
            s.upload(0x02, texture16_block, 1, 0, 0, 32, 32,
                     gs_test::random_bytes(32 * 32 * 2, std::uint32_t(random())));
        } else if (r < 92) {
            // The script has to go back before the chunk is closed, or the commands would be lost
            // to it. The continue then skips the keep at the end of the loop, which would put the
            // emptied builder's script into the new chunk.
            keep(s);
            then(Chunk::Then::present);
            continue;
        } else if (r < 94) {
            keep(s);
            then(Chunk::Then::reset);
            // The new chunk begins with the setup, so the operations after it do not depend on
            // what the reset leaves in the registers and textures.
            ScriptBuilder again = b();
            setup(again);
            keep(again);
            continue;
        } else if (r < 97) {
            keep(s);
            then(Chunk::Then::pause);
            continue;
        } else {
            s.write(reg::texa, std::uint64_t(below(256)) | std::uint64_t(below(256)) << 32);
            s.write(reg::fba_1, below(2));
            s.write(reg::pabe, below(2));
        }
        keep(s);
    }
    // A last present brings the final drawing into the shown frame that outcome copies. It also
    // leaves an empty chunk at the end, which draws nothing.
    then(Chunk::Then::present);
    return chunks;
}

void play_stream(const std::vector<Chunk>& chunks) {
    // The display shows the frame of context 1.
    gs::WritePrivileged(0x12000000, 1, 8);
    // Page 0 with a buffer width of 4 x 64 = 256 pixels, matching FRAME_1. The two 255s below are
    // width and height less one, so the display covers the 256 x 256 area of context 1's scissor.
    gs::WritePrivileged(0x12000070, 4 << 9, 8);
    gs::WritePrivileged(0x12000080, 255ull << 32 | 255ull << 44, 8);
    for (const Chunk& chunk : chunks) {
        gs_test::play(chunk.script);
        switch (chunk.then) {
        case Chunk::Then::present:
            gs::Present();
            break;
        case Chunk::Then::reset:
            gs::Reset();
            break;
        case Chunk::Then::pause:
            // Long enough for spinning threads with lowered limits to go to sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            break;
        case Chunk::Then::nothing:
            break;
        }
    }
}

TEST_F(GsEquivalence, ASeededStreamOfOverlappingPrimitivesDrawsAsWithoutThreads) {
    for (const std::uint32_t seed : {11u, 12u}) {
        // Made once per seed and then played 15 times: the reference run, and seven configurations
        // with each of the two spin limits. All of them get identical commands.
        const std::vector<Chunk> stream = random_stream(seed, 500);
        gs_test::use_threads(0, 0, false);
        play_stream(stream);
        const Outcome expected = outcome();
        // Guards the comparison itself: if hardly a frame were handed over, equal frames would
        // prove little.
        ASSERT_GT(expected.frames_handed, 2u);
        for (const bool sleepy : {false, true}) {
            // Lowered limits: the workers and the GS thread sleep between bursts and are woken again.
            gs::testing::set_worker_spin_limit(sleepy ? 2000 : 1000000);
            gs::testing::set_gs_spin_limit(sleepy ? 2000 : 2000000);
            for (const Config& c : threaded) {
                gs_test::use_threads(c.threads, c.threads, c.async);
                play_stream(stream);
                const Outcome actual = outcome();
                const std::string what = "seed " + std::to_string(seed) + " with " + describe(c) +
                                         (sleepy ? ", sleeping threads" : "");
                expect_same(actual, expected, what);
                // The configuration with the queue alone has no workers and is left out of this
                // check.
                if (c.threads >= 2) {
                    EXPECT_GT(actual.direct_copies, 0u) << what;
                }
            }
        }
    }
}

} // namespace
