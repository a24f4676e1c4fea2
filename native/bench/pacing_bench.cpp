// Pacing of a waiting game: runs the fixture runtime on a packaged program that sleeps while its
// vertical-blank handler notes the EE's cycle count at every refresh, then prints the refresh rate, the
// jitter of the intervals and the processor time the run took.
//   pacing_bench [seconds of the run, default 5]
#include "common/files.h"
#include "host/process.h"
#include "native/run/run_options.h"
#include "native/tests/fixture_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The program's refresh count is the word at this address and the ring starts at the next word,
// hence the + 4 in the reads below.
constexpr std::uint32_t refreshes_at = 0x00180000; // the program's count, then its ring of cycle counts
constexpr std::uint32_t ring_size = 4096;
// The EE clock of 294.912 MHz in cycles per millisecond: a difference of 4,920,115 cycles is about
// 16.683 ms, one nominal refresh.
constexpr double ee_cycles_per_ms = 294'912.0;
constexpr double nominal_ms = 1001.0 / 60.0;

// Copies the bytes, so the address needs no alignment. It checks no bound: main makes sure of the
// dump's full size before the first call.
std::uint32_t word_at(const std::vector<std::uint8_t>& ram, std::uint32_t address) {
    std::uint32_t w = 0;
    std::memcpy(&w, ram.data() + address, 4);
    return w;
}

// User and system seconds of the shell's children, from the last line of `times`.
bool child_seconds(const std::string& output, double& user, double& system) {
    // `times` prints the shell's own line first and its children's second, so the pattern is tied
    // to the end of the output. A last line of "1m2.50s 0m0.25s" gives user 62.5 and system 0.25.
    std::smatch m;
    const std::regex times("([0-9]+)m([0-9.]+)s ([0-9]+)m([0-9.]+)s\\s*$");
    if (!std::regex_search(output, m, times))
        return false;
    user = std::stod(m[1]) * 60 + std::stod(m[2]);
    system = std::stod(m[3]) * 60 + std::stod(m[4]);
    return true;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "pacing_bench: %s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? qor::parse_real(argv[1]) : 5.0;
    // Written as a negation so that a NaN is refused along with zero and negative numbers.
    if (!(seconds > 0))
        return fail("the run needs a positive number of seconds");
    const fs::path work = fs::temp_directory_path() / "qor_pacing_bench";
    // A failed run returns before the removal at the end of main, so its leftovers go first; an
    // old RAM dump could otherwise pass for this run's.
    fs::remove_all(work);
    fs::create_directories(work / ".cache" / "native");
    const fs::path library = work / "qorcode.so";
    host::ProcessResult packaged =
        host::run_process(QOR_RECOMPILER, {"package", QOR_WAITING_ELF, library.string()});
    if (packaged.exit_code != 0)
        return fail("qorrecomp package: " + packaged.output);

    const fs::path disc = qor::testing::fixture_disc_of(QOR_WAITING_ELF, work);
    const fs::path exe = work / "bin" / "Vantrelle2Native";
    fs::create_directories(exe.parent_path());
    fs::copy_file(QOR_FIXTURE_RUNTIME, exe, fs::copy_options::overwrite_existing);
    ::setenv("QOR_TEST_EXPECTED_DISC", (work / "disc.tsv").c_str(), 1);
    ::setenv("QOR_DUMP_RAM", "1", 1);
    const std::string limit = std::to_string(seconds);
    const auto start = std::chrono::steady_clock::now();
    // The shell takes the runtime's path as $0 and its arguments as $@, so paths with spaces stay
    // whole. The runtime's standard output is dropped, which leaves the lines of `times` for
    // child_seconds.
    host::ProcessResult run =
        host::run_process("/bin/sh",
                          {"-c", "\"$0\" \"$@\" > /dev/null; times", exe.string(), "--rom", disc.string(),
                           "--code", library.string(), "--seconds", limit},
                          work);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double user = 0, system = 0;
    if (run.exit_code != 0 || !child_seconds(run.output, user, system))
        return fail("the run failed: " + run.output);

    const std::vector<std::uint8_t> ram =
        qor::read_file(work / ".cache" / "native" / "ee-ram.bin", 0x2000000);
    if (ram.size() != 0x2000000)
        return fail("no RAM dump");
    const std::uint32_t count = word_at(ram, refreshes_at);
    const std::uint32_t kept = std::min(count, ring_size);
    std::vector<double> intervals;
    // Refresh n lies in slot n % 4096, and each step pairs refresh i with the one before it. With
    // a count of 5000, i runs from 905 to 4999 and gives 4095 intervals; at i = 4096 the pair is
    // slots 4095 and 0. With a count of 0 or 1 the loop does not run.
    for (std::uint32_t i = count - kept + 1; i < count; ++i) {
        const std::uint32_t a = word_at(ram, refreshes_at + 4 + 4 * ((i - 1) % ring_size));
        const std::uint32_t b = word_at(ram, refreshes_at + 4 + 4 * (i % ring_size));
        intervals.push_back((b - a) / ee_cycles_per_ms); // the 32-bit count wraps every 14.6 s
    }
    if (intervals.size() < 10)
        return fail("too few refreshes: " + std::to_string(count));
    double sum = 0, worst = 0;
    std::vector<double> deviations;
    for (double ms : intervals) {
        sum += ms;
        deviations.push_back(std::fabs(ms - nominal_ms));
        worst = std::max(worst, deviations.back());
    }
    // The median and the percentile are read by index, so the order matters: of 300 deviations
    // they are entries 150 and 297.
    std::sort(deviations.begin(), deviations.end());
    const double mean = sum / static_cast<double>(intervals.size());
    std::printf("run of %.1f s: %u refreshes seen by the game's handler\n", seconds, count);
    std::printf("refresh rate %.4f Hz (interval %.4f ms, nominal %.4f ms)\n", 1000.0 / mean, mean,
                nominal_ms);
    std::printf("jitter: median %.3f ms, 99th percentile %.3f ms, worst %.3f ms over %zu intervals\n",
                deviations[deviations.size() / 2], deviations[deviations.size() * 99 / 100], worst,
                intervals.size());
    std::printf("processor time: %.3f s user + %.3f s system in %.2f s = %.2f %% of a core\n", user, system,
                wall, (user + system) * 100.0 / wall);
    fs::remove_all(work);
    return 0;
}
