// The menu text patch's pass over the game's 32 MiB of RAM, run every ten seconds on the refresh; it must
// stay well inside a refresh (goal: under 4 ms).
#include "native/base/guest_memory.h"
#include "native/input/diagnostics.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// RAM of text-like bytes (letters, blanks, 'C' and 'A' often, NULs), so the search stops often on
// first letters that do not go on to a match.
std::vector<std::uint8_t> texty_ram() {
    std::vector<std::uint8_t> ram(qor::ee_ram_size);
    std::mt19937 random(7);
    const char alphabet[] = "CCAAalibrte Dispy Of\0sjusthe pcu'g";
    for (std::uint8_t& b : ram)
        b = static_cast<std::uint8_t>(alphabet[random() % (sizeof alphabet - 1)]);
    return ram;
}

void menu_text_patch(benchmark::State& state) {
    std::vector<std::uint8_t> ram =
        state.range(0) ? texty_ram() : std::vector<std::uint8_t>(qor::ee_ram_size);
    for (auto _ : state) {
        qor::patch_menu_texts(ram.data(), ram.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * qor::ee_ram_size);
}
BENCHMARK(menu_text_patch)->Arg(0)->Arg(1)->ArgName("texty")->Unit(benchmark::kMillisecond);

} // namespace
