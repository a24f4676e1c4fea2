// The sample program end to end: packaged by qorrecomp, it draws its scene through DMA, VIF1, the
// translated VU1 microprogram, GIF and the software GS. The frame a run presents last is the picture the
// reference GS draws from the GS calls of the same program, recorded in this process.
#include "common/abi/code_table.h"
#include "data/tests/fixture_disc.h"
#include "native/audio/tests/sound_measure.h"
#include "native/base/clock.h"
#include "native/base/log.h"
#include "native/core/guest_threads.h"
#include "native/core/refresh_tick.h"
#include "native/gs/async_queue.h"
#include "native/gs/frame.h"
#include "native/gs/gs.h"
#include "native/gs/jobs.h"
#include "native/gs/tests/gs_test.h"
#include "native/gs/tests/reference_gs.h"
#include "native/run/runtime.h"
#include "native/run/scheduler.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"
#include "native/tests/runtime_state.h"
#include "sample/host_checksum.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t dispfb1 = 0x12000070;
constexpr std::uint32_t display1 = 0x12000080;

struct Bmp {
    std::int32_t width = 0, height = 0;
    std::string bytes;
    std::uint32_t pixel(std::int32_t x, std::int32_t y) const {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + 54 + 4 * (std::size_t(y) * std::size_t(width) + std::size_t(x)), 4);
        return v;
    }
};

Bmp read_bmp(const fs::path& path) {
    Bmp b;
    b.bytes = qor::testing::file_text(path);
    if (b.bytes.size() < 54)
        return b;
    std::memcpy(&b.width, b.bytes.data() + 18, 4);
    std::memcpy(&b.height, b.bytes.data() + 22, 4);
    b.height = -b.height; // top-down
    return b;
}

// The numbers after the words in the report's line that starts with `start`, in order.
std::vector<std::uint64_t> figures(const std::string& report, const std::string& start) {
    std::vector<std::uint64_t> out;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(start);
        if (at == std::string::npos)
            continue;
        static const std::regex number(R"(\d+)");
        const std::string rest = line.substr(at + start.size());
        for (auto it = std::sregex_iterator(rest.begin(), rest.end(), number); it != std::sregex_iterator();
             ++it)
            out.push_back(std::stoull(it->str()));
        break;
    }
    return out;
}

// The recorded GS calls as the reference GS's script.
gs_reference::Script script_of(const std::string& calls, const std::vector<std::uint8_t>& image_data) {
    gs_reference::Script script;
    std::size_t image_at = 0;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        gs_reference::Step step;
        if (kind == "reg") {
            std::string equals;
            words >> std::hex >> step.reg >> equals >> step.value;
        } else if (kind == "stq") {
            std::uint64_t s = 0, t = 0;
            step.kind = gs_reference::Step::Kind::stq;
            words >> std::hex >> s >> t >> step.reg;
            step.value = t << 32 | s;
        } else if (kind == "image") {
            // The reference takes a transfer's data in one piece; the GIF hands it on 16 bytes at a time.
            std::size_t bytes = 0;
            words >> bytes;
            const auto from = image_data.begin() + std::ptrdiff_t(image_at);
            image_at += bytes;
            if (!script.empty() && script.back().kind == gs_reference::Step::Kind::image) {
                script.back().data.insert(script.back().data.end(), from, from + std::ptrdiff_t(bytes));
                continue;
            }
            step.kind = gs_reference::Step::Kind::image;
            step.data.assign(from, from + std::ptrdiff_t(bytes));
        } else {
            continue;
        }
        script.push_back(std::move(step));
    }
    return script;
}

class SampleScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        work = new fs::path(qor::testing::fresh_folder("sample_scene"));
        qor::testing::package_program(QOR_RECOMPILER, QOR_SAMPLE_PROGRAM, *work / "qorcode.so");
    }
    static void TearDownTestSuite() { delete work; }

    // A run of the fixture runtime with the software GS and the window on SDL's dummy video, which leaves
    // the last presented frame in .cache/native/frame.bmp. The sound goes to SDL's dummy output, or with
    // a sound file given, to SDL's disk output in that file.
    // With gpu, the GPU renderer at internal scale 1 draws instead, in a window of the X server.
    static qor::testing::FixtureRun run(const fs::path& folder, const char* press = nullptr,
                                        const fs::path& sound = {}, bool gpu = false) {
        fs::create_directories(folder / ".cache" / "native");
        ::setenv("QOR_GPU", gpu ? "1" : "0", 1);
        if (gpu)
            ::setenv("QOR_GPU_SCALE", "1", 1);
        else
            ::setenv("SDL_VIDEODRIVER", "dummy", 1);
        ::setenv("SDL_AUDIODRIVER", sound.empty() ? "dummy" : "disk", 1);
        if (!sound.empty())
            ::setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
        if (press)
            ::setenv("QOR_PRESS", press, 1);
        qor::testing::FixtureRun r = qor::testing::run_fixture(
            QOR_FIXTURE_RUNTIME, QOR_SAMPLE_PROGRAM, *work / "qorcode.so", folder, {"--seconds", "60"});
        for (const char* name :
             {"QOR_GPU", "QOR_GPU_SCALE", "SDL_VIDEODRIVER", "SDL_DISKAUDIOFILE", "QOR_PRESS"})
            ::unsetenv(name);
        // The tests' own setting, as ctest gives it.
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        return r;
    }
    static inline fs::path* work = nullptr;
};

