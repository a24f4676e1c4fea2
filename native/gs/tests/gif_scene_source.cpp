// Writes a reference scene as R5900 assembly for a console test program: its GIF packets as words at
// `scene_packets` (16-byte aligned), their length in quadwords at `scene_quadwords`, and the DISPFB1
// word and the upper DISPLAY1 word that show the scene's frame at `scene_dispfb` and `scene_display`.
#include "native/gs/tests/reference_scenes.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gif_scene_source <scene name> <output.s>\n");
        return 2;
    }
    try {
        const gs_reference::Scene& scene = gs_reference::scene_named(argv[1]);
        const std::vector<std::uint8_t> packets = gs_reference::gif_packets(scene.script);
        const gs_reference::BufferRect& r = scene.frame;
        std::string text = fmt::format("# The reference scene \"{}\" as GIF packets.\n"
                                       "    .data\n    .align 4\n    .globl scene_packets\nscene_packets:\n",
                                       scene.name);
        for (std::size_t i = 0; i < packets.size(); i += 4) {
            std::uint32_t word;
            std::memcpy(&word, packets.data() + i, 4);
            text += fmt::format("    .word 0x{:08X}\n", word);
        }
        text +=
            fmt::format("    .globl scene_quadwords\nscene_quadwords:\n    .word {}\n", packets.size() / 16);
        text += fmt::format("    .globl scene_dispfb\nscene_dispfb:\n    .word 0x{:08X}\n",
                            r.base_block / 32 | r.buffer_width << 9 | r.psm << 15);
        text += fmt::format("    .globl scene_display\nscene_display:\n    .word 0x{:08X}\n",
                            (r.width - 1) | (r.height - 1) << 12);
        std::FILE* out = std::fopen(argv[2], "w");
        if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fclose(out) != 0) {
            std::fprintf(stderr, "error: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
