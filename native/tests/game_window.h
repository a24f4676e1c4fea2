// The game window as tests see it from outside: found through the X server, and a frame for it to show.
#pragma once

#include "native/gs/gs.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace qor::testing {

// The X window id of this process's game window (xdotool, by its title), empty while there is none.
inline std::string game_window_id() {
    std::string id;
    std::FILE* pipe = popen(("xdotool search --all --pid " + std::to_string(getpid()) +
                             " --name 'Tarmacrest: Vantrelle 2' 2>/dev/null")
                                .c_str(),
                            "r");
    char line[64] = {};
    if (pipe && std::fgets(line, sizeof line, pipe))
        id = line;
    if (pipe)
        pclose(pipe);
    return id;
}

// Gives the GS a 64 x 64 frame at page 0, shown by circuit 1.
inline void show_test_frame() {
    gs::WriteRegister(0x50, std::uint64_t(1) << 48);
    gs::WriteRegister(0x51, 0);
    gs::WriteRegister(0x52, 64 | std::uint64_t(64) << 32);
    gs::WriteRegister(0x53, 0);
    const std::vector<std::uint8_t> pixels(64 * 64 * 4, 0x80);
    gs::WriteImageData(pixels.data(), pixels.size());
    gs::WritePrivileged(0x12000000, 1, 8);
    gs::WritePrivileged(0x12000070, 1 << 9, 8);
    gs::WritePrivileged(0x12000080, 63ull << 32 | 63ull << 44, 8);
}

} // namespace qor::testing
