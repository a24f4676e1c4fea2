/*
 * Paints the Settings and Controls pages from the shared launcher state and works out the words
 * and colours they show. Each paint lays out its rows or cells from the top, registers them under
 * fixed focus numbers and draws them according to whether they have the focus. settings_row_value,
 * settings_help and controls_cell compute the same numbers from focus_id to decide what is
 * focused, so the numbering in the drawing code and in these functions has to change together.
 * Settings and bindings are only read here.
 */
#include "launcher/settings_page.h"

#include "frontkit/bindings.h"
#include "frontkit/fonts.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/settings.h"
#include "frontkit/text.h"
#include "launcher/actions.h"
#include "launcher/state.h"
#include "launcher/widgets.h"

#include <algorithm>
#include <array>
#include <string>

namespace qor {

namespace {

constexpr Argb recommended_colour = 0xFFFF9A2A;
constexpr Argb capture_colour = 0xFFFF9A2A;
constexpr Argb duplicate_colour = 0xFFE0453A;
// Row i has focus number 10 + i, so the twelve rows take 10 to 21 and stay clear of the Reset
// button's 30.
constexpr int first_row_id = 10;
// An index into settings_page_rows, so adding or removing a row before it means changing this too.
constexpr std::size_t general_row = 10; // the first row under "General"

constexpr std::array<std::string_view, 3> controller_layout_names = {"Classic (PS2)", "Modern (triggers)",
                                                                     "Custom"};
constexpr std::array<std::string_view, 2> keyboard_layout_names = {"Default", "Custom"};

// A negative setting has no entry to look up with setting_def: its label is given here, and
// row_value takes its value from the ini instead of the settings. The label comes back
// untranslated.
std::string_view row_label(const SettingsPageRow& row) {
    if (row.setting == resolution_row)
        return "Picture Quality";
    if (row.setting < 0)
        return "After the Game Closes";
    return setting_def(row.setting).label;
}

std::string_view row_value(const LauncherState& s, const SettingsPageRow& row) {
    // Clamped because the number indexes the names: a stored 7 shows the second name instead of
    // reading past the array.
    if (row.setting < 0)
        return after_game_names[static_cast<std::size_t>(std::clamp(s.ini.after_game, 0, 1))];
    return choice_name(s.settings, row.setting);
}

void draw_help(cairo_t* cr) {
    const SettingsHelp help = settings_help();
    // Without a caption the hint moves up to the caption's place at y = 182, so the column does
    // not begin with a gap.
    if (help.caption.empty()) {
        draw_text(cr, help.text, {924, 182, 304, 60}, 15.5f, grey_colour, align_near, true, style_regular);
    } else {
        draw_section_caption(cr, help.caption, 924, 182, 304);
        draw_text(cr, help.text, {924, 212, 304, 300}, 15.5f, text_colour, align_near, true, style_regular);
    }
    draw_text(cr, "Saved in qornative.ini in the game folder. In the game, F1 changes them while you play.",
              {924, 540, 304, 60}, 14, dim_colour, align_near, true, style_regular);
}

// How often a value occurs among one half's 30 slots.
template <typename Slots> int occurrences(const Slots& slots, unsigned value) {
    // The slot being asked about is counted as well, so 1 means the value is unique and 2 or more
    // that it is shared.
    int count = 0;
    for (const auto& pair : slots)
        count += static_cast<int>(std::count(pair.begin(), pair.end(), value));
    return count;
}

} // namespace

// The row is not checked and has to be a valid index. The arrows are part of the returned text, so
// the width draw_settings_page measures includes them.
std::string settings_row_value(int row) {
    const LauncherState& s = launcher_state();
    const std::string value = translate(row_value(s, settings_page_rows[static_cast<std::size_t>(row)]));
    return s.focus_id == first_row_id + row ? "‹  " + value + "  ›" : value;
}

SettingsHelp settings_help() {
    const LauncherState& s = launcher_state();
    const int focused = s.focus_id - first_row_id;
    // Covers focus on something other than a row: the Reset button's 30 gives 20, which is past
    // the last row.
    if (focused < 0 || focused >= static_cast<int>(settings_page_rows.size()))
        return {"", translate("Pick a setting to see what it does.")};
    const SettingsPageRow& row = settings_page_rows[static_cast<std::size_t>(focused)];
    SettingsHelp help{translate(row_label(row)), translate(row.help)};
    // Only this row gets a second paragraph, built from the monitor's size and the recommended
    // choice. The inner sentence is formatted first and then inserted as one piece.
    if (row.setting == resolution_row) {
        const std::string name =
            translate(resolution_names[static_cast<std::size_t>(std::clamp(s.recommended_resolution, 0, 5))]);
        const std::string screen =
            format_text("{0} for your {1} × {2} screen",
                        {name, std::to_string(s.monitor_width), std::to_string(s.monitor_height)});
        help.text += "\n\n" + format_text("Recommended: {0}.", {screen});
    }
    return help;
}

// Cells 0 and 1 are the key slots, 2 and 3 the controller slots; cell 3 is therefore controller
// slot 1. For action 2 it has focus number 700 + 8 + 3 = 711.
CellLook controls_cell(int action, int cell) {
    const LauncherState& s = launcher_state();
    const bool pad = cell >= 2;
    const auto row = static_cast<std::size_t>(action);
    const auto slot = static_cast<std::size_t>(cell % 2);
    const bool focused = s.focus_id == 700 + 4 * action + cell;
    const bool capturing = s.capture_row == action && s.capture_slot == cell % 2 && s.capture_pad == pad;
    CellLook look;
    look.bold = capturing || focused;
    // Returns before the binding is looked up, so the prompt hides the old value, and its colour
    // wins over the focus colour.
    if (capturing) {
        look.text = translate(pad ? "press a button" : "press a key");
        look.colour = capture_colour;
        return look;
    }
    unsigned value = 0;
    int count = 0;
    if (pad) {
        const PadBindings pads = active_pad_bindings(s.bindings);
        value = pads[row][slot];
        count = occurrences(pads, value);
        look.text = std::string(pad_source_name(static_cast<int>(value)));
    } else {
        const KeyBindings& keys = active_keyboard_layout(s.bindings).keys;
        value = keys[row][slot];
        count = occurrences(keys, value);
        look.text = key_name(static_cast<std::uint16_t>(value));
    }
    // The order decides: focus hides a duplicate's colour, and 0 has to be tested before the
    // count, because several empty slots share the value 0 and would otherwise be marked as
    // duplicates.
    look.colour = focused      ? accent_colour
                  : value == 0 ? dim_colour
                  : count > 1  ? duplicate_colour
                               : text_colour;
    return look;
}

void draw_settings_page(cairo_t* cr) {
    LauncherState& s = launcher_state();
    float y = 154;
    for (std::size_t i = 0; i < settings_page_rows.size(); ++i) {
        // Each caption adds 24 and each row 32, so twelve rows under two captions end at 154 + 48
        // + 384 = 586, and the Reset button starts at 594.
        if (i == 0 || i == general_row) {
            draw_section_caption(cr, i == 0 ? "Picture" : "General", 304, y, 300);
            y += 24;
        }
        const SettingsPageRow& row = settings_page_rows[i];
        const int id = first_row_id + static_cast<int>(i);
        const RectF rect{304, y, 590, 29};
        const bool focused = register_focus_item(id, rect, static_cast<int>(i), 0, true);
        draw_highlight(cr, rect, focused);
        draw_label(cr, row_label(row), {318, y, 250, 29}, 21, focused, align_near);
        const std::string value = settings_row_value(static_cast<int>(i));
        draw_label(cr, value, {574, y, 304, 29}, 21, focused, align_far);
        // The mark sits in the row just before the value: right of the row it would lie under the help
        // column's first line.
        if (row.setting == resolution_row && s.settings.resolution == s.recommended_resolution) {
            // The value is right-aligned to 574 + 304 = 878, so subtracting its width gives its
            // left edge. The mark's box is 140 wide and starts 152 before that, leaving a gap of
            // 12.
            const float value_left = 878 - measure_text(cr, value, 21, style_bold);
            draw_outlined_text(cr, "Recommended", {value_left - 152, y, 140, 29}, condensed_family(),
                               style_bold, 15, recommended_colour, align_far, 0, 0);
        }
        y += 32;
    }
    draw_button(cr, 30, {304, y + 8, 260, 36}, "Reset to Defaults", 12, 0, 20, true, align_centre);
    draw_help(cr);
}

void draw_controls_page(cairo_t* cr) {
    LauncherState& s = launcher_state();
    const Bindings& b = s.bindings;
    draw_layout_choice(
        cr, 600, 304, 452, "Controller",
        controller_layout_names[static_cast<std::size_t>(std::clamp(b.controller_layout, 0, 2))], 0);
    draw_layout_choice(cr, 601, 776, 452, "Keyboard",
                       keyboard_layout_names[static_cast<std::size_t>(std::clamp(b.keyboard_layout, 0, 1))],
                       1);

    draw_text(cr, "Action (the game's Configuration A)", {308, 188, 320, 18}, 13, grey_colour, align_near,
              false, style_regular);
    constexpr std::array<float, 4> cell_x = {634, 782, 930, 1080};
    constexpr std::array<std::string_view, 4> headers = {"Key", "Key 2", "Controller", "Controller 2"};
    for (std::size_t c = 0; c < 4; ++c)
        draw_text(cr, headers[c], {cell_x[c], 188, 140, 18}, 13, grey_colour, align_centre, false,
                  style_regular);

    for (int u = 0; u < action_count; ++u) {
        // The fifteenth row starts at 206 + 24.6 * 14 = 550.4 and ends at 573.5, just above the
        // restore buttons at 581. More actions would need a smaller step.
        const float y = 206 + 24.6f * static_cast<float>(u);
        draw_row_panel(cr, {304, y, 924, 23.1f}, false);
        draw_text(cr, action_label(u), {316, y, 250, 23.1f}, 15, text_colour, align_near, false,
                  style_regular);
        draw_outlined_text(cr, action_glyph(u), {566, y, 60, 23.1f}, condensed_family(), style_bold, 15,
                           light_colour, align_centre, 0, 0);
        for (int c = 0; c < 4; ++c) {
            const RectF cell{cell_x[static_cast<std::size_t>(c)], y + 1, 140, 21.1f};
            // Uses the numbers controls_cell compares with. Focus rows start at 1, and the restore
            // buttons follow the fifteen actions as row 16.
            const bool focused = register_focus_item(700 + 4 * u + c, cell, u + 1, c, false);
            // capture_slot is only 0 or 1, so capture_pad is needed to tell "Key 2" from
            // "Controller 2". The cell stays lit during a capture even if it does not have the
            // focus.
            const bool capturing = s.capture_row == u && s.capture_slot == c % 2 && s.capture_pad == (c >= 2);
            draw_row_panel(cr, cell, focused || capturing);
            const CellLook look = controls_cell(u, c);
            draw_text(cr, look.text, cell, 14.5f, look.colour, align_centre, false,
                      look.bold ? style_bold : style_regular);
        }
    }
    draw_button(cr, 602, {304, 581, 452, 30}, "Restore Default Keyboard", 16, 0, 19, true, align_centre);
    draw_button(cr, 603, {776, 581, 452, 30}, "Restore Default Controller", 16, 1, 19, true, align_centre);
}

} // namespace qor
