// The GPU renderer: GS frame and depth buffers as GL textures at 1 to 8 times the GS resolution, decoded
// textures as GL copies, the draw shaders and the depth read-back. Everything runs with the GS context
// current on the calling thread (the thread that applies GS work); the core asks it through the calls
// below and takes its software paths while it is off.
#pragma once

#include "native/gs/gl/gl.h"
#include "native/gs/present/presenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gpu {

// MXCSR at process start: round to nearest, every exception masked. The renderer's draws and the window
// thread (whose OpenGL driver may start threads of its own) run in it, not in the game's float mode.
inline constexpr unsigned host_float_mode = 0x1F80;

// False while the switch is off; otherwise starts the renderer on the first call (once per process)
// and returns whether that worked.
bool Enabled();
// Whether the core hands its primitives, uploads, read-backs and presents to the renderer: Enabled,
// unless a test keeps the core on its software paths (testing::hand_core_work).
bool Active();
// Whether a render target holds the buffer at that base block and width.
bool HasTarget(std::uint32_t base_block, std::uint32_t buffer_width);
// The pages were written behind the renderer's back: drop what it holds of them.
void InvalidatePages(const std::vector<std::uint32_t>& pages);
// Copies a rectangle of 32-bit pixels (rows top to bottom) into the render target of the buffer.
void UploadToTarget(std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x, std::uint32_t y,
                    std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& pixels);
// Reads a rectangle of a depth buffer the renderer drew; false when it has none there.
bool ReadDepth(std::uint32_t base_block, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::vector<std::uint32_t>& out);
// Notes a feature the renderer does not draw, for its report.
void NoteNotRendered(const char* feature);

// The registers a GPU draw takes from the drawing context: PRIM, FRAME, ZBUF, TEST, ALPHA, TEX0, TEX1,
// CLAMP, SCISSOR, TEXA, FBA, PABE.
struct DrawRegs {
    std::uint64_t values[12];
};
// A vertex of a GPU draw: position in pixels, U and V in texels.
struct DrawVertex {
    float x, y;
    std::uint32_t z;
    float r, g, b, a;
    float s, t, q;
    float u, v;
};
// The texture a draw samples: decoded texels, or a render target of the renderer.
struct TextureSource {
    std::shared_ptr<const std::uint32_t[]> texels;
    std::uint32_t width = 0, height = 0;
    bool is_target = false;
};
void DrawSprite(const DrawRegs& regs, const TextureSource& texture, const DrawVertex& first,
                const DrawVertex& second);
void DrawTriangle(const DrawRegs& regs, const TextureSource& texture, const DrawVertex vertices[3]);
// Whether TEX0 names a page-aligned render target of the same width and bit depth.
bool TextureIsTarget(std::uint64_t tex0);
// Whether some page of the list lies in memory a render target covers.
bool PagesOverlapTargets(const std::vector<std::uint32_t>& pages);

// Turns the renderer on or off and sets its internal scale, once a present.
void SetEnabled(bool enabled);
void SetScale(std::int32_t scale);
// Hands the render target that holds the displayed rectangle to the window; false when none does.
bool PresentTarget(std::uint64_t dispfb, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height);
// Takes the picture PresentTarget handed over (one reference on its texture), its size, scale and fence;
// false when there is none yet.
bool TakeFrame(present::GpuPicture& picture);
// Drops the reference TakeFrame gave; a slot remade meanwhile is deleted here.
void ReleaseFrame(present::GpuPicture& picture);
// The displayed GPU picture read back as B, G, R, 0 pixels; false when there is none.
bool ReadDisplay(std::vector<std::uint32_t>& pixels, std::int32_t& width, std::int32_t& height);

// The renderer's counters of the performance lines, as one line of text.
std::string StatsText();

// The thread that applied GS work is done: the GS context is released, and the next caller takes it.
void ReleaseContext();

// Start-up: the GS context, the draw program and the read-back program; false with FailureReason.
bool Init();
const std::string& FailureReason();
std::int32_t Scale();

// A GS frame buffer on the GPU: RGBA8 with alpha as min(A / 128, 1), GS row 0 in texture row 0.
struct Target {
    std::int32_t page = 0, fbw = 0;
    bool is16 = false;
    std::int32_t width = 0, height = 1024; // GS pixels
    std::int32_t rows_used = 0;            // one past the highest GS row drawn or uploaded
    gl::Texture texture;
    GLuint framebuffer = 0; // 0 when the storage failed: nothing draws into it
};
// A GS depth buffer: depth Z / 2^32 in GL_DEPTH_COMPONENT32F.
struct DepthBuffer {
    std::int32_t zbp = 0, width = 0, height = 0;
    gl::Texture texture;
};
Target* GetTarget(std::int32_t page, std::int32_t fbw, bool is16);
Target* FindTarget(std::int32_t page, std::int32_t fbw, bool is16);
DepthBuffer* GetDepth(std::int32_t zbp, std::int32_t width, std::int32_t height);
// Releases every target and depth buffer.
void DropTargets();
// The GL texture of a decoded texture's texel array (0 when it cannot be made; a later call tries again).
GLuint CachedTexture(const TextureSource& source);