TEST_F(SampleScene, EveryPathOfAFrameRunsAndTheLastFrameIsTheReferencePicture) {
    const fs::path folder = *work / "run";
    const fs::path sound_file = *work / "sound.raw";
    const qor::testing::FixtureRun r = run(folder, nullptr, sound_file);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(
        r.log.find("Stopped: the game called Exit(" + std::to_string(sample_program::expected_exit()) + ")"),
        std::string::npos)
        << r.log;

    const std::vector<std::uint64_t> vif = figures(r.log, "VIF1: ");
    ASSERT_FALSE(vif.empty()) << r.log;
    EXPECT_GT(vif[0], 0u) << "VIF1 codes";
    // runs, translated calls, without translated microcode, XGKICKs
    const std::vector<std::uint64_t> vu = figures(r.log, "VU1: ");
    ASSERT_EQ(vu.size(), 4u) << r.log;
    EXPECT_GT(vu[0], 0u);
    EXPECT_EQ(vu[1], vu[0]) << "every VU1 run finds translated microcode";
    EXPECT_EQ(vu[2], 0u);
    EXPECT_EQ(vu[3], vu[0]) << "one kick a run";
    // frames shown, triangles, sprites, pixels, textured pixels
    const std::vector<std::uint64_t> gs_figures = figures(r.log, "GS: ");
    ASSERT_GE(gs_figures.size(), 5u) << r.log;
    for (int i = 0; i < 5; ++i)
        EXPECT_GT(gs_figures[std::size_t(i)], 0u) << "GS figure " << i;
    EXPECT_EQ(gs_figures[1] % 12, 0u) << "a cube's twelve triangles a frame";
    EXPECT_GT(figures(r.log, "GIF: ").at(0), 0u) << "GIF tags";
    // The chime from the disc: uploaded whole, one key-on, and played to its end block at half the
    // output rate (two frames a sample, and the frame that finds no block left).
    const std::uint64_t chime = fs::file_size(folder / "disc" / qor::testing::fixture_sound_path);
    ASSERT_GT(chime, 0u);
    // bytes into sound RAM, key-ons, voice frames, stream frames
    const std::vector<std::uint64_t> sound = figures(r.log, "Sound: ");
    ASSERT_EQ(sound.size(), 4u) << r.log;
    EXPECT_EQ(sound[0], chime);
    EXPECT_EQ(sound[1], 1u);
    EXPECT_EQ(sound[2], 2 * (chime / 16 * 28) + 1);
    EXPECT_EQ(sound[3], 0u);
    // What was heard: the chime's 880 Hz tone on both sides.
    for (int channel : {1, 2}) {
        const audio::testing::Level level = audio::testing::measure(QOR_SOX, sound_file, channel);
        EXPECT_NEAR(level.frequency, 880, 25) << "channel " << channel;
        EXPECT_GT(level.maximum, 0.2) << "channel " << channel;
    }

    // The same program in this process, its GS calls recorded.
    const qor::QorCodeTable* table = qor::testing::load_code_table(*work / "qorcode.so");
    qor::testing::reset_run(table);
    gs_reference::Script script;
    std::uint64_t shown_fb = 0, shown_display = 0;
    {
        qor::testing::RecordingGs recording;
        // In the runtime's float mode, so the EE's and VU1's float results are the run's.
        const unsigned mxcsr = _mm_getcsr();
        _mm_setcsr(mxcsr | qor::guest_mxcsr_bits);
        qor::testing::start_program(QOR_SAMPLE_PROGRAM);
        qor::until_refreshes = 3600;
        qor::start_clock();
        ::testing::internal::CaptureStdout();
        qor::run_scheduler();
        const std::string out = ::testing::internal::GetCapturedStdout();
        _mm_setcsr(mxcsr);
        qor::guest_threads.clear();
        ASSERT_EQ(qor::stop_reason(),
                  "the game called Exit(" + std::to_string(sample_program::expected_exit()) + ")")
            << out;
        script = script_of(recording.take_calls(), recording.image_data);
        shown_fb = recording.privileged[dispfb1];
        shown_display = recording.privileged[display1];
    }
    const gs::DisplayArea area = gs::ReadDisplay(1, shown_fb, shown_display, 0, 0);
    const Bmp shown = read_bmp(folder / ".cache" / "native" / "frame.bmp");
    ASSERT_EQ(shown.width, area.width);
    ASSERT_EQ(shown.height, area.height);
    auto picture_of = [&](const gs_reference::ReferenceGs& memory) {
        std::vector<std::uint32_t> pixels;
        for (std::int32_t y = 0; y < area.height; ++y)
            for (std::int32_t x = 0; x < area.width; ++x)
                pixels.push_back(gs::ReadOutPixel(area.psm, memory.pixel(area.psm, area.fbp * 32, area.fbw,
                                                                         area.dbx + std::uint32_t(x),
                                                                         area.dby + std::uint32_t(y))));
        return pixels;
    };
    std::vector<std::uint32_t> run_pixels;
    for (std::int32_t y = 0; y < area.height; ++y)
        for (std::int32_t x = 0; x < area.width; ++x)
            run_pixels.push_back(shown.pixel(x, y));

    // The run's frame is, pixel for pixel, what the GS draws from the recorded calls: the path from the
    // translated program to the picture loses and changes nothing, across processes and threads. The GS's
    // threads draw in the float mode they were started in; the run started its own in the game's mode,
    // while an earlier test of this process may have started these in the default one.
    gs_reference::ReferenceGs replayed;
    {
        const unsigned mxcsr = _mm_getcsr();
        _mm_setcsr(mxcsr | qor::guest_mxcsr_bits);
        gs::testing::restart_queue(true);
        gs::testing::restart_job_threads(8, 8);
        gs::testing::reset_gs();
        gs_test::play(script);
        replayed.memory = gs_test::memory_copy();
        gs::testing::reset_gs();
        _mm_setcsr(mxcsr);
    }
    const std::vector<std::uint32_t> gs_pixels = picture_of(replayed);
    int differing = 0;
    for (std::size_t i = 0; i < run_pixels.size(); ++i)
        if (run_pixels[i] != gs_pixels[i] && ++differing <= 5)
            ADD_FAILURE() << "pixel " << i % std::size_t(area.width) << ", " << i / std::size_t(area.width)
                          << ": " << std::hex << run_pixels[i] << " where the GS draws " << gs_pixels[i];
    EXPECT_EQ(differing, 0);

    // The reference GS draws the same picture, but for texture lookups of the perspective-divided cube and
    // sprites that the two round a step or two apart (about 450 pixels); a larger difference is a fault.
    gs_reference::ReferenceGs reference;
    reference.run(script);
    const std::vector<std::uint32_t> reference_pixels = picture_of(reference);
    int near = 0, far = 0;
    for (std::size_t i = 0; i < run_pixels.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int(run_pixels[i] >> shift & 0xFF) -
                                             int(reference_pixels[i] >> shift & 0xFF)));
        if (worst > 2 && ++far <= 5)
            ADD_FAILURE() << "pixel " << i % std::size_t(area.width) << ", " << i / std::size_t(area.width)
                          << ": " << std::hex << run_pixels[i] << " where the reference draws "
                          << reference_pixels[i];
        near += worst > 0 && worst <= 2;
    }
    EXPECT_EQ(far, 0);
    EXPECT_LT(near, 2000);
    if (differing || far || near >= 2000) {
        // Beside the test program, since the run's folder goes when the tests end.
        const fs::path out_folder = fs::current_path() / "sample-scene";
        fs::create_directories(out_folder);
        std::string bmp = shown.bytes;
        std::memcpy(bmp.data() + 54, reference_pixels.data(), 4 * reference_pixels.size());
        std::ofstream(out_folder / "reference.bmp", std::ios::binary) << bmp;
        std::ofstream(out_folder / "frame.bmp", std::ios::binary) << shown.bytes;
        ADD_FAILURE() << "the reference picture and the run's are in " << out_folder;
    }
}

