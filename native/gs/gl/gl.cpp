/*
 * Wraps OpenGL objects in counted handles and gathers the setup that contexts of one share group
 * need. Texture and Fence hold shared pointers whose last release deletes the GL object at once
 * when a context is current, and otherwise puts its name on a pending list that DeletePending
 * empties later. ShareGroupLock covers making and deleting textures, while pending_lock guards
 * just the two lists. BuildProgram returns either a linked program or 0 with a log, and
 * SetViewport keeps the row order the same for windows and textures.
 */
#include "native/gs/gl/gl.h"

#include "host/window.h"

#include <fmt/format.h>

#include <atomic>

namespace gl {

namespace {

std::atomic<testing::ErrorHandler> error_handler{nullptr};

// Names released while no context was current on the releasing thread.
std::mutex pending_lock;
// Both lists are guarded by pending_lock. Names can wait here because any context of the share
// group may delete them.
std::vector<GLuint> pending_textures;
std::vector<GLsync> pending_syncs;

// A shader that does not compile is reported through its log, not as an error of the calls.
void GLAPIENTRY report_error(GLenum source, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message,
                             const void* handler) {
    // The handler travels as the callback's user pointer, so a context keeps the handler it was
    // prepared with even after error_handler changes.
    if (type == GL_DEBUG_TYPE_ERROR && source != GL_DEBUG_SOURCE_SHADER_COMPILER)
        reinterpret_cast<testing::ErrorHandler>(const_cast<void*>(handler))(message);
}

const char* stage_name(Stage stage) {
    switch (stage) {
    case Stage::vertex:
        return "vertex shader: ";
    case Stage::fragment:
        return "pixel shader: ";
    default:
        return "compute shader: ";
    }
}

GLenum stage_type(Stage stage) {
    switch (stage) {
    case Stage::vertex:
        return GL_VERTEX_SHADER;
    case Stage::fragment:
        return GL_FRAGMENT_SHADER;
    default:
        return GL_COMPUTE_SHADER;
    }
}

// The info log of a shader or a program, through the query and the getter of its kind.
std::string info_log(GLuint object, void (*query)(GLuint, GLenum, GLint*),
                     void (*get)(GLuint, GLsizei, GLsizei*, GLchar*)) {
    GLint length = 0;
    query(object, GL_INFO_LOG_LENGTH, &length);
    // A reported length of 0 still gives one character, so the getter has somewhere to write its
    // terminator.
    std::string text(std::size_t(std::max(length, 1)), '\0');
    get(object, GLsizei(text.size()), nullptr, text.data());
    // Cuts at the first terminator. When there is none, find returns the largest size and min
    // keeps the whole text.
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

bool context_current() {
    return host::current_gl_context() != nullptr;
}

// Runs from the destructor of the last handle, on whichever thread that happens, so it cannot
// count on a context being there.
void delete_texture(GLuint id) {
    if (context_current()) {
        std::lock_guard lock(ShareGroupLock());
        glDeleteTextures(1, &id);
        return;
    }
    std::lock_guard lock(pending_lock);
    pending_textures.push_back(id);
}

void delete_sync(GLsync sync) {
    if (context_current()) {
        std::lock_guard lock(ShareGroupLock());
        glDeleteSync(sync);
        return;
    }
    std::lock_guard lock(pending_lock);
    pending_syncs.push_back(sync);
}

} // namespace

std::recursive_mutex& ShareGroupLock() {
    // Recursive because a thread that holds the lock may drop the last handle of a texture, and
    // delete_texture takes the lock again.
    static std::recursive_mutex lock;
    return lock;
}

bool CheckContext(std::string* error) {
    GLint major = 0, minor = 0, profile = 0;
    // Without a context no GL call is made; the zeros then fail the version test below.
    if (context_current()) {
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    }
    // Version 4.5, 4.6 or any higher major passes, but only with the core profile bit set.
    if ((major > 4 || (major == 4 && minor >= 5)) && (profile & GL_CONTEXT_CORE_PROFILE_BIT))
        return true;
    if (error)
        *error = context_current() ? fmt::format("no OpenGL 4.5 context ({})", DescribeContext())
                                   : "no OpenGL 4.5 context";
    return false;
}

std::string DescribeContext() {
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? reinterpret_cast<const char*>(s) : "?";
    };
    return fmt::format("{}, {}, {}", text(GL_VENDOR), text(GL_RENDERER), text(GL_VERSION));
}

void PrepareContext() {
    glDisable(GL_DITHER);
    glDisable(GL_FRAMEBUFFER_SRGB);
    if (const testing::ErrorHandler handler = error_handler.load()) {
        glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output runs the callback inside the failing call and on its thread, which
        // the error handler's contract needs.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(report_error, reinterpret_cast<const void*>(handler));
    }
}

GLuint BuildProgram(const std::vector<StageSource>& stages, std::string* log) {
    std::vector<GLuint> shaders;
    auto drop_shaders = [&] {
        for (GLuint s : shaders)
            glDeleteShader(s);
    };
    for (const StageSource& stage : stages) {
        std::vector<const GLchar*> texts{"#version 450 core\n"};
        // A length of -1 marks the version line as terminated text. The parts are string views,
        // which need not end in a terminator, so their lengths are passed explicitly.
        std::vector<GLint> lengths{-1};
        for (std::string_view part : stage.parts) {
            texts.push_back(part.data());
            lengths.push_back(GLint(part.size()));
        }
        const GLuint shader = glCreateShader(stage_type(stage.stage));
        shaders.push_back(shader);
        glShaderSource(shader, GLsizei(texts.size()), texts.data(), lengths.data());
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            if (log)
                *log = stage_name(stage.stage) + info_log(shader, glGetShaderiv, glGetShaderInfoLog);
            // Shaders compiled for earlier stages are in the list too, so a failure in a later
            // stage leaks none of them.
            drop_shaders();
            return 0;
        }
    }
    const GLuint program = glCreateProgram();
    for (GLuint s : shaders)
        glAttachShader(program, s);
    glLinkProgram(program);
    // Detached first, so that deleting the shaders really frees them instead of waiting for the
    // program to go.
    for (GLuint s : shaders)
        glDetachShader(program, s);
    drop_shaders();
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        if (log)
            *log = "link: " + info_log(program, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

Fence Fence::Insert() {
    Fence f;
    GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    if (!sync)
        return f;
    // An unflushed fence may never reach the GPU, and another context waiting for it could then
    // wait forever.
    glFlush();
    f.sync_ = std::shared_ptr<__GLsync>(sync, delete_sync);
    return f;
}

void Fence::ServerWait() const {
    if (sync_)
        glWaitSync(sync_.get(), 0, GL_TIMEOUT_IGNORED);
}

bool Fence::Ready() const {
    // An empty fence counts as finished, here and in Wait.
    if (!sync_)
        return true;
    // Zero flags and zero timeout make this a pure poll. It can leave out the flush because Insert
    // has already done one.
    const GLenum r = glClientWaitSync(sync_.get(), 0, 0);
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

bool Fence::Wait() const {
    if (!sync_)
        return true;
    const GLenum r = glClientWaitSync(sync_.get(), GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
    return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
}

// The shared state behind copies of a Texture. It is created once a GL name exists, and its
// destructor gives that name back through delete_texture.
struct Texture::Name {
    GLuint id = 0;
    std::int32_t width = 0, height = 0;
    ~Name() { delete_texture(id); }
};

Texture Texture::Create(GLenum format, std::int32_t width, std::int32_t height) {
    Texture t;
    if (width <= 0 || height <= 0)
        return t;
    // Oversized requests are turned away before a name is made, so they cause no GL error. A
    // context must be current from here on.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (width > largest || height > largest)
        return t;
    std::lock_guard lock(ShareGroupLock());
    GLuint id = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &id);
    if (!id)
        return t;
    glTextureStorage2D(id, 1, format, width, height);
    auto name = std::make_shared<Name>();
    name->id = id;
    name->width = width;
    name->height = height;
    t.name_ = std::move(name);
    return t;
}

GLuint Texture::id() const {
    return name_ ? name_->id : 0;
}

std::int32_t Texture::width() const {
    return name_ ? name_->width : 0;
}

std::int32_t Texture::height() const {
    return name_ ? name_->height : 0;
}

void DeletePending() {
    std::vector<GLuint> textures;
    std::vector<GLsync> syncs;
    {
        std::lock_guard lock(pending_lock);
        // The lists are swapped out and pending_lock is let go before ShareGroupLock is taken, so
        // this function never holds both at once.
        textures.swap(pending_textures);
        syncs.swap(pending_syncs);
    }
    if (textures.empty() && syncs.empty())
        return;
    std::lock_guard lock(ShareGroupLock());
    if (!textures.empty())
        glDeleteTextures(GLsizei(textures.size()), textures.data());
    for (GLsync s : syncs)
        glDeleteSync(s);
}

float SetViewport(Target target, const Box& box, std::int32_t target_height) {
    if (target == Target::window) {
        // GL measures from the bottom: a box at y 10, 100 high, in a window of 720 rows starts at
        // 720 - 10 - 100 = 610.
        glViewport(box.x, target_height - box.y - box.height, box.width, box.height);
        return 1.0f;
    }
    glViewport(box.x, box.y, box.width, box.height);
    return -1.0f;
}

namespace testing {

void set_error_handler(ErrorHandler handler) {
    error_handler = handler;
}

std::size_t pending_deletions() {
    std::lock_guard lock(pending_lock);
    return pending_textures.size() + pending_syncs.size();
}

} // namespace testing

} // namespace gl
