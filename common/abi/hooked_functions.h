// The game functions that are never translated: the runtime carries them out itself.
#pragma once

#include <array>
#include <cstdint>

namespace qor {

inline constexpr std::array<std::uint32_t, 11> hooked_functions{
    0x00285788, 0x00285958, 0x00285B48, 0x00285118, 0x0028511C, 0x00286980,
    0x00286C08, 0x00286D88, 0x00286FC0, 0x001F4B20, 0x002818D0,
};

} // namespace qor
