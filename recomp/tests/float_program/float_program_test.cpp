// The float program translated and run through the bench against the same source built for the host,
// both in the runtime's floating-point mode: every word it writes must agree, in-process code and the
// code library alike.
#include "float_program_run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qor {
namespace {

void expect_same_words(const std::vector<std::uint32_t>& translated,
                       const std::vector<std::uint32_t>& native) {
    ASSERT_EQ(translated.size(), native.size());
    for (std::size_t i = 0; i < native.size(); ++i)
        EXPECT_EQ(translated[i], native[i])
            << fmt::format("word {}: {:08X} against {:08X}", i, translated[i], native[i]);
}

TEST(FloatProgram, TranslatedAgreesWithTheHostInTheRuntimeMode) {
    const std::vector<std::uint32_t> native = float_program::run_native(1);
    for (const char* build : float_program::builds) {
        SCOPED_TRACE(build);
        float_program::Translated in_process(build);
        EXPECT_TRUE(in_process.program().rejected.empty());
        expect_same_words(in_process.run(1), native);

        bench::TempFolder folder;
        float_program::Translated library(build, {}, folder.path());
        expect_same_words(library.run(1), native);
    }
}

// The comparison can see a rounding mode: in the host's default mode the program writes other words.
TEST(FloatProgram, TheResultsDependOnTheRoundingMode) {
    std::vector<std::uint32_t> nearest(FLOAT_PROGRAM_WORDS);
    nearest.resize(::float_program(nearest.data(), 1));
    EXPECT_NE(nearest, float_program::run_native(1));
}

} // namespace
} // namespace qor
