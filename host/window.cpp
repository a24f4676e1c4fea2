/*
 * Wraps SDL windows, their events and their OpenGL contexts on an X11 desktop. Window::create
 * starts SDL video, makes a hidden window and gives it its class; the methods then act on the SDL
 * window kept in Native. Frames arrive through SDL's window surface (present, present_scaled) or
 * through a current GL context and swap. wait_event takes events from SDL's queue, passes each to
 * the key and pad snapshots, and returns the first that translate can turn into a record. Other
 * threads reach that loop by posting into the same queue.
 */
#include "host/window.h"

#include "host/keys.h"
#include "host/pad.h"
#include "host/sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace host {

// SDL keeps this object's address as the data of hit_test, so it must not move while a drag zone
// is set; it lives on the heap behind Window's pointer for as long as the window does.
struct Window::Native {
    SDL_Window* window = nullptr;
    std::function<bool(int, int)> drag_zone;
};

namespace {

// The static is initialised once even when threads race here, so posting and translating agree on
// one event number for the whole run.
Uint32 user_event_type() {
    static const Uint32 type = SDL_RegisterEvents(1);
    return type;
}

// SDL names the class after the program for every window; a window of ours carries its own.
void set_x11_class(SDL_Window* window, const std::string& x11_class) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    // An empty class, a failed query or a driver other than X11 leaves the class SDL chose.
    if (x11_class.empty() || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    std::string name = x11_class;
    XClassHint hint;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
    // Xlib buffers requests; without the flush the class would reach the server only with some
    // later traffic.
    XFlush(info.info.x11.display);
}

SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* point, void* data) {
    const auto* native = static_cast<const Window::Native*>(data);
    return native->drag_zone && native->drag_zone(point->x, point->y) ? SDL_HITTEST_DRAGGABLE
                                                                      : SDL_HITTEST_NORMAL;
}

// SDL's GL attributes are one global set: setting them and making what reads them go together.
std::mutex gl_attribute_lock;

// The caller holds gl_attribute_lock until SDL has made the window or context that reads these
// values. The reset comes first so that nothing set elsewhere carries over. With share on, the
// context to share with must already be current on this thread.
void set_gl_attributes(bool share) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, share ? 1 : 0);
}

Rect rect_of(const SDL_Rect& r) {
    return {r.x, r.y, r.w, r.h};
}

// A query that fails leaves its part of the record at the default: an empty rectangle, or 96 dpi.
// The dpi is the horizontal one, and a reported zero counts as unknown, so callers can divide by
// it.
DisplayInfo display_info(int index) {
    DisplayInfo info;
    SDL_Rect r{};
    if (SDL_GetDisplayBounds(index, &r) == 0)
        info.bounds = rect_of(r);
    if (SDL_GetDisplayUsableBounds(index, &r) == 0)
        info.usable = rect_of(r);
    float diagonal = 0, horizontal = 0, vertical = 0;
    if (SDL_GetDisplayDPI(index, &diagonal, &horizontal, &vertical) == 0 && horizontal > 0)
        info.dpi = horizontal;
    return info;
}

