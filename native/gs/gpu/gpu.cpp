/*
 * Draws GS primitives with OpenGL into textures that stand for GS frame buffers. DrawSprite and
 * DrawTriangle build vertices, SetupDraw translates the registers into a DrawState, and Queue
 * collects primitives of equal state until Flush draws them as one batch. Code that reads,
 * replaces or drops a target flushes first, because pending vertices have not reached it yet.
 * PresentTarget copies a target into one of three slots, from which TakeFrame serves other threads
 * under frame_lock. GL calls need the context that take_context obtains, and nearly all state
 * lives in the single Renderer r.
 */
#include "native/gs/gpu/gpu.h"

#include "native/base/switches.h"
#include "native/gs/gpu/shaders.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <xmmintrin.h>

namespace gpu {

namespace {

constexpr std::size_t max_vertices = 65536;
// Sized for one full batch; Queue flushes before a batch would outgrow it.
constexpr std::size_t vertex_buffer_bytes = max_vertices * sizeof(Vertex);
constexpr std::size_t max_cached_textures = 3000;
constexpr std::uint64_t stale_frames = 120;
constexpr std::uint64_t texture_budget = 512ull << 20;
// Values of the AFAIL field, also stored in DrawState::second_pass. The remaining value, 0, drops
// failing pixels and needs no second pass.
constexpr std::int32_t afail_fb_only = 1, afail_zb_only = 2, afail_rgb_only = 3;
constexpr std::uint32_t psm_ct32 = 0x00, psm_ct24 = 0x01, psm_ct16 = 0x02, psm_ct16s = 0x0A;

testing::Seams seams;
// Tests that hold the renderer's own calls without the core's work turn this off.
bool core_work = true;

// Names one depth request. A later request with an equal key may be answered by an earlier copy.
struct ReadKey {
    std::uint32_t block = 0, x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ReadKey&) const = default;
};

struct ReadBuffer {
    GLuint buffer = 0;
    bool in_flight = false;
    // Rises with each copy, so the larger number is the newer result.
    std::uint64_t sequence = 0;
    ReadKey key;
    gl::Fence fence;
};

struct CacheEntry {
    // Keeps the texels alive while the entry exists. The cache is keyed by their address, which
    // must not be reused for other texels in the meantime.
    std::shared_ptr<const std::uint32_t[]> texels;
    gl::Texture texture;
    std::uint64_t last_use = 0;
    std::uint64_t bytes = 0;
};

// The GL state the last draw left, so a draw sets only what changed.
struct Shadow {
    // False makes the next draw set everything, whatever the other fields say. Code that changes
    // GL state behind draw_batch has to clear it.
    bool valid = false;
    GLuint framebuffer = 0, texture = 0;
    std::array<GLint, 4> viewport{}, scissor{};
    bool blend = false;
    GLenum src = 0, dst = 0, op = 0;
    std::uint32_t mask = 0;
    bool depth_test = false, depth_write = false;
    GLenum depth_func = 0;
};

struct FrameSlot {
    gl::Texture texture;
    gl::Fence fence;
    std::int32_t scale = 1;
};

struct Renderer {
    bool on = false, tried = false, started = false;
    std::string failure_reason;
    std::int32_t scale = 1;

    GLuint draw_program = 0, read_program = 0;
    GLuint vertex_array = 0, vertex_buffer = 0, constant_buffer = 0, read_constants = 0;
    gl::Texture zeros;

    // Held by pointer so that a Target keeps its address while the vector grows or shrinks;
    // DrawState and the attached map both store that address.
    std::vector<std::unique_ptr<Target>> targets;
    std::vector<std::unique_ptr<DepthBuffer>> depths;
    // The depth texture each target's framebuffer has attached.
    std::unordered_map<const Target*, GLuint> attached;

    std::unordered_map<const std::uint32_t*, CacheEntry> cache;
    std::uint64_t cache_bytes = 0;
    std::uint64_t frames = 0;

    // The one state shared by all vertices in the batch. It means something only while the batch
    // is not empty.
    DrawState batch_state;
    std::vector<Vertex> batch;
    Shadow shadow;

    GLuint read_output = 0;
    // Size of each read-back buffer in depth values of four bytes, 0 when the buffers are not
    // usable.
    std::size_t capacity = 0;
    std::array<ReadBuffer, 4> reads;
    std::uint64_t read_sequence = 0;
    bool delivered_any = false;
    ReadKey delivered_key;
    // The last depth result handed out, kept so that the same request can be answered again while
    // newer copies are still under way.
    std::vector<std::uint32_t> delivered;

    std::uint64_t batches = 0, texture_uploads = 0, uploads_into_targets = 0, dropped_by_uploads = 0,
                  depth_read_backs = 0, primitives = 0, self_copies = 0, approximated = 0, presents = 0;
    std::map<std::string, std::uint64_t> not_rendered;
    std::map<std::uint64_t, std::uint64_t> approximated_alpha;

    struct Counts {
        std::uint64_t primitives, batches, presents, texture_uploads, self_copies, uploads_into_targets,
            approximated, dropped_by_uploads, depth_read_backs;
    };
    Counts counts() const {
        return {primitives,           batches,      presents,           texture_uploads, self_copies,
                uploads_into_targets, approximated, dropped_by_uploads, depth_read_backs};
    }
    // The totals as the previous StatsText call saw them.
    Counts last_line{};

    // The display hand-off: three slots, so the window thread can hold one while another is filled.
    std::array<FrameSlot, 3> slots;
    // Slot -1 means that no frame has been presented yet.
    std::int32_t current_slot = -1, next_slot = 0;
    std::uint64_t slots_made = 0;

