/*
 * Draws the launcher's widgets onto off-screen cairo image surfaces and checks what they leave
 * behind: the focus items they register, how far they move the layout cursor, and where their
 * pixels land. The drawing functions take a cairo context but read and write the shared launcher
 * state as well, so the fixture starts the drawing kit and resets that state before each test and
 * resets it again afterwards. The sheet test draws first and then looks items up by id; the status
 * row test compares two pictures pixel by pixel; the hint cap test only asks a yes-or-no rule.
 */
#include "launcher/widgets.h"

#include "launcher/state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The pointer leads into the state's own list, so it holds only until that list changes or the
// state is reset. An id that was not registered gives nullptr.
const qor::FocusItem* item(int id) {
    const auto& items = qor::launcher_state().focus_items;
    const auto it =
        std::find_if(items.begin(), items.end(), [id](const qor::FocusItem& i) { return i.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// Draws every widget in its states onto one sheet, from top to bottom.
void draw_sheet(cairo_t* cr) {
    qor::LauncherState& s = qor::launcher_state();
    cairo_set_source_rgb(cr, 0.02, 0.03, 0.04);
    cairo_paint(cr);
    // Focus is state, not an argument, so it is set before the group of widgets that should
    // contain the focused one; it moves to 10 for the layout choices below.
    s.focus_id = 1;
    qor::draw_button(cr, 1, {20, 20, 240, 44}, "Play", 0, 0, 21, true, qor::align_centre);
    qor::draw_button(cr, 2, {280, 20, 240, 44}, "Settings", 0, 1, 21, true, qor::align_centre);
    qor::draw_button(cr, 3, {540, 20, 240, 44}, "Prepare again", 0, 2, 21, false, qor::align_centre);
    qor::draw_button(cr, 4, {800, 20, 240, 44}, "Left", 0, 3, 21, true, qor::align_near);
    cairo_save(cr);
    // The layout choices take no y, so the drawing is shifted up by 70 instead. Only cairo's
    // matrix moves: the item registered for choice 11 still has y 150.
    cairo_translate(cr, 0, -70);
    s.focus_id = 10;
    qor::draw_layout_choice(cr, 10, 20, 600, "Controller layout", "Classic", 0);
    qor::draw_layout_choice(cr, 11, 650, 600, "Keyboard layout", "Default", 1);
    cairo_restore(cr);
    qor::draw_section_caption(cr, "Picture", 20, 130, 400);
    float y = 160;
    qor::draw_status_row(cr, y, "Disc folder found", qor::mark_tick);
    qor::draw_status_row(cr, y, "SLUS_990.01 is missing", qor::mark_cross);
    qor::draw_status_row(cr, y, "Checking", qor::mark_none);
    qor::draw_detail_row(cr, y, "Disc folder", "/home/user/Vantrelle 2/disc", qor::mark_tick);
    qor::draw_detail_row(cr, y, "Disc files", "Not checked", qor::mark_cross);
    qor::draw_detail_row(cr, y, "Game code", "Prepared", qor::mark_none);
    qor::draw_tick_row(cr, 304, y, "All files have the sizes of the original disc");
    qor::draw_step_title(cr, 304, y + 4, 1228, "Setup", "Find your disc, copy it and prepare the game once.");
    // The title does not move the cursor, so its space is added by hand. With the advances that
    // RowsAdvanceTheLayoutCursor expects, y goes from 160 to 435 after the rows, 565 here, 643
    // after the about section and 711 after both hint rows, inside the sheet's 720.
    y += 130;
    qor::draw_about_section(cr, y, 924, "What this is", "A native PC version of the game.", 44);
    for (bool pad : {false, true}) {
        s.pad_connected = pad;
        float x = 304;
        qor::draw_hint(cr, x, y, pad ? "A" : "ENTER", "Choose", 0xFF6BBF59);
        qor::draw_hint(cr, x, y, pad ? "B" : "ESC", "Go back", 0xFFD9453A);
        qor::draw_hint(cr, x, y, pad ? "LB RB" : "PGUP PGDN", "Pages", qor::grey_colour);
        qor::draw_hint(cr, x, y, pad ? "START" : "← →", pad ? "Play" : "Change", qor::grey_colour);
        y += 34;
    }
}

// The leftmost column where two pictures of the same size differ, or -1.
int first_different_column(cairo_surface_t* a, cairo_surface_t* b) {
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    const unsigned char* pa = cairo_image_surface_get_data(a);
    const unsigned char* pb = cairo_image_surface_get_data(b);
    // Columns are the outer loop so that the first hit is the leftmost one; going row by row would
    // return the column of the topmost difference. A pixel is 4 bytes, and rows are stepped by the
    // stride.
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            if (std::memcmp(pa + y * stride + x * 4, pb + y * stride + x * 4, 4) != 0)
                return x;
    return -1;
}

// Finds where a status row's text begins by drawing the row with and without text under the same
// mark. The mark cancels out, so the first differing column belongs to the text.
int status_text_column(int mark) {
    cairo_surface_t* pictures[2];
    for (int i = 0; i < 2; ++i) {
        pictures[i] = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 700, 40);
        cairo_t* cr = cairo_create(pictures[i]);
        float y = 0;
        qor::draw_status_row(cr, y, i ? "WWW" : "", mark);
        cairo_destroy(cr);
        // Pending drawing must reach the pixels before they are read directly.
        cairo_surface_flush(pictures[i]);
    }
    const int column = first_different_column(pictures[0], pictures[1]);
    cairo_surface_destroy(pictures[0]);
    cairo_surface_destroy(pictures[1]);
    return column;
}

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        qor::start_drawing_kit();
        qor::reset_launcher_state();
    }
    void TearDown() override { qor::reset_launcher_state(); }
};

} // namespace

