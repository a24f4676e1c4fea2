// Decoding rate over a program the size of the game's: 2.3 MB of code, about 580,000 words, decoded
// once into stored instructions as discovery does.
#include "common/elf_image.h"
#include "common/r5900.h"

#include <benchmark/benchmark.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t program_words = 2300000 / 4;

// The code words of the test programs (compiled and hand-written code of every class), repeated to
// the size of the game's program.
std::vector<std::uint32_t> program_code() {
    std::vector<std::uint32_t> code;
    std::istringstream paths(QOR_PROGRAM_ELFS);
    for (std::string path; std::getline(paths, path, '|');) {
        const qor::ElfImage image = qor::load_elf(path);
        for (const qor::ElfSection& s : image.sections)
            if (s.flags & qor::section_flag_executable)
                for (std::uint32_t a = s.addr; a + 4 <= s.addr + s.size; a += 4)
                    code.push_back(image.read_u32(a));
    }
    std::vector<std::uint32_t> words(program_words);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = code[i % code.size()];
    return words;
}

std::vector<std::uint32_t> random_code() {
    std::mt19937 rng(7);
    std::vector<std::uint32_t> words(program_words);
    for (std::uint32_t& w : words)
        w = rng();
    return words;
}

void decode_all(benchmark::State& state, const std::vector<std::uint32_t>& words) {
    std::vector<qor::Insn> decoded(words.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < words.size(); ++i)
            decoded[i] = qor::decode(words[i]);
        benchmark::DoNotOptimize(decoded.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}

void BM_DecodeProgramCode(benchmark::State& state) {
    static const std::vector<std::uint32_t> words = program_code();
    decode_all(state, words);
}
BENCHMARK(BM_DecodeProgramCode)->Unit(benchmark::kMillisecond);

void BM_DecodeRandomWords(benchmark::State& state) {
    static const std::vector<std::uint32_t> words = random_code();
    decode_all(state, words);
}
BENCHMARK(BM_DecodeRandomWords)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
