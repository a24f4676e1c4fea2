// The Settings and Controls pages.
#pragma once

#include "frontkit/drawing.h"

#include <cairo.h>

#include <string>

namespace qor {

// Page 1: the twelve settings rows, Reset and the help column of the focused row.
void draw_settings_page(cairo_t* cr);
// Page 2: the two layout choices, the fifteen actions with their four cells and the restore buttons.
void draw_controls_page(cairo_t* cr);

// What the pages show, translated, as the next paint draws it.
// A settings row's value (row 0..11), with its arrows while the row has the focus.
std::string settings_row_value(int row);
struct SettingsHelp {
    std::string caption; // empty while no settings row has the focus
    std::string text;
};
SettingsHelp settings_help();
// A cell of the Controls page: action 0..14, cell 0..3 (two keys, two controller inputs).
struct CellLook {
    std::string text;
    Argb colour = 0;
    bool bold = false;
};
CellLook controls_cell(int action, int cell);

} // namespace qor
