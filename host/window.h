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
    bool decorated = false; // the desktop's title bar and borders, resizable by the user
    bool centred = false;   // placed where the desktop puts new windows instead of at x, y
    // Made for OpenGL 4.5 core: double-buffered RGBA8, no depth or stencil, not sRGB-capable. The
    // window surface still works on it until a context draws.
    bool opengl = false;
};

// An OpenGL context of ours; no GL call is made here, the caller loads and calls GL itself.
using GlContext = void*;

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
    bool alt = false; // key_down: an Alt key is held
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
    // Creates the window hidden and borderless, without a GL context: frames come through present or
    // through a context the caller makes (options.opengl).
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

    // Desktop full screen (the window covers its display, no mode change) or back to a window.
    void set_fullscreen(bool fullscreen);
    bool fullscreen() const;

    // OpenGL (windows made with opengl only). A new context shares its objects with the context current on
    // this thread when share is set; the new context is current on this thread and this window after.
    // Null with SDL's reason.
    GlContext create_gl_context(bool share, std::string* error = nullptr);
    // Makes the context current on the calling thread, drawing into this window; any thread may call it.
    bool make_current(GlContext context, std::string* error = nullptr);
    void swap();
    // 1 waits for the display's refresh, 0 does not; false when the driver refuses.
    bool set_swap_interval(int interval);
    // The size of the GL drawable in pixels.
    Rect drawable_size() const;
    bool minimised() const;

    // Puts a frame into a rectangle of the client area, scaled to it by nearest pixels, the rest of the
    // client area black: pixels are 0x00RRGGBB words (the top byte ignored), rows stride bytes apart.
    bool present_scaled(const std::uint32_t* pixels, int width, int height, int stride,
                        const Rect& destination, std::string* error = nullptr);

    // Puts a frame on the window: pixels in Cairo's ARGB32 layout (native-endian 0xAARRGGBB words), rows
    // stride bytes apart. The part that fits the client area is shown. False with SDL's reason.
    bool present(const std::uint8_t* pixels, int width, int height, int stride, std::string* error = nullptr);

    struct Native;

private:
    explicit Window(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

// Deletes a context; it must not be current on another thread.
void delete_gl_context(GlContext context);
// Leaves the calling thread without a current context.
void release_gl_context();
// The context current on the calling thread, null for none.
GlContext current_gl_context();
// What is current on the calling thread, to be put back later.
struct GlBinding {
    void* window = nullptr;
    GlContext context = nullptr;
};
GlBinding current_gl_binding();
void restore_gl_binding(const GlBinding& binding);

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
