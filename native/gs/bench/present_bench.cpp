// present::Frame into a 1920 x 1080 window, per filter and effect, each beside the window surface's
// nearest scaling of the same frame in the same run. Needs a display (xvfb-run -a -s "-screen 0
// 1920x1080x24"); under Mesa's llvmpipe the GL figures are the processor's, so only the ratios count.
#include "host/window.h"
#include "native/gs/present/presenter.h"
#include "native/gs/present/screenshots.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// Calls the work frames + 1 times and averages over the last frames of them, so a count of 60
// means 61 calls. Work with side effects, such as numbering files, has to allow for the extra
// call. The count must be above zero.
template <typename F> double ms_per_frame(int frames, F frame) {
    frame(); // the first one makes the textures
    const auto start = Clock::now();
    for (int i = 0; i < frames; ++i)
        frame();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / frames;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 60;
    std::string error;
    // The two windows have equal client areas so that both paths fill the same number of pixels.
    // Only this one is handed to the presenter; the other is painted through its surface.
    auto gl_window =
        host::Window::create({"present bench", "", 0, 0, 1920, 1080, false, false, true}, &error);
    auto surface_window =
        host::Window::create({"surface bench", "", 0, 0, 1920, 1080, false, false, false}, &error);
    if (!gl_window || !surface_window) {
        std::fprintf(stderr, "no window: %s\n", error.c_str());
        return 1;
    }
    gl_window->show();
    surface_window->show();
    if (!present::Init(*gl_window, &error)) {
        std::fprintf(stderr, "no presenter: %s\n", error.c_str());
        return 1;
    }
    // The fixed seed gives the same noise in each run. The mask leaves the top byte of each pixel
    // zero.
    std::mt19937 random(1);
    // The large frame is four times the small one each way, 16 times the pixels, and exceeds the
    // window in both directions, so it is scaled down where the small one is scaled up.
    std::vector<std::uint32_t> small(640 * 448), large(2560 * 1792);
    for (auto& p : small)
        p = random() & 0xFFFFFF;
    for (auto& p : large)
        p = random() & 0xFFFFFF;

    // Width times height must equal the size of the vector pointed to, since both paths get only a
    // bare pointer and the dimensions.
    struct Case {
        const char* name;
        const std::vector<std::uint32_t>* pixels;
        int width, height, filter, sharpen, scanlines, antialiasing;
    };
    // The last four numbers are filter, sharpen, scanlines and antialiasing. The first and last
    // rows have the same settings and differ only in frame size, so the box filter is chosen by
    // the size and not by a setting.
    const Case cases[] = {
        {"640 x 448, sharp bilinear", &small, 640, 448, 0, 0, 0, 0},
        {"640 x 448, bilinear", &small, 640, 448, 1, 0, 0, 0},
        {"640 x 448, nearest", &small, 640, 448, 2, 0, 0, 0},
        {"640 x 448, sharpen high + strong scanlines", &small, 640, 448, 0, 3, 2, 0},
        {"640 x 448, FXAA", &small, 640, 448, 0, 0, 0, 1},
        {"2560 x 1792 (scale 4), box filter", &large, 2560, 1792, 0, 0, 0, 0},
    };
    fmt::print("{} frames each, 1920 x 1080 client, 16:9; a new frame uploaded every time\n", frames);
    fmt::print("{:<46} {:>10} {:>12} {:>8}\n", "case", "GL ms", "surface ms", "ratio");
    for (const Case& c : cases) {
        present::FrameInput in;
        in.frame_pixels = c.pixels->data();
        in.frame_width = c.width;
        in.frame_height = c.height;
        // Stays set for every call, so the upload is part of each timed frame although the pixels
        // do not change.
        in.frame_is_new = true;
        in.settings.filter = c.filter;
        in.settings.sharpen = c.sharpen;
        in.settings.scanlines = c.scanlines;
        in.settings.antialiasing = c.antialiasing;
        in.settings.aspect_ratio = 0;
        // With vsync on, the figure could show the display's refresh interval instead of the cost
        // of the frame.
        in.settings.vsync = 0;
        const double gl_ms = ms_per_frame(frames, [&] {
            // Empties the event queue before each frame, so events do not pile up during a long
            // run; this is counted in the GL time.
            host::Event e;
            while (host::wait_event(e, 0)) {
            }
            present::Frame(in);
        });
        const double surface_ms = ms_per_frame(frames, [&] {
            // The row pitch is in bytes, 4 a pixel: 2560 for the 640-wide frame.
            surface_window->present_scaled(c.pixels->data(), c.width, c.height, c.width * 4,
                                           {0, 0, 1920, 1080});
        });
        // A ratio above 1 means that GL was slower: 3 ms against 2 ms prints 1.50.
        fmt::print("{:<46} {:>10.2f} {:>12.2f} {:>8.2f}\n", c.name, gl_ms, surface_ms, gl_ms / surface_ms);
    }
    // Screenshots: what the window thread pays inside the frame, and the writer thread's work.
    {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / "qor_present_bench_shots";
        // Clears what an interrupted run may have left behind.
        std::filesystem::remove_all(folder);
        present::FrameInput in;
        in.frame_pixels = small.data();
        in.frame_width = 640;
        in.frame_height = 448;
        in.frame_is_new = true;
        in.settings.aspect_ratio = 0;
        in.settings.vsync = 0;
        in.settings.antialiasing = 0;
        // Half the frame count, but at least 5: 60 gives 30, and 4 gives 5 rather than 2.
        const int shots = std::max(5, frames / 2);
        const double plain_ms = ms_per_frame(shots, [&] { present::Frame(in); });
        // The request comes before the frame that serves it, so the difference from the plain
        // frame is the cost on this thread.
        const double shot_ms = ms_per_frame(shots, [&] {
            present::RequestScreenshot(folder.string());
            present::Frame(in);
        });
        // Writers still encoding would compete with the timing of WritePng below, and could still
        // be adding files when the folder is removed.
        present::testing::wait_for_writers();
        // Noise hardly compresses, so this is a demanding picture for the PNG encoder.
        std::vector<std::uint32_t> picture(1920 * 1080);
        for (auto& p : picture)
            p = random();
        // Lives outside the lambda so that each call writes a new file: 30 shots give "bench
        // 0.png" to "bench 30.png", the first of them untimed.
        int n = 0;
        const double write_ms = ms_per_frame(shots, [&] {
            present::WritePng(folder / fmt::format("bench {}.png", n++), 1920, 1080, picture);
        });
        fmt::print(
            "screenshot at 1920 x 1080: frame {:.2f} ms, frame with the shot {:.2f} ms (window thread "
            "+{:.2f} ms, {:.2f} of a frame), writer thread encode and write {:.2f} ms ({:.2f} frames)\n",
            plain_ms, shot_ms, shot_ms - plain_ms, (shot_ms - plain_ms) / plain_ms, write_ms,
            write_ms / plain_ms);
        std::filesystem::remove_all(folder);
    }
    // Read before the release, while the presenter still holds its textures and buffers.
    fmt::print("presenter texture and buffer memory: {:.1f} MiB\n",
               double(present::testing::memory_bytes()) / (1024.0 * 1024.0));
    present::Release();
    return 0;
}
