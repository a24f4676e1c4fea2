// A packaged program that reads the controller through the pad server, run in the fixture runtime with a
// scripted Start press.
#include "native/tests/fixture_run.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(PadRun, APackagedProgramSeesTheScriptedStartInItsFrame) {
    const fs::path work = qor::testing::fresh_folder("pad_start");
    const fs::path library = work / "qorcode.so";
    qor::testing::package_program(QOR_RECOMPILER, QOR_PAD_START_ELF, library);
    ::setenv("QOR_PRESS", "start@1-2", 1);
    ::setenv("QOR_TURBO", "max", 1);
    const qor::testing::FixtureRun r =
        qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_PAD_START_ELF, library, work);
    ::unsetenv("QOR_PRESS");
    ::unsetenv("QOR_TURBO");
    // Script second 1 is the first refresh at or past 59.94 refreshes; the frame words count from 3 at
    // the first refresh.
    const auto first_refresh = static_cast<std::uint64_t>(std::ceil(59.94));
    const std::uint64_t frame_word = first_refresh + 2;
    EXPECT_NE(r.output.find("Stopped: the game called Exit(" + std::to_string(frame_word) + ")"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.log.find("io: pad port 0 opened, data area "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("pad: vblank " + std::to_string(first_refresh) +
                         " buttons FFFF -> FFF7 (ports opened: 1)"),
              std::string::npos)
        << r.log;
}

} // namespace
