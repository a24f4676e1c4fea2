// Full-mode ROM folder check: how fast files are read and hashed. The fixture disc's archive is
// grown to 256 MiB of written (not sparse) data, so the figure is that of cached file reads + SHA-256.
#include "native/disc/rom_check.h"

#include "data/tests/fixture_disc.h"
#include "native/disc/tests/disc_test_support.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

void FullCheckHashRate(benchmark::State& state) {
    const fs::path disc = qor::testing::unique_temp_folder("qor_disc_bench");
    fs::remove_all(disc);
    qor::testing::make_fixture_disc(QOR_SAMPLE_ELF, disc);
    {
        std::ofstream out(disc / "KVXQOR/ZZDATA.BIN", std::ios::binary | std::ios::trunc);
        std::mt19937_64 random(1);
        std::vector<std::uint64_t> block(1 << 17);
        for (int i = 0; i < 256; ++i) {
            for (auto& w : block)
                w = random();
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const qor::ExpectedDisc table = qor::testing::table_of_folder(disc);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        std::uint64_t done = 0;
        qor::RomReport report =
            qor::validate_rom_folder(disc, qor::RomCheckMode::full, table,
                                     [&](const qor::RomCheckProgress& p) { done = p.bytes_done; });
        if (!report.errors.empty())
            state.SkipWithError("the fixture disc did not pass");
        bytes += done;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    fs::remove_all(disc);
}
BENCHMARK(FullCheckHashRate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
