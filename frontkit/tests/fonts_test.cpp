/*
 * Checks how a font is picked from a list of candidates: the first whose family is installed wins,
 * and a generic sans-serif stands in when none is. Each choice is also appended to a string of
 * names, which the last test compares with the set chosen for the three roles. The lookups go to
 * the fonts of the machine, so the DejaVu families must be installed.
 */
#include "frontkit/fonts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qor;

TEST(Fonts, FirstInstalledFamilyMatchesWholeNamesInOrder) {
    struct Case {
        std::vector<FontCandidate> list;
        std::string chosen;
    };
    // The first field is the name reported back and the second the family looked up; they differ
    // here to show which one is used for what.
    const Case cases[] = {
        {{{"No Such Family", "No Such Family Qor", 400, false},
          {"DejaVu Sans Bold", "DejaVu Sans", 700, false}},
         "DejaVu Sans Bold"},
        {{{"Sans One", "DejaVu Sans", 400, false}, {"Sans Two", "DejaVu Serif", 400, false}}, "Sans One"},
        {{{"Lower", "dejavu sans", 400, false}}, "Lower"},
        // A part of a name, or the name without its blanks, is not the family.
        {{{"Prefix", "DejaVu", 400, false}}, "(generic sans)"},
        {{{"Blanks", "DejaVuSans", 400, false}}, "(generic sans)"},
        {{{"Empty", "", 400, false}}, "(generic sans)"},
        {{}, "(generic sans)"},
    };
    for (const Case& c : cases) {
        // Text already in the string shows that the name is appended, not written over it.
        std::string names = "before; ";
        const FontFamily family = first_installed_family(c.list, names);
        EXPECT_EQ(family.name, c.chosen);
        EXPECT_EQ(names, "before; " + c.chosen + "; ");
    }
    std::string names;
    const FontFamily generic = first_installed_family({}, names);
    EXPECT_EQ(generic.family, "sans-serif");
    EXPECT_EQ(generic.weight, 400);
}

TEST(Fonts, EveryRoleEndsWithAnInstalledDejaVuFamily) {
    for (FontRole role : {FontRole::display, FontRole::condensed, FontRole::body}) {
        const FontCandidate& last = font_list(role).back();
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(std::string(last.family).rfind("DejaVu", 0), 0u);
        // Passing the last candidate alone keeps an earlier installed family from hiding a missing
        // fallback.
        std::string names;
        EXPECT_EQ(first_installed_family({&last, 1}, names).name, last.name)
            << last.name << " is not installed";
    }
}

TEST(Fonts, ChosenNamesFollowTheRoles) {
    const FontSet& set = choose_fonts();
    EXPECT_EQ(chosen_font_names(),
              set.display.name + "; " + set.condensed.name + "; " + set.body.name + "; ");
    EXPECT_EQ(&condensed_family(), &set.condensed);
    EXPECT_EQ(&choose_fonts(), &set) << "chosen once";
    EXPECT_EQ(chosen_font_names().find("(generic sans)"), std::string::npos);
    // Records the names in the test report, as they vary with the installed fonts.
    RecordProperty("chosen_fonts", chosen_font_names());
}

} // namespace
