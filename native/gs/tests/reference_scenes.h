// The reference scenes: scripts of register writes and image uploads that every renderer of the GS is
// held against, each with the frame and depth rectangles it draws. The software GS, its job ring and
// async queue, the frame read-out, the presenter and the GPU renderer all take their scenes from
// this one table.
#pragma once

#include "native/gs/tests/reference_gs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gs_reference {

// A rectangle of a buffer from (0, 0): its format, base block and width in 64-pixel units.
struct BufferRect {
    std::uint32_t psm = 0, base_block = 0, buffer_width = 1, width = 0, height = 0;
};

struct Scene {
    std::string name;
    Script script;
    BufferRect frame;
    BufferRect depth;             // width 0: the scene draws no depth
    bool draws_primitives = true; // false: only the background is drawn (lines, copies)
};

const std::vector<Scene>& reference_scenes();
const Scene& scene_named(const std::string& name);
// A scene's script without the background triangles every scene draws first; the set-up before them
// stays.
Script without_background(const Script& script);

// Builds a script the way the scenes do; tests use it for scripts of their own.
class ScriptBuilder {
public:
    // A vertex: position in pixels, colour as 0xAABBGGRR, UV in texels, S, T and Q as given.
    struct V {
        float x, y;
        std::uint32_t z = 0;
        std::uint32_t rgba = 0x80808080;
        float u = 0, v = 0;
        float s = 0, t = 0, q = 1;
    };

    ScriptBuilder& write(std::uint32_t reg, std::uint64_t value);
    ScriptBuilder& stq(float s, float t, float q);
    ScriptBuilder& upload(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                          std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& data);
    ScriptBuilder& copy(std::uint32_t psm, std::uint32_t source_block, std::uint32_t source_width,
                        std::uint32_t sx, std::uint32_t sy, std::uint32_t dest_block,
                        std::uint32_t dest_width, std::uint32_t dx, std::uint32_t dy, std::uint32_t width,
                        std::uint32_t height);
    ScriptBuilder& prim(std::uint64_t value);
    // RGBAQ, UV, ST+Q, then the XYZ register (XYZ2 unless another is given).
    ScriptBuilder& vertex(const V& v, std::uint32_t xyz_register = 0x05);
    // A flat sprite from (x0, y0) to (x1, y1) pixels, colour and z of the second vertex.
    ScriptBuilder& sprite(float x0, float y0, float x1, float y1, std::uint32_t rgba, std::uint32_t z = 0);
    ScriptBuilder& triangle(const V& a, const V& b, const V& c);

    Script script;
};

// Register words.
std::uint64_t frame_register(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm,
                             std::uint32_t fbmsk = 0);
std::uint64_t zbuf_register(std::uint32_t zbp, std::uint32_t psm, bool zmsk = false);
std::uint64_t scissor_register(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1);
std::uint64_t test_register(std::uint32_t ate, std::uint32_t atst, std::uint32_t aref, std::uint32_t afail,
                            std::uint32_t date, std::uint32_t datm, std::uint32_t zte, std::uint32_t ztst);
std::uint64_t alpha_register(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                             std::uint32_t fix = 0);
std::uint64_t clamp_register(std::uint32_t wms, std::uint32_t wmt, std::uint32_t minu = 0,
                             std::uint32_t maxu = 0, std::uint32_t minv = 0, std::uint32_t maxv = 0);
std::uint64_t prim_register(std::uint32_t type, bool gouraud = false, bool textured = false,
                            bool blended = false, bool uv = true, std::uint32_t context = 0);

// GS register numbers the scenes write.
namespace reg {
inline constexpr std::uint32_t prim = 0x00, rgbaq = 0x01, st = 0x02, uv = 0x03, xyzf2 = 0x04, xyz2 = 0x05,
                               tex0_1 = 0x06, tex0_2 = 0x07, clamp_1 = 0x08, clamp_2 = 0x09, xyzf3 = 0x0C,
                               xyz3 = 0x0D, tex1_1 = 0x14, tex1_2 = 0x15, xyoffset_1 = 0x18,
                               xyoffset_2 = 0x19, texclut = 0x1C, texa = 0x3B, scissor_1 = 0x40,
                               scissor_2 = 0x41, alpha_1 = 0x42, alpha_2 = 0x43, test_1 = 0x47, test_2 = 0x48,
                               pabe = 0x49, fba_1 = 0x4A, fba_2 = 0x4B, frame_1 = 0x4C, frame_2 = 0x4D,
                               zbuf_1 = 0x4E, zbuf_2 = 0x4F, bitbltbuf = 0x50, trxpos = 0x51, trxreg = 0x52,
                               trxdir = 0x53;
} // namespace reg

} // namespace gs_reference
