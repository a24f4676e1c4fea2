// The card's names and paths: escaping, path splitting, the request's path text, wildcards and dates.
#include "native/iop/memory_card.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>

namespace {

using namespace qor;

// Checks the card server's text helpers with tables of inputs and expected results: names escaped
// for the host and back, paths split into components, the path text cut out of a request,
// wildcards, and the date layout. The wildcard matcher is also compared on short random inputs
// with a plain recursive one kept here as the reference, then run alone on a pattern that the
// reference could not finish. No test here opens a card file.
TEST(CardNames, EscapedNamesAreAsciiAndComeBack) {
    struct Case {
        std::string card;
        std::string host;
    };
    const Case cases[] = {
        {"BASLUS-99001SAVE", "BASLUS-99001SAVE"},
        {"A?B", "A%3FB"},
        {"<>:\"\\|?*%", "%3C%3E%3A%22%5C%7C%3F%2A%25"},
        {std::string("a\x01\x1F b", 5), "a%01%1F b"},
        {"\xC3\xA9t\xE9", "%C3%A9t%E9"}, // UTF-8 and a byte that is no UTF-8 alike
        {"..", ".."},                    // split_path never hands these on, and escaping keeps them
        {"%2E%2E", "%252E%252E"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mc_escape_name(c.card), c.host) << c.card;
        EXPECT_EQ(mc_unescape_name(c.host), c.card) << c.host;
        for (char ch : c.host)
            EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x80)
                << c.host;
    }
}

TEST(CardNames, UnescapingTakesWhatStrtolMakesOfAPair) {
    struct Case {
        const char* host;
        std::string card;
    };
    // A '%' needs two characters after it, so "%4" stays as it is. strtol stops at the first
    // character that is no hex digit: "4G" gives 4, "GZ" gives 0, and "-1" gives -1, which cut to
    // a byte is 0xFF.
    const Case cases[] = {
        {"%41", "A"},
        {"%4", "%4"},
        {"a%", "a%"},
        {"%GZ", std::string(1, '\0')},
        {"%4G", "\x04"},
        {"%-1x", "\xFFx"},
        {"%zz%41", std::string("\0A", 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mc_unescape_name(c.host), c.card) << c.host;
}

TEST(CardPaths, SplittingConfinesThePathToTheCard) {
    qor::testing::reset_memory_card();
    using V = std::vector<std::string>;
    struct Case {
        const char* path;
        V components;
    };
    // A '..' takes away the component before it and is dropped at the top. In a/./../../b the
    // first '..' removes a, the second finds nothing, and b is left. Backslashes separate like
    // slashes.
    const Case cases[] = {
        {"/", {}},
        {"", {}},
        {"/BX/SAVE", {"BX", "SAVE"}},
        {"BX/SAVE", {"BX", "SAVE"}},
        {"../../x", {"x"}},
        {"/..\\..\\x", {"x"}},
        {"a/./../../b", {"b"}},
        {"\\\\x", {"x"}},
        {"//a//b//", {"a", "b"}},
        {"a/b/../c", {"a", "c"}},
        {"...", {"..."}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mc_split_path(c.path), c.components) << c.path;
}

TEST(CardPaths, RequestPathStopsAtNulAndAtTheRequestsEnd) {
    std::vector<std::uint8_t> request(1200, 'x');
    // The path begins at byte 20, so a request of 20 bytes has none and one of 24 has four. The
    // longest path is 1024 bytes, although 1180 follow byte 20 in the full request.
    EXPECT_EQ(mc_request_path(request.data(), 20), "");
    EXPECT_EQ(mc_request_path(request.data(), 24), "xxxx");
    EXPECT_EQ(mc_request_path(request.data(), 1200).size(), 1024u);
    request[23] = 0;
    EXPECT_EQ(mc_request_path(request.data(), 1200), "xxx");
}

// The matcher as first described: a '*' tried empty, then one byte longer, recursively.
bool recursive_match(std::string_view p, std::string_view n) {
    if (p.empty())
        return n.empty();
    // The star either matches nothing and is dropped, or takes one byte and stays. Trying both is
    // plainly right but grows exponentially with the stars, so this form is fit for short inputs
    // only.
    if (p[0] == '*')
        return recursive_match(p.substr(1), n) || (!n.empty() && recursive_match(p, n.substr(1)));
    return !n.empty() && (p[0] == '?' || p[0] == n[0]) && recursive_match(p.substr(1), n.substr(1));
}

TEST(CardWildcards, MatchesAsDesigned) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},
        {"*", ".", true},
        {"?", "", false},
        {"?", "ab", false},
        {"BA*", "BASLUS", true},
        {"ba*", "BASLUS", false},
        {"*SAVE", "MYSAVE", true},
        {"*SAVE", "SAVEX", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*?", "", false},
        {"**", "x", true},
        {"..", "..", true},
        {"*.*", ".", true},
        {"a?c", "abc", true},
        {"", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

TEST(CardWildcards, GivesTheRecursiveAnswersOnRandomPatterns) {
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    std::mt19937 random(36);
    const char alphabet[] = "ab*?";
    auto text = [&](std::size_t max, int letters) {
        std::string s(random() % (max + 1), ' ');
        for (char& ch : s)
            ch = alphabet[random() % letters];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string pattern = text(7, 4);
        // Names use the first two letters of the alphabet, a and b, so wildcards occur in patterns
        // alone and many pairs do match.
        const std::string name = text(8, 2);
        ASSERT_EQ(wildcard_match(pattern, name), recursive_match(pattern, name)) << pattern << " ~ " << name;
    }
}

TEST(CardWildcards, ManyStarsOfTheGameDoNotStallIt) {
    // 1024 bytes of pattern from the game: the recursive form would try about 2^500 splits here.
    std::string pattern;
    for (int i = 0; i < 512; ++i)
        pattern += "*a";
    // With the last byte changed to b, a name of 1000 a's satisfies everything before it, and the
    // mismatch shows only at the pattern's end.
    pattern.back() = 'b';
    EXPECT_FALSE(wildcard_match(pattern, std::string(1000, 'a')));
    EXPECT_TRUE(wildcard_match(pattern, std::string(1000, 'a') + "b"));
}

TEST(CardDates, LocalTimeInTheCardsLayout) {
    std::uint8_t date[8];
    // 2021-06-15 12:00:00 UTC: whatever the local zone, the day is the 14th to the 16th of June 2021.
    const std::int64_t noon = 1623758400LL * 1'000'000'000;
    mc_date(noon + 999'999'999, date);
    EXPECT_EQ(date[0], 0);
    EXPECT_EQ(date[1], 0); // seconds: the fraction does not round up
    EXPECT_LT(date[2], 60);
    EXPECT_LT(date[3], 24);
    EXPECT_GE(date[4], 14);
    EXPECT_LE(date[4], 16);
    EXPECT_EQ(date[5], 6);
    // The year takes two bytes, low one first: 2021 is 0x07E5, so byte 6 is 0xE5 and byte 7 is
    // 0x07.
    EXPECT_EQ(date[6] | date[7] << 8, 2021);
    // The buffer still holds the date from above, so this also shows that an unknown time writes
    // zeros instead of leaving the bytes alone.
    mc_date(mc_unknown_time, date);
    EXPECT_EQ(std::memcmp(date, "\0\0\0\0\0\0\0\0", 8), 0);
}

} // namespace
