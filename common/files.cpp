/*
 * Reads whole files or ranges of them, writes files through the host layer's atomic write, and
 * turns each host error code into an exception whose text names the path. A ReadOnlyFile opens its
 * descriptor and records the size once, at construction; later reads are checked against that
 * size. Paths go through long_path before they reach the host layer, while messages show the path
 * mostly as the caller gave it.
 */
#include "common/files.h"

#include "common/error.h"
#include "host/file.h"

#include <cstring>

namespace qor {

namespace fs = std::filesystem;

// Either ends with an open descriptor and a known size, or throws with nothing left open.
ReadOnlyFile::ReadOnlyFile(const fs::path& path) : path_(path) {
    if (int e = host::open_for_read(long_path(path), fd_)) {
        if (e == host::not_regular_file)
            fail("'{}' is not a regular file", path_to_utf8(path));
        fail("cannot open '{}' for reading: {}", path_to_utf8(path), os_error_text(e));
    }
    // An exception from a constructor means the destructor does not run, so the descriptor is
    // closed here by hand.
    if (int e = host::file_size(fd_, size_)) {
        std::string text = os_error_text(e);
        host::close_file(fd_);
        fd_ = -1;
        fail("cannot get the size of '{}': {}", path_to_utf8(path), text);
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0)
        host::close_file(fd_);
}

void ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> dest) const {
    const std::uint64_t count = dest.size();
    // Written as a subtraction so that a huge offset plus count cannot wrap past the check; the
    // first half keeps size_ - offset from underflowing.
    if (offset > size_ || count > size_ - offset)
        fail("read of {} bytes at offset {} is outside '{}' ({} bytes)", count, offset, path_to_utf8(path_),
             size_);
    // The host may return fewer bytes than asked for, so the loop goes on from wherever the last
    // read stopped.
    std::uint64_t done = 0;
    while (done < count) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, io_chunk));
        // The position is passed with every call, so no file position is shared between readers.
        host::IoResult r = host::read_at(fd_, dest.data() + done, chunk, offset + done);
        if (r.error)
            fail("read error in '{}' at offset {}: {}", path_to_utf8(path_), offset + done,
                 os_error_text(r.error));
        // The range was inside the recorded size, so zero bytes means that the file got shorter
        // after it was opened. Without this test the loop would not end.
        if (r.bytes == 0)
            fail("unexpected end of '{}' at offset {}", path_to_utf8(path_), offset + done);
        done += r.bytes;
    }
}

std::vector<std::uint8_t> ReadOnlyFile::read(std::uint64_t offset, std::size_t count) const {
    std::vector<std::uint8_t> bytes(count);
    read_at(offset, bytes);
    return bytes;
}

std::vector<std::uint8_t> read_file(const fs::path& path, std::uint64_t cap) {
    ReadOnlyFile file(path);
    // Checked before the vector is sized, so an unexpectedly huge file costs no memory.
    if (file.size() > cap)
        fail("'{}' is {} bytes, larger than the {} bytes expected for this kind of file", path_to_utf8(path),
             file.size(), cap);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size()));
    file.read_at(0, bytes);
    return bytes;
}

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // The result tells which step failed; each step gets its own message, naming the temporary
    // file where that one is involved. Since fail does not return, no case runs into the next.
    host::WriteResult r = host::write_atomically(long_path(path), bytes);
    switch (r.step) {
    case host::WriteStep::none:
        return;
    case host::WriteStep::folder:
        fail("cannot create folder '{}': {}", path_to_utf8(path.parent_path()), os_error_text(r.error));
    case host::WriteStep::target:
        if (r.error == host::not_regular_file)
            fail("'{}' is not a regular file", path_to_utf8(path));
        fail("cannot create '{}': {}", path_to_utf8(path), os_error_text(r.error));
    case host::WriteStep::create:
        fail("cannot create '{}': {}", path_to_utf8(r.temp), os_error_text(r.error));
    case host::WriteStep::write:
    case host::WriteStep::flush:
        fail("write error in '{}': {}", path_to_utf8(r.temp), os_error_text(r.error));
    case host::WriteStep::rename:
        fail("cannot move '{}' into place as '{}': {}", path_to_utf8(r.temp), path_to_utf8(r.file),
             os_error_text(r.error));
    }
}

// Writes the characters as they are, without a terminator or newline conversion.
void write_file(const fs::path& path, std::string_view text) {
    write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Rebuilds the absolute path element by element: "/a/./b/" becomes "/a/b", and "/a/../b" stays.
fs::path long_path(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    // If the current folder cannot be found, the path is used as given and the later system call
    // reports the error.
    if (ec)
        abs = path;
    fs::path out;
    bool first = true;
    for (const fs::path& element : abs) {
        const std::string& s = element.native();
        // The first element is taken whole: it is the root of an absolute path, or a leading "."
        // in the fallback case.
        if (first) {
            out = element;
            first = false;
            continue;
        }
        // Iteration yields "" for a trailing separator; repeated separators never appear as elements.
        if (s == "." || s.empty())
            continue;
        out /= element;
    }
    return out;
}

std::string path_to_utf8(const fs::path& path) {
    return path.string();
}

// Uses the form of strerror_r that returns a pointer, which need not point into buffer.
std::string os_error_text(int code) {
    char buffer[256];
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string s = text ? text : "";
    // The unknown-code text is made uniform because the number is appended below anyway.
    if (s.empty() || s.starts_with("Unknown error"))
        s = "unknown error";
    // Strips trailing dots, spaces and line ends so that the number follows cleanly, as in "No
    // such file or directory (error 2)".
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return fmt::format("{} (error {})", s, code);
}

} // namespace qor
