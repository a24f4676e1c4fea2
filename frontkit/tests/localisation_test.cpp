/*
 * Checks the translation table and the functions that read it: lookup of whole texts, filling of
 * numbered placeholders and the choice of language. The table has a row for each text and a column
 * for each language, and the English cell is the key. The current language is shared state, so the
 * fixture puts it back to English around each test, and a test that needs another language sets it
 * itself.
 */
#include "frontkit/localisation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

namespace {

class Localisation : public ::testing::Test {
protected:
    void SetUp() override { qor::set_language(qor::language_english); }
    void TearDown() override { qor::set_language(qor::language_english); }
};

// Lists the placeholders in the order they stand, so comparing two lists also compares order and
// repeats. "Row {0}-{1} of {2}" gives {0}, {1}, {2}; braces without digits, such as {} or {x}, are
// not found.
std::vector<std::string> placeholders(std::string_view text) {
    static const std::regex placeholder(R"(\{[0-9]+\})");
    std::vector<std::string> found;
    // The regex iterator works on std::string iterators, so the view is copied into a string that
    // outlives the loop.
    std::string s(text);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), placeholder); it != std::sregex_iterator(); ++it)
        found.push_back(it->str());
    return found;
}

TEST_F(Localisation, TheTableIsWhole) {
    auto table = qor::translation_table();
    ASSERT_FALSE(table.empty());
    std::set<std::string_view> keys;
    for (std::size_t row = 0; row < table.size(); ++row) {
        // The two traces add the row and language numbers to a failure's message, since the checks
        // below do not name them.
        SCOPED_TRACE(row);
        const std::string_view english = table[row][qor::language_english];
        // insert reports false for a key already present. Two rows with the same English text
        // could not both be found by lookup.
        EXPECT_TRUE(keys.insert(english).second) << "repeated key: " << english;
        const auto expected = placeholders(english);
        for (int language = 0; language < qor::language_count; ++language) {
            SCOPED_TRACE(language);
            std::string_view cell = table[row][static_cast<std::size_t>(language)];
            EXPECT_FALSE(cell.empty());
            EXPECT_EQ(cell.find('\t'), std::string_view::npos);
            EXPECT_EQ(placeholders(cell), expected) << cell;
        }
    }
    // A map holds a key once, so equal sizes mean that no row was lost to a repeated key.
    EXPECT_EQ(qor::translation_map().size(), table.size());
}

// Pins rows by index: adding or removing a row ahead of one of these shifts it and fails the test,
// even when the texts themselves are unchanged.
TEST_F(Localisation, RowsStandWhereTheFrontEndsExpectThem) {
    auto table = qor::translation_table();
    const std::pair<std::size_t, qor::TranslationRow> rows[] = {
        {0, {"Play", "Jugar", "Jogar", "Jouer", "Spielen", "Gioca"}},
        {46,
         {"The game stopped: {0}", "El juego se detuvo: {0}", "O jogo parou: {0}",
          "Le jeu s'est arrêté : {0}", "Das Spiel wurde beendet: {0}", "Il gioco si è fermato: {0}"}},
        {57,
         {"{0} for your {1} × {2} screen", "{0} para tu pantalla de {1} × {2}",
          "{0} para sua tela de {1} × {2}", "{0} pour votre écran {1} × {2}",
          "{0} für deinen Bildschirm mit {1} × {2}", "{0} per il tuo schermo {1} × {2}"}},
        {125, {"Accelerate", "Acelerar", "Acelerar", "Accélérer", "Gas geben", "Accelera"}},
        {155,
         {"Row {0}-{1} of {2}", "Fila {0}-{1} de {2}", "Linha {0}-{1} de {2}", "Rangée {0}-{1} sur {2}",
          "Reihe {0}-{1} von {2}", "Riga {0}-{1} di {2}"}},
    };
    for (const auto& [row, texts] : rows)
        EXPECT_EQ(table[row], texts) << row;
    EXPECT_EQ(table[173][qor::language_german], "{0} Std. {1} Min.");
    EXPECT_EQ(table[251][qor::language_english], "The game ended without a message (it may have crashed).");
    // Only the part around the blank line is compared, so the rest of this long text may change
    // freely.
    EXPECT_NE(table[211][qor::language_english].find(".\n\nYou'll need"), std::string_view::npos);
    EXPECT_EQ(table[114][qor::language_english],
              "↑↓ Select    ←→ / Enter / ✕ Change    F1 / Esc / Select+Start Close");
}

TEST_F(Localisation, KeysUseThisHostsWords) {
    auto table = qor::translation_table();
    EXPECT_EQ(table[111][qor::language_english], "Exit to desktop");
    EXPECT_EQ(table[187][qor::language_english], "qorrecomp not found");
    EXPECT_EQ(table[214][qor::language_english],
              "Insert your disc, or open your .iso file in your file manager so "
              "it is mounted as a drive. It shows up here by itself.");
    // Goes through the cells of all languages, so a word left over in a translation fails as well
    // as one in a key.
    for (const qor::TranslationRow& row : table)
        for (std::string_view cell : row)
            for (std::string_view word : {"Windows", ".exe", ".dll", "File Explorer"})
                EXPECT_EQ(cell.find(word), std::string_view::npos) << cell;
}

