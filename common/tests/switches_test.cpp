// Environment switches: the shared parsers (non-finite numbers read as 0, counts saturate), a table read
// from the environment, and the one place in the tree that reads the environment.
#include "common/switches.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using qor::SwitchRow;
using qor::SwitchValue;

constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();

TEST(Switches, EachParserMakesItsNumberAndNeverOverflows) {
    struct Case {
        qor::SwitchParser parser;
        const char* parser_name;
        const char* text;
        double real;
        std::uint64_t count;
    } cases[] = {
        {qor::parse_flag, "flag", "", 0, 0},
        {qor::parse_flag, "flag", "0", 0, 0}, // set is set, whatever its text
        {qor::parse_real_switch, "real", "2.5", 2.5, 0},
        {qor::parse_real_switch, "real", " -3", -3, 0},
        {qor::parse_real_switch, "real", "4s", 4, 0},
        {qor::parse_real_switch, "real", "nan", 0, 0},
        {qor::parse_real_switch, "real", "inf", 0, 0},
        {qor::parse_real_switch, "real", "-infinity", 0, 0},
        {qor::parse_real_switch, "real", "1e999", 0, 0},
        {qor::parse_real_switch, "real", "many", 0, 0},
        {qor::parse_count, "count", "4", 0, 4},
        {qor::parse_count, "count", "2.9", 0, 2},
        {qor::parse_count, "count", "0.5", 0, 0},
        {qor::parse_count, "count", "-7", 0, 0},
        {qor::parse_count, "count", "nan", 0, 0},
        {qor::parse_count, "count", "inf", 0, 0},
        {qor::parse_count, "count", "1e300", 0, all_ones},
        {qor::parse_count, "count", "18446744073709551616", 0, all_ones},
    };
    for (const Case& c : cases) {
        const SwitchRow row{"QOR_X", c.parser, "test", "a switch"};
        const SwitchValue v = qor::parse_switch(row, c.text);
        const std::string at = fmt::format("{} \"{}\"", c.parser_name, c.text);
        EXPECT_TRUE(v.set) << at;
        EXPECT_EQ(v.text, c.text) << at;
        EXPECT_EQ(v.real, c.real) << at;
        EXPECT_EQ(v.count, c.count) << at;
    }
}

TEST(Switches, AnUnsetSwitchIsZeroWhateverItsParser) {
    for (qor::SwitchParser parser : {qor::parse_flag, qor::parse_real_switch, qor::parse_count}) {
        const SwitchValue v = qor::parse_switch({"QOR_X", parser, "test", "a switch"}, nullptr);
        EXPECT_FALSE(v.set);
        EXPECT_EQ(v.text, "");
        EXPECT_EQ(v.real, 0);
        EXPECT_EQ(v.count, 0u);
    }
}

TEST(Switches, ASetReadsTheEnvironmentOnceAndAgainWhenAsked) {
    constexpr SwitchRow rows[] = {
        {"QOR_SWITCHES_TEST_COUNT", qor::parse_count, "test", "a count"},
        {"QOR_SWITCHES_TEST_FLAG", qor::parse_flag, "test", "a flag"},
    };
    ::setenv("QOR_SWITCHES_TEST_COUNT", "12", 1);
    ::unsetenv("QOR_SWITCHES_TEST_FLAG");
    qor::SwitchSet set(rows);
    EXPECT_EQ(set.value(0).count, 12u) << "the first question reads the environment";
    EXPECT_FALSE(set.value(1).set);

    ::setenv("QOR_SWITCHES_TEST_COUNT", "13", 1);
    ::setenv("QOR_SWITCHES_TEST_FLAG", "", 1);
    EXPECT_EQ(set.value(0).count, 12u) << "read once";
    set.read();
    EXPECT_EQ(set.value(0).count, 13u);
    EXPECT_TRUE(set.value(1).set) << "an empty value is a set switch";
    ::unsetenv("QOR_SWITCHES_TEST_COUNT");
    ::unsetenv("QOR_SWITCHES_TEST_FLAG");

    EXPECT_EQ(qor::describe_switch(rows[0], set.value(0)),
              "QOR_SWITCHES_TEST_COUNT (test): a count; set to \"13\"");
    EXPECT_EQ(qor::describe_switch(rows[0], SwitchValue{}), "QOR_SWITCHES_TEST_COUNT (test): a count; unset");
}

// A set nobody read yet may be asked from several threads at once (a program's threads, a test's and a
// window's): one of them reads the environment and every one sees that reading.
TEST(Switches, ThreadsAskingAFreshSetAtOnceShareOneReading) {
    constexpr SwitchRow rows[] = {{"QOR_SWITCHES_TEST_THREADS", qor::parse_count, "test", "a count"}};
    ::setenv("QOR_SWITCHES_TEST_THREADS", "7", 1);
    for (int round = 0; round < 20; ++round) {
        qor::SwitchSet set(rows);
        std::atomic<bool> go = false;
        std::array<std::uint64_t, 4> seen{};
        std::vector<std::thread> threads;
        for (std::uint64_t& s : seen)
            threads.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                s = set.value(0).count;
            });
        go = true;
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(seen, (std::array<std::uint64_t, 4>{7, 7, 7, 7})) << "round " << round;
    }
    ::unsetenv("QOR_SWITCHES_TEST_THREADS");
}

// Every switch the programs read goes through a table: nothing but the table's reader looks at the
// environment in the shared foundation, the recompiler or the runtime. Test code is not part of the
// programs and may read its own variables.
TEST(Switches, NoOtherFileReadsTheEnvironment) {
    namespace fs = std::filesystem;
    const fs::path root = QOR_SOURCE_DIR;
    const fs::path reader = root / "common" / "switches.cpp";
    std::vector<std::string> readers;
    for (const char* folder : {"common", "recomp", "native"}) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h") || e.path() == reader)
                continue;
            const fs::path relative = fs::relative(e.path(), root);
            if (std::find(relative.begin(), relative.end(), fs::path("tests")) != relative.end())
                continue;
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            // The words are put together here so that this file does not name them itself.
            if (s.find(std::string("get") + "env(") != std::string::npos ||
                s.find(std::string("env") + "iron[") != std::string::npos)
                readers.push_back(relative.string());
        }
    }
    EXPECT_EQ(readers, std::vector<std::string>{}) << "read a switch through the program's switch table";
}

} // namespace