// The sheet is kept for review in build/screenshots/launcher.
TEST_F(Widgets, SheetOfEveryWidgetAndTheItemsTheyRegister) {
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720);
    cairo_t* cr = cairo_create(sheet);
    draw_sheet(cr);
    // A cairo context keeps its first error, so one check covers all the drawing above.
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    fs::create_directories(fs::path(QOR_WIDGETS_PNG).parent_path());
    EXPECT_EQ(cairo_surface_write_to_png(sheet, QOR_WIDGETS_PNG), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(sheet);

    EXPECT_EQ(item(3), nullptr) << "a disabled button registers nothing";
    ASSERT_NE(item(1), nullptr);
    EXPECT_FALSE(item(1)->is_choice);
    EXPECT_EQ(item(2)->column, 1);
    const qor::FocusItem* choice = item(11);
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->is_choice);
    EXPECT_EQ(choice->row, 0);
    EXPECT_EQ(choice->column, 1);
    EXPECT_EQ(choice->x, 650);
    EXPECT_EQ(choice->y, 150);
    EXPECT_EQ(choice->w, 600);
    EXPECT_EQ(choice->h, 34);
    // Buttons 1, 2 and 4 and choices 10 and 11; the captions, rows and hints add none.
    EXPECT_EQ(qor::launcher_state().focus_items.size(), 5u);
}

TEST_F(Widgets, RowsAdvanceTheLayoutCursor) {
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
    cairo_t* cr = cairo_create(sheet);
    // The rows take y by reference and leave it at the next row's top: 36, 43 and 38 units here,
    // then the about section's given height of 64 plus 34.
    float y = 100;
    qor::draw_status_row(cr, y, "a", qor::mark_none);
    EXPECT_EQ(y, 136);
    qor::draw_detail_row(cr, y, "a", "b", qor::mark_tick);
    EXPECT_EQ(y, 179);
    qor::draw_tick_row(cr, 304, y, "a");
    EXPECT_EQ(y, 217);
    qor::draw_about_section(cr, y, 924, "a", "b", 64);
    EXPECT_EQ(y, 217 + 64 + 34);
    EXPECT_TRUE(qor::launcher_state().focus_items.empty());
    cairo_destroy(cr);
    cairo_surface_destroy(sheet);
}

TEST_F(Widgets, StatusRowTextStarts24UnitsLeftWithoutAMark) {
    const int without = status_text_column(qor::mark_none);
    const int with_tick = status_text_column(qor::mark_tick);
    // Also stops a -1, meaning no text was found, from entering the subtraction.
    ASSERT_GT(without, 300);
    EXPECT_EQ(with_tick - without, 24);
}

TEST_F(Widgets, RoundCapsOnlyWithAPadAndAtMostTwoCharacters) {
    struct Case {
        const char* key;
        bool pad;
        bool round;
    };
    // Length counts characters, not bytes: "ÄÖ" is two characters but four bytes in UTF-8 and
    // still gets a round cap, while "← →" is three with its space.
    const Case cases[] = {
        {"A", true, true},      {"B", true, true},      {"LB", true, true},
        {"LB RB", true, false}, {"START", true, false}, {"← →", true, false},
        {"ÄÖ", true, true},     {"A", false, false},    {"ENTER", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::hint_cap_is_round(c.key, c.pad), c.round) << c.key << " pad " << c.pad;
}
