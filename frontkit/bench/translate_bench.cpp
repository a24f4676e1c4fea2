// translate runs for every text of every frame the front ends draw.
#include "frontkit/localisation.h"

#include <benchmark/benchmark.h>

namespace {

// The language is global state, so it is set before the timed loop and put back to English
// afterwards; otherwise the next benchmark would inherit it.
void translate_in(benchmark::State& state, qor::Language language, std::string_view text) {
    qor::set_language(language);
    for (auto _ : state)
        benchmark::DoNotOptimize(qor::translate(text));
    qor::set_language(qor::language_english);
}

void BM_TranslateEnglish(benchmark::State& state) {
    translate_in(state, qor::language_english, "Internal resolution");
}
void BM_TranslateGerman(benchmark::State& state) {
    translate_in(state, qor::language_german, "Internal resolution");
}
void BM_TranslateGermanUnknown(benchmark::State& state) {
    translate_in(state, qor::language_german, "SLUS_990.01 and some file name");
}

// Switches the language itself because translate_in times translate only. The argument list is
// built inside the timed loop, so its cost is part of the result.
void BM_FormatText(benchmark::State& state) {
    qor::set_language(qor::language_german);
    for (auto _ : state)
        benchmark::DoNotOptimize(qor::format_text("{0} of {1}  ·  {2} MB/s", {"1.2 GB", "4.4 GB", "38"}));
    qor::set_language(qor::language_english);
}

BENCHMARK(BM_TranslateEnglish);
BENCHMARK(BM_TranslateGerman);
BENCHMARK(BM_TranslateGermanUnknown);
BENCHMARK(BM_FormatText);

} // namespace

BENCHMARK_MAIN();
