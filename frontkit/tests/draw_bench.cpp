// Cost of the primitives that run for every element of every frame.
#include "frontkit/panels.h"
#include "frontkit/text.h"

#include <benchmark/benchmark.h>
#include <cairo.h>

namespace {

using namespace qor;

// A full page and its context for one benchmark. cr is initialised from surface, so the two
// members must keep this order.
struct Page {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    cairo_t* cr = cairo_create(surface);
    ~Page() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
};

void measure(benchmark::State& state) {
    // Built before the loop, so creating the surface is not part of the measured time. The same
    // holds for the benchmarks below, whose iterations draw over each other's result on one page.
    Page page;
    for (auto _ : state)
        benchmark::DoNotOptimize(measure_text(page.cr, "Internal resolution", 18, style_regular));
}

void text_line(benchmark::State& state) {
    Page page;
    for (auto _ : state)
        draw_text(page.cr, "Preparing the game failed: the disc could not be read", {40, 40, 300, 28}, 18,
                  0xFFE8EAEC, align_near, false, style_regular);
}

void label(benchmark::State& state) {
    Page page;
    for (auto _ : state)
        draw_label(page.cr, "Internal resolution", {40, 40, 400, 44}, 24, true, align_near);
}

void heading(benchmark::State& state) {
    Page page;
    for (auto _ : state)
        draw_heading(page.cr, "Settings", 40, 20, 64);
}

void row_panel(benchmark::State& state) {
    Page page;
    for (auto _ : state)
        draw_row_panel(page.cr, {40, 100, 800, 48}, true);
}

// Unlike the single elements above, this covers the whole 1920 x 1080 page, hence the coarser time
// unit where it is registered.
void grid_backdrop(benchmark::State& state) {
    Page page;
    for (auto _ : state)
        draw_grid_backdrop(page.cr, {0, 0, 1920, 1080}, 40, 1);
}

BENCHMARK(measure);
BENCHMARK(text_line);
BENCHMARK(label);
BENCHMARK(heading);
BENCHMARK(row_panel);
BENCHMARK(grid_backdrop)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, which runs what the BENCHMARK lines registered during static initialisation.
BENCHMARK_MAIN();