TEST_F(Localisation, TranslateLooksUpWholeTexts) {
    EXPECT_EQ(qor::translate("Play"), "Play");
    // In English a hit and a miss look the same, as both give back the text asked for. German
    // tells them apart.
    qor::set_language(qor::language_german);
    // Only an exact key is translated. A trailing blank or a different case makes it a miss, and a
    // miss returns the text unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"Play", "Spielen"},
        {"Play ", "Play "},
        {"play", "play"},
        {"qornative.ini", "qornative.ini"},
        {"Deutsch", "Deutsch"},
        {"", ""},
        {"Not a key {0}", "Not a key {0}"},
    };
    for (auto [english, expected] : cases)
        EXPECT_EQ(qor::translate(english), expected) << english;
    qor::set_language(qor::language_french);
    EXPECT_EQ(qor::translate("Exit to desktop"), "Retour au bureau");
}

TEST_F(Localisation, SetLanguageClampsAndReturnsThePrevious) {
    // Values out of range go to the nearest end: 9 and 6 become Italian, the last language, and -2
    // becomes English.
    const std::pair<qor::Language, qor::Language> cases[] = {
        {9, qor::language_italian}, {-2, qor::language_english}, {3, qor::language_french},
        {6, qor::language_italian}, {0, qor::language_english},
    };
    qor::Language previous = qor::current_language;
    for (auto [asked, made] : cases) {
        EXPECT_EQ(qor::set_language(asked), previous) << asked;
        EXPECT_EQ(qor::current_language, made) << asked;
        // Follows the clamped language, not the one asked for: after asking for 9, the next call
        // must return Italian.
        previous = made;
    }
}

TEST_F(Localisation, FormatTextFillsTheTemplatesPlaceholdersOnce) {
    struct Case {
        qor::Language language;
        const char* templ;
        // The array behind each list lives as long as cases only because it is written in the
        // braces that initialise cases. Assigning a braced list to args later would leave it
        // dangling.
        std::initializer_list<std::string_view> args;
        const char* expected;
    };
    // The template is translated first and filled afterwards, so "{0} h {1} min" with 2 and 5
    // becomes "2 Std. 5 Min." in German. A placeholder with no argument stays as written, and
    // spare arguments are ignored. Doubled braces are no escape: in "{{0}}" the inner {0} is
    // replaced, which leaves "{a}". {00} is kept although an argument 0 exists.
    const Case cases[] = {
        {qor::language_english, "Row {0}-{1} of {2}", {"1", "12", "40"}, "Row 1-12 of 40"},
        {qor::language_german, "Row {0}-{1} of {2}", {"1", "12", "40"}, "Reihe 1-12 von 40"},
        {qor::language_german, "{0} h {1} min", {"2", "5"}, "2 Std. 5 Min."},
        {qor::language_english, "{0} and {0}", {"x"}, "x and x"},
        // Text from an argument is never searched, whatever braces it holds.
        {qor::language_english, "{0}", {"{1}", "x"}, "{1}"},
        {qor::language_english, "{0} / {1}", {"{1}", "{0}"}, "{1} / {0}"},
        {qor::language_english, "{0}", {"{0}"}, "{0}"},
        {qor::language_english, "{0} of {2}", {"a"}, "a of {2}"},
        {qor::language_english, "plain", {"unused"}, "plain"},
        {qor::language_spanish, "Not a key: {0}", {"7"}, "Not a key: 7"},
        {qor::language_english, "{} {x} {00} {0", {"a"}, "{} {x} {00} {0"},
        {qor::language_english, "{{0}}", {"a"}, "{a}"},
        {qor::language_english, "{99999999999999999999}", {"a"}, "{99999999999999999999}"},
        {qor::language_italian, "Copy from {0}", {"DVD {1}"}, "Copia da DVD {1}"},
    };
    for (const Case& c : cases) {
        qor::set_language(c.language);
        EXPECT_EQ(qor::format_text(c.templ, c.args), c.expected) << c.templ;
    }
}

TEST_F(Localisation, SystemLanguageFollowsTheUsersLocale) {
    // The language part decides: both pt_PT and pt_BR give Brazilian Portuguese, and a language
    // without a column falls back to English.
    const std::pair<const char*, qor::Language> cases[] = {
        {"de_DE.UTF-8", qor::language_german},
        {"es_MX.UTF-8", qor::language_spanish},
        {"fr_CA", qor::language_french},
        {"it_IT@euro", qor::language_italian},
        {"pt_PT.UTF-8", qor::language_portuguese_brazil},
        {"pt_BR.UTF-8", qor::language_portuguese_brazil},
        {"ja_JP.UTF-8", qor::language_english},
        {"C", qor::language_english},
        {"POSIX", qor::language_english},
    };
    const char* saved = std::getenv("LC_ALL");
    // Copied before the loop, because setenv may invalidate the pointer that getenv returned.
    std::string keep = saved ? saved : "";
    for (auto [locale, language] : cases) {
        // In POSIX, LC_ALL outranks LC_MESSAGES and LANG, so setting it alone is enough whatever
        // the environment holds.
        setenv("LC_ALL", locale, 1);
        EXPECT_EQ(qor::system_language(), language) << locale;
    }
    // Tests saved, not keep: an empty keep cannot tell a variable that was unset from one that was
    // set to nothing.
    if (saved)
        setenv("LC_ALL", keep.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

} // namespace