// The draw constants, as the shaders' std140 block C.
struct Constants {
    float target[4];       // width, height in internal pixels, scale, half-pixel shift
    std::uint32_t texi[4]; // tme, fst, tfx, tcc
    std::uint32_t wrap[4]; // wms, wmt, bilinear, source conversion
    std::uint32_t region[4];
    float texs[4];          // declared width, height, source scale
    std::uint32_t atest[4]; // ate, atst, aref, pass selection
    std::int32_t blend[4];  // on, coefficient of C, constant, C selector
    float blendf[4];        // FIX / 128, TA0, TA1, AEM
    std::uint32_t misc[4];  // FBA, 16-bit target, C x Cs, source is a target
};
static_assert(sizeof(Constants) == 144);

// A vertex as the draw program reads it.
struct Vertex {
    float x, y;  // GS pixels
    float depth; // Z / 2^32
    float r, g, b, a;
    float s, t, q;
    float u, v; // texels
};
static_assert(sizeof(Vertex) == 48);

// Everything one batch is drawn with.
struct DrawState {
    Target* target = nullptr;
    DepthBuffer* depth = nullptr;
    GLuint texture = 0; // 0: the 1 x 1 texture of zeros
    Constants constants{};
    GLenum blend_src = GL_ONE, blend_dst = GL_ZERO, blend_op = GL_FUNC_ADD;
    std::uint32_t write_mask = 15; // bit 0 R, 1 G, 2 B, 3 A
    GLenum depth_func = 0;         // 0: no depth test
    bool depth_write = false;
    std::int32_t scissor[4] = {0, 0, 0, 0}; // left, top, right, bottom in internal pixels, exclusive
    bool self_sampling = false;             // the texture is the target itself: draw from a copy
    std::int32_t second_pass = 0;           // 0, or the AFAIL mode whose failing pixels take a second draw
    bool operator==(const DrawState& other) const;
};
// How an ALPHA register's (A - B) x C + D maps onto the GL blender: the shader's source factor
// sc = y x k + z (or k alone when reverse), output 1's alpha k = the C factor.
struct BlendMapping {
    GLenum src = GL_ONE, dst = GL_ZERO, op = GL_FUNC_ADD;
    std::int32_t y = 0, z = 0, c = 0; // blend.y, blend.z, blend.w
    bool reverse = false;             // misc.z: the shader outputs Cs x k for a reverse subtract
    bool approximated = false;        // the blender cannot give the formula: the nearest is drawn
};
BlendMapping MapBlend(std::uint64_t alpha);
// The draw state of a primitive from its registers; false when it is not drawn.
bool SetupDraw(const DrawRegs& regs, const TextureSource& source, bool sprite, DrawState& state);
// Set-up, batching and append of one primitive's vertices.
void AddPrimitive(const DrawRegs& regs, const TextureSource& source, bool sprite, const Vertex* vertices,
                  std::size_t count);
// Appends vertices to the pending batch, drawing the batch first when the state differs or it is full.
void Queue(const DrawState& state, const Vertex* vertices, std::size_t count);
// Draws the pending batch in one pass and empties it.
void Flush();

namespace testing {
struct Seams {
    bool broken_vertex = false, broken_fragment = false, broken_link = false, broken_read = false;
    bool target_storage_fails = false;
    // present::CreateDevice fails: the GS context a presenter made earlier in the process is left out.
    bool no_device = false;
    // Replaces the read buffers' fence polls (buffer index 0..3); null polls the fence.
    std::function<bool(int)> copy_done;
    std::uint64_t texture_budget = 0; // 0: the normal budget
};
void set_seams(Seams seams);
// The core's work goes to the renderer while it is enabled (the default).
void hand_core_work(bool on);
// Forgets start-up, the switch, the scale and every object, as at process start.
void reset();
void set_frame_count(std::uint64_t frames);
std::size_t cached_textures();
bool texture_cached(const std::uint32_t* texels);
std::size_t target_count();
std::uint64_t targets_dropped_by_uploads();
std::uint64_t batches();
std::uint64_t texture_uploads();
std::uint64_t depth_read_backs();
std::size_t depth_capacity();
std::uint64_t primitives();
std::uint64_t frame_slots_made();
std::uint64_t self_sampling_copies();
std::uint64_t approximated_blends();
std::size_t pending_vertices();
// The target's pixels in internal pixels, row 0 first, R in the low byte and alpha byte as stored.
std::vector<std::uint32_t> read_target(const Target& target);
bool read_program_exists();
// Bytes of GL storage the renderer holds: render targets, depth buffers, cached textures.
struct MemoryUse {
    std::uint64_t targets = 0, depth = 0, textures = 0;
};
MemoryUse memory_use();
} // namespace testing

} // namespace gpu