    // The pixel box of the pending batch's primitives, for two-pass batches.
    float box[4] = {0, 0, 0, 0};
    gl::Texture self_copy;
};

Renderer r;
// The thread the GS context is current on; read by other threads (ReadDisplay), so kept apart from r.
std::atomic<std::thread::id> owner;
// Guards the slots' textures and the current slot; taken after the device-context lock.
std::mutex frame_lock;

// The game's float mode (round toward zero, denormals flushed) would make the vertices' colours and
// positions, and a software driver's vertex stage run on this thread, come out a step low.
class HostFloatMode {
public:
    HostFloatMode() : saved_(_mm_getcsr()) {
        // The low six bits of the register are sticky exception flags, not modes, so they are
        // ignored in the comparison and carried over. A nested instance, such as Flush inside
        // DrawSprite, finds the host mode already set and changes nothing on entry or exit.
        if ((saved_ & ~0x3Fu) != host_float_mode)
            _mm_setcsr(host_float_mode | (saved_ & 0x3F));
    }
    ~HostFloatMode() {
        if ((saved_ & ~0x3Fu) != host_float_mode)
            _mm_setcsr(saved_);
    }
    HostFloatMode(const HostFloatMode&) = delete;
    HostFloatMode& operator=(const HostFloatMode&) = delete;

private:
    unsigned saved_;
};

bool wait_for_reads() {
    return qor::switch_set(qor::Switch::depth_read_wait);
}

// The GS context follows the thread that applies GS work: a new thread takes it once the previous one
// let it go.
bool take_context() {
    // The usual case costs one atomic load. A thread that is not the owner has to get the context
    // through CreateDevice first.
    if (owner.load() == std::this_thread::get_id())
        return true;
    if (seams.no_device || !present::CreateDevice())
        return false;
    owner.store(std::this_thread::get_id());
    return true;
}

std::string_view text_or_broken(bool broken, std::string_view text) {
    return broken ? std::string_view("this does not compile;\n") : text;
}

void release_target(Target& t) {
    if (t.framebuffer)
        glDeleteFramebuffers(1, &t.framebuffer);
    t.framebuffer = 0;
    t.texture.reset();
    // The map is keyed by address, and a later Target could be allocated at this one. A leftover
    // entry would make bind_depth skip an attachment that the new framebuffer needs.
    r.attached.erase(&t);
}

std::int32_t rows_per_page(const Target& t) {
    return t.is16 ? 64 : 32;
}

bool span_holds(const Target& t, std::uint32_t page) {
    // Used rows are rounded up to whole pages: a 32-bit target with fbw 10 and 448 used rows
    // covers 14 x 10 = 140 pages. A target nobody has drawn to or uploaded into covers none.
    const std::int64_t pages = std::int64_t((t.rows_used + rows_per_page(t) - 1) / rows_per_page(t)) * t.fbw;
    return std::int64_t(page) >= t.page && std::int64_t(page) < t.page + pages;
}

void apply(bool on, GLenum cap) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

void bind_depth(const Target& t, const DepthBuffer* depth) {
    const GLuint id = depth ? depth->texture.id() : 0;
    // A new entry starts at 0, which matches a fresh framebuffer without a depth attachment. A
    // null depth therefore detaches whatever an earlier draw attached.
    auto [it, fresh] = r.attached.try_emplace(&t, 0);
    if (it->second == id)
        return;
    glNamedFramebufferTexture(t.framebuffer, GL_DEPTH_ATTACHMENT, id, 0);
    it->second = id;
}

// One draw of the batch with the state, through the shadow.
void draw_batch(const DrawState& s) {
    Shadow& sh = r.shadow;
    const bool all = !sh.valid;
    if (all || sh.framebuffer != s.target->framebuffer) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.target->framebuffer);
        sh.framebuffer = s.target->framebuffer;
    }
    bind_depth(*s.target, s.depth);
    // Viewport and scissor are in scaled pixels, so at scale 2 a target 640 wide gets a viewport
    // of 1280.
    const std::array<GLint, 4> viewport{0, 0, r.scale * s.target->width, r.scale * s.target->height};
    if (all || sh.viewport != viewport) {
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        sh.viewport = viewport;
    }
    // GS rows are window rows, so the top of the rectangle is its lowest y.
    const std::array<GLint, 4> scissor{s.scissor[0], s.scissor[1], std::max(0, s.scissor[2] - s.scissor[0]),
                                       std::max(0, s.scissor[3] - s.scissor[1])};
    if (all || sh.scissor != scissor) {
        glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
        sh.scissor = scissor;
    }
    const bool blend = s.constants.blend[0] != 0;
    if (all || sh.blend != blend) {
        apply(blend, GL_BLEND);
        sh.blend = blend;
    }
    if (all || sh.src != s.blend_src || sh.dst != s.blend_dst) {
        // The stored alpha is the shader's own.
        glBlendFuncSeparate(s.blend_src, s.blend_dst, GL_ONE, GL_ZERO);
        sh.src = s.blend_src;
        sh.dst = s.blend_dst;
    }
    if (all || sh.op != s.blend_op) {
        glBlendEquationSeparate(s.blend_op, GL_FUNC_ADD);
        sh.op = s.blend_op;
    }
    if (all || sh.mask != s.write_mask) {
        glColorMask(s.write_mask & 1, (s.write_mask >> 1) & 1, (s.write_mask >> 2) & 1,
                    (s.write_mask >> 3) & 1);
        sh.mask = s.write_mask;
    }
    // GL writes depth only while the depth test is enabled, so a draw that writes without
    // comparing comes here with GL_ALWAYS rather than with 0.
    const bool depth_test = s.depth && s.depth_func != 0;
    if (all || sh.depth_test != depth_test) {
        apply(depth_test, GL_DEPTH_TEST);
        sh.depth_test = depth_test;
    }
    if (all || sh.depth_func != s.depth_func) {
        glDepthFunc(s.depth_func ? s.depth_func : GL_ALWAYS);
        sh.depth_func = s.depth_func;
    }
    if (all || sh.depth_write != s.depth_write) {
        glDepthMask(s.depth_write ? GL_TRUE : GL_FALSE);
        sh.depth_write = s.depth_write;
    }
    // Untextured draws get the one-pixel zero texture, so the sampler unit always has something
    // complete bound.
    const GLuint texture = s.texture ? s.texture : r.zeros.id();
    if (all || sh.texture != texture) {
        glBindTextureUnit(0, texture);
        sh.texture = texture;
    }
    // These three bindings are not tracked one by one. They are set again only after the shadow
    // was marked invalid, as ReadDepth does when it switches to its own program.
    if (all) {
        glUseProgram(r.draw_program);
        glBindVertexArray(r.vertex_array);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, r.constant_buffer);
    }
    sh.valid = true;
    // The constants are uploaded for each call, since Flush changes them between the two passes of
    // one batch.
    glNamedBufferSubData(r.constant_buffer, 0, sizeof(Constants), &s.constants);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(r.batch.size()));
}

bool make_objects() {
    std::lock_guard lock(present::ContextLock());
    // Errors left by earlier calls are drained, so that the check at the end judges only the calls
    // made here.
    while (glGetError() != GL_NO_ERROR) {
    }
    glCreateVertexArrays(1, &r.vertex_array);
    glCreateBuffers(1, &r.vertex_buffer);
    glNamedBufferData(r.vertex_buffer, GLsizeiptr(vertex_buffer_bytes), nullptr, GL_STREAM_DRAW);
    glVertexArrayVertexBuffer(r.vertex_array, 0, r.vertex_buffer, 0, sizeof(Vertex));
    struct Attribute {
        GLint size;
        GLuint offset;
    };
    // Offsets are in bytes and follow Vertex: x y, z, four colour values, s t q, u v. That is
    // twelve floats, 48 bytes, in the order vertex_of fills them.
    constexpr Attribute attributes[] = {{2, 0}, {1, 8}, {4, 12}, {3, 28}, {2, 40}};
    for (GLuint i = 0; i < 5; ++i) {
        glEnableVertexArrayAttrib(r.vertex_array, i);
        glVertexArrayAttribFormat(r.vertex_array, i, attributes[i].size, GL_FLOAT, GL_FALSE,
                                  attributes[i].offset);
        glVertexArrayAttribBinding(r.vertex_array, i, 0);
    }
    glCreateBuffers(1, &r.constant_buffer);
    glNamedBufferData(r.constant_buffer, sizeof(Constants), nullptr, GL_DYNAMIC_DRAW);
    r.zeros = gl::Texture::Create(GL_RGBA8, 1, 1);
    if (r.zeros.valid())
        glClearTexImage(r.zeros.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glDisable(GL_CULL_FACE);
    // With clamping on, a depth at the edge of the range never clips a primitive away.
    glEnable(GL_DEPTH_CLAMP);
    glEnable(GL_SCISSOR_TEST);
    // Clip depth runs from 0 to 1, the same range vertex_of scales z into.
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    return glGetError() == GL_NO_ERROR && r.vertex_array && r.vertex_buffer && r.constant_buffer &&
           r.zeros.valid();
}

} // namespace

// Decides whether a primitive may join the batch. Constants are compared byte by byte, so values
// that differ only in representation, such as 0 and -0, count as different; that costs an extra
// flush but never a wrong picture.
bool DrawState::operator==(const DrawState& o) const {
    return target == o.target && depth == o.depth && texture == o.texture &&
           std::memcmp(&constants, &o.constants, sizeof constants) == 0 && blend_src == o.blend_src &&
           blend_dst == o.blend_dst && blend_op == o.blend_op && write_mask == o.write_mask &&
           depth_func == o.depth_func && depth_write == o.depth_write &&
           std::equal(std::begin(scissor), std::end(scissor), std::begin(o.scissor)) &&
           self_sampling == o.self_sampling && second_pass == o.second_pass;
}

// Sets up the programs and GL objects once. tried is set before anything can fail, so Enabled does
// not repeat a failed start on each call. The reason for a failure stays in r for FailureReason
// and StatsText.
bool Init() {
    r.tried = true;
    r.failure_reason.clear();
    if (!take_context()) {
        r.failure_reason = "no OpenGL 4.5 context";
        return false;
    }
    std::string log;
    const std::string_view vertex = text_or_broken(seams.broken_vertex, shaders::draw_vert);
    const std::string_view fragment = text_or_broken(seams.broken_fragment, shaders::draw_frag);
    // Without main the fragment stage compiles and the link fails.
    const std::string_view unlinked = seams.broken_link ? "#define main unlinked_main\n" : "";
    r.draw_program = gl::BuildProgram({{gl::Stage::vertex, {shaders::common, vertex}},
                                       {gl::Stage::fragment, {unlinked, shaders::common, fragment}}},
                                      &log);
    if (!r.draw_program) {
        // The vertex stage's text leads; what follows it is appended after a space.
        r.failure_reason = log.starts_with("vertex shader: ") ? log : " " + log;
        return false;
    }
    std::string read_log;
    r.read_program = gl::BuildProgram(
        {{gl::Stage::compute, {text_or_broken(seams.broken_read, shaders::read_comp)}}}, &read_log);
    // The depth read program is optional: without it the renderer still starts, and ReadDepth
    // returns false.
    if (r.read_program) {
        glCreateBuffers(1, &r.read_constants);
        glNamedBufferData(r.read_constants, 32, nullptr, GL_DYNAMIC_DRAW);
    }
    if (!make_objects()) {
        r.failure_reason = "creating the shaders, layout or buffers failed";
        return false;
    }
    // GL state was set up without the shadow, so the first draw has to set everything.
    r.shadow = {};
    r.started = true;
    return true;
}

