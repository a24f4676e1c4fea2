// The presenter: the game's picture scaled into the game window through OpenGL with the user's filter,
// sharpening, scanlines and FXAA, full-screen movies cropped to their picture, the overlay on top.
//
// It also owns the runtime's GL share group: the presenter's context on the game window and, shared with
// it, the GS context and a read-back context on a hidden 1 x 1 window, so both outlive the game window.
// All three are made by Init on the window thread. Everything but CreateDevice, the GS and read-back
// context calls and ContextLock runs on the window thread.
#pragma once

#include "frontkit/settings.h"
#include "native/gs/gl/gl.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/window.h"

namespace present {

// The lock of the share group (gl::ShareGroupLock): creating and deleting shared objects, frame
// hand-offs and the read-back context. Never held across drawing or the swap.
std::recursive_mutex& ContextLock();

// Waits until the window thread has tried to start the presenter (or skipped it, or ended), then makes
// the GS context current on the calling thread; false when there is none ("no OpenGL 4.5 context").
// A thread that takes over the GS work calls it again after the previous one called ReleaseGsContext.
bool CreateDevice(std::string* error = nullptr);
void ReleaseGsContext();

// The read-back context current on the calling thread while the scope lives, under ContextLock; for a
// call on another thread while the GS context is held. valid() is false when there is no context.
class ReadbackScope {
public:
    ReadbackScope();
    ~ReadbackScope();
    ReadbackScope(const ReadbackScope&) = delete;
    ReadbackScope& operator=(const ReadbackScope&) = delete;
    bool valid() const { return valid_; }

private:
    std::unique_lock<std::recursive_mutex> lock_;
    host::GlBinding previous_;
    bool valid_ = false;
};

// The window thread will not start the presenter (QOR_GDI, no window) or has ended: CreateDevice stops
// waiting.
void SkipDevice();

// Starts the presenter on a window made for OpenGL; false with the reason when it cannot, and then no
// context of the group is left.
bool Init(host::Window& window, std::string* error = nullptr);

// The GPU renderer's displayed picture, handed over with the fence after the draws that made it.
struct GpuPicture {
    gl::Texture texture;
    gl::Fence fence;
    std::int32_t width = 0, height = 0; // in internal pixels
    std::int32_t scale = 1;             // the internal scale it was drawn at
};

struct FrameInput {
    const std::uint32_t* frame_pixels = nullptr; // B, G, R, 0 rows, top row first; null for none
    std::int32_t frame_width = 0, frame_height = 0;
    bool frame_is_new = false;
    const std::uint32_t* overlay_pixels = nullptr; // premultiplied BGRA of the client size; null: closed
    std::int32_t overlay_width = 0, overlay_height = 0;
    bool overlay_changed = false;
    qor::Settings settings; // aspect_ratio already chosen by the window
    const GpuPicture* gpu = nullptr;
    std::int32_t movie = 0;
};
// Draws and shows one picture.
void Frame(const FrameInput& input);
// After the window changed size: the default framebuffer follows the window, so nothing is rebuilt.
void Resize();
// Deletes the presenter's objects and its context; the GS and read-back contexts stay.
void Release();

// A picture dump (BMP at the path) and a screenshot (PNG into the folder) of the next presented
// picture, bars and overlay included; each is served once by the next Frame that draws.
void RequestDump(const std::string& path);
void RequestScreenshot(const std::string& folder);

// The movie picture box, in fractions of the picture; empty is {1, 1, 0, 0}.
struct MovieBox {
    float min_x = 1, min_y = 1, max_x = 0, max_y = 0;
};
// The box crops when both sides exceed a quarter of the picture and it covers less than 97 % of it.
bool BoxCrops(const MovieBox& box);
// Where the picture goes in the client area, from its top-left corner. scale: the internal scale of the
// source, whose size is divided by it for the integer factor; crop: the movie box when it crops.
gl::Box PictureViewport(std::int32_t client_width, std::int32_t client_height, std::int32_t source_width,
                        std::int32_t source_height, std::int32_t scale, std::int32_t aspect_ratio,
                        const MovieBox* crop);
// The measured box from the four words the bounds shader leaves; false for a picture without content.
bool MeasuredBox(const std::uint32_t words[4], std::int32_t width, std::int32_t height, MovieBox& out);

// The shaders' numbers, std140.
struct Params {
    float src_size[4];
    float dst_size[4];
    float prm[4];
};
static_assert(sizeof(Params) == 48);
Params MakeParams(std::int32_t source_width, std::int32_t source_height, const gl::Box& viewport,
                  const qor::Settings& settings);

namespace testing {
struct Seams {
    bool no_context = false;           // Init finds no OpenGL 4.5 context
    std::vector<std::string> broken;   // entries whose text does not compile (VS, PSFrame, ...)
    std::function<bool()> minimised;   // replaces the window's own minimised state
    std::function<bool()> fence_ready; // replaces the movie box's fence polls
    std::function<void(int)> interval; // sees every swap interval asked
    bool general_frame = false;        // PSFrame decides everything from Params, no variant is built
};
void set_seams(Seams seams);
// Frames that reach the capture keep their back buffer (top row first) here; turning it on forgets the
// last one.
void keep_captures(bool keep);
std::vector<std::uint32_t> last_capture(std::int32_t& width, std::int32_t& height);
std::uint64_t swaps();
MovieBox movie_box();
// Measurements of the movie box started.
std::uint64_t measurements();
bool has_fxaa();
bool has_movie_box();
// The FXAA target's pixels, top row first (empty without one).
std::vector<std::uint32_t> read_fxaa_target(std::int32_t& width, std::int32_t& height);
// Bytes of texture and buffer memory the presenter holds.
std::size_t memory_bytes();
// Forgets the movie box's log count and switch, as at process start.
void reset_movie_log();
// Deletes the share group and forgets that it was tried, as at process start: the next presenter makes
// it again and CreateDevice waits for that. No thread may be using its contexts (the GPU renderer
// forgotten first).
void forget_share_group();
} // namespace testing

} // namespace present
