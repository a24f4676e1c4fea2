/*
 * Checks the texts the launcher shows for sizes, durations and ages, mostly through tables of
 * values on both sides of each change of wording. The fixture sets English for every test and puts
 * the earlier language back, so a test may switch language midway. Ages are measured against a
 * time passed in, which keeps their results independent of the real clock.
 */
#include "launcher/launcher_ini.h"

#include "frontkit/localisation.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

class Formatters : public ::testing::Test {
protected:
    void SetUp() override { saved = qor::set_language(qor::language_english); }
    void TearDown() override { qor::set_language(saved); }
    qor::Language saved = 0;
};

} // namespace

TEST_F(Formatters, SizesAsBytesKilobytesMegabytesAndGigabytes) {
    // The byte count picks the unit before rounding: 1073741823 is one byte short of a GB and
    // gives "1024.0 MB". KB are cut to whole numbers, so 1048575 bytes (1023.999 KB) give 1023.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1048575, "1023 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {3120519117, "2.9 GB"},
        {UINT64_MAX, "17179869184.0 GB"},
    };
    for (auto [bytes, text] : cases)
        EXPECT_EQ(qor::format_size(bytes), text) << bytes;
}

// Numbers never go through the process's locale: a decimal comma would change "2.9 GB".
TEST_F(Formatters, SizesIgnoreTheProcessLocale) {
    const char* comma_locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "it_IT.UTF-8", "es_ES.UTF-8"};
    const char* set = nullptr;
    // setlocale returns null for a locale that is not installed, so the first one present is used.
    for (const char* name : comma_locales)
        if ((set = std::setlocale(LC_ALL, name)))
            break;
    if (!set)
        GTEST_SKIP() << "this system has no locale with a decimal comma";
    EXPECT_EQ(qor::format_size(3120519117), "2.9 GB");
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    std::setlocale(LC_ALL, "C");
}

TEST_F(Formatters, Durations) {
    // Leftover seconds are dropped: 7384 s is 2 h, 3 min and 4 s. Hours do not turn into days.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "less than a minute"}, {59, "less than a minute"}, {60, "1 min"},           {3599, "59 min"},
        {3600, "1 h 0 min"},        {7384, "2 h 3 min"},        {360000, "100 h 0 min"},
    };
    for (auto [seconds, text] : cases)
        EXPECT_EQ(qor::format_duration(seconds), text) << seconds;
    qor::set_language(qor::language_german);
    EXPECT_EQ(qor::format_duration(7384), "2 Std. 3 Min.");
}

TEST_F(Formatters, AgesAgainstAnInjectedTime) {
    const std::int64_t now = 1'800'000'000;
    // A negative age is a time in the future. "yesterday" means 24 to 48 hours elapsed, whatever
    // the calendar day; "a month ago" starts at 45 days (3888000 s) and "2 months ago" at 75.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-100, "just now"},       {0, "just now"},           {89, "just now"},
        {90, "1 min ago"},        {3599, "59 min ago"},      {3600, "1 h ago"},
        {86399, "23 h ago"},      {86400, "yesterday"},      {172799, "yesterday"},
        {172800, "2 days ago"},   {3887999, "44 days ago"},  {3888000, "a month ago"},
        {6479999, "a month ago"}, {6480000, "2 months ago"}, {31536000, "12 months ago"},
    };
    for (auto [age, text] : cases)
        EXPECT_EQ(qor::format_age(now - age, now), text) << age;
    qor::set_language(qor::language_french);
    EXPECT_EQ(qor::format_age(now - 7200, now), "il y a 2 h");
    EXPECT_EQ(qor::format_age(now - 86400, now), "hier");
    EXPECT_EQ(qor::format_age(now - 10, now), "à l'instant");
}

TEST_F(Formatters, NowSecondsRunsForward) {
    const double a = qor::now_seconds();
    const double b = qor::now_seconds();
    // Two calls may read the same instant, so equal values pass.
    EXPECT_GE(b, a);
    EXPECT_GE(a, 0);
}