const std::string& FailureReason() {
    return r.failure_reason;
}

std::int32_t Scale() {
    return r.scale;
}

// Starts the renderer on first use after it was switched on, and also makes sure that the calling
// thread holds the context. A true result therefore means that GL calls may follow.
bool Enabled() {
    if (!r.on)
        return false;
    if (!r.tried)
        r.started = Init();
    return r.started && take_context();
}

bool Active() {
    return core_work && Enabled();
}

void SetEnabled(bool enabled) {
    if (enabled == r.on)
        return;
    if (!enabled && r.started && take_context()) {
        // The order matters: the pending batch points at a target, so it is drawn before the
        // targets go.
        Flush();
        DropTargets();
    }
    r.on = enabled;
}

void SetScale(std::int32_t scale) {
    scale = std::clamp(scale, 1, 8);
    if (scale == r.scale)
        return;
    // Targets and depth buffers are allocated at the old scale, so none can be kept. The flush
    // runs before r.scale changes because draw_batch multiplies the viewport by it.
    if (r.started && take_context()) {
        Flush();
        DropTargets();
    }
    r.scale = scale;
}

void ReleaseContext() {
    // Only the owning thread can let the context go; a call from any other thread does nothing.
    if (owner.load() != std::this_thread::get_id())
        return;
    present::ReleaseGsContext();
    owner.store({});
}

Target* FindTarget(std::int32_t page, std::int32_t fbw, bool is16) {
    for (auto& t : r.targets)
        if (t->page == page && t->fbw == fbw && t->is16 == is16)
            return t.get();
    return nullptr;
}

