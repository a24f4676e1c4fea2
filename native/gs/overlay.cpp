/*
 * Keeps the state of the settings menu and paints it. Toggle and Input change the open flag, the
 * selected row and the quit arming; Input writes a changed choice straight into the caller's
 * Settings and returns true so the caller knows. Quit Game takes two change actions in a row,
 * after which TakeQuit hands the request over once. Draw takes the settings and that same state,
 * gets each row's text from RowTextOf and paints it into the caller's Picture through Cairo.
 */
#include "native/gs/overlay.h"

#include "frontkit/drawing.h"
#include "frontkit/fonts.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/settings.h"
#include "frontkit/text.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>

namespace overlay {

namespace {

// The open flag, the quit request and the widescreen flag are read or written by the game thread too;
// the selection is read by tests.
std::atomic<bool> open{false};
std::atomic<int> selected{0};
bool quit_armed = false;
std::atomic<bool> quit_requested{false};
std::atomic<bool> widescreen_active{false};

// Alpha 0x90 over black. With the colour channels at 0 the word is already valid as a
// premultiplied pixel.
constexpr std::uint32_t backdrop_colour = 0x90000000;
constexpr double layout_width = 1280, layout_height = 720;

// Wraps at both ends: up from row 0 gives (0 + 12) % 13 = 12, down from row 12 gives 0. Adding
// row_count first keeps the operand of % from going negative.
void move(int action) {
    const int r = selected.load();
    selected = action == up ? (r + row_count - 1) % row_count : (r + 1) % row_count;
}

} // namespace

bool Toggle() {
    quit_armed = false;
    return open.exchange(!open.load());
}

bool Visible() {
    return open.load();
}

bool Input(int action, qor::Settings& settings) {
    if (!open.load())
        return false;
    // Moving away, changing a setting sideways or closing drops a half-given quit, so the two
    // presses must follow each other directly.
    if (action != change)
        quit_armed = false;
    if (action == close) {
        open = false;
        return false;
    }
    if (action == up || action == down) {
        move(action);
        return false;
    }
    const int row = selected.load();
    if (row == quit_row) {
        if (action == change) {
            // The first press arms, the second requests the quit and disarms again.
            if (quit_armed)
                quit_requested = true;
            quit_armed = !quit_armed;
        }
        return false;
    }
    const qor::SettingDef& def = qor::setting_def(row);
    std::int32_t& value = settings.*def.field;
    const std::int32_t n = def.choice_count;
    // With three choices, left from 0 gives (0 + 2) % 3 = 2, the last one.
    if (action == left)
        value = (value + n - 1) % n;
    else if (action == right || action == change)
        value = (value + 1) % n;
    else
        return false;
    return true;
}

bool TakeQuit() {
    // The exchange reads and clears in one step, so one request is reported once.
    return quit_requested.exchange(false);
}

void SetWidescreenActive(bool active) {
    widescreen_active = active;
}

int SelectedRow() {
    return selected.load();
}

// The aspect row compares its choice with the patches that run: choice 0 expects them on, any
// other choice off, and a mismatch adds the restart hint.
RowText RowTextOf(const qor::Settings& settings, int row, int selected_row, bool widescreen, bool armed) {
    const bool is_selected = row == selected_row;
    if (row == quit_row) {
        const bool asking = armed && is_selected;
        return {qor::translate("Quit Game"),
                qor::translate(asking ? "Press again to quit" : "Exit to desktop"), asking};
    }
    const qor::SettingDef& def = qor::setting_def(row);
    // The clamp keeps the index inside choices when the stored value is out of range.
    const std::int32_t value = std::clamp(settings.*def.field, 0, def.choice_count - 1);
    std::string text = qor::translate(def.choices[std::size_t(value)]);
    // Whether the patches run is decided once per run: a changed aspect takes a restart.
    if (def.field == &qor::Settings::aspect_ratio && widescreen != (value == 0))
        text += " " + qor::translate("(restart)");
    if (is_selected)
        text = "\u2039  " + text + "  \u203A";
    return {qor::translate(def.label), text, is_selected};
}

bool Draw(const qor::Settings& settings, std::int32_t width, std::int32_t height, Picture& picture) {
    if (!open.load() || width < 64 || height < 64)
        return false;
    qor::start_drawing_kit();
    picture.width = width;
    picture.height = height;
    picture.pixels.assign(std::size_t(width) * std::size_t(height), backdrop_colour);
    // The surface draws directly into picture.pixels, so the vector must not be resized before the
    // surface is destroyed.
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(picture.pixels.data()),
                                            CAIRO_FORMAT_ARGB32, width, height, width * 4);
    cairo_t* cr = cairo_create(surface);
    // The 1280 x 720 layout is fitted whole and centred: 1024 x 768 gives a scale of 0.8 and 96
    // pixels free above and below.
    const double s = std::min(width / layout_width, height / layout_height);
    cairo_translate(cr, (width - layout_width * s) / 2, (height - layout_height * s) / 2);
    cairo_scale(cr, s, s);

    cairo_save(cr);
    cairo_rectangle(cr, 290, 104, 700, 606);
    cairo_clip(cr);
    qor::draw_grid_backdrop(cr, {290, 104, 700, 606}, 34, 0.94f);
    cairo_restore(cr);
    qor::draw_header_bar(cr, {290, 136, 700, 42}, 1);
    qor::draw_heading(cr, "Settings", 318, 116, 56);
    qor::draw_title_rule(cr, 290, 990, 184, 306);

    const int chosen = selected.load();
    for (int i = 0; i < row_count; ++i) {
        // Quit Game stands 10 units apart: row 11 lies at 580, row 12 at 624.
        const float y = 206.0f + 34.0f * float(i) + (i == quit_row ? 10.0f : 0.0f);
        const bool is_selected = i == chosen;
        qor::draw_highlight(cr, {306, y, 668, 30}, is_selected);
        const RowText row = RowTextOf(settings, i, chosen, widescreen_active.load(), quit_armed);
        qor::draw_label(cr, row.label, {322, y, 300, 30}, 23, is_selected, qor::align_near);
        qor::draw_label(cr, row.value, {606, y, 352, 30}, 21, row.value_selected, qor::align_far);
    }

    qor::draw_header_bar(cr, {290, 672, 700, 30}, 1);
    qor::draw_outlined_text(
        cr, "\u2191\u2193 Select    \u2190\u2192 / Enter / \u2715 Change    F1 / Esc / Select+Start Close",
        {310, 672, 660, 30}, qor::condensed_family(), qor::style_bold, 17, 0xFFD2D4D6, qor::align_centre,
        0.2f, 2.2f);
    cairo_destroy(cr);
    // The flush finishes pending drawing into the pixels before the caller reads them.
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    return true;
}

namespace testing {

void reset_overlay() {
    open = false;
    selected = 0;
    quit_armed = false;
    quit_requested = false;
    widescreen_active = false;
}

} // namespace testing

} // namespace overlay
