// The settings overlay over the game's picture: the twelve settings and "Quit Game", stepped through
// with the keys and the pad on the window thread and drawn with the drawing kit into a picture that the
// presenter blends over the frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor {
struct Settings;
}

namespace overlay {

// What a key or a pad button asks of the overlay.
enum Action : int { up = 0, down = 1, left = 2, right = 3, change = 4, close = 5 };

// The rows: 0-11 the settings in their table order, then Quit Game.
inline constexpr int quit_row = 12;
inline constexpr int row_count = 13;

// Opens or closes the overlay and disarms the quit; returns whether it was open.
bool Toggle();
bool Visible();
// One action on the settings; true when a setting's value changed. Nothing while closed.
bool Input(int action, qor::Settings& settings);
// Whether the second confirmation of Quit Game came; clears it.
bool TakeQuit();
// Whether the widescreen game patches run (the aspect row then hints at a restart).
void SetWidescreenActive(bool active);
int SelectedRow();

// A row as drawn: its label and its value, both in the current language, and whether the value is in
// the selected colour.
struct RowText {
    std::string label, value;
    bool value_selected = false;
};
RowText RowTextOf(const qor::Settings& settings, int row, int selected_row, bool widescreen_active,
                  bool quit_armed);

// The overlay's picture: width x height premultiplied BGRA pixels (Cairo's ARGB32 words).
struct Picture {
    std::vector<std::uint32_t> pixels;
    std::int32_t width = 0, height = 0;
};
// Draws the open overlay for a client area; false, with the picture untouched, while it is closed or
// the client area is below 64 pixels either way.
bool Draw(const qor::Settings& settings, std::int32_t width, std::int32_t height, Picture& picture);

namespace testing {
// Closed, row 0 selected, nothing armed or requested, no widescreen patches.
void reset_overlay();
} // namespace testing

} // namespace overlay
