// The gallery's costs: a 1920 x 1080 PNG and JPEG decoded into a thumbnail (JPEG at a reduced scale) and
// into the Play page's 1920 x 1080 copy, as the loader makes them; and a frame of the Screenshots page
// with twelve thumbnails at 1920 x 1080. Goal for the frame: within one 33 ms tick.
#include "frontkit/drawing.h"
#include "launcher/chrome.h"
#include "launcher/pictures.h"
#include "launcher/screenshots.h"
#include "launcher/state.h"
#include "launcher/tests/picture_files.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

// The folder and both pictures are made once, at the first call, and shared by all benchmarks.
// These call it before their timed loop, so encoding the files is not measured. The random number
// in the name keeps two runs apart.
fs::path bench_folder() {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("gallery_bench_" + std::to_string(std::random_device{}()));
        fs::create_directories(f);
        qor::testing::write_png_file(f / "shot.png", 1920, 1080, qor::testing::busy_pattern);
        qor::testing::write_jpeg_file(f / "shot.jpg", 1920, 1080, qor::testing::busy_pattern);
        return f;
    }();
    return folder;
}

// Decoding and cropping are timed together, since the wanted size is passed to the decoder as
// well.
void thumbnail(benchmark::State& state, const char* name) {
    const fs::path file = bench_folder() / name;
    for (auto _ : state) {
        qor::Picture p = qor::decode_picture_file(file, qor::thumbnail_width, qor::thumbnail_height);
        qor::Surface t = qor::make_cropped_copy(p.surface.get(), qor::thumbnail_width, qor::thumbnail_height);
        benchmark::DoNotOptimize(t.get());
    }
}

// One decode at the large size feeds both copies, so this is the cost of a newest picture that
// also needs its thumbnail.
void large_copy(benchmark::State& state, const char* name) {
    const fs::path file = bench_folder() / name;
    for (auto _ : state) {
        qor::Picture p = qor::decode_picture_file(file, qor::newest_width, qor::newest_height);
        qor::Surface large = qor::make_cropped_copy(p.surface.get(), qor::newest_width, qor::newest_height);
        qor::Surface t = qor::make_cropped_copy(p.surface.get(), qor::thumbnail_width, qor::thumbnail_height);
        benchmark::DoNotOptimize(large.get());
        benchmark::DoNotOptimize(t.get());
    }
}

// Without a target size, this is the figure to hold the other two against.
void decode_only(benchmark::State& state, const char* name) {
    const fs::path file = bench_folder() / name;
    for (auto _ : state) {
        qor::Picture p = qor::decode_picture_file(file);
        benchmark::DoNotOptimize(p.surface.get());
    }
}

// Works on the launcher's global state, so it is reset both before and after.
void gallery_page(benchmark::State& state) {
    qor::start_drawing_kit();
    qor::reset_launcher_state();
    qor::LauncherState& s = qor::launcher_state();
    s.client_width = 1920;
    s.client_height = 1080;
    // The layout is 720 units high, so 1080 pixels give 1.5.
    s.scale = 1.5f;
    s.page = qor::page_screenshots;
    s.focus_in_nav = false;
    // Screenshot items count from 1000, so this puts the focus on the sixth picture.
    s.focus_id = 1005;
    qor::Picture p = qor::decode_picture_file(bench_folder() / "shot.png");
    for (int i = 0; i < 12; ++i) {
        // No files of these names are written; the thumbnails are entered under the same paths
        // beforehand, all cut from one decoded picture.
        const fs::path shot =
            bench_folder() / ("Vantrelle 2 2025-03-01 18-04-" + std::to_string(10 + i) + ".png");
        s.screenshot_list.push_back(shot);
        s.thumbnails[shot] =
            qor::make_cropped_copy(p.surface.get(), qor::thumbnail_width, qor::thumbnail_height);
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    for (auto _ : state) {
        cairo_t* cr = cairo_create(surface);
        qor::paint_all(cr);
        cairo_destroy(cr);
        // The flush completes any pending drawing, so it counts towards this frame.
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    cairo_surface_destroy(surface);
    // Stopped before the state holding the thumbnails is reset.
    qor::stop_thumbnails();
    qor::reset_launcher_state();
}

BENCHMARK_CAPTURE(decode_only, png, "shot.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_only, jpeg, "shot.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(thumbnail, png, "shot.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(thumbnail, jpeg, "shot.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(large_copy, png, "shot.png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(large_copy, jpeg, "shot.jpg")->Unit(benchmark::kMillisecond);
BENCHMARK(gallery_page)->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of BENCHMARK_MAIN so the folder can be removed after the last benchmark. A
// failed removal is ignored.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return 0;
}