// Our record of an SDL event; false for events nobody here waits for.
bool translate(const SDL_Event& e, Event& out) {
    // Cleared before the event is examined, so no field of an earlier event survives. The record
    // is therefore also wiped when the result is false.
    out = Event{};
    if (e.type == SDL_WINDOWEVENT) {
        out.window = e.window.windowID;
        switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            out.kind = EventKind::close;
            return true;
        // SDL sends this for changes made by the program as well as by the user. Its separate
        // resized event falls to the default below, so one change does not give two records.
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            out.kind = EventKind::size_changed;
            out.width = e.window.data1;
            out.height = e.window.data2;
            return true;
        case SDL_WINDOWEVENT_MINIMIZED:
            out.kind = EventKind::minimised;
            return true;
        case SDL_WINDOWEVENT_RESTORED:
            out.kind = EventKind::restored;
            return true;
        case SDL_WINDOWEVENT_EXPOSED:
            out.kind = EventKind::exposed;
            return true;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            out.kind = EventKind::display_changed;
            return true;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            out.kind = EventKind::focus;
            out.focused = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            return true;
        case SDL_WINDOWEVENT_LEAVE:
            out.kind = EventKind::mouse_leave;
            return true;
        default:
            return false;
        }
    }
    switch (e.type) {
    case SDL_QUIT: // an interrupt or termination signal, when the program lets SDL take them: a close
        out.kind = EventKind::close;
        return true;
    case SDL_MOUSEMOTION:
        out.kind = EventKind::mouse_move;
        out.window = e.motion.windowID;
        out.x = e.motion.x;
        out.y = e.motion.y;
        return true;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button != SDL_BUTTON_LEFT)
            return false;
        out.kind = EventKind::left_button;
        out.window = e.button.windowID;
        out.x = e.button.x;
        out.y = e.button.y;
        return true;
    case SDL_MOUSEWHEEL:
        // A purely horizontal scroll has no vertical steps and is dropped.
        if (e.wheel.y == 0)
            return false;
        out.kind = EventKind::wheel;
        out.window = e.wheel.windowID;
        // A flipped device reports the opposite sign, so y = -2 becomes 2 and positive keeps one
        // meaning. The position comes from SDL's current mouse state, so it is where the pointer
        // is known to be at translation, relative to the window with mouse focus.
        out.wheel = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        SDL_GetMouseState(&out.x, &out.y);
        return true;
    case SDL_KEYDOWN:
        out.kind = EventKind::key_down;
        out.window = e.key.windowID;
        out.virtual_key = virtual_key_from_scancode(e.key.keysym.scancode);
        out.repeat = e.key.repeat != 0;
        out.alt = (e.key.keysym.mod & KMOD_ALT) != 0;
        return true;
    case SDL_CONTROLLERDEVICEADDED:
        out.kind = EventKind::controller_added;
        out.code = e.cdevice.which;
        return true;
    case SDL_CONTROLLERDEVICEREMOVED:
        out.kind = EventKind::controller_removed;
        // Here SDL gives the joystick's instance id, while for an added controller it gives a
        // device index. The two codes are different numberings and must not be compared with each
        // other.
        out.code = e.cdevice.which;
        return true;
    default:
        break;
    }
    if (e.type == user_event_type()) {
        out.kind = EventKind::user;
        out.code = e.user.code;
        out.value = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(e.user.data1));
        return true;
    }
    return false;
}

} // namespace

Window::Window(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// The window goes while native_ still exists, because members are destroyed after this body; SDL
// thus never holds a dangling hit-test pointer. GL contexts are not deleted here: they belong to
// whoever created them.
Window::~Window() {
    SDL_DestroyWindow(native_->window);
}

std::unique_ptr<Window> Window::create(const WindowOptions& options, std::string* error) {
    // Closing the last window is a close event, not a quit on top of it.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Frames go to the window through the X server's own images: an accelerated window surface would
    // make a GL renderer and recreate the window, losing its class.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (!start_sdl(SDL_INIT_VIDEO, error))
        return nullptr;
    user_event_type();
    auto native = std::make_unique<Native>();
    // Starts unlocked, so a plain window never waits for the lock. For an OpenGL window it is
    // taken below and held until the function returns, which covers SDL_CreateWindow reading the
    // attributes.
    std::unique_lock gl(gl_attribute_lock, std::defer_lock);
    std::uint32_t gl_flag = 0;
    if (options.opengl) {
        // The visual is chosen from the attributes when the window is made.
        gl.lock();
        set_gl_attributes(false);
        gl_flag = SDL_WINDOW_OPENGL;
    }
    const std::uint32_t style = options.decorated ? SDL_WINDOW_RESIZABLE : SDL_WINDOW_BORDERLESS;
    const int x = options.centred ? int(SDL_WINDOWPOS_UNDEFINED) : options.x;
    const int y = options.centred ? int(SDL_WINDOWPOS_UNDEFINED) : options.y;
    native->window = SDL_CreateWindow(options.title.c_str(), x, y, options.width, options.height,
                                      SDL_WINDOW_HIDDEN | style | gl_flag);
    // Returning before a Window exists keeps the rule that native_->window is never null in the
    // methods.
    if (!native->window) {
        if (error)
            *error = SDL_GetError();
        return nullptr;
    }
    // Done while the window is still hidden, since window managers look at the class when a window
    // is mapped.
    set_x11_class(native->window, options.x11_class);
    return std::unique_ptr<Window>(new Window(std::move(native)));
}

std::uint32_t Window::id() const {
    return SDL_GetWindowID(native_->window);
}

void Window::set_icon(const std::uint32_t* argb, int width, int height) {
    // The surface only borrows the caller's pixels, and SDL's signature needs the const cast. SDL
    // makes its own copy of the icon, so the surface can be freed right after and the caller's
    // buffer need not outlive the call.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(argb), width, height,
                                                           32, width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!icon)
        return;
    SDL_SetWindowIcon(native_->window, icon);
    SDL_FreeSurface(icon);
}

