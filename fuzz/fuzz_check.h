// What fuzz targets share: a check that ends the run with a message, and inputs split into pieces.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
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
