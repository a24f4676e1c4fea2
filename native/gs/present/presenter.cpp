/*
 * Shows the game's picture in a window with OpenGL and owns the group of sharing contexts that the
 * GS thread and read-backs use. Init makes the contexts, programs and buffers, and then settles
 * the group, which lets a waiting CreateDevice go on. Each Frame picks a source texture, measures
 * the movie's content, runs FXAA if asked, draws the picture, blends the overlay, serves captures
 * and swaps. Presenter state belongs to the window thread; the group's fields are guarded by its
 * creation lock and the work on shared GL objects by ContextLock. Release frees what one Init made
 * but leaves the group's other two contexts for a later Init.
 */
#include "native/gs/present/presenter.h"

#include "host/window.h"
#include "native/base/debug_files.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/gs/present/screenshots.h"
#include "native/gs/present/shaders.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <utility>

namespace present {

namespace {

// The share group (made once, by the first Init). Never destroyed: the GS context may be current on
// another thread while the process ends.
struct Group {
    // Held while the group's contexts are made or deleted, and by other threads while they look
    // them up.
    std::mutex creation_lock;
    std::condition_variable settled_changed;
    bool attempted = false; // set before the first attempt: a failed group is never tried again
    bool settled = false;   // the window thread tried, skipped or ended
    std::unique_ptr<host::Window> hidden;
    // Both are made on the hidden window, so they do not depend on the game window's life.
    host::GlContext gs = nullptr, readback = nullptr;
};
Group& group = *new Group;

struct DynamicTexture {
    gl::Texture texture;
};

// One read-back of a measurement: 16 bytes copied by the GPU, the fence behind that copy, and
// pending from the copy until the result is read or dropped.
struct ReadSlot {
    GLuint buffer = 0;
    gl::Fence fence;
    bool pending = false;
};

// Everything Init makes and Release deletes; the window thread's alone.
struct Presenter {
    host::Window* window = nullptr;
    host::GlContext context = nullptr;
    bool started = false;
    GLuint vs_frame = 0, vs_overlay = 0, vs_fxaa = 0; // VS linked with PSFrame, PSOverlay, PSFxaa
    // PSFrame built for one way of fetching, with or without sharpening and scanlines (keyed by path x 4
    // + sharpening x 2 + scanlines); 0 for one that failed, and the general PSFrame serves then.
    std::map<int, GLuint> frame_variants;
    GLuint bounds_program = 0;
    GLuint point_sampler = 0, linear_sampler = 0;
    GLuint params = 0;
    GLuint vertex_array = 0;
    DynamicTexture frame, overlay;
    gl::Texture fxaa_target;
    GLuint fxaa_framebuffer = 0;
    GLuint bounds = 0;
    ReadSlot slots[3];
    // Slots are filled in turn, so the next one is also the oldest.
    int next_slot = 0;
    MovieBox box;
    // The movie and source size that box was measured for; a change of any of them starts the box
    // afresh.
    std::int32_t box_movie = 0, box_width = 0, box_height = 0;
    int interval = -1; // the swap interval last asked
    // Empty when nothing is asked. A request waits here until a Frame gets as far as drawing.
    std::string pending_dump, pending_screenshot;
};
Presenter p;

testing::Seams seams;
// The tests set it, read the capture and the counts from other threads.
std::atomic<bool> keep_captures{false};
// Guards the captured pixels together with their size, so a reader cannot get one frame's pixels
// with another's size.
std::mutex capture_lock;
std::vector<std::uint32_t> capture;
std::int32_t capture_width = 0, capture_height = 0;
std::atomic<std::uint64_t> swap_count{0};
std::atomic<std::uint64_t> measurement_count{0};
int movie_log_state = -1; // -1 unread, 0 off, 1 on
int movie_log_lines = 0;

// Whether the tests asked for this shader entry to fail.
bool broken(const char* entry) {
    return std::find(seams.broken.begin(), seams.broken.end(), entry) != seams.broken.end();
}

// A stage's text, or one that cannot compile when the entry is broken on purpose.
std::string_view text_of(const char* entry, std::string_view text) {
    return broken(entry) ? std::string_view("this does not compile;\n") : text;
}

void log_compiler(const char* entry, const std::string& log) {
    std::string text = log;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    qor::log_line("presenter: %s %s", entry, text.c_str());
}

// VS with one pixel shader; logged under the entry that failed, VS's log once.
GLuint build_pass(const char* entry, std::string_view fragment, bool& vs_logged) {
    std::string log;
    const std::string_view vs = text_of("VS", shaders::vertex);
    const GLuint program = gl::BuildProgram(
        {{gl::Stage::vertex, {shaders::common, vs}}, {gl::Stage::fragment, {shaders::common, fragment}}},
        &log);
    if (program)
        return program;
    // The three passes all compile VS, so a fault in it would come back with each. A log that
    // starts with "vertex" is put down to VS and written once; another log goes under the pass's
    // own entry.
    if (!log.starts_with("vertex"))
        log_compiler(entry, log);
    else if (!std::exchange(vs_logged, true))
        log_compiler("VS", log);
    return 0;
}

// Setting the name to 0 lets a second call do nothing, so cleanup also works on a presenter that
// was only partly made.
void delete_program(GLuint& program) {
    if (program)
        glDeleteProgram(program);
    program = 0;
}

void delete_buffer(GLuint& buffer) {
    if (buffer)
        glDeleteBuffers(1, &buffer);
    buffer = 0;
}

// The PSFrame variant for the frame's numbers: a software renderer then runs only the paths in use.
GLuint frame_program(const Params& params) {
    if (seams.general_frame)
        return p.vs_frame;
    // Source pixels per drawn pixel on the axis that shrinks more; above 1 the picture is being
    // reduced.
    const float ratio =
        std::max(params.src_size[0] / params.dst_size[0], params.src_size[1] / params.dst_size[1]);
    // Path 0 serves reduction, whatever the filter setting: 1280 x 896 drawn at 640 x 448 has a
    // ratio of 2. Otherwise the filter chooses: 0 gives path 1, 1 gives path 2, and higher values
    // path 3. The margin up to 1.05 keeps a nearly equal size on the chosen filter.
    const int path = ratio > 1.05f ? 0 : params.prm[0] < 0.5f ? 1 : params.prm[0] < 1.5f ? 2 : 3;
    const bool sharpen = params.prm[1] > 0;
    // Scanlines need more than 1.5 drawn rows for each source row. 448 rows drawn as 1080 give
    // 2.41 - 1.5, so they are on; drawn as 600 they give a negative number, clamped to 0, and the
    // variant leaves them out.
    const bool scanlines =
        params.prm[2] * std::clamp(params.dst_size[1] / params.src_size[1] - 1.5f, 0.0f, 1.0f) > 0;
    // Path 2 with sharpening and no scanlines has key 2 x 4 + 2 = 10.
    const int key = path * 4 + (sharpen ? 2 : 0) + (scanlines ? 1 : 0);
    auto found = p.frame_variants.find(key);
    if (found == p.frame_variants.end()) {
        const std::string defines = "#define PATH " + std::to_string(path) + "\n#define SHARPEN " +
                                    (sharpen ? "1" : "0") + "\n#define SCANLINES " + (scanlines ? "1" : "0") +
                                    "\n";
        std::string log;
        const GLuint program =
            gl::BuildProgram({{gl::Stage::vertex, {shaders::common, shaders::vertex}},
                              {gl::Stage::fragment, {defines, shaders::common, shaders::frame}}},
                             &log);
        if (!program)
            log_compiler("PSFrame", log);
        // A failed build is stored too, as 0, so it is neither compiled nor logged again on the
        // next frame.
        found = p.frame_variants.emplace(key, program).first;
    }
    return found->second ? found->second : p.vs_frame;
}

// Clearing bounds_program also switches the feature off: measure_movie and the crop test in Frame
// both look at it. Unread measurements are dropped with their slots.
void delete_movie_box() {
    for (ReadSlot& s : p.slots) {
        delete_buffer(s.buffer);
        s.fence = {};
        s.pending = false;
    }
    delete_buffer(p.bounds);
    delete_program(p.bounds_program);
}

// The bounds shader, its buffer and the three read buffers; without any of them movies stay uncropped.
void make_movie_box() {
    std::string log;
    p.bounds_program = gl::BuildProgram(
        {{gl::Stage::compute, {shaders::common, text_of("CSBounds", shaders::bounds)}}}, &log);
    if (!p.bounds_program) {
        log_compiler("CSBounds", log);
        return;
    }
    // These buffers belong to the share group, so they are made under the lock that other users of
    // the group take.
    std::lock_guard lock(ContextLock());
    glCreateBuffers(1, &p.bounds);
    // Room for the four 32-bit words that MeasuredBox takes apart.
    glNamedBufferStorage(p.bounds, 16, nullptr, GL_DYNAMIC_STORAGE_BIT);
    for (ReadSlot& s : p.slots) {
        glCreateBuffers(1, &s.buffer);
        glNamedBufferStorage(s.buffer, 16, nullptr, GL_DYNAMIC_STORAGE_BIT | GL_CLIENT_STORAGE_BIT);
    }
    // One missing buffer gives up the whole feature, so later code need test only the program.
    if (!p.bounds ||
        std::any_of(std::begin(p.slots), std::end(p.slots), [](const ReadSlot& s) { return s.buffer == 0; }))
        delete_movie_box();
}

// The caller holds creation_lock. The contexts are deleted before the hidden window they were made
// on, and this thread lets go of its current context first.
void delete_group_locked() {
    host::release_gl_context();
    host::delete_gl_context(group.gs);
    host::delete_gl_context(group.readback);
    group.gs = group.readback = nullptr;
    group.hidden.reset();
}

// Makes the presenter's context without sharing, then the GS and read-back contexts, which join
// its group. Runs under creation_lock. On success the read-back context is the last one made, and
// make_contexts then makes the presenter's current; on failure none of the three is left.
bool make_first_contexts(host::Window& window, std::string* error) {
    p.context = window.create_gl_context(false, error);
    if (!p.context) {
        host::release_gl_context();
        if (error)
            *error = "no OpenGL 4.5 context (" + *error + ")";
        return false;
    }
    gl::PrepareContext();
    if (!gl::CheckContext(error)) {
        host::release_gl_context();
        host::delete_gl_context(p.context);
        p.context = nullptr;
        return false;
    }
    group.hidden = host::Window::create({"", "", 0, 0, 1, 1, false, false, true}, error);
    if (group.hidden)
        group.gs = group.hidden->create_gl_context(true, error);
    if (group.gs) {
        gl::PrepareContext();
        group.readback = group.hidden->create_gl_context(true, error);
        if (group.readback)
            gl::PrepareContext();
    }
    // One test covers three failures: without the hidden window there is no GS context, and
    // without that no read-back context.
    if (!group.readback) {
        delete_group_locked();
        host::delete_gl_context(p.context);
        p.context = nullptr;
        if (error)
            *error = "no OpenGL 4.5 context (" + *error + ")";
        return false;
    }
    return true;
}

// Init calls it whether it worked or not, since a thread in CreateDevice would otherwise wait on.
// The flag changes under the lock, so a waiter cannot miss it between its test and its sleep.
void settle() {
    {
        std::lock_guard lock(group.creation_lock);
        group.settled = true;
    }
    group.settled_changed.notify_all();
}

// The presenter's context on the window, the other two on the hidden window the first time. The
// presenter's context is current on this thread after.
bool make_contexts(host::Window& window, std::string* error) {
    bool first;
    {
        // The lock covers the whole first attempt, so CreateDevice and ReadbackScope cannot see a
        // group with only some of its contexts.
        std::lock_guard lock(group.creation_lock);
        first = !group.attempted;
        group.attempted = true;
        if (seams.no_context) {
            if (error)
                *error = "no OpenGL 4.5 context";
            return false;
        }
        if (first && !make_first_contexts(window, error))
            return false;
    }
    if (!first) {
        // A later presenter joins the group through the read-back context.
        std::lock_guard lock(ContextLock());
        // No read-back context here means that the first attempt failed or its group was deleted;
        // this Init then fails without making a new group.
        if (!group.readback || !group.hidden->make_current(group.readback, error)) {
            if (error)
                *error = "no OpenGL 4.5 context";
            return false;
        }
        // Made while the read-back context is current, which is what ties the new context to the
        // existing group.
        p.context = window.create_gl_context(true, error);
        if (!p.context) {
            host::release_gl_context();
            return false;
        }
        gl::PrepareContext();
    }
    // Needed on both ways here, as making the other contexts can leave one of them current.
    return window.make_current(p.context, error);
}

// Release comes first, as it needs the presenter's context to delete its objects; then the
// contexts of the group go. Release has let go of ContextLock before creation_lock is taken.
void fail_init() {
    Release();
    std::lock_guard lock(group.creation_lock);
    delete_group_locked();
}

// Reuses the texture while the size stays the same and makes a new one when it changes. False
// leaves the record without a valid texture, which Frame checks before drawing.
bool upload(DynamicTexture& record, const std::uint32_t* pixels, std::int32_t width, std::int32_t height) {
    if (!record.texture.valid() || record.texture.width() != width || record.texture.height() != height) {
        record.texture = gl::Texture::Create(GL_RGBA8, width, height);
        if (!record.texture.valid())
            return false;
    }
    // Pixel store settings stay in the context between calls, so they are set before the transfer.
    // Row length 0 means that rows follow each other without gaps.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTextureSubImage2D(record.texture.id(), 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    return true;
}

// Draws three vertices without any vertex buffer. SetViewport returns the vertical direction for
// the kind of target, and the program takes it at uniform location 0, so it must be set for the
// program about to draw.
void draw(GLuint program, gl::Target target, const gl::Box& box, std::int32_t target_height) {
    const float y_dir = gl::SetViewport(target, box, target_height);
    glUseProgram(program);
    glProgramUniform1f(program, 0, y_dir);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// The same texture goes on both units because unit 0 carries the point sampler and unit 1 the
// linear one; a shader can then read it either way. 0 unbinds both.
void bind_source(GLuint texture) {
    glBindTextureUnit(0, texture);
    glBindTextureUnit(1, texture);
}

// Measurements still under way belong to the former source. Dropping them keeps their results from
// growing the new box.
void reset_box(std::int32_t movie, std::int32_t width, std::int32_t height) {
    p.box = MovieBox{};
    p.box_movie = movie;
    p.box_width = width;
    p.box_height = height;
    for (ReadSlot& s : p.slots) {
        s.pending = false;
        s.fence = {};
    }
}

void write_movie_log(std::int32_t movie, std::int32_t width, std::int32_t height) {
    // The switch is read on the first call and remembered, so later frames pay only a test.
    if (movie_log_state < 0)
        movie_log_state = qor::switch_set(qor::Switch::movie_box_log) ? 1 : 0;
    // At most 300 lines are written. A line counts even if the file does not open, so failed
    // attempts end as well. The first line starts the file anew and later ones append.
    if (!movie_log_state || movie_log_lines >= 300)
        return;
    std::FILE* f = qor::open_debug_file("movie_box.txt", movie_log_lines == 0 ? "w" : "a");
    ++movie_log_lines;
    if (!f)
        return;
    std::fprintf(f, "movie %d picture %dx%d content %.3f %.3f %.3f %.3f\n", movie, width, height,
                 double(p.box.min_x), double(p.box.min_y), double(p.box.max_x), double(p.box.max_y));
    std::fclose(f);
}

// Steps of the movie box for one source: measurements that came back grow the box, a new one starts
// when the next slot is free.
void measure_movie(GLuint source, std::int32_t width, std::int32_t height, std::int32_t movie) {
    // Movie 0 means that none is playing: the box is emptied and nothing is measured.
    if (movie == 0) {
        reset_box(0, p.box_width, p.box_height);
        return;
    }
    if (!p.bounds_program)
        return;
    if (movie != p.box_movie || width != p.box_width || height != p.box_height)
        reset_box(movie, width, height);
    // Results are taken when their fence has passed and otherwise left for a later frame, so the
    // window thread does not wait for the GPU here.
    for (ReadSlot& s : p.slots) {
        if (!s.pending)
            continue;
        const bool ready = seams.fence_ready ? seams.fence_ready() : s.fence.Ready();
        if (!ready)
            continue;
        std::uint32_t words[4];
        glGetNamedBufferSubData(s.buffer, 0, sizeof words, words);
        MovieBox measured;
        if (MeasuredBox(words, width, height, measured)) {
            // A box whose min_x is not below max_x holds no measurement yet, so the first one
            // replaces it. Later ones can only widen it: a dark scene does not shrink the crop
            // during a movie.
            if (p.box.min_x >= p.box.max_x) {
                p.box = measured;
            } else {
                p.box.min_x = std::min(p.box.min_x, measured.min_x);
                p.box.min_y = std::min(p.box.min_y, measured.min_y);
                p.box.max_x = std::max(p.box.max_x, measured.max_x);
                p.box.max_y = std::max(p.box.max_y, measured.max_y);
            }
        }
        s.pending = false;
        s.fence = {};
    }
    // If the oldest slot is still unread, this frame skips measuring, so at most three
    // measurements are under way.
    ReadSlot& next = p.slots[p.next_slot];
    if (!next.pending) {
        const std::uint32_t ones = 0xFFFFFFFFu;
        // All ones is the starting value for each of the four words. MeasuredBox takes it in the
        // first two as nothing found, and it reads the last two inverted, where all ones means 0.
        glClearNamedBufferData(p.bounds, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ones);
        glUseProgram(p.bounds_program);
        bind_source(source);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.bounds);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        // A quarter of the size each way, in groups of 16 with a started group counted whole: 720
        // x 480 gives 180 x 120, so 12 x 8 groups.
        glDispatchCompute(GLuint((width / 4 + 15) / 16), GLuint((height / 4 + 15) / 16), 1);
        // Makes the shader's writes visible to the buffer copy below; without it the copy could
        // take old words.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
        bind_source(0);
        glCopyNamedBufferSubData(p.bounds, next.buffer, 0, 0, 16);
        // Placed after the copy, so a passed fence means that the slot's 16 bytes have arrived.
        next.fence = gl::Fence::Insert();
        next.pending = true;
        ++measurement_count;
        p.next_slot = (p.next_slot + 1) % 3;
    }
    write_movie_log(movie, width, height);
}

// The back buffer as drawn, top row first: one read and one copy.
std::vector<std::uint32_t> capture_back_buffer(std::int32_t width, std::int32_t height) {
    const std::size_t w = std::size_t(width);
    std::vector<std::uint32_t> rows(w * std::size_t(height)), out(rows.size());
    // Set here because the settings persist in the context; rows must come without gaps to fit the
    // vector.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    // GL's first row is the bottom one.
    for (std::int32_t y = 0; y < height; ++y)
        std::memcpy(out.data() + std::size_t(y) * w, rows.data() + std::size_t(height - 1 - y) * w, w * 4);
    return out;
}

} // namespace

std::recursive_mutex& ContextLock() {
    return gl::ShareGroupLock();
}

// Blocks the calling thread until the window thread settles the group through Init or SkipDevice,
// so one of them has to be called. On success the GS context is current on the caller's thread.
bool CreateDevice(std::string* error) {
    std::unique_lock lock(group.creation_lock);
    group.settled_changed.wait(lock, [] { return group.settled; });
    if (group.gs && group.hidden->make_current(group.gs, error))
        return true;
    // A specific message from make_current is kept; the general one fills in when there is no
    // message or no GS context at all.
    if (error && (error->empty() || group.gs == nullptr))
        *error = "no OpenGL 4.5 context";
    return false;
}

void ReleaseGsContext() {
    host::release_gl_context();
}

ReadbackScope::ReadbackScope() {
    host::Window* hidden;
    host::GlContext readback;
    {
        // The creation lock is never held while waiting for the context lock.
        std::lock_guard creation(group.creation_lock);
        hidden = group.hidden.get();
        readback = group.readback;
    }
    // Held as long as the scope lives. A context can be current on one thread at a time, so users
    // of the read-back context must take turns.
    lock_ = std::unique_lock(ContextLock());
    if (!readback)
        return;
    // Saved before the switch, so the destructor can give the thread back what it had. If the
    // switch fails, valid_ is not set by it and nothing is restored.
    previous_ = host::current_gl_binding();
    valid_ = hidden->make_current(readback);
}

// The body runs before the members are destroyed, so the old binding is back before the context
// lock is let go.
ReadbackScope::~ReadbackScope() {
    if (valid_)
        host::restore_gl_binding(previous_);
}

// For a run without a presenter: the group settles with no contexts made, and a CreateDevice that
// waits returns false.
void SkipDevice() {
    settle();
}

// Runs on the window thread. Each way out settles the group, and failure leaves no context in p.
bool Init(host::Window& window, std::string* error) {
    std::string reason;
    // Starts from empty fields, so the cleanup can tell by zeros what has been made so far.
    p = Presenter{};
    p.window = &window;
    if (!make_contexts(window, &reason)) {
        p.window = nullptr;
        settle();
        if (error)
            *error = reason;
        return false;
    }
    // The compile order: the movie box and FXAA are optional, the three others are not.
    make_movie_box();
    bool vs_logged = false;
    p.vs_fxaa = build_pass("PSFxaa", text_of("PSFxaa", shaders::fxaa), vs_logged);
    p.vs_frame = build_pass("PSFrame", text_of("PSFrame", shaders::frame), vs_logged);
    p.vs_overlay = build_pass("PSOverlay", text_of("PSOverlay", shaders::overlay), vs_logged);
    // Without FXAA or the movie box the picture still shows; without one of these two programs
    // there is nothing to draw it or the overlay with.
    if (!p.vs_frame || !p.vs_overlay) {
        // The group is deleted before it is settled, so a thread waiting in CreateDevice wakes to
        // find no context rather than one about to go.
        fail_init();
        settle();
        if (error)
            *error = "the presentation shaders do not compile (see the log)";
        return false;
    }
    {
        std::lock_guard lock(ContextLock());
        glCreateSamplers(1, &p.point_sampler);
        glCreateSamplers(1, &p.linear_sampler);
        // Clamping keeps reads at the border from bringing in the opposite edge.
        for (GLuint s : {p.point_sampler, p.linear_sampler}) {
            glSamplerParameteri(s, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(s, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(s, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        }
        glSamplerParameteri(p.point_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glSamplerParameteri(p.point_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glSamplerParameteri(p.linear_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glSamplerParameteri(p.linear_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glCreateBuffers(1, &p.params);
        glNamedBufferStorage(p.params, sizeof(Params), nullptr, GL_DYNAMIC_STORAGE_BIT);
    }
    // Vertex arrays are not shared between contexts, so this one needs no ContextLock. It stays
    // empty, but a core profile refuses to draw without one bound.
    glCreateVertexArrays(1, &p.vertex_array);
    if (!p.point_sampler || !p.linear_sampler || !p.params || !p.vertex_array) {
        fail_init();
        settle();
        if (error)
            *error = "the presenter's samplers or buffers cannot be made";
        return false;
    }
    // Frame does nothing until this is set, which happens once everything it binds exists.
    p.started = true;
    settle();
    return true;
}

void Frame(const FrameInput& in) {
    if (!p.started)
        return;
    const host::Rect client = p.window->drawable_size();
    const bool minimised = seams.minimised ? seams.minimised() : p.window->minimised();
    // Nothing is drawn or swapped without a visible area. Dump and screenshot requests stay for
    // the next frame that is drawn.
    if (client.width <= 0 || client.height <= 0 || minimised)
        return;
    gl::DeletePending();

    // Also uploads an old frame when there is no texture yet, for instance after a new Init.
    if (in.frame_pixels && in.frame_width > 0 && in.frame_height > 0 &&
        (in.frame_is_new || !p.frame.texture.valid()))
        upload(p.frame, in.frame_pixels, in.frame_width, in.frame_height);
    if (in.overlay_pixels && in.overlay_changed && in.overlay_width > 0 && in.overlay_height > 0)
        upload(p.overlay, in.overlay_pixels, in.overlay_width, in.overlay_height);

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Scissor and colour mask limit glClear, so both are reset before it. The black clear also
    // makes the bars around the picture.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport(0, 0, client.width, client.height);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindVertexArray(p.vertex_array);
    glBindSampler(0, p.point_sampler);
    glBindSampler(1, p.linear_sampler);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, p.params);

    GLuint source = 0;
    std::int32_t w = 0, h = 0, scale = 1;
    // The renderer's texture is preferred to the uploaded frame. An uploaded frame keeps scale 1,
    // its pixels being taken as console pixels.
    if (in.gpu && in.gpu->texture.valid()) {
        // The renderer's draws must be done before this context reads its picture.
        in.gpu->fence.ServerWait();
        source = in.gpu->texture.id();
        w = in.gpu->width;
        h = in.gpu->height;
        scale = std::max(1, in.gpu->scale);
    } else if (p.frame.texture.valid()) {
        source = p.frame.texture.id();
        w = p.frame.texture.width();
        h = p.frame.texture.height();
    }
    const bool has_source = source != 0 && w > 0 && h > 0;
    if (has_source)
        measure_movie(source, w, h, in.movie);
    else if (in.movie == 0)
        reset_box(0, p.box_width, p.box_height);

    if (has_source) {
        const std::int32_t aspect = in.settings.aspect_ratio;
        // Cropping applies to the two fixed shapes; the whole-number and stretched modes show the
        // full picture.
        const bool crops = (aspect == 0 || aspect == 1) && p.bounds_program && BoxCrops(p.box);
        const gl::Box picture =
            PictureViewport(client.width, client.height, w, h, scale, aspect, crops ? &p.box : nullptr);
        // The source size stays that of the whole picture when cropping: the crop comes from a
        // viewport that reaches beyond the window. The FXAA pass below uses the same parameters.
        const Params params = MakeParams(w, h, picture, in.settings);
        glNamedBufferSubData(p.params, 0, sizeof params, &params);

        // FXAA draws at the source's size into a texture that then replaces the source. The target
        // is rebuilt when that size changes.
        if (in.settings.antialiasing != 0 && p.vs_fxaa) {
            if (!p.fxaa_target.valid() || p.fxaa_target.width() != w || p.fxaa_target.height() != h) {
                if (p.fxaa_framebuffer)
                    glDeleteFramebuffers(1, &p.fxaa_framebuffer);
                p.fxaa_framebuffer = 0;
                p.fxaa_target = gl::Texture::Create(GL_RGBA8, w, h);
                if (p.fxaa_target.valid()) {
                    glCreateFramebuffers(1, &p.fxaa_framebuffer);
                    glNamedFramebufferTexture(p.fxaa_framebuffer, GL_COLOR_ATTACHMENT0, p.fxaa_target.id(),
                                              0);
                    if (glCheckNamedFramebufferStatus(p.fxaa_framebuffer, GL_FRAMEBUFFER) !=
                        GL_FRAMEBUFFER_COMPLETE) {
                        // Dropping the target as well makes the next frame try again, while this
                        // one goes on without FXAA.
                        glDeleteFramebuffers(1, &p.fxaa_framebuffer);
                        p.fxaa_framebuffer = 0;
                        p.fxaa_target.reset();
                    }
                }
            }
            if (p.fxaa_framebuffer) {
                glBindFramebuffer(GL_FRAMEBUFFER, p.fxaa_framebuffer);
                bind_source(source);
                draw(p.vs_fxaa, gl::Target::texture, {0, 0, w, h}, h);
                bind_source(0);
                // The target must leave the framebuffer before it is sampled, since reading a
                // texture while drawing into it gives undefined results.
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
                source = p.fxaa_target.id();
            }
        }
        bind_source(source);
        draw(frame_program(params), gl::Target::window, picture, client.height);
        bind_source(0);
    }

    // An overlay made for another client size is left out rather than stretched, until one of the
    // right size is uploaded.
    if (in.overlay_pixels && p.overlay.texture.valid() && p.overlay.texture.width() == client.width &&
        p.overlay.texture.height() == client.height) {
        glEnable(GL_BLEND);
        // The overlay's colours are already multiplied by alpha, hence GL_ONE. Its backdrop with
        // alpha 0x90, or 144 of 255, leaves about 44 percent of the game's picture.
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_ADD);
        bind_source(p.overlay.texture.id());
        draw(p.vs_overlay, gl::Target::window, {0, 0, client.width, client.height}, client.height);
        bind_source(0);
        glDisable(GL_BLEND);
    }

    // Served whether the capture works or not.
    const std::string dump = std::exchange(p.pending_dump, {});
    const std::string shot = std::exchange(p.pending_screenshot, {});
    // Must come before the swap, after which the back buffer's contents are undefined. One read
    // serves the dump, the kept capture and the screenshot.
    if (!dump.empty() || !shot.empty() || keep_captures) {
        std::vector<std::uint32_t> picture = capture_back_buffer(client.width, client.height);
        if (!dump.empty())
            DumpBmp(dump, picture.data(), client.width, client.height);
        if (keep_captures) {
            std::lock_guard lock(capture_lock);
            capture = picture;
            capture_width = client.width;
            capture_height = client.height;
        }
        if (!shot.empty())
            SaveScreenshot(shot, std::move(picture), client.width, client.height);
    }

    const int interval = in.settings.vsync != 0 ? 1 : 0;
    if (interval != p.interval) {
        // Stored before the outcome is known, so a display that refuses the interval is not asked
        // again on each frame. The initial -1 differs from both values, so the first frame asks.
        p.interval = interval;
        if (seams.interval)
            seams.interval(interval);
        // Xvfb's GLX refuses every interval: the picture still shows.
        if (!p.window->set_swap_interval(interval))
            qor::log_once("presenter swap interval", "presenter: the display refuses swap interval %d",
                          interval);
    }
    p.window->swap();
    ++swap_count;
}

// Nothing to do: Frame takes the drawable size anew each time.
void Resize() {}

// Does nothing without a context, so it can be called twice or after a failed Init. Deleting GL
// objects needs their context current, hence the order: make it current, delete the objects, let
// go of it, delete it.
void Release() {
    if (!p.context)
        return;
    p.window->make_current(p.context);
    {
        std::lock_guard lock(ContextLock());
        p.frame.texture.reset();
        p.overlay.texture.reset();
        if (p.fxaa_framebuffer)
            glDeleteFramebuffers(1, &p.fxaa_framebuffer);
        p.fxaa_framebuffer = 0;
        p.fxaa_target.reset();
        delete_program(p.vs_fxaa);
        delete_buffer(p.params);
        delete_movie_box();
        if (p.vertex_array)
            glDeleteVertexArrays(1, &p.vertex_array);
        for (GLuint* s : {&p.point_sampler, &p.linear_sampler})
            if (*s)
                glDeleteSamplers(1, s);
        delete_program(p.vs_overlay);
        delete_program(p.vs_frame);
        for (auto& [key, program] : p.frame_variants)
            delete_program(program);
        gl::DeletePending();
    }
    host::release_gl_context();
    host::delete_gl_context(p.context);
    // Also forgets unserved dump and screenshot requests and the last swap interval.
    p = Presenter{};
}

// Copies: the caller's text may be gone by the next frame.
void RequestDump(const std::string& path) {
    p.pending_dump = path;
}

void RequestScreenshot(const std::string& folder) {
    p.pending_screenshot = folder;
}

// Crops when the box covers more than a quarter each way and less than 97 percent of the area.
// Full width with three quarters of the height gives 0.75 and crops; 0.99 x 0.99 gives 0.98 and
// does not. The lower limit keeps a tiny box from blowing the picture up.
bool BoxCrops(const MovieBox& b) {
    const float w = b.max_x - b.min_x, h = b.max_y - b.min_y;
    return w > 0.25f && h > 0.25f && w * h < 0.97f;
}

// Returns where the whole picture goes, in client pixels; it may start at negative positions and
// be larger than the window. Aspect 0 is 16:9, 1 is 4:3, 2 is whole-number scaling, and other
// values fill the window.
gl::Box PictureViewport(std::int32_t client_width, std::int32_t client_height, std::int32_t source_width,
                        std::int32_t source_height, std::int32_t scale, std::int32_t aspect_ratio,
                        const MovieBox* crop) {
    const float W = float(client_width), H = float(client_height);
    float pw = W, ph = H;
    if (aspect_ratio == 0 || aspect_ratio == 1) {
        const float A = aspect_ratio == 0 ? 1.7777778f : 1.3333334f;
        if (crop) {
            // s is the height of the whole picture at which the box just fits, and s * A its
            // width. For 4:3 in 1920 x 1080 with content from 0.125 to 0.875 of the height, s =
            // min(1440, 1440). The picture is 1920 x 1440 at y = 540 - 720 = -180, which pushes
            // the bars out of the window.
            const float s = std::min(H / (crop->max_y - crop->min_y), W / ((crop->max_x - crop->min_x) * A));
            return {std::int32_t(std::floor(W / 2 - (crop->min_x + crop->max_x) / 2 * s * A)),
                    std::int32_t(std::floor(H / 2 - (crop->min_y + crop->max_y) / 2 * s)),
                    std::int32_t(std::lround(s * A)), std::int32_t(std::lround(s))};
        }
        // A window wider than the shape gets bars at the sides: 4:3 in 1920 x 1080 is 1440 x 1080
        // at x = 240. Otherwise the width is filled and the bars lie above and below.
        if (W / H > A) {
            ph = H;
            pw = A * H;
        } else {
            pw = W;
            ph = W / A;
        }
    } else if (aspect_ratio == 2) {
        // The factor comes from the picture's size in console pixels.
        const std::int32_t s = std::max(1, scale);
        const std::int32_t w = std::max(1, source_width / s), h = std::max(1, source_height / s);
        // 1280 x 896 at scale 2 counts as 640 x 448; in 1920 x 1080 the factor is min(2, 3) = 2,
        // so it is drawn at 1280 x 896. The factor is at least 1, so a smaller window cuts the
        // edges off.
        const std::int32_t k = std::max(1, std::min(client_height / h, client_width / w));
        pw = float(w * k);
        ph = float(h * k);
    }
    return {std::int32_t(std::floor((W - pw) / 2)), std::int32_t(std::floor((H - ph) / 2)),
            std::int32_t(std::lround(pw)), std::int32_t(std::lround(ph))};
}

// Turns the four measured words into fractions of the picture: smallest x and y, then largest x
// and y stored inverted. False, with out untouched, when nothing was found or the size is empty.
bool MeasuredBox(const std::uint32_t b[4], std::int32_t width, std::int32_t height, MovieBox& out) {
    if (b[0] == 0xFFFFFFFFu || b[1] == 0xFFFFFFFFu || width <= 0 || height <= 0)
        return false;
    out.min_x = float(b[0]) / float(width);
    out.min_y = float(b[1]) / float(height);
    // The 4 added pixels take in the last sample's full width: a largest x of 636 in 640 gives 640
    // / 640 = 1. The limit of 1 covers sizes that are not a multiple of 4.
    out.max_x = std::min(1.0f, float(~b[2] + 4) / float(width));
    out.max_y = std::min(1.0f, float(~b[3] + 4) / float(height));
    return true;
}

// w and h must be above 0, because their reciprocals are stored; Frame checks this before calling.
// The viewport gives the size on screen, which frame_program compares with the source's to pick a
// variant.
Params MakeParams(std::int32_t w, std::int32_t h, const gl::Box& viewport, const qor::Settings& s) {
    constexpr float sharpen[] = {0, 0.35f, 0.7f, 1.1f};
    constexpr float scanlines[] = {0, 0.35f, 0.7f};
    Params out{};
    out.src_size[0] = float(w);
    out.src_size[1] = float(h);
    out.src_size[2] = 1.0f / float(w);
    out.src_size[3] = 1.0f / float(h);
    out.dst_size[0] = float(viewport.width);
    out.dst_size[1] = float(viewport.height);
    out.prm[0] = float(s.filter);
    // The mask and the clamp keep both indices inside their tables, but differently: a sharpen of
    // 4 wraps to 0, a scanlines of 4 becomes 2.
    out.prm[1] = sharpen[s.sharpen & 3];
    out.prm[2] = scanlines[std::clamp(s.scanlines, 0, 2)];
    out.prm[3] = s.antialiasing == 2 ? 1.0f : 0.0f;
    return out;
}

namespace testing {

void set_seams(Seams values) {
    seams = std::move(values);
}

void keep_captures(bool keep) {
    std::lock_guard lock(capture_lock);
    // Only turning it on from off forgets the old capture, so the last one can still be read after
    // turning it off.
    if (keep && !present::keep_captures) {
        capture.clear();
        capture_width = capture_height = 0;
    }
    present::keep_captures = keep;
}

void forget_share_group() {
    std::lock_guard lock(group.creation_lock);
    // What waits for the group's context to be deleted goes with it.
    if (group.gs && group.hidden->make_current(group.gs))
        gl::DeletePending();
    delete_group_locked();
    // With both flags clear, the next Init makes a new group and CreateDevice waits for it again.
    group.attempted = false;
    group.settled = false;
}

std::vector<std::uint32_t> last_capture(std::int32_t& width, std::int32_t& height) {
    std::lock_guard lock(capture_lock);
    width = capture_width;
    height = capture_height;
    return capture;
}

std::uint64_t swaps() {
    return swap_count;
}

std::uint64_t measurements() {
    return measurement_count;
}

MovieBox movie_box() {
    return p.box;
}

bool has_fxaa() {
    return p.vs_fxaa != 0;
}

bool has_movie_box() {
    return p.bounds_program != 0;
}

// Needs the presenter's context current. Without a target the result is empty and no GL read is
// made.
std::vector<std::uint32_t> read_fxaa_target(std::int32_t& width, std::int32_t& height) {
    width = p.fxaa_target.width();
    height = p.fxaa_target.height();
    std::vector<std::uint32_t> out(std::size_t(width) * std::size_t(height));
    if (!out.empty()) {
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTextureImage(p.fxaa_target.id(), 0, GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(out.size() * 4),
                          out.data());
    }
    return out;
}

std::size_t memory_bytes() {
    // Four bytes a pixel, as the three textures are made as GL_RGBA8.
    auto bytes = [](const gl::Texture& t) { return std::size_t(t.width()) * std::size_t(t.height()) * 4; };
    std::size_t total = bytes(p.frame.texture) + bytes(p.overlay.texture) + bytes(p.fxaa_target);
    if (p.params)
        total += sizeof(Params);
    // The bounds buffer and the three read slots, 16 bytes each.
    if (p.bounds)
        total += 16 * 4;
    return total;
}

// The next write reads the switch again and starts the file anew.
void reset_movie_log() {
    movie_log_state = -1;
    movie_log_lines = 0;
}

} // namespace testing

} // namespace present