void Window::show() {
    SDL_ShowWindow(native_->window);
}

void Window::hide() {
    SDL_HideWindow(native_->window);
}

void Window::raise() {
    SDL_RaiseWindow(native_->window);
}

void Window::minimise() {
    SDL_MinimizeWindow(native_->window);
}

void Window::place(const Rect& bounds) {
    SDL_SetWindowPosition(native_->window, bounds.x, bounds.y);
    SDL_SetWindowSize(native_->window, bounds.width, bounds.height);
}

bool Window::visible() const {
    return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_SHOWN) != 0;
}

void Window::set_drag_zone(std::function<bool(int x, int y)> is_drag_zone) {
    native_->drag_zone = std::move(is_drag_zone);
    SDL_SetWindowHitTest(native_->window, native_->drag_zone ? hit_test : nullptr, native_.get());
}

Rect Window::client_size() const {
    Rect r;
    SDL_GetWindowSize(native_->window, &r.width, &r.height);
    return r;
}

Rect Window::display_bounds() const {
    // SDL returns a negative index when it cannot tell the display; that is raised to 0, the
    // primary one.
    return display_info(std::max(0, SDL_GetWindowDisplayIndex(native_->window))).bounds;
}

Rect Window::usable_bounds() const {
    return display_info(std::max(0, SDL_GetWindowDisplayIndex(native_->window))).usable;
}

float Window::display_dpi() const {
    return display_info(std::max(0, SDL_GetWindowDisplayIndex(native_->window))).dpi;
}

bool primary_display(DisplayInfo& info, std::string* error) {
    if (!start_sdl(SDL_INIT_VIDEO, error))
        return false;
    info = display_info(0);
    return true;
}