// Returns the target for this page, width and pixel size, making a cleared one when needed. The
// pointer is never null, but a target whose storage failed has framebuffer 0, which SetupDraw and
// Queue check. Such a target stays in the list, so creation is not attempted again for each
// primitive.
Target* GetTarget(std::int32_t page, std::int32_t fbw, bool is16) {
    if (Target* t = FindTarget(page, fbw, is16))
        return t;
    auto t = std::make_unique<Target>();
    t->page = page;
    t->fbw = fbw;
    t->is16 = is16;
    t->width = fbw ? 64 * fbw : 64;
    if (!seams.target_storage_fails && take_context()) {
        std::lock_guard lock(present::ContextLock());
        t->texture = gl::Texture::Create(GL_RGBA8, r.scale * t->width, r.scale * t->height);
        if (t->texture.valid()) {
            // Fresh texture storage has undefined contents, so it is cleared before anything can
            // sample or show it.
            glClearTexImage(t->texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glCreateFramebuffers(1, &t->framebuffer);
            glNamedFramebufferTexture(t->framebuffer, GL_COLOR_ATTACHMENT0, t->texture.id(), 0);
            if (glCheckNamedFramebufferStatus(t->framebuffer, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
                release_target(*t);
        }
    }
    r.targets.push_back(std::move(t));
    return r.targets.back().get();
}

// Buffers are told apart by size as well as by address, because the depth texture has to match the
// colour target it is attached to. The result is never null, though its texture may be invalid;
// SetupDraw then drops the primitive.
DepthBuffer* GetDepth(std::int32_t zbp, std::int32_t width, std::int32_t height) {
    for (auto& d : r.depths)
        if (d->zbp == zbp && d->width == width && d->height == height)
            return d.get();
    auto d = std::make_unique<DepthBuffer>();
    d->zbp = zbp;
    d->width = width;
    d->height = height;
    if (take_context()) {
        std::lock_guard lock(present::ContextLock());
        d->texture = gl::Texture::Create(GL_DEPTH_COMPONENT32F, r.scale * width, r.scale * height);
        if (d->texture.valid()) {
            // Zero is the lowest depth, so the first draw with a greater-or-equal test passes
            // everywhere.
            const float zero = 0.0f;
            glClearTexImage(d->texture.id(), 0, GL_DEPTH_COMPONENT, GL_FLOAT, &zero);
        }
    }
    r.depths.push_back(std::move(d));
    return r.depths.back().get();
}

// Does not flush. A caller that wants the pending batch drawn has to call Flush first, since the
// batch's target pointer dangles afterwards.
void DropTargets() {
    std::lock_guard lock(present::ContextLock());
    for (auto& t : r.targets)
        release_target(*t);
    r.targets.clear();
    r.depths.clear();
    r.attached.clear();
    // GL may give out the freed names again; a shadow still holding one would skip the bind of a
    // new framebuffer.
    r.shadow = {};
}

bool HasTarget(std::uint32_t base_block, std::uint32_t buffer_width) {
    // Targets begin on page borders, and a page is 32 blocks, so block 4480 means page 140 and
    // block 4481 matches nothing.
    if (base_block % 32)
        return false;
    for (auto& t : r.targets)
        if (!t->is16 && std::uint32_t(t->page) == base_block / 32 && std::uint32_t(t->fbw) == buffer_width)
            return true;
    return false;
}

bool TextureIsTarget(std::uint64_t tex0) {
    const std::uint32_t tbp = std::uint32_t(tex0 & 0x3FFF), tbw = std::uint32_t((tex0 >> 14) & 0x3F);
    const std::uint32_t psm = std::uint32_t((tex0 >> 20) & 0x3F);
    if (tbp % 32)
        return false;
    // 32-bit and 24-bit textures look for a 32-bit target, both 16-bit formats for a 16-bit one.
    // Other formats, palettes among them, are never read straight from a target.
    bool is16;
    if (psm == psm_ct32 || psm == psm_ct24)
        is16 = false;
    else if (psm == psm_ct16 || psm == psm_ct16s)
        is16 = true;
    else
        return false;
    return FindTarget(std::int32_t((tbp / 32) & 0x1FF), std::int32_t(tbw), is16) != nullptr;
}

bool PagesOverlapTargets(const std::vector<std::uint32_t>& pages) {
    for (auto& t : r.targets)
        for (std::uint32_t page : pages)
            if (span_holds(*t, page))
                return true;
    return false;
}

// Drops targets whose used pages are overwritten in GS memory. Pending primitives already count
// towards rows_used, because Queue updates it, so a target that has only queued draws is found as
// well.
void InvalidatePages(const std::vector<std::uint32_t>& pages) {
    bool flushed = false;
    for (std::size_t i = 0; i < r.targets.size();) {
        Target& t = *r.targets[i];
        if (std::none_of(pages.begin(), pages.end(), [&](std::uint32_t p) { return span_holds(t, p); })) {
            ++i;
            continue;
        }
        // The pending batch may draw into or sample the target about to go. One flush is enough,
        // as nothing is queued inside this loop, and without a hit none happens.
        if (!flushed) {
            Flush();
            flushed = true;
        }
        {
            std::lock_guard lock(present::ContextLock());
            release_target(t);
        }
        // The next target moves into position i, so the index stays where it is.
        r.targets.erase(r.targets.begin() + std::ptrdiff_t(i));
        ++r.dropped_by_uploads;
    }
}

// Writes a rectangle of GS pixels into a matching 32-bit target, blown up to the render scale. The
// pixels are rows of exactly width values. What reaches past the right or bottom edge is cut off,
// and without a matching target nothing happens.
void UploadToTarget(std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x, std::uint32_t y,
                    std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& pixels) {
    Target* target = nullptr;
    for (auto& t : r.targets)
        if (!t->is16 && std::uint32_t(t->page) == base_block / 32 && std::uint32_t(t->fbw) == buffer_width) {
            target = t.get();
            break;
        }
    if (!target || width == 0 || height == 0 || pixels.size() < std::size_t(width) * height)
        return;
    const std::int64_t w = std::min<std::int64_t>(std::int64_t(target->width) - x, width);
    const std::int64_t h = std::min<std::int64_t>(std::int64_t(target->height) - y, height);
    if (w <= 0 || h <= 0 || !take_context())
        return;
    // Draws queued before the upload must land first, or they would later paint over it.
    Flush();
    const std::int64_t n = r.scale;
    std::vector<std::uint32_t> image(std::size_t(n * w * n * h));
    for (std::int64_t j = 0; j < n * h; ++j)
        for (std::int64_t i = 0; i < n * w; ++i) {
            // Each source pixel fills an n x n block. The row step is the full width, not the
            // clipped w, because the source rows keep their length.
            const std::uint32_t p = pixels[std::size_t((j / n) * width + i / n)];
            // Targets hold alpha as min(A / 128, 1): 0x80 is full, and every A up to it reads back as A.
            const std::uint32_t a = std::min<std::uint32_t>(p >> 24, 128);
            // Alpha 0x80 becomes (128 x 255 + 64) / 128 = 255 and 0x40 becomes 128.
            image[std::size_t(j * n * w + i)] = (p & 0xFFFFFF) | ((a * 255 + 64) / 128) << 24;
        }
    if (target->texture.valid()) {
        std::lock_guard lock(present::ContextLock());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTextureSubImage2D(target->texture.id(), 0, GLint(n * x), GLint(n * y), GLsizei(n * w),
                            GLsizei(n * h), GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    }
    // Uploaded rows count as used, so that a later overwrite of their pages is noticed by
    // span_holds.
    target->rows_used =
        std::max(target->rows_used, std::int32_t(std::min<std::int64_t>(target->height, y + h)));
    ++r.uploads_into_targets;
}

// Returns the GL name for a block of texels, uploading it on first sight and evicting old entries
// afterwards. A result of 0 means that there is no texture and the primitive cannot be drawn. The
// texels are known by address alone, so a changed image has to come in a new allocation.
GLuint CachedTexture(const TextureSource& source) {
    if (!source.texels || source.width == 0 || source.height == 0)
        return 0;
    // A failed creation leaves an entry with no texture and no bytes, and the next call for the
    // same texels tries again.
    auto [it, fresh] = r.cache.try_emplace(source.texels.get());
    CacheEntry& e = it->second;
    // Marks the entry as used in this frame, which protects it from the budget loop. A pending
    // batch holds only the bare GL name, and PresentTarget flushes before it advances the frame
    // count.
    e.last_use = r.frames;
    if (e.texture.valid())
        return e.texture.id();
    if (!take_context())
        return 0;
    {
        std::lock_guard lock(present::ContextLock());
        e.texture = gl::Texture::Create(GL_RGBA8, std::int32_t(source.width), std::int32_t(source.height));
        if (e.texture.valid()) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glTextureSubImage2D(e.texture.id(), 0, 0, 0, GLsizei(source.width), GLsizei(source.height),
                                GL_RGBA, GL_UNSIGNED_BYTE, source.texels.get());
        }
    }
    if (!e.texture.valid())
        return 0;
    e.texels = source.texels;
    e.bytes = std::uint64_t(source.width) * source.height * 4;
    r.cache_bytes += e.bytes;
    ++r.texture_uploads;
    const GLuint id = e.texture.id();
    const std::uint32_t* made = source.texels.get();
    auto erase = [](auto where) {
        r.cache_bytes -= where->second.bytes;
        return r.cache.erase(where);
    };
    // Past 3000 entries, those idle for more than 120 frames go: in frame 500 a last use in 379 is
    // dropped and one in 380 is kept.
    if (r.cache.size() > max_cached_textures)
        for (auto i = r.cache.begin(); i != r.cache.end();)
            i = i->first != made && i->second.last_use + stale_frames < r.frames ? erase(i) : std::next(i);
    // Over the budget the oldest go first, never one the current frame uses.
    const std::uint64_t budget = seams.texture_budget ? seams.texture_budget : texture_budget;
    while (r.cache_bytes > budget) {
        auto oldest = r.cache.end();
        for (auto i = r.cache.begin(); i != r.cache.end(); ++i)
            if (i->second.last_use < r.frames &&
                (oldest == r.cache.end() || i->second.last_use < oldest->second.last_use))
                oldest = i;
        // Everything left belongs to the current frame, so the cache may stay above its budget
        // until a later one.
        if (oldest == r.cache.end())
            break;
        erase(oldest);
    }
    return id;
}

// Adds whole primitives to the batch. A change of state or a full buffer flushes first, so
// primitives reach the GPU in the order they were queued. A target without a framebuffer, or a
// count that no batch could hold, is ignored.
void Queue(const DrawState& state, const Vertex* vertices, std::size_t count) {
    if (!state.target || !state.target->framebuffer || count == 0 || count > max_vertices)
        return;
    if (!r.batch.empty() && (!(state == r.batch_state) || r.batch.size() + count > max_vertices))
        Flush();
    if (r.batch.empty())
        r.batch_state = state;
    std::int32_t& rows = state.target->rows_used;
    float bottom = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        bottom = std::max(bottom, vertices[i].y);
    // Vertices are in GS pixels but the scissor is already scaled, so it is divided back before
    // the two are compared.
    const std::int32_t scissor_rows = state.scissor[3] / std::max(1, r.scale);
    // The lowest touched row bounds the pages the target covers: a bottom of 447.5 gives 448 rows,
    // less if the scissor or the target ends sooner.
    rows = std::max(rows, std::min({state.target->height, scissor_rows, std::int32_t(bottom) + 1}));
    r.batch.insert(r.batch.end(), vertices, vertices + count);
}

// Draws the pending batch, in one pass or two, and leaves it empty. If the renderer is not running
// or the context cannot be had, the vertices are thrown away rather than kept for later.
void Flush() {
    if (r.batch.empty())
        return;
    if (!r.started || !take_context()) {
        r.batch.clear();
        return;
    }
    std::lock_guard lock(present::ContextLock());
    const HostFloatMode float_mode;
    ++r.batches;
    // Orphaned, so this flush never waits for the draws of the last one.
    glNamedBufferData(r.vertex_buffer, GLsizeiptr(vertex_buffer_bytes), nullptr, GL_STREAM_DRAW);
    glNamedBufferSubData(r.vertex_buffer, 0, GLsizeiptr(r.batch.size() * sizeof(Vertex)), r.batch.data());
    // A copy, because the passes below change the texture, the masks and the alpha test without
    // touching the stored state.
    DrawState s = r.batch_state;
    if (s.self_sampling) {
        // The batch reads the target as it was before its own draws.
        const gl::Texture& t = s.target->texture;
        // The copy is reused from batch to batch and made again only when the target's scaled size
        // differs.
        if (!r.self_copy.valid() || r.self_copy.width() != t.width() || r.self_copy.height() != t.height())
            r.self_copy = gl::Texture::Create(GL_RGBA8, t.width(), t.height());
        if (r.self_copy.valid()) {
            glCopyImageSubData(t.id(), GL_TEXTURE_2D, 0, 0, 0, 0, r.self_copy.id(), GL_TEXTURE_2D, 0, 0, 0, 0,
                               t.width(), t.height(), 1);
            s.texture = r.self_copy.id();
            ++r.self_copies;
        }
    }
    // Mode 1 draws the pixels that pass the alpha test; the second pass uses mode 2 for those that
    // fail.
    if (s.second_pass)
        s.constants.atest[3] = 1;
    draw_batch(s);
    if (s.second_pass) {
        // The failing pixels: depth only, colour only, or colour without alpha.
        s.constants.atest[3] = 2;
        // For afail 2 no colour is written, for 1 and 3 no depth, and 3 also loses the alpha bit
        // of the mask, so 15 becomes 7.
        if (s.second_pass == afail_zb_only)
            s.write_mask = 0;
        else
            s.depth_write = false;
        if (s.second_pass == afail_rgb_only)
            s.write_mask &= 7;
        draw_batch(s);
    }
    r.batch.clear();
}

// Reads a rectangle of a depth buffer back to the CPU: a compute pass writes it into read_output,
// a copy goes into one of four buffers, and a finished copy is mapped to out. Unless waiting is
// switched on, the values may come from an earlier request for the same rectangle, which spares a
// stall. False means that there is no matching buffer or that GL failed, and out is then left
// alone.
bool ReadDepth(std::uint32_t base_block, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::vector<std::uint32_t>& out) {
    if (base_block % 32 || width < 1 || height < 1 || !r.read_program || !r.read_constants)
        return false;
    const DepthBuffer* depth = nullptr;
    for (auto& d : r.depths)
        if (std::uint32_t(d->zbp) == base_block / 32 && d->texture.valid() &&
            std::uint64_t(d->width) >= std::uint64_t(x) + width &&
            std::uint64_t(d->height) >= std::uint64_t(y) + height)
            depth = d.get();
    if (!depth || !take_context())
        return false;
    // Queued draws may still change the depth that is about to be read.
    Flush();
    std::lock_guard lock(present::ContextLock());
    const std::size_t n = std::size_t(width) * height;
    // Growing replaces all buffers and forgets copies in flight. The capacity is set again only at
    // the end, so a failed allocation is tried afresh by the next call.
    if (n > r.capacity) {
        if (r.read_output)
            glDeleteBuffers(1, &r.read_output);
        for (ReadBuffer& b : r.reads) {
            if (b.buffer)
                glDeleteBuffers(1, &b.buffer);
            b = {};
        }
        r.capacity = 0;
        glCreateBuffers(1, &r.read_output);
        glNamedBufferData(r.read_output, GLsizeiptr(4 * n), nullptr, GL_DYNAMIC_COPY);
        for (ReadBuffer& b : r.reads) {
            glCreateBuffers(1, &b.buffer);
            glNamedBufferData(b.buffer, GLsizeiptr(4 * n), nullptr, GL_STREAM_READ);
        }
        if (!r.read_output || std::any_of(r.reads.begin(), r.reads.end(), [](auto& b) { return !b.buffer; }))
            return false;
        r.capacity = n;
    }
    // Eight words, matching the 32 bytes that Init reserves for this buffer.
    const std::uint32_t params[8] = {x, y, width, height, std::uint32_t(r.scale), 0, 0, 0};
    glNamedBufferSubData(r.read_constants, 0, sizeof params, params);
    glUseProgram(r.read_program);
    glBindBufferBase(GL_UNIFORM_BUFFER, 1, r.read_constants);
    glBindTextureUnit(0, depth->texture.id());
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, r.read_output);
    // Groups are rounded up so that the edges are covered: 20 pixels across take (20 + 7) / 8 = 3
    // groups.
    glDispatchCompute((width + 7) / 8, (height + 7) / 8, 1);
    // Without the barrier the buffer copy below might not see what the shader wrote.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    // The draws set their program and texture again.
    r.shadow.valid = false;

    const ReadKey key{base_block, x, y, width, height};
    ReadBuffer* chosen = nullptr;
    for (ReadBuffer& b : r.reads)
        if (!b.in_flight)
            chosen = &b;
    // With all four in flight the oldest copy is given up and its buffer reused.
    if (!chosen)
        chosen = &*std::min_element(r.reads.begin(), r.reads.end(),
                                    [](auto& a, auto& b) { return a.sequence < b.sequence; });
    glCopyNamedBufferSubData(r.read_output, chosen->buffer, 0, 0, GLsizeiptr(4 * n));
    chosen->in_flight = true;
    chosen->sequence = ++r.read_sequence;
    chosen->key = key;
    chosen->fence = gl::Fence::Insert();

    const ReadBuffer* mapped = nullptr;
    bool repeat = false;
    if (wait_for_reads()) {
        if (chosen->fence.Wait())
            mapped = chosen;
    } else {
        std::vector<ReadBuffer*> same;
        for (ReadBuffer& b : r.reads)
            if (b.in_flight && b.key == key)
                same.push_back(&b);
        // Newest first, so the loop stops at the most recent copy that has finished.
        std::sort(same.begin(), same.end(), [](auto* a, auto* b) { return a->sequence > b->sequence; });
        for (ReadBuffer* b : same) {
            const int index = int(b - r.reads.data());
            if (seams.copy_done ? seams.copy_done(index) : b->fence.Ready()) {
                mapped = b;
                break;
            }
        }
        // Nothing newer is ready, but this very rectangle was delivered before, so that result is
        // handed out once more. Only a rectangle with no earlier result has to wait for its copy.
        if (!mapped && r.delivered_any && r.delivered_key == key)
            repeat = true;
        else if (!mapped && chosen->fence.Wait())
            mapped = chosen;
    }
    if (mapped) {
        r.delivered.resize(n);
        glGetNamedBufferSubData(mapped->buffer, 0, GLsizeiptr(4 * n), r.delivered.data());
        r.delivered_any = true;
        r.delivered_key = key;
        const std::uint64_t sequence = mapped->sequence;
        // Older copies of the same rectangle are outdated by this one, so their buffers become
        // free. Newer ones stay in flight for later calls.
        for (ReadBuffer& b : r.reads)
            if (b.in_flight && b.key == key && b.sequence <= sequence)
                b.in_flight = false;
    } else if (!repeat) {
        return false;
    }
    if (r.delivered.size() != n)
        return false;
    out = r.delivered;
    ++r.depth_read_backs;
    return true;
}

void NoteNotRendered(const char* feature) {
    // The totals are kept by name until StatsText reports and clears them.
    ++r.not_rendered[feature];
}

namespace {

// The mask is built in 64 bits, so a field may be the full 32 bits wide, as FBMSK is.
std::uint32_t field(std::uint64_t value, int shift, int width) {
    return std::uint32_t((value >> shift) & ((1ull << width) - 1));
}

// Indices into DrawRegs::values. Whoever fills that array has to keep this order.
enum Reg { prim, frame, zbuf, test, alpha, tex0, tex1, clamp, scissor, texa, fba, pabe };

// Adds the vertices' pixel box to the batch's (which a fresh batch starts from) and says whether the
// two met.
bool grow_batch_box(const Vertex* v, std::size_t count, bool fresh) {
    // Starts from the first vertex, so there must be at least one.
    float box[4] = {v[0].x, v[0].y, v[0].x, v[0].y};
    for (std::size_t i = 1; i < count; ++i) {
        box[0] = std::min(box[0], v[i].x), box[1] = std::min(box[1], v[i].y);
        box[2] = std::max(box[2], v[i].x), box[3] = std::max(box[3], v[i].y);
    }
    // The comparisons are strict: boxes that merely share an edge, such as 0 to 8 and 8 to 16, do
    // not meet.
    const bool meets =
        !fresh && box[0] < r.box[2] && r.box[0] < box[2] && box[1] < r.box[3] && r.box[1] < box[3];
    if (fresh) {
        std::copy(std::begin(box), std::end(box), r.box);
    } else {
        r.box[0] = std::min(r.box[0], box[0]), r.box[1] = std::min(r.box[1], box[1]);
        r.box[2] = std::max(r.box[2], box[2]), r.box[3] = std::max(r.box[3], box[3]);
    }
    return meets;
}

Vertex vertex_of(const DrawVertex& v) {
    // The division is done in double and narrowed once, turning the 32-bit depth range into 0 to
    // 1: 0x80000000 becomes 0.5.
    return {v.x, v.y, float(double(v.z) / 4294967296.0), v.r, v.g, v.b, v.a, v.s, v.t, v.q, v.u, v.v};
}

} // namespace

// Maps the GS equation (A - B) x C + D onto a blend with two shader outputs. The source side goes
// into the shader through y and z, the destination side into the blend factors. For 0x44, which is
// (Cs - Cd) x As + Cd, hs is 1 and hd is -1, so the shader supplies Cs x As and the factor for Cd
// is one minus the second output's alpha.
BlendMapping MapBlend(std::uint64_t alpha) {
    const std::uint32_t a = field(alpha, 0, 2), b = field(alpha, 2, 2), c = field(alpha, 4, 2),
                        d = field(alpha, 6, 2);
    // hs and hd count how often Cs and Cd appear in A - B: 1, 0 or -1. Equal choices for A and B
    // cancel to 0, and choices 2 and 3 add no colour.
    const std::int32_t hs = std::int32_t(a == 0) - std::int32_t(b == 0);
    const std::int32_t hd = std::int32_t(a == 1) - std::int32_t(b == 1);
    const bool d_cs = d == 0, d_cd = d == 1;
    const bool by_ad = c == 1;
    // Ad is only the blender's: its factors stand in for the shader's output 1 alpha.
    const GLenum factor = by_ad ? GL_DST_ALPHA : GL_SRC1_ALPHA;
    const GLenum inverse = by_ad ? GL_ONE_MINUS_DST_ALPHA : GL_ONE_MINUS_SRC1_ALPHA;
    BlendMapping m;
    // Both 2 and 3 select the fixed value, so the shader has one case for them.
    m.c = c == 3 ? 2 : std::int32_t(c);
    // The shader cannot read the destination alpha, so it puts out plain Cs and the blender does
    // the multiplication. Targets store alpha as A / 128, which makes GL_DST_ALPHA the right
    // factor without further scaling.
    if (by_ad) {
        m.y = 0, m.z = 1;
        if (hs == 0)
            m.src = d_cs ? GL_ONE : GL_ZERO;
        else if (hs == 1)
            m.src = d_cs ? GL_ONE : GL_DST_ALPHA, m.approximated = d_cs;
        else
            m.src = d_cs ? GL_ONE_MINUS_DST_ALPHA : GL_DST_ALPHA;
    } else {
        m.y = hs, m.z = d_cs, m.src = GL_ONE;
    }
    if (hs == -1 && !d_cs) {
        // Cs is subtracted here, and a reverse subtraction takes the source part from the
        // destination part.
        m.op = GL_FUNC_REVERSE_SUBTRACT;
        m.reverse = !by_ad;
        // (Cd - Cs) x C + Cd cannot be drawn in one blend: Cd - Cs x C is the nearest.
        if (hd == 1 && d_cd)
            m.dst = GL_ONE, m.approximated = true;
        else
            m.dst = hd == 1 ? factor : d_cd ? GL_ONE : GL_ZERO;
    } else if (hd == -1) {
        // With D = Cd the sum folds into Cd x (1 - C). Otherwise Cd x C is subtracted from the
        // source part.
        m.op = d_cd ? GL_FUNC_ADD : GL_FUNC_SUBTRACT;
        m.dst = d_cd ? inverse : factor;
        // Cs x (1 + C) - Cd x C: the blender clamps the source part to 1 before it subtracts.
        if (!by_ad && hs == 1 && d_cs)
            m.approximated = true;
    } else if (hd == 0) {
        m.dst = d_cd ? GL_ONE : GL_ZERO;
    } else if (!d_cd) {
        m.dst = factor;
    } else {
        // Cd x C + Cd would need a factor above 1, which the blender does not have, so Cd is kept
        // as it is.
        m.dst = GL_ONE, m.approximated = true;
    }
    return m;
}

// Translates the registers of one primitive into a DrawState and the shader's constants. False
// means that the primitive is not to be drawn. Even then a target, a depth buffer or a cached
// texture may have been created on the way. Equal registers must give equal states, since
// AddPrimitive and Queue compare them to form batches.
bool SetupDraw(const DrawRegs& regs, const TextureSource& source, bool sprite, DrawState& s) {
    const std::uint64_t* v = regs.values;
    s = DrawState{};
    const std::int32_t fbw = std::int32_t(field(v[frame], 16, 6));
    if (fbw == 0)
        return false;
    const std::uint32_t fpsm = field(v[frame], 24, 6);
    const bool is16 = fpsm == psm_ct16 || fpsm == psm_ct16s;
    Target* target = GetTarget(std::int32_t(field(v[frame], 0, 9)), fbw, is16);
    if (!target || !target->framebuffer)
        return false;
    s.target = target;
    const bool zmsk = field(v[zbuf], 32, 1) != 0;
    const std::uint32_t ztst = field(v[test], 17, 2);
    // A test that always passes and writes nothing has no effect, so no depth buffer is made or
    // attached for it.
    if (field(v[test], 16, 1) && !(ztst == 1 && zmsk)) {
        s.depth = GetDepth(std::int32_t(field(v[zbuf], 0, 9)), target->width, target->height);
        // Indexed by ZTST: 0 never, 1 always, 2 greater or equal, 3 greater.
        constexpr GLenum funcs[] = {GL_NEVER, GL_ALWAYS, GL_GEQUAL, GL_GREATER};
        s.depth_func = funcs[ztst];
        s.depth_write = !zmsk;
        if (!s.depth->texture.valid())
            return false;
    }
    Constants& k = s.constants;
    const float n = float(r.scale);
    k.target[0] = n * float(target->width);
    k.target[1] = n * float(target->height);
    k.target[2] = n;
    // Sprites are sampled at their top-left corners, triangles at pixel centres.
    k.target[3] = sprite ? 0.5f : 0.0f;
    if (field(v[prim], 4, 1)) {
        const std::uint64_t t0 = v[tex0];
        k.texi[0] = 1, k.texi[1] = field(v[prim], 8, 1), k.texi[2] = field(t0, 35, 2),
        k.texi[3] = field(t0, 34, 1);
        k.wrap[0] = field(v[clamp], 0, 2), k.wrap[1] = field(v[clamp], 2, 2),
        k.wrap[2] = field(v[tex1], 5, 1);
        k.region[0] = field(v[clamp], 4, 10), k.region[1] = field(v[clamp], 14, 10);
        k.region[2] = field(v[clamp], 24, 10), k.region[3] = field(v[clamp], 34, 10);
        // The size fields are exponents, so 8 means 256 texels; anything above 10 is held at 1024.
        k.texs[0] = float(1u << std::min(field(t0, 26, 4), 10u));
        k.texs[1] = float(1u << std::min(field(t0, 30, 4), 10u));
        k.texs[2] = 1.0f;
        k.blendf[1] = float(field(v[texa], 0, 8)), k.blendf[2] = float(field(v[texa], 32, 8));
        k.blendf[3] = float(field(v[texa], 15, 1));
        if (source.is_target) {
            const std::uint32_t tpsm = field(t0, 20, 6);
            Target* from = FindTarget(std::int32_t((field(t0, 0, 14) / 32) & 0x1FF),
                                      std::int32_t(field(t0, 14, 6)), tpsm == psm_ct16 || tpsm == psm_ct16s);
            if (!from || !from->texture.valid())
                return false;
            s.texture = from->texture.id();
            // Sampling the target being drawn to makes Flush copy it first and bind the copy in
            // its place.
            s.self_sampling = from == target;
            // A target's texture is n times larger than the GS image, and this factor tells the
            // shader so. Cached textures keep 1.
            k.texs[2] = n;
            k.misc[3] = 1;
            // Tells the shader how the sampled alpha is to be taken: 1 for a 16-bit target, 2 for
            // a 32-bit one read as 24-bit, and 0 for a plain 32-bit read.
            k.wrap[3] = from->is16 ? 1 : tpsm == psm_ct24 ? 2 : 0;
        } else {
            if (!source.texels)
                return false;
            s.texture = CachedTexture(source);
            if (!s.texture)
                return false;
        }
    }
    const std::uint64_t tst = v[test];
    // A disabled test and one that always passes both leave the alpha test constants at zero.
    if (field(tst, 0, 1) && field(tst, 1, 3) != 1) {
        const std::int32_t afail = std::int32_t(field(tst, 12, 2));
        k.atest[0] = 1, k.atest[1] = field(tst, 1, 3), k.atest[2] = field(tst, 4, 8);
        // Failing pixels that write nothing can simply be discarded in one pass. With afail 1 and
        // no depth writes they do just what passing pixels do, so the test is left out altogether.
        // The other cases need a second pass.
        if (afail == 0)
            k.atest[3] = 1;
        else if (!(afail == afail_fb_only && !s.depth_write))
            s.second_pass = afail;
    }
    const bool abe = field(v[prim], 6, 1) != 0;
    if (abe) {
        const BlendMapping m = MapBlend(v[alpha]);
        k.blend[0] = 1, k.blend[1] = m.y, k.blend[2] = m.z, k.blend[3] = m.c;
        // The fixed factor is in units of 128, so 0x80 means 1.0 and 0xFF nearly 2.
        k.blendf[0] = float(field(v[alpha], 32, 8)) / 128.0f;
        k.misc[2] = m.reverse;
        s.blend_src = m.src, s.blend_dst = m.dst, s.blend_op = m.op;
        if (m.approximated) {
            ++r.approximated;
            ++r.approximated_alpha[v[alpha]];
        }
    }
    // Features noted here and below are only counted; the primitive is still drawn without them.
    if (field(tst, 14, 1))
        NoteNotRendered("DATE");
    if (abe && (v[pabe] & 1))
        NoteNotRendered("PABE");
    k.misc[0] = std::uint32_t(v[fba] & 1);
    k.misc[1] = is16;
    const std::uint32_t fbmsk = field(v[frame], 32, 32);
    bool partial = false;
    s.write_mask = 0;
    for (int i = 0; i < 4; ++i) {
        // 16-bit channels are 5, 5, 5 and 1 bits; a partly masked one is written in full.
        const int shift = is16 ? 5 * i : 8 * i, width = is16 ? (i == 3 ? 1 : 5) : 8;
        const std::uint32_t bits = field(fbmsk, shift, width), all = (1u << width) - 1;
        // A channel is switched off only when its mask is complete: 0xFF000000 on a 32-bit target
        // clears bit 3 and leaves a write mask of 7.
        if (bits != all)
            s.write_mask |= 1u << i;
        partial |= bits != 0 && bits != all;
    }
    if (partial)
        NoteNotRendered("partial FBMSK");
    // A 24-bit frame has no alpha of its own, so the stored one must survive the draw.
    if (fpsm == psm_ct24)
        s.write_mask &= 7;
    const std::uint64_t sc = v[scissor];
    s.scissor[0] = r.scale * std::int32_t(field(sc, 0, 11));
    s.scissor[1] = r.scale * std::int32_t(field(sc, 32, 11));
    // The GS bounds are inclusive, hence the 1 added before scaling: 0 to 639 at scale 2 becomes 0
    // to 1280.
    s.scissor[2] = r.scale * (std::int32_t(field(sc, 16, 11)) + 1);
    s.scissor[3] = r.scale * (std::int32_t(field(sc, 48, 11)) + 1);
    return true;
}

void AddPrimitive(const DrawRegs& regs, const TextureSource& source, bool sprite, const Vertex* vertices,
                  std::size_t count) {
    DrawState s;
    if (!SetupDraw(regs, source, sprite, s))
        return;
    // Has to agree with the condition under which Queue flushes, so that the box starts afresh
    // exactly when the batch does.
    const bool joins = !r.batch.empty() && s == r.batch_state && r.batch.size() + count <= max_vertices;
    // Two passes draw the whole batch twice: primitives that overlap would lose their order.
    if (grow_batch_box(vertices, count, !joins) && s.second_pass) {
        Flush();
        // The flush emptied the batch, so the box starts again from this primitive alone.
        grow_batch_box(vertices, count, true);
    }
    Queue(s, vertices, count);
    ++r.primitives;
}

// Draws the rectangle between two opposite corners as two triangles. Colour and depth come from
// the second vertex, so the sprite is flat. Position and texture coordinates are moved together
// onto whole pixels before the corners are built.
void DrawSprite(const DrawRegs& regs, const TextureSource& source, const DrawVertex& first,
                const DrawVertex& second) {
    // Takes x with s and u from one vertex, y with t and v from another, and q from a third. Of
    // the six corners only the one at the second vertex uses that vertex's q.
    auto corner = [&](const DrawVertex& at_x, const DrawVertex& at_y, const DrawVertex& at_q) {
        Vertex c = vertex_of(second);
        c.x = at_x.x, c.s = at_x.s, c.u = at_x.u;
        c.y = at_y.y, c.t = at_y.t, c.v = at_y.v;
        c.q = at_q.q;
        return c;
    };
    const HostFloatMode float_mode;
    // The GS fills the pixels from ceil(first) to ceil(second): with the edges moved onto whole pixels
    // every scale covers the same pixels, in n x n blocks. The coordinates follow the moved edges.
    DrawVertex a = first, b = second;
    auto snap = [&](float DrawVertex::*position, float DrawVertex::*uv, float DrawVertex::*st) {
        // An edge pair from 10.5 to 20.25 becomes 11 to 21. With u running from 0 to 9.75 the
        // slope is 1, so u becomes 0.5 and 10.5, and the texels stay where they were under the
        // pixels.
        const double p0 = a.*position, p1 = b.*position, e0 = std::ceil(p0), e1 = std::ceil(p1);
        // A sprite without extent has no slope to follow, and the division would be by zero.
        if (p0 != p1)
            for (float DrawVertex::*c : {uv, st}) {
                const double slope = (double(b.*c) - a.*c) / (p1 - p0);
                a.*c = float(a.*c + (e0 - p0) * slope), b.*c = float(b.*c + (e1 - p1) * slope);
            }
        a.*position = float(e0), b.*position = float(e1);
    };
    snap(&DrawVertex::x, &DrawVertex::u, &DrawVertex::s);
    snap(&DrawVertex::y, &DrawVertex::v, &DrawVertex::t);
    const Vertex v[6] = {corner(a, a, a), corner(b, a, a), corner(a, b, a),
                         corner(b, a, a), corner(b, b, b), corner(a, b, a)};
    AddPrimitive(regs, source, true, v, 6);
}

void DrawTriangle(const DrawRegs& regs, const TextureSource& source, const DrawVertex vertices[3]) {
    // Set before the vertices are converted, since the narrowing of z depends on the rounding
    // mode.
    const HostFloatMode float_mode;
    const Vertex v[3] = {vertex_of(vertices[0]), vertex_of(vertices[1]), vertex_of(vertices[2])};
    AddPrimitive(regs, source, false, v, 3);
}

// Copies the shown part of a target into the next display slot and makes that slot current. False
// when no target matches dispfb or GL gives no texture; the caller can then show the software
// frame. It also counts the frame that the texture cache measures age by.
bool PresentTarget(std::uint64_t dispfb, std::uint32_t dbx, std::uint32_t dby, std::uint32_t width,
                   std::uint32_t height) {
    const std::uint32_t psm = field(dispfb, 15, 5);
    Target* t = FindTarget(std::int32_t(field(dispfb, 0, 9)), std::int32_t(field(dispfb, 9, 6)),
                           psm == psm_ct16 || psm == psm_ct16s);
    if (!t || !t->texture.valid() || width < 1 || height < 1 || !take_context())
        return false;
    Flush();
    ++r.frames;
    ++r.presents;
    std::lock_guard lock(present::ContextLock());
    const std::int32_t n = r.scale;
    // Filled without frame_lock, because it is not the slot that TakeFrame hands out at this
    // moment.
    FrameSlot& slot = r.slots[std::size_t(r.next_slot)];
    const std::int32_t w = n * std::int32_t(width), h = n * std::int32_t(height);
    // A new display size or scale needs new storage; otherwise the slot's texture is used again.
    if (!slot.texture.valid() || slot.texture.width() != w || slot.texture.height() != h) {
        gl::Texture made = gl::Texture::Create(GL_RGBA8, w, h);
        std::lock_guard frame(frame_lock);
        // A picture taken from the old texture keeps it until it is released.
        slot.texture = std::move(made);
        ++r.slots_made;
    }
    if (!slot.texture.valid())
        return false;
    const std::int32_t x0 = n * std::int32_t(dbx), y0 = n * std::int32_t(dby);
    // The copied region ends at the edge of the target, so a display reaching beyond it gets a
    // smaller copy and a black rest.
    const std::int32_t x1 = n * std::min(t->width, std::int32_t(dbx + width));
    const std::int32_t y1 = n * std::min(t->height, std::int32_t(dby + height));
    // What the copy does not reach is black, never an older picture.
    if (x1 - x0 < w || y1 - y0 < h)
        glClearTexImage(slot.texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    if (x1 > x0 && y1 > y0)
        glCopyImageSubData(t->texture.id(), GL_TEXTURE_2D, 0, x0, y0, 0, slot.texture.id(), GL_TEXTURE_2D, 0,
                           0, 0, 0, x1 - x0, y1 - y0, 1);
    // Inserted after the copy, so a reader in another context that waits for it sees the whole
    // picture.
    gl::Fence fence = gl::Fence::Insert();
    std::lock_guard frame(frame_lock);
    slot.fence = std::move(fence);
    slot.scale = n;
    // The slot is published last, under the lock and together with its fence and scale, so
    // TakeFrame gets a matching set.
    r.current_slot = r.next_slot;
    r.next_slot = (r.next_slot + 1) % std::int32_t(r.slots.size());
    return true;
}

// Hands out copies of the current slot's handles and makes no GL call, so any thread may use it.
// The shared handle keeps the texture alive even if the slot is given a new one. The same frame
// can be taken more than once.
bool TakeFrame(present::GpuPicture& picture) {
    std::lock_guard frame(frame_lock);
    if (r.current_slot < 0)
        return false;
    const FrameSlot& slot = r.slots[std::size_t(r.current_slot)];
    if (!slot.texture.valid())
        return false;
    picture.texture = slot.texture;
    picture.fence = slot.fence;
    picture.width = slot.texture.width();
    picture.height = slot.texture.height();
    picture.scale = slot.scale;
    return true;
}

void ReleaseFrame(present::GpuPicture& picture) {
    // Drops the handles. If the slot has moved on to another texture, this may be the last
    // release, which deletes the old one or queues it.
    picture = present::GpuPicture{};
}

// Reads the current display picture into CPU memory at its scaled size. It works from any thread,
// choosing between the GS context and the read-back context by who owns the former.
bool ReadDisplay(std::vector<std::uint32_t>& pixels, std::int32_t& width, std::int32_t& height) {
    present::GpuPicture picture;
    if (!TakeFrame(picture))
        return false;
    // Another thread holding the GS context reads through the read-back context.
    std::optional<present::ReadbackScope> readback;
    std::unique_lock<std::recursive_mutex> lock;
    // On the owning thread the copy and this read go through one context, which keeps them in
    // order without a fence.
    if (owner.load() == std::this_thread::get_id()) {
        lock = std::unique_lock(present::ContextLock());
    } else {
        readback.emplace();
        if (!readback->valid())
            return false;
        if (picture.fence.valid())
            picture.fence.Wait();
    }
    std::vector<std::uint32_t> rgba(std::size_t(picture.width) * std::size_t(picture.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(picture.texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(rgba.size() * 4),
                      rgba.data());
    // Red and blue change places and alpha becomes 0, the same layout that the software read-out
    // gives.
    for (std::uint32_t& c : rgba)
        c = ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
    pixels = std::move(rgba);
    width = picture.width;
    height = picture.height;
    return true;
}

// Builds one line of statistics. Each call starts a new interval: the counters are compared with
// the last line, and the notes on blends and features are cleared, so a second reader would see
// only what is left. The numbers of cached textures, targets and depth buffers are current values.
std::string StatsText() {
    if (!r.tried)
        return "not started (no primitive drawn yet)";
    if (!r.started)
        return "unavailable: " + r.failure_reason;
    // Every count is what happened since the previous line.
    Renderer::Counts& last = r.last_line;
    const Renderer::Counts now = r.counts();
    // Takes a pointer to a member, so that each counter is looked up in both snapshots by the same
    // name.
    auto d = [&](std::uint64_t Renderer::Counts::*c) { return (unsigned long long)(now.*c - last.*c); };
    std::string text = fmt::format(
        "{} primitives in {} batches, {} presents; {} texture uploads, {} cached; {} targets, {} depth "
        "buffers; {} self-sampling copies, {} uploads into targets, {} approximated blends, {} targets "
        "dropped by uploads; {} depth read-backs; targets:",
        d(&Renderer::Counts::primitives), d(&Renderer::Counts::batches), d(&Renderer::Counts::presents),
        d(&Renderer::Counts::texture_uploads), r.cache.size(), r.targets.size(), r.depths.size(),
        d(&Renderer::Counts::self_copies), d(&Renderer::Counts::uploads_into_targets),
        d(&Renderer::Counts::approximated), d(&Renderer::Counts::dropped_by_uploads),
        d(&Renderer::Counts::depth_read_backs));
    last = now;
    for (const auto& t : r.targets)
        text += fmt::format(" {}(w{},{},{})", t->page, t->fbw, t->is16 ? "16" : "32", t->rows_used);
    for (const auto& [alpha, count] : r.approximated_alpha)
        text += fmt::format("; ALPHA {:X} x{}", alpha, count);
    r.approximated_alpha.clear();
    std::vector<std::pair<std::string, std::uint64_t>> notes(r.not_rendered.begin(), r.not_rendered.end());
    // Most frequent first; equal counts are ordered by name, backwards, so the line does not
    // depend on chance. Six notes at most are printed.
    std::sort(notes.begin(), notes.end(), [](const auto& x, const auto& y) {
        return x.second != y.second ? x.second > y.second : x.first > y.first;
    });
    for (std::size_t i = 0; i < std::min<std::size_t>(notes.size(), 6); ++i)
        text += fmt::format("; not rendered: {} x{}", notes[i].first, notes[i].second);
    r.not_rendered.clear();
    return text;
}

namespace testing {

void set_seams(Seams values) {
    seams = std::move(values);
}

void hand_core_work(bool on) {
    // Affects only Active; Enabled and direct calls to the renderer go on as before.
    core_work = on;
}

void reset() {
    // GL objects can be deleted only where the context is current. ReleaseContext comes last in
    // the block for the same reason.
    if (owner.load() == std::this_thread::get_id()) {
        std::lock_guard lock(present::ContextLock());
        DropTargets();
        r.cache.clear();
        for (ReadBuffer& b : r.reads)
            if (b.buffer)
                glDeleteBuffers(1, &b.buffer);
        GLuint buffers[] = {r.vertex_buffer, r.constant_buffer, r.read_constants, r.read_output};
        glDeleteBuffers(4, buffers);
        glDeleteVertexArrays(1, &r.vertex_array);
        glDeleteProgram(r.draw_program);
        glDeleteProgram(r.read_program);
        r.zeros.reset();
        ReleaseContext();
    }
    // Puts every counter, setting and remaining handle back to its starting value; the seams are
    // kept.
    r = Renderer{};
    owner.store({});
    core_work = true;
}

void set_frame_count(std::uint64_t frames) {
    r.frames = frames;
}

std::size_t cached_textures() {
    return r.cache.size();
}

bool texture_cached(const std::uint32_t* texels) {
    return r.cache.contains(texels);
}

std::size_t target_count() {
    return r.targets.size();
}

std::uint64_t targets_dropped_by_uploads() {
    return r.dropped_by_uploads;
}

std::uint64_t batches() {
    return r.batches;
}

std::uint64_t texture_uploads() {
    return r.texture_uploads;
}

std::uint64_t depth_read_backs() {
    return r.depth_read_backs;
}

std::size_t depth_capacity() {
    return r.capacity;
}

std::uint64_t primitives() {
    return r.primitives;
}

std::uint64_t frame_slots_made() {
    return r.slots_made;
}

std::uint64_t self_sampling_copies() {
    return r.self_copies;
}

std::uint64_t approximated_blends() {
    return r.approximated;
}

std::size_t pending_vertices() {
    return r.batch.size();
}

std::vector<std::uint32_t> read_target(const Target& target) {
    std::vector<std::uint32_t> out;
    if (!target.texture.valid() || !take_context())
        return out;
    // Pending primitives are drawn first, so the picture includes everything queued so far.
    Flush();
    // The result is at the render scale and keeps red in the low byte, unlike ReadDisplay.
    out.resize(std::size_t(target.texture.width()) * std::size_t(target.texture.height()));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(target.texture.id(), 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size() * 4), out.data());
    return out;
}

bool read_program_exists() {
    return r.read_program != 0;
}

MemoryUse memory_use() {
    auto bytes = [](const gl::Texture& t) {
        // Four bytes a texel fits both formats in use, RGBA8 and 32-bit float depth. Display slots
        // and the self-sampling copy are not part of the sums.
        return t.valid() ? std::uint64_t(t.width()) * std::uint64_t(t.height()) * 4 : 0;
    };
    MemoryUse m;
    for (const auto& t : r.targets)
        m.targets += bytes(t->texture);
    for (const auto& d : r.depths)
        m.depth += bytes(d->texture);
    m.textures = r.cache_bytes;
    return m;
}

} // namespace testing

} // namespace gpu
