// The recompiler's switch table: its rows are in the README, and the package reads them from it.
#include "recomp/switches.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(RecompSwitches, TheReadmeListsEverySwitch) {
    std::ifstream in(std::filesystem::path(QOR_SOURCE_DIR) / "README.md");
    std::stringstream text;
    text << in.rdbuf();
    for (const qor::SwitchRow& row : qor::recomp_switches()) {
        // The search has the opening backtick but no closing one, so an entry that goes on after
        // the name still matches. An unreadable README leaves the text empty and fails here.
        EXPECT_NE(text.str().find(fmt::format("`{}", row.name)), std::string::npos) << row.name;
        EXPECT_FALSE(row.owner.empty() || row.what.empty()) << row.name;
    }
}

TEST(RecompSwitches, TraceEntriesIsSetByAnyValue) {
    // Presence decides, not content: even "0" turns the switch on. The environment must be read
    // again after each change.
    for (const char* value : {"", "1", "0"}) {
        ::setenv("QOR_TRACE_ENTRIES", value, 1);
        qor::read_recomp_switches();
        EXPECT_TRUE(qor::recomp_switch(qor::RecompSwitch::trace_entries).set) << '"' << value << '"';
    }
    ::unsetenv("QOR_TRACE_ENTRIES");
    // This second read also resets the stored switch for tests that follow in the same process.
    qor::read_recomp_switches();
    EXPECT_FALSE(qor::recomp_switch(qor::RecompSwitch::trace_entries).set);
}

} // namespace
