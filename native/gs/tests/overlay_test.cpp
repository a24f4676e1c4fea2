// The settings overlay's rules without a window: its input, the texts of its rows and its picture.
#include "frontkit/localisation.h"
#include "frontkit/settings.h"
#include "native/gs/overlay.h"
#include "native/gs/tests/png_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using overlay::Action;

// The overlay's state and the language belong to the whole process, so both are put back before
// and after each test; otherwise a test that ends open or in German would change the next one.
class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        overlay::testing::reset_overlay();
        qor::set_language(qor::language_english);
    }
    void TearDown() override {
        overlay::testing::reset_overlay();
        qor::set_language(qor::language_english);
    }
};

// Rows and choices both wrap. Row 0 going up lands on row 12, Quit Game. Resolution 0 going left
// gives 5, right brings back 0, and a change there steps on to 1. Quitting takes two changes in a
// row on row 12, and any move, sideways press or toggle between them makes the count start over.
TEST_F(Overlay, InputStepsThroughTheRowsTheirChoicesAndTheTwoStepQuit) {
    // Each step: the action, or toggle for overlay::Toggle; then the row selected, whether a value
    // changed, whether the quit came, and whether the overlay is open.
    constexpr int toggle = -1;
    struct Step {
        int action;
        int row;
        bool changed, quit, open;
        // Looked at only in steps that change a value; the others leave it at its default.
        std::int32_t resolution = 0;
    };
    // Each case is a whole session of its own, with the overlay opened first or left closed.
    struct Case {
        const char* what;
        bool open_first;
        std::vector<Step> steps;
    } cases[] = {
        {"closed: nothing happens",
         false,
         {{Action::down, 0, false, false, false}, {Action::change, 0, false, false, false}}},
        {"up on the first row selects Quit Game, down there Renderer",
         true,
         {{Action::up, 12, false, false, true}, {Action::down, 0, false, false, true}}},
        {"left on 1x gives 8x, right back to 1x",
         true,
         {{Action::down, 1, false, false, true},
          {Action::left, 1, true, false, true, 5},
          {Action::right, 1, true, false, true, 0},
          {Action::change, 1, true, false, true, 1}}},
        {"Enter twice on Quit Game quits",
         true,
         {{Action::up, 12, false, false, true},
          {Action::change, 12, false, false, true},
          {Action::change, 12, false, true, true}}},
        {"moving away disarms: Down, Up, Enter arms again",
         true,
         {{Action::up, 12, false, false, true},
          {Action::change, 12, false, false, true},
          {Action::down, 0, false, false, true},
          {Action::up, 12, false, false, true},
          {Action::change, 12, false, false, true},
          {Action::change, 12, false, true, true}}},
        {"left and right on Quit Game do nothing but disarm",
         true,
         {{Action::up, 12, false, false, true},
          {Action::change, 12, false, false, true},
          {Action::left, 12, false, false, true},
          {Action::change, 12, false, false, true},
          {Action::right, 12, false, false, true},
          {Action::change, 12, false, false, true}}},
        {"a toggle disarms",
         true,
         {{Action::up, 12, false, false, true},
          {Action::change, 12, false, false, true},
          {toggle, 12, false, false, false},
          {toggle, 12, false, false, true},
          {Action::change, 12, false, false, true}}},
        {"close keeps the selected row",
         true,
         {{Action::down, 1, false, false, true},
          {Action::close, 1, false, false, false},
          {toggle, 1, false, false, true}}},
        {"an unknown action changes nothing", true, {{9, 0, false, false, true}}},
    };
    for (const Case& c : cases) {
        // Needed for each case, not just each test, because closing the overlay keeps the selected
        // row and the next case expects to begin on row 0.
        overlay::testing::reset_overlay();
        // The settings outlive the steps of a case, so each resolution builds on the one before
        // it.
        qor::Settings settings{.resolution = 0};
        if (c.open_first)
            overlay::Toggle();
        int index = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(index++));
            bool changed = false;
            // Toggling reports no change of a value, so changed stays false and the row must
            // expect that.
            if (s.action == toggle)
                overlay::Toggle();
            else
                changed = overlay::Input(s.action, settings);
            EXPECT_EQ(overlay::SelectedRow(), s.row);
            EXPECT_EQ(changed, s.changed);
            // Asked after every step, so a quit that comes a step early or late fails at that very
            // step.
            EXPECT_EQ(overlay::TakeQuit(), s.quit);
            EXPECT_EQ(overlay::Visible(), s.open);
            if (s.changed) {
                EXPECT_EQ(settings.resolution, s.resolution);
            }
        }
    }
}

