// The Settings and Controls pages: the items they register, what their rows, help and cells show, and
// pictures of their states for review (build/screenshots/launcher).
#include "launcher/settings_page.h"

#include "frontkit/bindings.h"
#include "frontkit/localisation.h"
#include "frontkit/settings.h"
#include "host/tests/temp_folder.h"
#include "launcher/actions.h"
#include "launcher/chrome.h"
#include "launcher/state.h"
#include "launcher/widgets.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace {

namespace fs = std::filesystem;

class SettingsPages : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        qor::start_drawing_kit();
        qor::reset_launcher_state();
        root = host::testing::fresh_temp_folder("launcher_settings_pages");
        qor::LauncherState& s = qor::launcher_state();
        s.paths.root = root;
        s.settings_path = root / "qornative.ini";
        s.settings = qor::load_settings(s.settings_path);
        s.bindings = qor::load_bindings(s.settings_path);
        qor::set_language(qor::language_english);
        s.client_width = 1280;
        s.client_height = 720;
        s.scale = 1;
        s.focus_in_nav = false;
    }
    void TearDown() override {
        qor::set_language(qor::language_english);
        qor::reset_launcher_state();
        fs::remove_all(root);
    }
    // One frame of the page at 1280 x 720; kept as a picture when named.
    cairo_surface_t* paint(int page, const char* name = nullptr) {
        qor::LauncherState& s = qor::launcher_state();
        s.page = page;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720);
        cairo_t* cr = cairo_create(surface);
        qor::paint_all(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        if (name) {
            fs::create_directories(QOR_SCREENSHOTS);
            EXPECT_TRUE(qor::write_png(fs::path(QOR_SCREENSHOTS) / name, surface)) << name;
        }
        return surface;
    }
    const qor::FocusItem* item(int id) {
        for (const qor::FocusItem& i : qor::launcher_state().focus_items)
            if (i.id == id)
                return &i;
        return nullptr;
    }
    fs::path root;
};

// Pixels in the rectangle close to the colour (anti-aliased edges aside).
int pixels_of(cairo_surface_t* surface, qor::RectF r, qor::Argb colour) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int n = 0;
    for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y)
        for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) {
            const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            const auto near = [&](int shift) {
                return std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                static_cast<int>((colour >> shift) & 0xFF)) <= 8;
            };
            if (near(16) && near(8) && near(0))
                ++n;
        }
    return n;
}

} // namespace

// Twelve choice rows on rows 0-11 at their places under the two captions, Reset on row 12.
TEST_F(SettingsPages, SettingsRowsAndResetSitWhereTheLayoutPutsThem) {
    cairo_surface_destroy(paint(qor::page_settings));
    for (int i = 0; i < 12; ++i) {
        const qor::FocusItem* row = item(10 + i);
        ASSERT_NE(row, nullptr) << i;
        const float y = i < 10 ? 178.0f + 32 * i : i == 10 ? 522.0f : 554.0f;
        EXPECT_FLOAT_EQ(row->y, y) << i;
        EXPECT_FLOAT_EQ(row->x, 304) << i;
        EXPECT_EQ(row->row, i);
        EXPECT_TRUE(row->is_choice) << i;
    }
    const qor::FocusItem* reset = item(30);
    ASSERT_NE(reset, nullptr);
    EXPECT_FLOAT_EQ(reset->y, 594);
    EXPECT_EQ(reset->row, 12);
    EXPECT_FALSE(reset->is_choice);
}

// The "Recommended" mark in the resolution row only while the row holds the recommended choice, and never
// in the help column.
TEST_F(SettingsPages, RecommendedMarkFollowsTheResolution) {
    qor::LauncherState& s = qor::launcher_state();
    s.recommended_resolution = 4;
    const qor::RectF row{304, 178, 590, 29};
    const qor::RectF help{900, 140, 352, 492};
    for (const auto& [resolution, shown] : {std::pair{4, true}, std::pair{3, false}, std::pair{5, false}}) {
        s.settings.resolution = resolution;
        cairo_surface_t* frame = paint(qor::page_settings);
        EXPECT_EQ(pixels_of(frame, row, 0xFFFF9A2A) > 10, shown) << resolution;
        EXPECT_EQ(pixels_of(frame, help, 0xFFFF9A2A), 0) << resolution;
        cairo_surface_destroy(frame);
    }
}

// The help column follows the focus; the resolution row adds the recommendation for this screen, and
// Reset or the navigation column show the prompt. A focused row's value has its arrows.
TEST_F(SettingsPages, HelpAndArrowsFollowTheFocus) {
    qor::LauncherState& s = qor::launcher_state();
    s.recommended_resolution = 5;
    s.monitor_width = 2560;
    s.monitor_height = 1440;
    s.settings.vsync = 1;
    s.ini.after_game = 1;
    struct Case {
        int focus;
        const char* caption;
        const char* text_end;
    };
    const char* prompt = "Pick a setting to see what it does.";
    const Case cases[] = {
        {10, "Picture Quality", "\n\nRecommended: Maximum (8x) for your 2560 × 1440 screen."},
        {14, "V-Sync", "the picture may tear."},
        {21, "After the Game Closes", "or close it too."},
        {30, "", prompt},
        {101, "", prompt},
    };
    for (const Case& c : cases) {
        s.focus_id = c.focus;
        const qor::SettingsHelp help = qor::settings_help();
        EXPECT_EQ(help.caption, c.caption) << c.focus;
        EXPECT_TRUE(help.text.ends_with(c.text_end)) << c.focus << ": " << help.text;
    }
    s.focus_id = 14;
    EXPECT_EQ(qor::settings_row_value(4), "‹  On  ›");
    EXPECT_EQ(qor::settings_row_value(11), "Close the launcher");
    s.focus_id = 21;
    EXPECT_EQ(qor::settings_row_value(11), "‹  Close the launcher  ›");
}

