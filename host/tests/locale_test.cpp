/*
 * Checks how the UI language is chosen from LC_ALL, LC_MESSAGES and LANG, in that order. Each row
 * puts all three variables into the process environment and then calls ui_language, so no row
 * depends on the one before.
 */
#include "host/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Locale, FirstNonEmptyOfTheThreeVariables) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de"},
        {nullptr, "fr_CA.UTF-8", "de_DE.UTF-8", "fr"},
        {"it_IT@euro", "fr_FR", "de_DE", "it"},
        {"", "", "pt_PT.UTF-8", "pt"},
        {nullptr, nullptr, "C", "en"},
        {nullptr, nullptr, "POSIX", "en"},
        {"C.UTF-8", nullptr, "de_DE.UTF-8", "en"},
        {nullptr, nullptr, nullptr, "en"},
        {nullptr, nullptr, "ES", "es"},
        {nullptr, nullptr, "ja_JP.UTF-8", "ja"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::pair<const char*, const char*> vars[] = {
            {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        for (auto [name, value] : vars) {
            // A null value unsets the variable, while "" sets it to nothing; both must be passed
            // over, so the row with two empty strings takes "pt" from LANG.
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        EXPECT_EQ(host::ui_language(), c.expected);
    }
}

} // namespace
