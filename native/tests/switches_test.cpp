// The runtime's switch table: its rows, the runtime's own parsers, the README's list, and --verbose,
// which logs every row.
#include "native/base/switches.h"

#include "host/process.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace {

using namespace qor;

// The count expected when a finite number is too large for 64 bits, as with 1e300 seconds.
constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();

// Takes the file from the source tree, wherever the test runs. If it can't be opened, the result
// is an empty string and every search in it fails.
std::string readme() {
    std::ifstream in(std::filesystem::path(QOR_SOURCE_DIR) / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RuntimeSwitches, EveryRowIsNamedOnceAndSaysWhoActsOnItAndWhat) {
    std::set<std::string_view> names;
    for (const SwitchRow& row : runtime_switches()) {
        EXPECT_TRUE(row.name.starts_with("QOR_")) << row.name;
        EXPECT_TRUE(std::all_of(row.name.begin(), row.name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        })) << row.name;
        // The second member of insert's result is false when the name is already in the set, which
        // is how a repeated row shows.
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        EXPECT_FALSE(row.owner.empty()) << row.name;
        EXPECT_FALSE(row.what.empty()) << row.name;
        EXPECT_NE(row.parser, nullptr) << row.name;
    }
    // A switch's enum value is its row's position, so a row added or moved without its enumerator
    // shifts the rows after it. These spot checks at different places in the table catch such a
    // shift.
    EXPECT_EQ(switch_row(Switch::sif_log).name, "QOR_SIF_LOG");
    // The rows end no earlier than the names: a name without its row is read past the table.
    ASSERT_GT(runtime_switches().size(), static_cast<std::size_t>(Switch::no_texture_cache));
    EXPECT_EQ(switch_row(Switch::readback_log).name, "QOR_READBACK_LOG");
    EXPECT_EQ(switch_row(Switch::no_texture_cache).name, "QOR_NOTEXCACHE");
}

TEST(RuntimeSwitches, TheReadmeListsEverySwitch) {
    const std::string text = readme();
    // The search text has an opening backtick but no closing one, so a README entry that goes on
    // with an equals sign and a value matches too.
    for (const SwitchRow& row : runtime_switches())
        EXPECT_NE(text.find(fmt::format("`{}", row.name)), std::string::npos) << row.name;
}

// Game seconds are refreshes at 60000/1001 Hz; the turbo switches have their own words.
TEST(RuntimeSwitches, TheRuntimesParsersReadNonFiniteAsZeroAndSaturate) {
    // Each case states both results, so the field a switch doesn't use must come out as 0. Seconds
    // become whole refreshes by rounding down: 1 gives 59.94 and so 59, 3 gives 179.82 and so 179,
    // 10 gives 599.4 and so 599. For turbo_until the largest count stands for the menu, so a huge
    // number saturates one below it.
    struct Case {
        Switch s;
        const char* text;
        double real;
        std::uint64_t count;
    } cases[] = {
        {Switch::bench_at, "1", 0, 59},
        {Switch::bench_at, "0.5", 0, 29},
        {Switch::sample, "-1", 0, 0},
        {Switch::sample, "nan", 0, 0},
        {Switch::sample, "inf", 0, 0},
        {Switch::sample, "1e300", 0, all_ones},
        {Switch::turbo, "max", 8, 0},
        {Switch::turbo, "3", 3, 0},
        {Switch::turbo, "0.5", 1, 0},
        {Switch::turbo, "nan", 1, 0},
        {Switch::turbo, "-inf", 1, 0},
        {Switch::turbo, "1e999", 1, 0},
        {Switch::turbo_until, "menu", 0, turbo_until_menu},
        {Switch::turbo_until, "10", 0, 599},
        {Switch::turbo_until, "inf", 0, 0},
        {Switch::turbo_until, "1e300", 0, turbo_until_menu - 1},
        // A pressure is a decimal integer held to a byte; one that is not finite reads as 0.
        {Switch::press_pressure, "64", 0, 64},
        {Switch::press_pressure, " +64x", 0, 64},
        {Switch::press_pressure, "300", 0, 255},
        {Switch::press_pressure, "99999999999999999999", 0, 255},
        {Switch::press_pressure, "-5", 0, 0},
        {Switch::press_pressure, "inf", 0, 0},
        {Switch::press_pressure, "nan", 0, 0},
        {Switch::press_pressure, "", 0, 0},
        // The diagnostics' interval and primitive-log second, and the streamer's log level.
        {Switch::dump_every, "5", 0, 5},
        {Switch::dump_every, "nan", 0, 0},
        {Switch::dump_every, "1e300", 0, all_ones},
        {Switch::primlog_at, "3", 0, 179},
        {Switch::primlog_at, "inf", 0, 0},
        {Switch::streamer_log, "2", 0, 2},
        {Switch::streamer_log, "-inf", 0, 0},
    };
    for (const Case& c : cases) {
        const SwitchValue v = parse_switch(switch_row(c.s), c.text);
        const std::string at = fmt::format("{}={}", switch_row(c.s).name, c.text);
        // Exact comparison of doubles works here because the expected values 0, 1, 3 and 8 have
        // exact representations.
        EXPECT_EQ(v.real, c.real) << at;
        EXPECT_EQ(v.count, c.count) << at;
    }
}