// Stepping the language row to German saves it and the next paint of both pages is German.
TEST_F(SettingsPages, TheLanguageRowSwitchesBothPagesOnTheNextPaint) {
    qor::LauncherState& s = qor::launcher_state();
    cairo_surface_t* english = paint(qor::page_settings);
    while (s.settings.language != qor::language_german)
        qor::step_choice(20, 1);
    EXPECT_EQ(qor::load_settings(s.settings_path).language, qor::language_german);
    s.focus_id = 10;
    cairo_surface_t* german = paint(qor::page_settings, "launcher-settings-german.png");
    EXPECT_EQ(qor::settings_help().caption, "Bildqualität");
    EXPECT_EQ(qor::settings_row_value(0), "‹  Qualität (4x)  ›");
    // The row labels' column differs from the English frame.
    EXPECT_NE(std::memcmp(cairo_image_surface_get_data(english), cairo_image_surface_get_data(german),
                          static_cast<std::size_t>(cairo_image_surface_get_stride(german)) * 720),
              0);
    cairo_surface_destroy(english);
    cairo_surface_destroy(german);
    s.capture_row = 0;
    s.capture_slot = 0;
    cairo_surface_destroy(paint(qor::page_controls, "launcher-controls-german.png"));
    EXPECT_EQ(qor::controls_cell(0, 0).text, "Taste drücken");
}

// Cells: a key held twice is red wherever it is, an empty slot is a dim "-", a capture says what to press,
// the focus is the accent; the layout choices and restore buttons are on rows 0 and 16.
TEST_F(SettingsPages, ControlsCellsShowDuplicatesEmptySlotsAndCaptures) {
    qor::LauncherState& s = qor::launcher_state();
    s.bindings.keyboard_layout = 1;
    s.bindings.keyboard_custom = qor::default_keyboard_layout();
    qor::KeyBindings& keys = s.bindings.keyboard_custom.keys;
    keys[3][1] = keys[0][0]; // the first action's key, also as the fourth action's second
    keys[5][1] = 0;
    const qor::Argb red = 0xFFE0453A;
    for (int c = 0; c < 2; ++c)
        for (int u = 0; u < qor::action_count; ++u) {
            const bool twice = (u == 0 && c == 0) || (u == 3 && c == 1);
            if (twice)
                EXPECT_EQ(qor::controls_cell(u, c).colour, red) << u << "," << c;
            else
                EXPECT_NE(qor::controls_cell(u, c).colour, red)
                    << u << "," << c << ": the defaults hold no pair";
        }
    EXPECT_EQ(qor::controls_cell(5, 1).text, "-");
    EXPECT_EQ(qor::controls_cell(5, 1).colour, qor::dim_colour);
    EXPECT_FALSE(qor::controls_cell(5, 1).bold);

    struct Capture {
        int row, slot;
        bool pad;
        int cell;
        const char* text;
    };
    for (const Capture& c :
         {Capture{2, 1, false, 1, "press a key"}, Capture{7, 0, true, 2, "press a button"}}) {
        s.capture_row = c.row;
        s.capture_slot = c.slot;
        s.capture_pad = c.pad;
        const qor::CellLook look = qor::controls_cell(c.row, c.cell);
        EXPECT_EQ(look.text, c.text);
        EXPECT_EQ(look.colour, 0xFFFF9A2Au);
        EXPECT_TRUE(look.bold);
        EXPECT_NE(qor::controls_cell(c.row, c.cell ^ 1).text, c.text) << "only the capture's own cell";
    }
    s.focus_id = 700 + 4 * 9 + 3;
    EXPECT_EQ(qor::controls_cell(9, 3).colour, qor::accent_colour);
    EXPECT_TRUE(qor::controls_cell(9, 3).bold);

    s.capture_row = 2;
    s.capture_slot = 1;
    s.capture_pad = false;
    s.focus_id = 700 + 4 * 2 + 1;
    cairo_surface_t* frame = paint(qor::page_controls, "launcher-controls-capture.png");
    cairo_surface_destroy(frame);
    for (int id : {600, 601})
        EXPECT_EQ(item(id)->row, 0) << id;
    for (int id : {602, 603})
        EXPECT_EQ(item(id)->row, 16) << id;
    const qor::FocusItem* last = item(700 + 4 * 14 + 3);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->row, 15);
    EXPECT_EQ(last->column, 3);
    EXPECT_NEAR(last->y, 206 + 24.6 * 14 + 1, 0.01);
}

// Custom chosen for the controller without any edit shows what Classic shows.
TEST_F(SettingsPages, AnUneditedCustomControllerLayoutIsClassic) {
    qor::LauncherState& s = qor::launcher_state();
    std::vector<std::string> classic, custom;
    for (int layout : {0, 2}) {
        s.bindings.controller_layout = layout;
        for (int u = 0; u < qor::action_count; ++u)
            for (int c = 2; c < 4; ++c)
                (layout == 0 ? classic : custom).push_back(qor::controls_cell(u, c).text);
    }
    EXPECT_EQ(custom, classic);
    s.bindings.controller_layout = 1;
    std::vector<std::string> modern;
    for (int u = 0; u < qor::action_count; ++u)
        for (int c = 2; c < 4; ++c)
            modern.push_back(qor::controls_cell(u, c).text);
    EXPECT_NE(modern, classic) << "the cells follow the layout in use";
}
