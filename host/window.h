// Windows drawn by the program itself, and the events of the thread that owns them. No SDL type
// leaves host/: events arrive as our own record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace host {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct WindowOptions {
    std::string title;
    std::string x11_class; // the WM_CLASS desktops group and match windows by
    int x = 0, y = 0, width = 640, height = 480;
};

enum class EventKind {
    close,
    size_changed, // width, height: the new client size
    minimised,
    restored,
    exposed,         // the window must be painted again
    display_changed, // it moved to another display
    focus,           // focused: gained (true) or lost keyboard focus
    mouse_move,      // x, y
    mouse_leave,
    left_button, // x, y: pressed
    wheel,       // x, y: the pointer; wheel: steps, positive away from the user
    key_down,    // virtual_key (0 when the key has none); repeat: a repeat of a held key
    controller_added,
    controller_removed,
    user // code, value: from post_user_event
};

struct Event {
    EventKind kind = EventKind::close;
    std::uint32_t window = 0; // id of the window it concerns, 0 for none
    int x = 0, y = 0;
    int width = 0, height = 0;
    int wheel = 0;
    std::uint16_t virtual_key = 0;
    bool repeat = false;
    bool focused = false;
    int code = 0;
    std::int64_t value = 0;
};

struct DisplayInfo {
    Rect bounds;
    Rect usable; // without panels and docks
    float dpi = 96.0f;
};

// The primary display, starting SDL video when it has not started; false with SDL's reason.
bool primary_display(DisplayInfo& info, std::string* error);

class Window {
public:
    // Creates the window hidden and borderless, with no GL context: frames come through present.
    // nullptr with SDL's reason in *error when SDL video cannot start or the window cannot be made.
    static std::unique_ptr<Window> create(const WindowOptions& options, std::string* error);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::uint32_t id() const;
    // The icon from 32-bit pixels, 0xAARRGGBB each, rows top to bottom without gaps.
    void set_icon(const std::uint32_t* argb, int width, int height);
    void show();
    void hide();
    void raise();
    void minimise();
    bool visible() const;
    // Moves and resizes the window: position of its top-left corner and client size.
    void place(const Rect& bounds);

    // The drag zone: a point in client pixels for which the function says true moves the window when
    // dragged. An empty function removes the zone.
    void set_drag_zone(std::function<bool(int x, int y)> is_drag_zone);

    Rect client_size() const; // width and height
    Rect display_bounds() const;
    Rect usable_bounds() const; // without panels and docks
    float display_dpi() const;  // 96 when SDL cannot tell
    bool has_keyboard_focus() const;

    // Puts a frame on the window: pixels in Cairo's ARGB32 layout (native-endian 0xAARRGGBB words), rows
    // stride bytes apart. The part that fits the client area is shown. False with SDL's reason.
    bool present(const std::uint8_t* pixels, int width, int height, int stride, std::string* error = nullptr);

    struct Native;

private:
    explicit Window(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// Waits at most timeout_ms (0: only looks) for the next event of this thread's windows, the
// controllers or post_user_event; false at the time-out. Call it on the thread that made the windows.
bool wait_event(Event& event, int timeout_ms);

// Posts a user event from any thread; false when the event queue is not running (no window and no
// controllers were started) or full.
bool post_user_event(int code, std::int64_t value = 0);

namespace testing {
// Puts an event into the queue as the system would send it, from any thread: close, mouse_move and
// key_down (window, x, y, virtual_key); false for other kinds.
bool push_event(const Event& event);
} // namespace testing

} // namespace host
