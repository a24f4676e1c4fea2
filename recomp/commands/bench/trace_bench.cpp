// Prints how long check-trace, hot and lift take on a whole program (the scale program by default)
// with a counted trace over its basic blocks and a 32 MiB memory image, and how much memory
// check-trace needs beside info (which reads and discovers the same program and nothing more).
#include "common/elf_image.h"
#include "common/error.h"
#include "common/files.h"
#include "recomp/discovery/code_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The exit code is the child's own status, or 128 plus the signal number when a signal ended it,
// so a child stopped by signal 9 gives 137. The output holds stdout and stderr together.
struct Run {
    double seconds = 0;
    double peak_mib = 0;
    int exit_code = -1;
    std::string output;
};

// The command as a child of its own, so that its peak memory is its alone.
Run run(const std::vector<std::string>& args, const fs::path& output) {
    // This holds bare pointers into the strings below, so those must stay alive and unchanged
    // until the spawn. The words are copied because posix_spawn takes non-const char pointers, and
    // the list must end with a null.
    std::vector<char*> argv;
    std::string program = QORRECOMP_PATH;
    argv.push_back(program.data());
    std::vector<std::string> words = args;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened on the output file first and then duplicated onto 2. In the other
    // order stderr would still go to this program's stdout and be missing from the output.
    // Truncation keeps an earlier run's text out.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run r;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        throw qor::Error("cannot start " + program);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the resources of this one child. getrusage for all children would give the
    // largest peak of any run so far, so a small command after a large one would show the wrong
    // figure.
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux gives ru_maxrss in KiB, so the division yields MiB.
    r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::vector<std::uint8_t> bytes = qor::read_file(output, 1 << 26);
    r.output.assign(bytes.begin(), bytes.end());
    return r;
}

// Takes its values by copy, so sorting leaves the caller's order alone. At least one value is
// needed. An even number gives the upper of the two middle ones: for 1, 2, 3, 4 the index is 2 and
// the result 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One counted line per basic block of every function, with counts spread over several orders of
// magnitude as a game's are (a few functions run most of the time).
std::string counted_trace(const qor::CodeMap& map) {
    // The fixed seed gives the same counts for the same program, so timings of separate runs can
    // be compared.
    std::mt19937_64 random(7);
    std::string text = "# generated counted trace\n";
    std::size_t blocks = 0;
    for (const qor::FunctionInfo& f : map.functions) {
        // One power of two from 1 to 524288 for the whole function. Each of its blocks then adds 0
        // to 63, so the blocks of a function stay close together while functions differ widely.
        const std::uint64_t heat = std::uint64_t{1} << (random() % 20);
        std::uint32_t start = f.start;
        for (std::uint64_t a = f.start; a < f.end; a += 4) {
            const std::size_t i = map.index_of(a);
            // A block ends at the word before the next leader or at the function's last word. The
            // end test comes first, so that the flags are not read past the code for the last
            // function. With a function at 00100000..00100010 and a leader at 00100008, the blocks
            // are 00100000..00100004 and 00100008..0010000C.
            const bool ends = a + 4 >= f.end || (map.flags[i + 1] & qor::CodeFlag::Leader);
            if (!ends)
                continue;
            if (map.flags[map.index_of(start)] & qor::CodeFlag::Reached) {
                fmt::format_to(std::back_inserter(text), "{:08X}\t{:08X}\t0\t{}\n", start, a,
                               heat + random() % 64);
                ++blocks;
            }
            start = static_cast<std::uint32_t>(a + 4);
        }
    }
    fmt::print("trace: {} blocks of {} functions\n", blocks, map.functions.size());
    return text;
}

