// The disc jobs' file work on one 1 GiB file, side by side in one run: the verify's hashing (goal: near
// the runtime's full check, about 1,260 MB/s here) and the copy with progress (goal: within 10 % of cp
// followed by sync). Run by hand from build/bench/, with the folder for the file as the argument
// (default: the current folder), on the disk the launcher's folder would be on.
#include "host/file_copy.h"
#include "host/process.h"
#include "launcher/disc_jobs.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t file_size = 1ull << 30;

double seconds_of(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mb_per_s(double seconds) {
    return static_cast<double>(file_size) / 1e6 / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = fs::path(argc > 1 ? argv[1] : ".") / "disc_bench_files";
    fs::create_directories(folder);
    const fs::path source = folder / "ZZDATA.BIN";
    {
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 2654435761u >> 24);
        std::ofstream out(source, std::ios::binary);
        for (std::uint64_t done = 0; done < file_size; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    for (int round = 0; round < 3; ++round) {
        qor::JobState job;
        job.bytes_total = static_cast<std::int64_t>(file_size);
        std::string digest;
        const double hash = seconds_of([&] { qor::sha256_file(source, digest, job); });

        std::uint64_t progress_calls = 0;
        const double copy = seconds_of([&] {
            host::copy_file(source, folder / "copy.bin", [&](std::uint64_t) {
                ++progress_calls;
                return true;
            });
        });
        fs::remove(folder / "copy.bin");
        const double cp = seconds_of([&] {
            host::run_process("/bin/cp", {source.string(), (folder / "cp.bin").string()});
            host::run_process("/bin/sync", {});
        });
        fs::remove(folder / "cp.bin");
        std::printf("round %d: hash %.0f MB/s (goal about 1260); copy with progress %.0f MB/s (%llu calls), "
                    "cp + sync %.0f MB/s, copy/cp time ratio %.2f (goal at most 1.10)\n",
                    round + 1, mb_per_s(hash), mb_per_s(copy),
                    static_cast<unsigned long long>(progress_calls), mb_per_s(cp), copy / cp);
    }
    fs::remove_all(folder);
    return 0;
}
