// One launcher frame (paint_all) of each screen at 1280 x 720 and 1920 x 1080, with the backdrop kept
// from the last frame and made afresh. Goal: a frame within one 33 ms tick on one core.
#include "frontkit/drawing.h"
#include "launcher/chrome.h"
#include "launcher/state.h"

#include <benchmark/benchmark.h>

namespace {

// The name becomes part of the benchmark's name; the page is drawn only when wizard is false.
struct Screen {
    const char* name;
    bool wizard;
    qor::LauncherPage page;
};

constexpr Screen screens[] = {
    {"home", false, qor::page_play},
    {"settings", false, qor::page_settings},
    {"controls", false, qor::page_controls},
    {"saves", false, qor::page_memory_card},
    {"screenshots", false, qor::page_screenshots},
    {"setup", false, qor::page_setup},
    {"about", false, qor::page_about},
    {"wizard", true, qor::page_play},
};

// The state is global and shared by all these benchmarks, so each run sets it up from a reset and
// resets it again at the end.
void paint_frame(benchmark::State& state, const Screen& screen, int width, int height, bool cached) {
    qor::start_drawing_kit();
    qor::reset_launcher_state();
    qor::LauncherState& s = qor::launcher_state();
    s.client_width = width;
    s.client_height = height;
    // 720 pixels give a scale of 1 and 1080 give 1.5.
    s.scale = height / 720.0f;
    s.page = screen.page;
    s.wizard_open = screen.wizard;
    s.prepare_status = qor::prepare_prepared;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    for (auto _ : state) {
        // Without a kept surface paint_all has to draw the backdrop again, which is the whole
        // difference between the two variants.
        if (!cached)
            s.backdrop.reset();
        cairo_t* cr = cairo_create(surface);
        qor::paint_all(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        benchmark::ClobberMemory();
    }
    cairo_surface_destroy(surface);
    qor::reset_launcher_state();
}

// Initialising this constant registers the benchmarks before main runs: 8 screens, 2 sizes and 2
// backdrop variants make 32, with names such as paint_all/home/1280x720/cached. The lambda
// captures by copy because it runs long after the loops have ended.
const int registered = [] {
    for (const Screen& screen : screens)
        for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}})
            for (bool cached : {true, false})
                benchmark::RegisterBenchmark(
                    (std::string("paint_all/") + screen.name + "/" + std::to_string(width) + "x" +
                     std::to_string(height) + (cached ? "/cached" : "/uncached"))
                        .c_str(),
                    [=](benchmark::State& state) { paint_frame(state, screen, width, height, cached); })
                    ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace

BENCHMARK_MAIN();
