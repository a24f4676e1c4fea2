// Host files as the recompiler and the runtime use them: bounded reads and atomic writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qor {

// Largest transfer of one system call; bigger reads and writes are split.
inline constexpr std::size_t io_chunk = 0x4000000;

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }
    // Fills the whole span from the file offset; safe to call from several threads at once.
    void read_at(std::uint64_t offset, std::span<std::uint8_t> dest) const;
    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t count) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& path, std::uint64_t cap);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_file(const std::filesystem::path& path, std::string_view text);

// The absolute path with "." elements and repeated separators removed. ".." stays for the kernel,
// since resolving it lexically is wrong across symbolic links.
std::filesystem::path long_path(const std::filesystem::path& path);
std::string path_to_utf8(const std::filesystem::path& path);
// "{system text} (error {n})" for an errno value.
std::string os_error_text(int code);

} // namespace qor
