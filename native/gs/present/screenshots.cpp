/*
 * Turns finished 32-bit pictures into image files, either a plain BMP written in place or a PNG
 * encoded in memory and written by a background thread. A screenshot first reserves a free name
 * under the writers' lock, then its thread packs the pixels, encodes them, writes a ".part" file
 * and renames that to the final name. The reservation is dropped only after the write has ended,
 * whether or not it succeeded. The set of reserved names is shared by all shots and must be
 * touched only under that lock.
 */
#include "native/gs/present/screenshots.h"

#include "host/clock.h"
#include "host/file.h"
#include "host/file_copy.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace present {

namespace {

// The names of this process's shots still being written, so a second shot of the same second never
// takes one of them. Never destroyed: a detached writer may still run while the process ends.
struct Writers {
    std::mutex lock;
    std::condition_variable done;
    std::set<std::filesystem::path> names;
};
Writers& writers = *new Writers;
// Short names for the members of the one Writers object. They are initialised after it because
// they stand below it.
std::mutex& writers_lock = writers.lock;
std::set<std::filesystem::path>& names_in_flight = writers.names;

// Guards the two test switches below. The clock is called with this lock held, so it must not call
// back into set_clock or fail_writer_threads.
std::mutex seams_lock;
std::function<std::int64_t()> clock_seam;
bool fail_threads = false;

// Stores the value low byte first, whatever the machine's byte order: 70 becomes 46 00 00 00 in
// hex. The caller makes sure that at + 3 is inside the vector.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = std::uint8_t(v);
    out[at + 1] = std::uint8_t(v >> 8);
}

// Writes all bytes to a new file, synced and closed; on failure the file is removed.
int write_file(const std::filesystem::path& path, const std::uint8_t* bytes, std::size_t size, bool sync) {
    int fd = -1;
    if (int e = host::create_for_write(path, fd))
        return e;
    int e = 0;
    // A write may take fewer bytes than asked, so the loop goes on from what was done, in pieces
    // of at most 64 MiB. Zero bytes without an error count as EIO, or the loop would never end.
    for (std::size_t done = 0; done < size && e == 0;) {
        const host::IoResult r =
            host::write_some(fd, bytes + done, std::min<std::size_t>(size - done, 64u << 20));
        e = r.error ? r.error : (r.bytes == 0 ? EIO : 0);
        done += r.bytes;
    }
    if (e == 0 && sync)
        e = host::sync_file(fd);
    // Closed on every path, and a close error counts only when nothing failed earlier, so the
    // first cause is the one returned.
    const int closed = host::close_file(fd);
    if (e == 0)
        e = closed;
    if (e != 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return e;
}

// The caller holds writers_lock. symlink_status does not follow links, so a dangling link also
// counts as taken, and so does a leftover ".part" file.
bool taken(const std::filesystem::path& path) {
    std::error_code ec;
    const auto part = std::filesystem::path(path.string() + ".part");
    return names_in_flight.count(path) ||
           std::filesystem::exists(std::filesystem::symlink_status(path, ec)) ||
           std::filesystem::exists(std::filesystem::symlink_status(part, ec));
}

// libpng requires that an error handler never returns; the jump lands at the setjmp in
// encode_into.
void png_error_handler(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void png_warning_handler(png_structp, png_const_charp) {}

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed explicitly because libpng's default flush would treat the vector pointer as a FILE.
void png_flush_nothing(png_structp) {}

// Outside of any C++ object's life: libpng leaves it through longjmp on an error.
bool encode_into(std::vector<std::uint8_t>* out, const std::uint8_t* bgr, std::uint32_t width,
                 std::uint32_t height) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_handler, png_warning_handler);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // A later libpng error comes back here with a nonzero value. Both pointers are set before
    // setjmp and not changed after it, so they still hold good for the clean-up.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, out, png_write_bytes, png_flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The rows arrive as B, G, R while the header declares RGB, so libpng swaps the bytes as it
    // writes.
    png_set_bgr(png);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(bgr + std::size_t(y) * width * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Notifies under the lock after the erase, so wait_for_writers sees the smaller set when it wakes.
void finish_writer(const std::filesystem::path& name) {
    std::lock_guard lock(writers_lock);
    names_in_flight.erase(name);
    writers.done.notify_all();
}

} // namespace

// A 14-byte file header and a 40-byte info header, with the pixels starting at byte 54. The height
// is stored negative, which in BMP means top row first: a 2 x 2 picture gives a file size of 70
// and a height field of FFFFFFFE.
std::vector<std::uint8_t> BmpHeader(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> h(54, 0);
    h[0] = 'B';
    h[1] = 'M';
    put32(h, 2, std::uint32_t(54 + std::uint64_t(width) * std::uint64_t(height) * 4));
    put32(h, 10, 54);
    put32(h, 14, 40);
    put32(h, 18, std::uint32_t(width));
    put32(h, 22, std::uint32_t(-height));
    put16(h, 26, 1);
    put16(h, 28, 32);
    return h;
}

bool DumpBmp(const std::string& path, const std::uint32_t* pixels, std::int32_t width, std::int32_t height) {
    if (!pixels || width <= 0 || height <= 0 || path.empty())
        return false;
    std::vector<std::uint8_t> bytes = BmpHeader(width, height);
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    bytes.resize(54 + size);
    std::memcpy(bytes.data() + 54, pixels, size);
    return write_file(path, bytes.data(), bytes.size(), false) == 0;
}

// "a.png" with 2 becomes "a (2).png"; 1 or less leaves the path as it is.
std::filesystem::path WithSuffix(const std::filesystem::path& path, int n) {
    if (n <= 1)
        return path;
    return path.parent_path() /
           (path.stem().string() + " (" + std::to_string(n) + ")" + path.extension().string());
}

std::vector<std::uint8_t> EncodePng(const std::uint8_t* bgr, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out;
    if (!encode_into(&out, bgr, width, height))
        out.clear();
    return out;
}

// Returns the name the picture really got, or an empty path on failure.
std::filesystem::path WritePng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                               std::vector<std::uint32_t> pixels) {
    if (pixels.size() != std::size_t(width) * std::size_t(height))
        return {};
    std::vector<std::uint8_t> bgr(pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Drops the top byte of each pixel: 0x00112233 becomes 33 22 11.
        bgr[i * 3] = std::uint8_t(pixels[i]);
        bgr[i * 3 + 1] = std::uint8_t(pixels[i] >> 8);
        bgr[i * 3 + 2] = std::uint8_t(pixels[i] >> 16);
    }
    // Frees the source before encoding, so the two large buffers do not both stay alive beside the
    // PNG.
    pixels = {};
    const std::vector<std::uint8_t> png = EncodePng(bgr.data(), width, height);
    bgr = {};
    // In the same folder as the target, so the final step is a rename and the final name never
    // shows a half-written picture.
    const std::filesystem::path part = path.string() + ".part";
    if (png.empty() || write_file(part, png.data(), png.size(), true) != 0)
        return {};
    // Never over another file: a name taken meanwhile moves the shot on to the next free suffix.
    std::filesystem::path name = path;
    const std::filesystem::path base = path;
    int e = host::rename_no_replace(part, name);
    for (int n = 2; e == EEXIST && n < 1000; ++n) {
        // Held over the check and the rename, so no new shot can reserve this name in between.
        std::lock_guard lock(writers_lock);
        name = WithSuffix(base, n);
        if (!taken(name))
            e = host::rename_no_replace(part, name);
    }
    if (e != 0) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        return {};
    }
    host::sync_folder(path.parent_path());
    return name;
}

