// Frames per second of the sample scene: the packaged sample program runs in the fixture runtime with the
// refresh tick unpaced (QOR_TURBO=max) and the software GS on 1, 4 and 8 workers, and with `gpu` (under a
// display) the GPU renderer at internal scale 1 (640 x 448) and 3 on as many workers, each run `rounds` times
// in turns; prints the median rate of each, the software's ratio to one worker and each GPU figure's
// ratio to the software on as many workers.
//   sample_scene_bench [rounds, default 3] [gpu]
#include "host/process.h"
#include "native/tests/fixture_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& what) {
    std::fprintf(stderr, "sample_scene_bench: %s\n", what.c_str());
    return 1;
}

// Frames shown over the run's seconds, from the report; 0 when either is missing.
double frames_per_second(const std::string& log) {
    std::smatch ran, shown;
    if (!std::regex_search(log, ran, std::regex(R"(Ran ([0-9.]+) s:)")) ||
        !std::regex_search(log, shown, std::regex(R"(GS: ([0-9]+) frames shown)")))
        return 0;
    const double seconds = std::stod(ran[1]);
    return seconds > 0 ? std::stod(shown[1]) / seconds : 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path work = fs::temp_directory_path() / "qor_sample_scene_bench";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path library = work / "qorcode.so";
    host::ProcessResult packaged =
        host::run_process(QOR_RECOMPILER, {"package", QOR_SAMPLE_ELF, library.string()});
    if (packaged.exit_code != 0)
        return fail("qorrecomp package: " + packaged.output);

    ::setenv("QOR_TURBO", "max", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    const bool with_gpu = argc > 2 && std::string(argv[2]) == "gpu";
    // QOR_GS_THREADS below 2 means no job workers: the one-worker figure is the game thread drawing.
    struct Setup {
        const char* threads;
        const char* name;
        const char* scale; // null: the software GS
    };
    std::vector<Setup> setups = {{"1", "1 worker (no job workers)", nullptr},
                                 {"4", "4 workers", nullptr},
                                 {"8", "8 workers", nullptr}};
    if (with_gpu)
        for (const char* scale : {"1", "3"})
            for (std::size_t i = 0; i < 3; ++i)
                setups.push_back({setups[i].threads, setups[i].name, scale});
    std::vector<std::vector<double>> rates(setups.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < setups.size(); ++i) {
            ::setenv("QOR_GS_THREADS", setups[i].threads, 1);
            ::setenv("QOR_GPU", setups[i].scale ? "1" : "0", 1);
            // The software runs need no display; the GPU renderer draws in a window of the X server.
            if (setups[i].scale) {
                ::setenv("QOR_GPU_SCALE", setups[i].scale, 1);
                ::unsetenv("SDL_VIDEODRIVER");
            } else {
                ::setenv("SDL_VIDEODRIVER", "dummy", 1);
            }
            const qor::testing::FixtureRun r =
                qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_SAMPLE_ELF, library, work);
            const double fps = frames_per_second(r.log);
            if (r.exit_code != 0 || fps == 0)
                return fail("the run ended with " + std::to_string(r.exit_code) + ":\n" + r.output);
            if (setups[i].scale && r.log.find("gpu: unavailable") != std::string::npos)
                return fail("the GPU renderer is unavailable:\n" + r.log);
            rates[i].push_back(fps);
        }
    std::printf("sample scene, 640 x 448, QOR_TURBO=max, median of %d runs taken in turns\n", rounds);
    const double base = median(rates[0]);
    for (std::size_t i = 0; i < setups.size(); ++i) {
        const double fps = median(rates[i]);
        if (!setups[i].scale) {
            std::printf("  software GS, %-28s %8.1f frames/s  (%.2fx one worker)\n", setups[i].name, fps,
                        base > 0 ? fps / base : 0.0);
            continue;
        }
        const double software = median(rates[i % 3]);
        std::printf("  GPU at scale %s, %-26s %8.1f frames/s  (%.2fx the software GS on as many)\n",
                    setups[i].scale, setups[i].name, fps, software > 0 ? fps / software : 0.0);
    }
    if (!with_gpu)
        std::printf("  no GPU figures: give `gpu` after the rounds, under a display (xvfb-run)\n");
    return 0;
}