// Main memory: the program at its addresses, pointers and noise elsewhere.
std::vector<std::uint8_t> memory_image(const qor::ElfImage& elf, const qor::CodeMap& map) {
    std::vector<std::uint8_t> ram(0x2000000);
    std::mt19937 random(11);
    for (std::size_t o = 0; o < ram.size(); o += 4) {
        // About one word in four is the address of a code word, which gives check-trace's memory
        // scan plenty of hits.
        std::uint32_t v = random() % 4 == 0 ? map.code_start + 4 * (random() % map.word_count()) : random();
        std::memcpy(ram.data() + o, &v, 4);
    }
    // Copied after the noise, so that the code section in the image equals the file, as CHECK 5 of
    // check-trace compares. A segment that does not fit whole is left out, and the 64-bit sum
    // cannot wrap.
    for (const qor::ElfSegment& s : elf.segments)
        if (s.type == qor::segment_type_load && s.vaddr + std::uint64_t{s.filesz} <= ram.size())
            std::memcpy(ram.data() + s.vaddr, elf.bytes.data() + s.offset, s.filesz);
    return ram;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const fs::path program = argc > 1 ? argv[1] : QOR_SCALE_ELF;
        const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
        const fs::path dir = fs::temp_directory_path() / "qor-trace-bench";
        fs::remove_all(dir);
        fs::create_directories(dir);
        const qor::ElfImage elf = qor::load_elf(program);
        const qor::CodeMap map = qor::discover_functions(elf);
        qor::write_file(dir / "blocks.tsv", counted_trace(map));
        qor::write_file(dir / "ee-ram.bin", memory_image(elf, map));

        const fs::path out = dir / "output.txt";
        const std::string p = program.string(), d = dir.string();
        double lifted = 0;
        std::vector<double> info_s, info_mib, check_s, check_mib, hot_s, lift_s, compile_s;
        for (int i = 0; i < rounds; ++i) {
            // Side by side in each round: the baseline, then the three commands.
            const Run info = run({"info", p}, out);
            const Run check = run({"check-trace", p, d}, out);
            const Run hot = run({"hot", p, d}, out);
            const Run lift = run({"lift", p, d, "500"}, out);
            // check-trace returns 1 when one of its checks finds a mismatch, which still means a
            // complete run, so only higher codes count as failure for it.
            if (info.exit_code != 0 || check.exit_code > 1 || hot.exit_code != 0 || lift.exit_code != 0)
                throw qor::Error("a command failed:\n" + lift.output);
            std::smatch m;
            // The match refers to text inside lift.output and is reused for the next search, so
            // the compile time must be taken from it before then.
            if (!std::regex_search(lift.output, m, std::regex("took ([0-9.]+) s")))
                throw qor::Error("lift printed no compile time");
            info_s.push_back(info.seconds);
            info_mib.push_back(info.peak_mib);
            check_s.push_back(check.seconds);
            check_mib.push_back(check.peak_mib);
            hot_s.push_back(hot.seconds);
            lift_s.push_back(lift.seconds);
            compile_s.push_back(std::stod(m[1]));
            if (!std::regex_search(lift.output, m, std::regex("translated instructions: ([0-9]+);")))
                throw qor::Error("lift printed no instruction count");
            lifted = std::stod(m[1]);
            if (i == 0) {
                const std::size_t at = lift.output.find("\ntranslated ");
                // The start skips the newline that was searched for, and the length keeps the one
                // that ends the line. With newlines at 10 and 50 this takes 40 characters, 11 to
                // 50.
                fmt::print("lift: {}", lift.output.substr(at + 1, lift.output.find('\n', at + 1) - at));
            }
        }
        fmt::print("medians of {} rounds:\n", rounds);
        fmt::print("  info         {:6.2f} s  peak {:6.1f} MiB\n", median(info_s), median(info_mib));
        fmt::print(
            "  check-trace  {:6.2f} s  peak {:6.1f} MiB  (x{:.2f} the time and +{:.1f} MiB beside info)\n",
            median(check_s), median(check_mib), median(check_s) / median(info_s),
            median(check_mib) - median(info_mib));
        fmt::print("  hot          {:6.2f} s\n", median(hot_s));
        fmt::print("  lift 500     {:6.2f} s  of which compile_jit {:.2f} s ({:.0f} guest instructions, "
                   "{:.0f} a second "
                   "of compile time; the package goal is 50,000 a second of wall time)\n",
                   median(lift_s), median(compile_s), lifted, lifted / median(compile_s));
        // Reached only on success. After an error the directory stays for inspection until the
        // next run removes it at its start.
        fs::remove_all(dir);
        return 0;
    } catch (const std::exception& error) {
        fmt::print(stderr, "error: {}\n", error.what());
        return 3;
    }
}
