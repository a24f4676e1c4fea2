/*
 * Picks a font family for each of three roles by asking fontconfig what is installed. The first
 * call of choose_fonts walks the display, condensed and body lists in turn and keeps the result
 * for the whole process; the accessors below it read that set. Choosing fonts starts fontconfig by
 * itself, so it needs no earlier call to start_drawing_kit.
 */
#include "frontkit/fonts.h"

#include "frontkit/drawing.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace qor {

namespace {

// Only the second field is looked up. Weight and width are passed on unchecked, so an installed
// Segoe UI is enough to choose Segoe UI Black.
constexpr FontCandidate display_list[] = {
    {"Arial Black", "Arial Black", 900, false},
    {"Bahnschrift SemiBold", "Bahnschrift", 600, false},
    {"Segoe UI Black", "Segoe UI", 900, false},
    {"DejaVu Sans Bold", "DejaVu Sans", 700, false},
};

// DejaVu Sans Condensed comes with fonts-dejavu-extra; plain DejaVu Sans (fonts-dejavu-core) is always there.
constexpr FontCandidate condensed_list[] = {
    {"Bahnschrift SemiBold Condensed", "Bahnschrift", 600, true},
    {"Bahnschrift Condensed", "Bahnschrift", 400, true},
    {"Arial Narrow", "Arial Narrow", 400, true},
    {"Bahnschrift SemiBold", "Bahnschrift", 600, false},
    {"Segoe UI Semibold", "Segoe UI", 600, false},
    {"DejaVu Sans Condensed", "DejaVu Sans Condensed", 400, true},
    {"DejaVu Sans", "DejaVu Sans", 400, false},
};

constexpr FontCandidate body_list[] = {
    {"Bahnschrift", "Bahnschrift", 400, false},
    {"Segoe UI", "Segoe UI", 400, false},
    {"DejaVu Sans", "DejaVu Sans", 400, false},
};

bool same_name(std::string_view a, std::string_view b) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which plain
    // char can give for non-ASCII bytes.
    return std::ranges::equal(
        a, b, [](unsigned char l, unsigned char r) { return std::tolower(l) == std::tolower(r); });
}

// Fontconfig's own family match also ignores blanks, so the listed family names are compared here again.
bool family_installed(std::string_view family) {
    if (family.empty())
        return false;
    // A string_view need not end in a null, which fontconfig's C strings require.
    std::string name(family);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    bool found = false;
    for (int f = 0; fonts && f < fonts->nfont && !found; ++f) {
        FcChar8* listed = nullptr;
        // A font can carry several family names; the index runs until fontconfig reports no
        // further one. The names belong to the font set, so they are compared before it is
        // destroyed.
        for (int i = 0; !found && FcPatternGetString(fonts->fonts[f], FC_FAMILY, i, &listed) == FcResultMatch;
             ++i)
            found = same_name(reinterpret_cast<const char*>(listed), family);
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return found;
}

} // namespace

void start_drawing_kit() {
    static std::once_flag started;
    std::call_once(started, [] { FcInit(); });
}

std::span<const FontCandidate> font_list(FontRole role) {
    // Indexed by the enumerator's value, so the order here must stay that of FontRole.
    static constexpr std::span<const FontCandidate> lists[] = {display_list, condensed_list, body_list};
    return lists[static_cast<int>(role)];
}

FontFamily first_installed_family(std::span<const FontCandidate> list, std::string& names) {
    start_drawing_kit();
    for (const FontCandidate& c : list) {
        if (family_installed(c.family)) {
            names += c.name;
            names += "; ";
            return {std::string(c.name), std::string(c.family), c.weight, c.condensed};
        }
    }
    names += "(generic sans); ";
    return {"(generic sans)", "sans-serif", 400, false};
}

// With DejaVu Sans as the only listed family installed, names becomes "DejaVu Sans Bold; DejaVu
// Sans; DejaVu Sans; ".
const FontSet& choose_fonts() {
    // The order fixes the order of the names text.
    static const FontSet set = [] {
        FontSet s;
        s.display = first_installed_family(display_list, s.names);
        s.condensed = first_installed_family(condensed_list, s.names);
        s.body = first_installed_family(body_list, s.names);
        return s;
    }();
    return set;
}

std::string chosen_font_names() {
    return choose_fonts().names;
}

const FontFamily& condensed_family() {
    return choose_fonts().condensed;
}

} // namespace qor