bool Window::has_keyboard_focus() const {
    return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void Window::set_fullscreen(bool fullscreen) {
    SDL_SetWindowFullscreen(native_->window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

bool Window::fullscreen() const {
    // The desktop flag consists of several bits, one of them shared with plain
    // SDL_WINDOW_FULLSCREEN. Comparing against the whole mask keeps an exclusive full-screen mode
    // from counting, which a test for non-zero would not.
    return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
           SDL_WINDOW_FULLSCREEN_DESKTOP;
}

GlContext Window::create_gl_context(bool share, std::string* error) {
    std::lock_guard lock(gl_attribute_lock);
    set_gl_attributes(share);
    SDL_GLContext context = SDL_GL_CreateContext(native_->window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!context && error)
        *error = SDL_GetError();
    return context;
}

bool Window::make_current(GlContext context, std::string* error) {
    if (SDL_GL_MakeCurrent(native_->window, static_cast<SDL_GLContext>(context)) == 0)
        return true;
    if (error)
        *error = SDL_GetError();
    return false;
}

void Window::swap() {
    SDL_GL_SwapWindow(native_->window);
}

bool Window::set_swap_interval(int interval) {
    // SDL applies the interval to the context current on the calling thread, not to this window,
    // so make_current has to come first.
    return SDL_GL_SetSwapInterval(interval) == 0;
}

Rect Window::drawable_size() const {
    Rect r;
    SDL_GL_GetDrawableSize(native_->window, &r.width, &r.height);
    return r;
}

bool Window::minimised() const {
    return (SDL_GetWindowFlags(native_->window) & SDL_WINDOW_MINIMIZED) != 0;
}

void delete_gl_context(GlContext context) {
    if (context)
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

void release_gl_context() {
    SDL_GL_MakeCurrent(nullptr, nullptr);
}

GlContext current_gl_context() {
    return SDL_GL_GetCurrentContext();
}

GlBinding current_gl_binding() {
    return {SDL_GL_GetCurrentWindow(), SDL_GL_GetCurrentContext()};
}

// Window and context are put back together because a context is current with a particular window.
// An empty binding leaves the thread without a context; otherwise both must still exist.
void restore_gl_binding(const GlBinding& binding) {
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(binding.window), static_cast<SDL_GLContext>(binding.context));
}

bool Window::present_scaled(const std::uint32_t* pixels, int width, int height, int stride,
                            const Rect& destination, std::string* error) {
    SDL_Surface* surface = SDL_GetWindowSurface(native_->window);
    if (!surface) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    // The whole surface is blackened first, which gives the bars around the destination. With null
    // pixels or an empty size the copy is skipped and a black frame is still shown.
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    if (pixels && width > 0 && height > 0) {
        SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(pixels), width,
                                                                height, 32, stride, SDL_PIXELFORMAT_RGB888);
        if (frame) {
            SDL_SetSurfaceBlendMode(frame, SDL_BLENDMODE_NONE);
            SDL_Rect to{destination.x, destination.y, destination.width, destination.height};
            // SDL writes the clipped rectangle back into its last argument, so it gets a local
            // copy and the caller's destination stays unchanged.
            SDL_BlitScaled(frame, nullptr, surface, &to);
            SDL_FreeSurface(frame);
        }
    }
    if (SDL_UpdateWindowSurface(native_->window) != 0) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    return true;
}

bool Window::present(const std::uint8_t* pixels, int width, int height, int stride, std::string* error) {
    SDL_Surface* surface = SDL_GetWindowSurface(native_->window);
    if (!surface) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    // The frame is cropped, not scaled: a 64 x 48 frame on a 50 x 40 surface shows its left 50
    // columns and top 40 rows. On a larger surface, the area beyond the frame is not cleared.
    const int w = std::min(width, surface->w);
    const int h = std::min(height, surface->h);
    if (w > 0 && h > 0) {
        if (SDL_MUSTLOCK(surface))
            SDL_LockSurface(surface);
        SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, pixels, stride, surface->format->format,
                          surface->pixels, surface->pitch);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
    }
    if (SDL_UpdateWindowSurface(native_->window) != 0) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    return true;
}

bool wait_event(Event& event, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so events that translate rejects do not extend the wait: if one
    // arrives 30 ms into a 50 ms wait, about 20 ms remain. Once no time is left the loop polls, so
    // events already queued are still returned, even with a timeout of 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        SDL_Event e;
        const int got = left > 0 ? SDL_WaitEventTimeout(&e, static_cast<int>(left)) : SDL_PollEvent(&e);
        if (!got)
            return false;
        // The snapshots other threads read follow every event this thread pumps.
        keys_take_event(&e);
        // Both snapshots are fed before translate decides, so events it drops, such as key
        // releases, still reach them.
        pad_take_event(&e);
        if (translate(e, event))
            return true;
    }
}

bool post_user_event(int code, std::int64_t value) {
    if (!SDL_WasInit(SDL_INIT_EVENTS))
        return false;
    SDL_Event e{};
    e.type = user_event_type();
    e.user.code = code;
    e.user.data1 = reinterpret_cast<void*>(static_cast<std::intptr_t>(value));
    // SDL returns 1 only when the event was queued; 0 means a filter dropped it and a negative
    // value is an error, and both count as failure.
    return SDL_PushEvent(&e) == 1;
}

// Reverses translate for three kinds, so a pushed event takes the same path through wait_event as
// a real one. A key is turned back into a scancode; its modifiers stay zero, so alt does not
// survive the trip.
bool testing::push_event(const Event& event) {
    SDL_Event e{};
    switch (event.kind) {
    case EventKind::close:
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = event.window;
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        break;
    case EventKind::mouse_move:
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = event.window;
        e.motion.x = event.x;
        e.motion.y = event.y;
        break;
    case EventKind::key_down:
        e.type = SDL_KEYDOWN;
        e.key.windowID = event.window;
        e.key.state = SDL_PRESSED;
        e.key.repeat = event.repeat;
        e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode_from_virtual_key(event.virtual_key));
        break;
    default:
        return false;
    }
    return SDL_PushEvent(&e) == 1;
}

} // namespace host