// The texts depend only on the arguments and the current language, not on whether the overlay is
// open. The angle marks appear around a value that is both selected and can be stepped through.
// Quit Game never has them, and its value counts as selected only while it is armed.
TEST_F(Overlay, RowTextsShowTheMarksTheRestartHintAndTheQuitQuestion) {
    // Aspect ratio 1 is 4:3. The restart hint therefore shows when the widescreen argument is
    // true, as the choice then differs from it, and goes away when it is false.
    const qor::Settings settings{.renderer = 0, .resolution = 0, .aspect_ratio = 1, .language = 4};
    // An armed quit asks its question only while its row is selected: with row 0 selected the
    // armed row still reads as usual.
    struct Row {
        qor::Language language;
        int row, selected;
        bool widescreen, armed;
        const char* label;
        const char* value;
        bool value_selected;
    } rows[] = {
        {qor::language_english, 0, 0, false, false, "Renderer", "\u2039  Software  \u203A", true},
        {qor::language_english, 1, 0, false, false, "Internal resolution", "1x (native)", false},
        {qor::language_english, 6, 0, true, false, "Aspect ratio", "4:3 (restart)", false},
        {qor::language_english, 6, 6, true, false, "Aspect ratio", "\u2039  4:3 (restart)  \u203A", true},
        {qor::language_english, 6, 0, false, false, "Aspect ratio", "4:3", false},
        {qor::language_english, 11, 0, false, false, "Language", "Deutsch", false},
        {qor::language_english, 12, 12, false, true, "Quit Game", "Press again to quit", true},
        {qor::language_english, 12, 0, false, true, "Quit Game", "Exit to desktop", false},
        {qor::language_english, 12, 12, false, false, "Quit Game", "Exit to desktop", false},
        {qor::language_german, 1, 1, false, false, "Interne Auflösung", "\u2039  1x (nativ)  \u203A", true},
        {qor::language_german, 6, 0, true, false, "Seitenverhältnis", "4:3 (Neustart)", false},
        {qor::language_german, 12, 12, false, true, "Spiel beenden", "Zum Beenden erneut drücken", true},
        {qor::language_german, 12, 0, false, false, "Spiel beenden", "Zurück zum Desktop", false},
    };
    for (const Row& r : rows) {
        // This call decides the language of the texts. The language field of the settings only
        // feeds the value of row 11, which reads Deutsch even when the labels are English.
        qor::set_language(r.language);
        const overlay::RowText t = overlay::RowTextOf(settings, r.row, r.selected, r.widescreen, r.armed);
        EXPECT_EQ(t.label, r.label) << r.row;
        EXPECT_EQ(t.value, r.value) << r.row;
        EXPECT_EQ(t.value_selected, r.value_selected) << r.row;
    }
}

TEST_F(Overlay, DrawRefusesSmallClientAreasAndLeavesThePictureAlone) {
    // Three marked pixels that no real drawing would leave, so a refused call that resized or
    // cleared the picture would show.
    overlay::Picture picture{{1, 2, 3}, 3, 1};
    EXPECT_FALSE(overlay::Draw(qor::Settings{}, 1280, 720, picture)) << "closed";
    overlay::Toggle();
    // Each side is tried at 63 with the other one ample, so neither check can stand in for the
    // other.
    EXPECT_FALSE(overlay::Draw(qor::Settings{}, 63, 720, picture));
    EXPECT_FALSE(overlay::Draw(qor::Settings{}, 1280, 63, picture));
    EXPECT_EQ(picture.pixels, std::vector<std::uint32_t>({1, 2, 3}));
    EXPECT_EQ(picture.width, 3);
}

