/*
 * Checks the log from the outside, by comparing captured standard output and the log file on disk
 * with the exact text expected. The fixture opens a log in a folder of its own for each test and
 * resets the log's global state before and after, since once-keys and the stop reason would
 * otherwise carry over into the next test. The two tests outside the fixture cover how the file's
 * name is derived and what happens when it cannot be opened.
 */
#include "native/base/log.h"

#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        qor::testing::reset_log_state();
        // The folder carries the test's name, so tests running side by side do not share a file.
        dir = host::testing::fresh_temp_folder(
            "qor_log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // open_log takes the executable's path, not the log's. The file lands beside it as
        // native.log.
        qor::open_log(dir / "Vantrelle2Native");
    }
    // The file is closed before its folder is removed.
    void TearDown() override {
        qor::close_log();
        qor::testing::reset_log_state();
        fs::remove_all(dir);
    }
    std::string log_text() const { return contents(dir / "native.log"); }
    fs::path dir;
};

TEST(LogFile, NamedAfterTheExecutable) {
    EXPECT_EQ(qor::log_file_path("/opt/game/Vantrelle2Native"), fs::path("/opt/game/native.log"));
    // The extension is dropped before the name is compared. Only this exact spelling maps to
    // native.log; other names, even one differing just in case, keep their own stem.
    EXPECT_EQ(qor::log_file_path("/opt/game/Vantrelle2Native.bin"), fs::path("/opt/game/native.log"));
    EXPECT_EQ(qor::log_file_path("/opt/game/Game2"), fs::path("/opt/game/Game2.log"));
    EXPECT_EQ(qor::log_file_path("/opt/game/vantrelle2native"), fs::path("/opt/game/vantrelle2native.log"));
}

TEST_F(Log, LinesGoToStandardOutputAndTheFile) {
    ::testing::internal::CaptureStdout();
    qor::log_line("Executable loaded: %s (entry %08X)", "/d/SLUS_990.01", 0x100008u);
    qor::log_line("second");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string expected = "Executable loaded: /d/SLUS_990.01 (entry 00100008)\nsecond\n";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(log_text(), expected); // flushed at once: readable before the log is closed
}

TEST_F(Log, LongLinesAreCutAt1023Characters) {
    const std::string long_text(2000, 'x');
    ::testing::internal::CaptureStdout();
    qor::log_line("%s", long_text.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The newline is added after the cut and does not count towards the 1023.
    EXPECT_EQ(out, std::string(1023, 'x') + "\n");
    EXPECT_EQ(log_text(), std::string(1023, 'x') + "\n");
}

TEST_F(Log, CutNeverSplitsACharacter) {
    // 1022 ASCII bytes and then a two-byte character: the character would end past the limit.
    const std::string text = std::string(1022, 'a') + "\xC3\xA9" + "tail";
    ::testing::internal::CaptureStdout();
    qor::log_line("%s", text.c_str());
    // A plain cut at 1023 bytes would keep \xC3 without its second byte, so the whole character
    // goes and 1022 bytes remain.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(1022, 'a') + "\n");
}

TEST_F(Log, OnceLogsTheFirstTextOfEachKey) {
    ::testing::internal::CaptureStdout();
    qor::log_once("sys7", "kernel: service %d", 7);
    // The key alone decides: new text under a known key is dropped.
    qor::log_once("sys7", "kernel: service %d again", 70);
    qor::log_once("sys8", "kernel: service %d", 8);
    qor::log_once("sys7", "kernel: service %d", 7);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "kernel: service 7\nkernel: service 8\n");
}

TEST_F(Log, OnceKeepsABoundedNumberOfKeys) {
    ::testing::internal::CaptureStdout();
    // Keys 0 to 4095 are logged, key 4096 brings the notice, and the nine after it add nothing.
    for (std::size_t i = 0; i < qor::log_once_limit + 10; ++i)
        qor::log_once("w" + std::to_string(i), "line %zu", i);
    qor::log_once("w0", "line %d", 0); // still remembered
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string last = "line " + std::to_string(qor::log_once_limit - 1) + "\n";
    const std::string cut = "log: more than 4096 different diagnostics; further ones are not logged\n";
    EXPECT_NE(out.find(last + cut), std::string::npos);
    EXPECT_EQ(out.find("line " + std::to_string(qor::log_once_limit) + "\n"), std::string::npos);
    EXPECT_EQ(out.size() - out.rfind(cut), cut.size()); // the cut is said once, and nothing follows
}

TEST_F(Log, FirstStopReasonWins) {
    EXPECT_FALSE(qor::stop_requested());
    EXPECT_EQ(qor::stop_reason(), "");
    ::testing::internal::CaptureStdout();
    qor::stop_run("the window was closed");
    // The later reason is discarded, arguments included.
    qor::stop_run("game time limit of the run (%.0f s of game time) reached", 10.0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ""); // a stop writes nothing itself
    EXPECT_TRUE(qor::stop_requested());
    EXPECT_EQ(qor::stop_reason(), "the window was closed");
}

TEST(LogWithoutFile, LinesStillReachStandardOutput) {
    // Without the fixture, a log could still be open here, so it is closed first. The failed open
    // must not throw or silence later lines.
    qor::close_log();
    qor::open_log("/nonexistent-folder/Vantrelle2Native");
    ::testing::internal::CaptureStdout();
    qor::log_line("error: %s", "something");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "error: something\n");
    qor::close_log();
}

} // namespace
