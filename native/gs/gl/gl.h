// The OpenGL layer the presenter and the GPU renderer stand on: the context check, programs from GLSL
// text, fences between contexts, a counted texture handle and the one rule of row order.
//
// Every picture a texture holds has its top row first (row 0 at t = 0). GL counts the rows of a
// framebuffer from the bottom, so a pass into the window turns its top-left viewport around, and a pass
// into a texture runs its vertex shader with y flipped (see SetViewport).
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gl {

// The lock of the share group: held while shared objects are made or deleted, frames are handed over or
// the read-back context is used; never across drawing or a swap.
std::recursive_mutex& ShareGroupLock();

// The context current on this thread is OpenGL 4.5 core or later; false with "no OpenGL 4.5 context"
// and what the context is.
bool CheckContext(std::string* error);
// Vendor, renderer and version of the current context, one line.
std::string DescribeContext();
// Sets up a context of ours just made current: dithering and sRGB writes off, and the error handler of
// the tests when one is set.
void PrepareContext();

enum class Stage { vertex, fragment, compute };
struct StageSource {
    Stage stage;
    std::vector<std::string_view> parts; // joined after the version line
};
// Compiles and links one program. 0 with the log: "vertex shader: ", "pixel shader: " or
// "compute shader: " and the stage's info log, or "link: " and the link log.
GLuint BuildProgram(const std::vector<StageSource>& stages, std::string* log);

// A fence after work one context wrote: another context waits for it on the GPU before it reads, or
// polls it without waiting. Deleted with the last copy.
class Fence {
public:
    Fence() = default;
    // Inserts the fence and flushes, so another context can wait for it.
    static Fence Insert();
    bool valid() const { return sync_ != nullptr; }
    // The calling context's later commands wait for the fenced work (no wait on the CPU).
    void ServerWait() const;
    // Whether the fenced work has finished, without waiting.
    bool Ready() const;
    // Waits on the CPU until the fenced work has finished; false when the wait failed.
    bool Wait() const;

private:
    std::shared_ptr<__GLsync> sync_;
};

// A texture shared by the contexts of the group, with a count of users: the last release deletes it in
// the context current on that thread, or in the next one that deletes objects when none is.
class Texture {
public:
    Texture() = default;
    // An immutable 2D texture of one level, storage format (GL_RGBA8...); invalid when GL refuses.
    static Texture Create(GLenum format, std::int32_t width, std::int32_t height);
    bool valid() const { return name_ != nullptr; }
    GLuint id() const;
    std::int32_t width() const;
    std::int32_t height() const;
    void reset() { name_.reset(); }

private:
    struct Name;
    std::shared_ptr<const Name> name_;
};

// Deletes the objects whose last release found no context current; call with a context current.
void DeletePending();

// A rectangle given from the top-left corner of its target.
struct Box {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};
enum class Target { window, texture };
// Sets the viewport for a box in a target of that height and returns the y direction the vertex
// shader draws with (1 into the window, -1 into a texture, so the texture's row 0 is the top).
float SetViewport(Target target, const Box& box, std::int32_t target_height);

namespace testing {
// Every context PrepareContext sets up afterwards reports GL errors to the handler, on the thread of
// the failing call. Null stops it for contexts set up later.
using ErrorHandler = void (*)(const char* message);
void set_error_handler(ErrorHandler handler);
// Objects waiting for a context to delete them.
std::size_t pending_deletions();
} // namespace testing

} // namespace gl