// Probes at layout positions, scaled and centred in the client area.
TEST_F(Overlay, DrawPlacesThePanelScaledAndCentred) {
    overlay::Toggle();
    // The layout's own size, the same shape at 1.5 times, and a wider shape that leaves margins at
    // the sides.
    struct Size {
        std::int32_t width, height;
    } sizes[] = {{1280, 720}, {1920, 1080}, {1600, 720}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        overlay::Picture picture;
        ASSERT_TRUE(overlay::Draw(qor::Settings{}, size.width, size.height, picture));
        // Must hold before any probe, since the probes index the pixels directly.
        ASSERT_EQ(picture.pixels.size(), std::size_t(size.width) * std::size_t(size.height));
        // The layout is 1280 x 720. The smaller ratio is taken so that it fits both ways: 1600 x
        // 720 gives min(1.25, 1) = 1, and the spare 320 pixels become an offset of 160 on the
        // left.
        const double s = std::min(size.width / 1280.0, size.height / 720.0);
        const double ox = (size.width - 1280 * s) / 2, oy = (size.height - 720 * s) / 2;
        // Turns a layout position into a client pixel, cutting off fractions: at 1920 x 1080,
        // (965, 235) becomes 1447.5 and 352.5, so pixel (1447, 352).
        const auto at = [&](double x, double y) {
            return picture.pixels[std::size_t(int(oy + y * s)) * std::size_t(size.width) +
                                  std::size_t(int(ox + x * s))];
        };
        // Compares the four bytes one by one and lets each differ by up to 16, for places where
        // the exact blended colour isn't fixed. A difference of the whole numbers would let one
        // channel hide another.
        const auto near = [](std::uint32_t pixel, std::uint32_t colour) {
            for (int shift = 0; shift < 32; shift += 8)
                if (std::abs(int(pixel >> shift & 0xFF) - int(colour >> shift & 0xFF)) > 16)
                    return false;
            return true;
        };
        // Outside the panel the picture is black with a top byte of 0x90, and this is compared
        // exactly because nothing else is drawn there.
        EXPECT_EQ(at(100, 100), 0x90000000u) << "outside the panel";
        EXPECT_EQ(at(1200, 650), 0x90000000u) << "outside the panel";
        // The corner lies in the side margin at 1600 x 720, so this also shows that the darkening
        // covers the whole client area and not just the scaled layout.
        EXPECT_EQ(picture.pixels[0], 0x90000000u);
        // Row 0 is selected after the reset, so its line is lit. The probe 34 layout units lower
        // looks under a row that isn't selected.
        EXPECT_EQ(at(965, 235), 0xFFE47C08u) << "the selected row's accent line";
        EXPECT_NE(at(965, 269), 0xFFE47C08u) << "no accent line under a row not selected";
        EXPECT_TRUE(near(at(985, 165), 0xFF131B23)) << std::hex << at(985, 165) << " header bar";
        EXPECT_TRUE(near(at(293, 695), 0xFF6A7884)) << std::hex << at(293, 695) << " footer bar";
        // Inside the backdrop's clip and off every bar and row, the grid backdrop darkens the picture.
        EXPECT_NE(at(295, 110), 0x90000000u) << "backdrop";
        // One size is enough for a picture to look at and for checking the file.
        if (size.width == 1920) {
            std::vector<std::uint8_t> rgb;
            // The file takes three bytes a pixel in the order red, green, blue, so the top byte is
            // dropped: 0xFFE47C08 becomes E4, 7C, 08.
            for (std::uint32_t p : picture.pixels)
                rgb.insert(rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
            const fs::path png = fs::path(QOR_SCENE_PICTURES) / "overlay-1920x1080.png";
            // The folder is made first, and one that already exists is no error.
            fs::create_directories(png.parent_path());
            ASSERT_TRUE(gs_test::write_png(png.string(), 1920, 1080, rgb));
            // The result is zero only when pngcheck ran and accepted the file, so a machine
            // without the tool fails here too. The quotes keep a path with spaces in one piece.
            EXPECT_EQ(std::system(("pngcheck -q '" + png.string() + "' >/dev/null").c_str()), 0) << png;
        }
    }
}

} // namespace