std::filesystem::path SaveScreenshot(const std::filesystem::path& folder, std::vector<std::uint32_t> pixels,
                                     std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0 || pixels.size() != std::size_t(width) * std::size_t(height) ||
        folder.empty())
        return {};
    // A folder that cannot be made shows up as a failed write.
    host::create_folders(folder);
    std::int64_t now;
    bool fail_thread;
    {
        // Both switches are read once here, so a later change does not affect this shot.
        std::lock_guard lock(seams_lock);
        now = clock_seam ? clock_seam() : host::wall_seconds();
        fail_thread = fail_threads;
    }
    const std::string name = host::format_local_time(now, "Vantrelle 2 %Y-%m-%d %H-%M-%S.png");
    if (name.empty())
        return {};
    std::filesystem::path path;
    {
        // Search and reservation are one step under the lock; otherwise two shots of the same
        // second could pick the same name. The second one gets " (2)".
        std::lock_guard lock(writers_lock);
        for (int n = 1; n < 1000 && path.empty(); ++n)
            if (!taken(WithSuffix(folder / name, n)))
                path = WithSuffix(folder / name, n);
        if (path.empty())
            return {};
        names_in_flight.insert(path);
    }
    // Kept outside the thread, so the shot survives a thread that cannot start.
    auto job = std::make_shared<std::vector<std::uint32_t>>(std::move(pixels));
    // Copying the lambda copies only the shared pointer, so the pixels are still there for the
    // direct call below if the thread fails to start.
    auto write = [path, job, w = std::uint32_t(width), h = std::uint32_t(height)] {
        WritePng(path, w, h, std::move(*job));
        finish_writer(path);
    };
    if (!fail_thread) {
        try {
            std::thread(write).detach();
            // Returns the reserved path while the file may still be in the making.
            return path;
        } catch (const std::system_error&) {
        }
    }
    // No thread to write it: slower here, but the shot asked for is not lost.
    write();
    return path;
}

namespace testing {

// An empty function brings back the wall clock.
void set_clock(std::function<std::int64_t()> clock) {
    std::lock_guard lock(seams_lock);
    clock_seam = std::move(clock);
}

void fail_writer_threads(bool fail) {
    std::lock_guard lock(seams_lock);
    fail_threads = fail;
}

void wait_for_writers() {
    std::unique_lock lock(writers_lock);
    writers.done.wait(lock, [] { return names_in_flight.empty(); });
}

} // namespace testing

} // namespace present
