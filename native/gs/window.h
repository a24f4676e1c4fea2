// The game window's side of the GS: the run-time switches taken from the settings, the flags other
// threads read, and the rules of the window's size, its letterbox and the pad messages.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qor {
struct Settings;
}

namespace gs {

// The internal scale of a resolution setting 0-5 (1, 2, 3, 4, 6, 8; out of range held at the ends).
std::int32_t ScaleOfResolution(std::int32_t resolution);
// The renderer switch (-1 until first set, 1 GPU) and the scale switch.
std::int32_t RendererSwitch();
std::int32_t ScaleSwitch();
// The renderer switch, read from the settings when it was never set.
std::int32_t ChosenRenderer();

struct Size {
    std::int32_t width = 0, height = 0;
};
struct Box {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};
// The client size of a new window on a work area: 854 x 480 (640 x 480 for 4:3), or 8/10 of a work
// area taller than 600 pixels, held to 9/10 of its width.
Size ClientSize(std::int32_t work_width, std::int32_t work_height, bool sixteen_nine);
// Where a frame goes in the client area: letterboxed to 16:9 while the widescreen patches run, else to
// 4:3, except that the stretch setting without the patches fills the client area.
Box LetterboxRect(std::int32_t client_width, std::int32_t client_height, std::int32_t aspect_ratio,
                  bool widescreen_active);
// The pad message of newly pressed buttons: 0 for none, 0x10000 (the overlay toggle) when Select and
// Start are both held and one of them is new, else the new buttons.
std::uint32_t PadEdgeMessage(std::uint16_t previous, std::uint16_t buttons);

// Starts the window thread on the first present.
void StartWindow();
// A frame was handed to the window: it repaints.
void FrameHanded();
// Closes the window and ends its thread; nothing when there is none.
void ShutdownWindow();

namespace testing {
// The window closed, every switch unset and every window flag clear.
void reset_window();
// The window reads and writes its settings there instead of beside the program.
void set_settings_file(const std::filesystem::path& path);
// Presents hand their frames over without starting the window.
void present_without_window(bool without);
// The window thread has its window open; it is in full screen.
bool window_is_open();
bool window_fullscreen();
// The next window takes the presenter as running, so the overlay opens (without QOR_GDI).
void claim_presenter();
bool window_presenting();
} // namespace testing

} // namespace gs