// Start ends the run early with the program's own exit value; the stick turns the cube, so the frame a
// run with the stick held differs from one without.
TEST_F(SampleScene, TheControllerTurnsTheCubeAndStartEndsTheRun) {
    const qor::testing::FixtureRun start = run(*work / "start", "start@0.5-1");
    ASSERT_EQ(start.exit_code, 0) << start.output;
    EXPECT_NE(start.log.find("Stopped: the game called Exit(" + std::to_string(SAMPLE_START_EXIT) + ")"),
              std::string::npos)
        << start.log;

    const qor::testing::FixtureRun still = run(*work / "still");
    const qor::testing::FixtureRun turned = run(*work / "turned", "left@0-1");
    ASSERT_EQ(still.exit_code, 0) << still.output;
    ASSERT_EQ(turned.exit_code, 0) << turned.output;
    EXPECT_EQ(
        turned.log.find("Stopped: the game called Exit(" + std::to_string(sample_program::expected_exit())),
        std::string::npos)
        << "the stick moved in some frames, and the checksum counts them";
    const Bmp a = read_bmp(*work / "still" / ".cache" / "native" / "frame.bmp");
    const Bmp b = read_bmp(*work / "turned" / ".cache" / "native" / "frame.bmp");
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    EXPECT_NE(a.bytes, b.bytes);
}

// The same run with the GPU renderer (llvmpipe under Xvfb): its last frame meets the software one by the
// renderer's tolerances. Bilinear texels and blends are each within 2; the cube's pixels take a bilinear
// texel, fog and a blend in turn, so within 3, and few go past 2.
TEST_F(SampleScene, TheGpuRenderersFrameMeetsTheSoftwareFrame) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    const qor::testing::FixtureRun software = run(*work / "software");
    const qor::testing::FixtureRun gpu = run(*work / "gpu", nullptr, {}, true);
    ASSERT_EQ(software.exit_code, 0) << software.output;
    ASSERT_EQ(gpu.exit_code, 0) << gpu.output;
    const std::string exit =
        "Stopped: the game called Exit(" + std::to_string(sample_program::expected_exit()) + ")";
    EXPECT_NE(gpu.log.find(exit), std::string::npos) << gpu.log;
    EXPECT_EQ(gpu.log.find("gpu: unavailable"), std::string::npos) << gpu.log;
    const Bmp a = read_bmp(*work / "software" / ".cache" / "native" / "frame.bmp");
    const Bmp b = read_bmp(*work / "gpu" / ".cache" / "native" / "frame.bmp");
    ASSERT_GT(a.width, 0);
    ASSERT_EQ(b.width, a.width);
    ASSERT_EQ(b.height, a.height);
    int worst = 0, past_two = 0;
    for (std::int32_t y = 0; y < a.height; ++y)
        for (std::int32_t x = 0; x < a.width; ++x) {
            int d = 0;
            for (int k = 0; k < 3; ++k)
                d = std::max(d, std::abs(int((a.pixel(x, y) >> (8 * k)) & 0xFF) -
                                         int((b.pixel(x, y) >> (8 * k)) & 0xFF)));
            worst = std::max(worst, d);
            past_two += d > 2;
        }
    EXPECT_LE(worst, 3);
    EXPECT_LT(past_two, 100);
}

} // namespace
