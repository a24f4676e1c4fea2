// A small PNG writer for test pictures a reviewer looks at: 8-bit RGB, stored without compression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gs_test {

// rgb holds width x height pixels, 3 bytes each, rows top to bottom. False when the file cannot be written.
bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint8_t>& rgb);

} // namespace gs_test
