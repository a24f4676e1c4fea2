/*
 * Pins down how command-line words, numbers and turbo settings become run options. Each test walks
 * a table of inputs and expected results. Command lines are split, parsed and turned back into one
 * line of text that is compared whole, so an option that disturbs a field of another option fails
 * too. The other tables call the number parser and the turbo parser directly. Paths are compared
 * only as text.
 */
#include "native/run/run_options.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace {

// Cuts at whitespace and knows no quoting, so a value in the table cannot contain a space. An
// empty line gives no words, which stands for a start without options.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The options as one line, or "usage".
std::string options_of(const std::string& line) {
    const std::vector<std::string> words = split(line);
    // The second argument is the folder the defaults hang on: the code library lies in it and the
    // rom folder beside it, so /opt/game/bin gives /opt/game/bin/qorcode.so and /opt/game/rom.
    std::optional<qor::RunOptions> o = qor::parse_run_options(words, "/opt/game/bin");
    if (!o)
        return "usage";
    // The two flags come last and only when set, verbose before check; the expected texts rely on
    // that order.
    return fmt::format("rom={} code={} seconds={} until={}{}{}", o->rom.string(), o->code.string(),
                       o->run_seconds, o->until_refreshes, o->verbose_syscalls ? " verbose" : "",
                       o->check_package ? " check" : "");
}

TEST(RunOptions, CommandLines) {
    const std::string defaults = "rom=/opt/game/rom code=/opt/game/bin/qorcode.so";
    // --until takes game seconds and is kept as refreshes, 60000/1001 to the second, rounded down:
    // 10 gives 599.4 and so 599, while 1001 gives exactly 60000. A count too large for 64 bits
    // stops at the largest value, a negative one at 0.
    struct Case {
        const char* line;
        std::string expected;
    } cases[] = {
        {"", defaults + " seconds=0 until=0"},
        {"--rom /discs/one", "rom=/discs/one code=/opt/game/bin/qorcode.so seconds=0 until=0"},
        {"--code /tmp/lib.so", "rom=/opt/game/rom code=/tmp/lib.so seconds=0 until=0"},
        {"--seconds 12.5", defaults + " seconds=12.5 until=0"},
        {"--until 10", defaults + " seconds=0 until=599"},
        {"--until 1001", defaults + " seconds=0 until=60000"},
        {"--verbose", defaults + " seconds=0 until=0 verbose"},
        {"--check-package", defaults + " seconds=0 until=0 check"},
        // Only checking: the other options are read, and the entry then checks and exits.
        {"--check-package --seconds 5 --rom /d",
         "rom=/d code=/opt/game/bin/qorcode.so seconds=5 until=0 check"},
        // Zero sets no limit.
        {"--until 0 --seconds 0", defaults + " seconds=0 until=0"},
        // Text that is no number reads as 0; a number prefix counts.
        {"--seconds abc --until x1", defaults + " seconds=0 until=0"},
        {"--seconds 3s", defaults + " seconds=3 until=0"},
        {"--seconds nan --until inf", defaults + " seconds=0 until=0"},
        {"--until -5", defaults + " seconds=0 until=0"},
        {"--until 1e300",
         defaults + fmt::format(" seconds=0 until={}", std::numeric_limits<std::uint64_t>::max())},
        // Later occurrences win.
        {"--rom /a --rom /b", "rom=/b code=/opt/game/bin/qorcode.so seconds=0 until=0"},
        // A value option in last place, an unknown word, a different case: the usage.
        {"--rom", "usage"},
        {"--seconds 5 --code", "usage"},
        {"--until", "usage"},
        {"--help", "usage"},
        {"--ROM /a", "usage"},
        {"extra", "usage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(options_of(c.line), c.expected) << "command line: " << c.line;
}

TEST(RunOptions, UsageNamesTheCodeLibraryOfThisHost) {
    EXPECT_EQ(qor::runtime_usage(),
              "Vantrelle2Native [--rom <folder>] [--code <qorcode.so>] [--seconds <real s>] "
              "[--until <game s>] [--check-package]\n");
}

TEST(RunOptions, RealNumbers) {
    // A result that is not finite, such as 1e999, which overflows a double, reads as 0 just like
    // text without a number. The expected values are exact in binary, so plain equality will do.
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"2", 2},   {" 2.5", 2.5}, {"+4", 4},    {"-1.5", -1.5}, {"1e3", 1000}, {"", 0},
                 {"+-1", 0}, {".5", 0.5},   {"1e999", 0}, {"-inf", 0},    {"max", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(qor::parse_real(c.text), c.value) << c.text;
}

TEST(RunOptions, TurboSwitches) {
    // The menu mark is itself a value of the refresh count, so a count made from a number must end
    // one below it; otherwise 1e300 seconds would be taken for the word menu.
    constexpr std::uint64_t most = qor::turbo_until_menu - 1;
    struct Case {
        const char* turbo;
        const char* until;
        // Never below 1 in this table: 0.5 is raised to 1.0, and so are nan and inf, which read as
        // 0.
        double factor;
        bool max;
        std::uint64_t refreshes;
    } cases[] = {
        {nullptr, "menu", 1.0, false, 0}, // QOR_TURBO_UNTIL counts only with QOR_TURBO
        {"max", nullptr, 8.0, true, 0},
        {"2", "10", 2.0, false, 599},
        {"0.5", "menu", 1.0, false, qor::turbo_until_menu},
        {"16", "Menu", 16.0, false, 0},
        // Not finite reads as 0; counts saturate short of the main menu's mark.
        {"nan", "inf", 1.0, false, 0},
        {"inf", "1e300", 1.0, false, most},
        {"1e300", "-1", 1e300, false, 0},
    };
    for (const Case& c : cases) {
        const qor::TurboSwitches t = qor::parse_turbo(c.turbo, c.until);
        // Either pointer may be null, for a variable that is not set, and a null pointer cannot be
        // formatted as text.
        const std::string at =
            fmt::format("{} / {}", c.turbo ? c.turbo : "unset", c.until ? c.until : "unset");
        EXPECT_EQ(t.factor, c.factor) << at;
        EXPECT_EQ(t.max, c.max) << at;
        EXPECT_EQ(t.until, c.refreshes) << at;
    }
}

} // namespace
