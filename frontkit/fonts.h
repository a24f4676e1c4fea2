// The three font families of the drawing kit, chosen once per process from lists of installed fonts.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qor {

// A family as the text primitives use it: the fontconfig family with the weight and width its name implies.
struct FontFamily {
    std::string name;   // the list entry it was chosen from ("Bahnschrift SemiBold Condensed")
    std::string family; // the fontconfig family name ("Bahnschrift")
    int weight = 400;   // on the CSS scale: 400 regular, 600 semibold, 700 bold, 900 black
    bool condensed = false;
};

// One entry of a role's list: the Windows-style name and what it means to fontconfig.
struct FontCandidate {
    std::string_view name;
    std::string_view family;
    int weight;
    bool condensed;
};

enum class FontRole { display, condensed, body };

struct FontSet {
    FontFamily display;   // page headings
    FontFamily condensed; // labels and key caps
    FontFamily body;      // plain text
    // Each chosen name (display, condensed, body) followed by "; ", or "(generic sans); ".
    std::string names;
};

// A role's list of families, best first; each ends with a family that Debian's DejaVu fonts provide.
std::span<const FontCandidate> font_list(FontRole role);

// The first entry whose family is installed (an exact, case-insensitive family-name match through
// fontconfig), else the generic sans-serif family; appends the chosen name and "; " to names.
FontFamily first_installed_family(std::span<const FontCandidate> list, std::string& names);

// The process's font set, chosen on the first call (thread-safe) and kept until the process ends.
const FontSet& choose_fonts();
std::string chosen_font_names();
const FontFamily& condensed_family();

} // namespace qor