TEST(RuntimeSwitches, StartUpReadsTheEnvironment) {
    ::setenv("QOR_BENCH_AT", "2", 1);
    ::unsetenv("QOR_DUMP_RAM");
    // The values are taken from the environment during this call, so the variables have to be set
    // and cleared before it.
    read_runtime_switches();
    // 2 seconds at 60000/1001 Hz are 119.88 refreshes, rounded down to 119.
    EXPECT_EQ(switch_value(Switch::bench_at).count, 119u);
    EXPECT_STREQ(switch_text(Switch::bench_at), "2");
    EXPECT_FALSE(switch_set(Switch::dump_ram));
    EXPECT_EQ(switch_text(Switch::dump_ram), nullptr);
    ::unsetenv("QOR_BENCH_AT");
    // A second read must drop the value the first one stored. It also keeps this setting from
    // reaching later tests in the same process.
    read_runtime_switches();
    EXPECT_FALSE(switch_set(Switch::bench_at));
}

// --verbose logs one line per row, with the switch's value, before anything can fail.
TEST(RuntimeSwitches, VerboseLogsEveryRow) {
    const std::filesystem::path work = qor::testing::fresh_folder("verbose_switches");
    ::setenv("QOR_MUTE", "yes", 1);
    // The child sees QOR_MUTE through the environment, so the variable is set before the run and
    // removed after it. The disc path names nothing in the fresh folder, so the run stops with
    // exit code 3, after the switches are logged.
    const host::ProcessResult r =
        host::run_process(QOR_FIXTURE_RUNTIME, {"--verbose", "--rom", (work / "no disc").string()}, work);
    ::unsetenv("QOR_MUTE");
    EXPECT_EQ(r.exit_code, 3) << r.output;
    const std::vector<std::string> lines = qor::testing::lines_of(r.output);
    std::vector<std::string> listed;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(listed),
                 [](const std::string& l) { return l.starts_with("switch "); });
    // This has to be an ASSERT, since the lines below index the list by enum value and would read
    // past a short one.
    ASSERT_EQ(listed.size(), runtime_switches().size()) << r.output;
    EXPECT_EQ(listed[static_cast<std::size_t>(Switch::mute)],
              "switch QOR_MUTE (run): no sound for the whole run; set to \"yes\"");
    // This line expects the unset form, so QOR_SIF_LOG must not be set in the environment the
    // tests run in.
    EXPECT_EQ(listed[static_cast<std::size_t>(Switch::sif_log)],
              "switch QOR_SIF_LOG (kernel): logs the transfer lists of SifSetDma; unset");
}

} // namespace
