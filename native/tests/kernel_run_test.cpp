// Whole runs of packaged C programs that use the kernel: qorrecomp translates them, the fixture
// runtime runs them on a fixture disc.
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include "sample/host_checksum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
        if (line.rfind(start, 0) == 0)
            return true;
    return false;
}

// The last "Stopped: " line, as the launcher reads it (the end-of-run report follows it).
std::string stopped_line(const std::vector<std::string>& lines) {
    std::string found;
    for (const std::string& line : lines)
        if (line.rfind("Stopped: ", 0) == 0)
            found = line;
    return found;
}

// Packages the program and runs it to its end.
qor::testing::FixtureRun package_and_run(const char* program, const std::string& name) {
    const fs::path work = qor::testing::fresh_folder(name);
    const fs::path library = work / "qorcode.so";
    qor::testing::package_program(QOR_RECOMPILER, program, library);
    return qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, program, library, work);
}

// The checksum of kernel_threads.c: thread 2 and thread 3 take turns, thread 2 first.
std::uint32_t turns_checksum() {
    std::uint32_t sum = 17;
    for (std::uint32_t i = 0; i < 10; ++i) {
        sum = sum * 31 + (2 * 1000 + 0 * 100 + i);
        sum = sum * 31 + (3 * 1000 + 1 * 100 + i);
    }
    return sum & 0x7FFFFFFF;
}

TEST(KernelRun, TwoThreadsTakeTurnsThroughSemaphoresAndExitWithTheirChecksum) {
    qor::testing::FixtureRun r = package_and_run(QOR_KERNEL_THREADS_ELF, "kernel_threads");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> got = qor::testing::lines_of(r.output);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(stopped_line(got), "Stopped: the game called Exit(" + std::to_string(turns_checksum()) + ")")
        << r.output;
    EXPECT_TRUE(has_line_starting(got, "kernel: main thread set up (stack 01FF0000 + 10000, gp "))
        << r.output;
    EXPECT_TRUE(has_line_starting(got, "kernel: heap ")) << r.output;
    for (const char* id : {"2", "3"})
        EXPECT_TRUE(has_line_starting(got, std::string("kernel: thread ") + id + " created (entry "))
            << r.output;
    EXPECT_EQ(r.log, r.output);
}

TEST(KernelRun, TheSampleProgramExitsWithTheResultOfItsMain) {
    qor::testing::FixtureRun r = package_and_run(QOR_SAMPLE_PROGRAM, "sample");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::vector<std::string> got = qor::testing::lines_of(r.output);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(stopped_line(got),
              "Stopped: the game called Exit(" + std::to_string(sample_program::expected_exit()) + ")")
        << r.output;
}

} // namespace
