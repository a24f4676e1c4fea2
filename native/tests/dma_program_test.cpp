// A packaged C program that starts a GIF transfer as a game does and waits for its completion handler,
// run in the fixture runtime.
#include "native/tests/fixture_run.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

namespace {

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (const std::string& l : qor::testing::lines_of(text))
        n += l == line;
    return n;
}

TEST(DmaProgram, AGifTransferCompletesAndWakesTheGamesHandler) {
    const std::filesystem::path work = qor::testing::fresh_folder("dma_program");
    qor::testing::package_program(QOR_RECOMPILER, QOR_DMA_ELF, work / "qorcode.so");
    const qor::testing::FixtureRun r = qor::testing::run_fixture(
        QOR_FIXTURE_RUNTIME, QOR_DMA_ELF, work / "qorcode.so", work, {"--seconds", "20"});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    // Status and mask bits, an idle channel, the timer's steps, two completions, MADR kept.
    EXPECT_EQ(count_of(r.log, "Stopped: the game called Exit(63)"), 1u) << r.log;
    EXPECT_EQ(count_of(r.log, "hw: first DMA transfer on channel 2 (data not consumed yet)"), 1u) << r.log;
}

} // namespace
