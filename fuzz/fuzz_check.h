// What fuzz targets share: a check that ends the run with a message, and inputs split into pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

// A broken invariant is a finding: the message, then an abort that libFuzzer records with the input.
#define QOR_FUZZ_CHECK(condition)                                                                            \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

namespace qor::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A number taken from the front of the input, when the input is long enough; else the fallback.
template <typename T> T take(const std::uint8_t*& data, std::size_t& size, T fallback) {
    if (size < sizeof(T))
        return fallback;
    T value;
    std::memcpy(&value, data, sizeof(T));
    data += sizeof(T);
    size -= sizeof(T);
    return value;
}

// A folder of this process for the files a target writes; in memory where the system offers that, since
// every atomic write flushes to disk.
inline std::filesystem::path scratch_folder(const char* name) {
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::filesystem::path folder =
        base / (std::string("qor_fuzz_") + name + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// The input cut at every zero byte.
inline std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == '\0')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

} // namespace qor::fuzz
