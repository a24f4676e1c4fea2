/*
 * Builds the named scenes that renderers are compared on, each a script of register writes, ST+Q
 * writes and image data with the buffer rectangles it is judged by. Small functions pack fields
 * into register words, and ScriptBuilder appends the steps in the order the GS needs: state first,
 * the vertex or transfer trigger last. Scenes begin with the same set-up and background from
 * start(), which without_background() later cuts out by counting steps. The list is built once, on
 * first use, and scene_named() hands out references into it.
 */
#include "native/gs/tests/reference_scenes.h"

#include "native/gs/gs.h"
#include "native/gs/tests/gs_test.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace gs_reference {

using gs_test::Tex0;
using V = ScriptBuilder::V;

// The base counts pages of 32 blocks, so callers divide a block number by 32: block 0x400 becomes
// 32. Fields aren't masked, so a value too wide would run into its neighbour. The casts come
// before the shifts because a 32-bit value can't be shifted by 32.
std::uint64_t frame_register(std::uint32_t fbp, std::uint32_t fbw, std::uint32_t psm, std::uint32_t fbmsk) {
    return std::uint64_t(fbp) | std::uint64_t(fbw) << 16 | std::uint64_t(psm) << 24 |
           std::uint64_t(fbmsk) << 32;
}
// ZBUF keeps just the low four bits of the format: 0x3A is stored as 0xA and 0x30 as 0. The base
// counts pages, as in FRAME.
std::uint64_t zbuf_register(std::uint32_t zbp, std::uint32_t psm, bool zmsk) {
    return std::uint64_t(zbp) | std::uint64_t(psm & 0xF) << 24 | std::uint64_t(zmsk) << 32;
}
// All four bounds are inclusive, so a full 64-pixel frame needs 0 to 63.
std::uint64_t scissor_register(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    return std::uint64_t(x0) | std::uint64_t(x1) << 16 | std::uint64_t(y0) << 32 | std::uint64_t(y1) << 48;
}
// The highest field ends at bit 18, so 32-bit arithmetic is enough. With zte and ztst both 1 and
// the rest 0 the word is 0x30000: the depth test is on and always passes, which the scenes use to
// fill a depth buffer.
std::uint64_t test_register(std::uint32_t ate, std::uint32_t atst, std::uint32_t aref, std::uint32_t afail,
                            std::uint32_t date, std::uint32_t datm, std::uint32_t zte, std::uint32_t ztst) {
    return ate | atst << 1 | aref << 4 | afail << 12 | date << 14 | datm << 15 | zte << 16 | ztst << 17;
}
// The blend is (A - B) * C + D, with 0x80 as a factor of one. Selectors 0, 1, 0, 1 give 0x44, the
// source laid over the destination by source alpha.
std::uint64_t alpha_register(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                             std::uint32_t fix) {
    return a | b << 2 | c << 4 | d << 6 | std::uint64_t(fix) << 32;
}
// The lower V bound starts at bit 24 and is ten bits wide, so it crosses bit 32 and has to be
// widened before the shift.
std::uint64_t clamp_register(std::uint32_t wms, std::uint32_t wmt, std::uint32_t minu, std::uint32_t maxu,
                             std::uint32_t minv, std::uint32_t maxv) {
    return wms | wmt << 2 | minu << 4 | std::uint64_t(maxu) << 14 | std::uint64_t(minv) << 24 |
           std::uint64_t(maxv) << 34;
}
// A textured sprite with UV coordinates is 6 + 0x10 + 0x100 = 0x116. Bits 5 and 7, fogging and
// antialiasing, are left at zero.
std::uint64_t prim_register(std::uint32_t type, bool gouraud, bool textured, bool blended, bool uv,
                            std::uint32_t context) {
    return type | std::uint64_t(gouraud) << 3 | std::uint64_t(textured) << 4 | std::uint64_t(blended) << 6 |
           std::uint64_t(uv) << 8 | std::uint64_t(context) << 9;
}

// Returns the builder, so calls can be chained in the order in which the steps will run.
ScriptBuilder& ScriptBuilder::write(std::uint32_t r, std::uint64_t value) {
    script.push_back({Step::Kind::write, r, value, {}});
    return *this;
}

// The floats are stored as their raw bits, with Q in the register field, the layout that run() and
// gif_packets() take apart.
ScriptBuilder& ScriptBuilder::stq(float s, float t, float q) {
    script.push_back({Step::Kind::stq,
                      std::bit_cast<std::uint32_t>(q),
                      std::uint64_t(std::bit_cast<std::uint32_t>(t)) << 32 | std::bit_cast<std::uint32_t>(s),
                      {}});
    return *this;
}

// TRXDIR comes after the other three registers because writing it starts the transfer they
// describe. All the data goes into a single image step, since the reference closes the upload
// after one. The source half of BITBLTBUF is zero.
ScriptBuilder& ScriptBuilder::upload(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                     std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                     std::uint32_t height, const std::vector<std::uint8_t>& data) {
    write(reg::bitbltbuf, gs_test::bitbltbuf(0, 0, 0, base_block, buffer_width, psm));
    write(reg::trxpos, gs_test::trxpos(0, 0, x, y));
    write(reg::trxreg, gs_test::trxreg(width, height));
    write(reg::trxdir, 0);
    script.push_back({Step::Kind::image, 0, 0, data});
    return *this;
}

// Source and destination share one format, so values move unchanged.
ScriptBuilder& ScriptBuilder::copy(std::uint32_t psm, std::uint32_t source_block, std::uint32_t source_width,
                                   std::uint32_t sx, std::uint32_t sy, std::uint32_t dest_block,
                                   std::uint32_t dest_width, std::uint32_t dx, std::uint32_t dy,
                                   std::uint32_t width, std::uint32_t height) {
    write(reg::bitbltbuf, gs_test::bitbltbuf(source_block, source_width, psm, dest_block, dest_width, psm));
    write(reg::trxpos, gs_test::trxpos(sx, sy, dx, dy));
    write(reg::trxreg, gs_test::trxreg(width, height));
    // Must be the last write: direction 2 carries out the copy at once, and no data follows.
    return write(reg::trxdir, 2);
}

ScriptBuilder& ScriptBuilder::prim(std::uint64_t value) {
    return write(reg::prim, value);
}

// The position goes last because writing it kicks the vertex with whatever colour and coordinates
// are current. UV and STQ are both sent, and PRIM decides which is used, so one vertex list serves
// both kinds.
ScriptBuilder& ScriptBuilder::vertex(const V& v, std::uint32_t xyz_register) {
    write(reg::rgbaq, v.rgba);
    // Sixteenths of a texel. There is no mask here, so U and V must not be negative; scenes that
    // need coordinates below zero use S and T.
    write(reg::uv, std::uint64_t(std::lround(v.u * 16)) | std::uint64_t(std::lround(v.v * 16)) << 16);
    stq(v.s, v.t, v.q);
    // Sixteenths of a pixel, cut to 16 bits so that an odd value can't spill into the next field:
    // 30.5 becomes 488.
    const std::uint64_t x = std::uint64_t(std::lround(v.x * 16)) & 0xFFFF;
    const std::uint64_t y = std::uint64_t(std::lround(v.y * 16)) & 0xFFFF;
    // The fogged registers hold 24 bits of depth with the fog value above them, so the mask keeps
    // depth out of the fog byte.
    const std::uint64_t z = xyz_register == reg::xyzf2 || xyz_register == reg::xyzf3 ? v.z & 0xFFFFFF : v.z;
    return write(xyz_register, x | y << 16 | z << 32);
}

// Both corners get the same colour and depth. The corners may come in any order, because the
// primitive sorts them.
ScriptBuilder& ScriptBuilder::sprite(float x0, float y0, float x1, float y1, std::uint32_t rgba,
                                     std::uint32_t z) {
    vertex({x0, y0, z, rgba});
    return vertex({x1, y1, z, rgba});
}

ScriptBuilder& ScriptBuilder::triangle(const V& a, const V& b, const V& c) {
    return vertex(a).vertex(b).vertex(c);
}

namespace {

// Every scene draws into a 64 x 64 frame at block 0 (unless it says otherwise), depth at block 0x100,
// textures at 0x200, CLUTs at 0x300 and a second buffer at 0x400.
constexpr std::uint32_t size = 64;
// depth_block and other_block must be multiples of 32, since ZBUF and FRAME can name only whole
// pages. A 64 x 64 frame of 32 bits takes two pages, 0x40 blocks, so the areas lie well apart.
constexpr std::uint32_t depth_block = 0x100, texture_block = 0x200, clut_block = 0x300, other_block = 0x400;

// The frame, an open scissor, and a background of Gouraud triangles whose colour and alpha vary, so
// blends, destination alpha and masks meet different values everywhere.
ScriptBuilder start(std::uint32_t frame_psm = 0x00) {
    // The number of steps written here must not depend on the argument: without_background()
    // counts them once, for the default format, and cuts that many from every script.
    ScriptBuilder b;
    b.write(reg::frame_1, frame_register(0, 1, frame_psm));
    b.write(reg::scissor_1, scissor_register(0, size - 1, 0, size - 1));
    b.write(reg::xyoffset_1, 0);
    b.write(reg::test_1, 0);
    // Depth is set up as Z32 at page 8. Scenes that test another depth format replace this word
    // after the background is drawn.
    b.write(reg::zbuf_1, zbuf_register(depth_block / 32, 0x30));
    b.prim(prim_register(3, true));
    // The two triangles share the diagonal and its two colours, so the shading runs on across it.
    // The corner alphas are 0x00, 0xFF, 0x80 and 0x40, on both sides of the 0x80 that blending
    // counts as one.
    b.triangle({0, 0, 0, 0x00102030}, {64, 0, 0, 0xFF20F080}, {0, 64, 0, 0x8040A0F0});
    b.triangle({64, 0, 0, 0xFF20F080}, {64, 64, 0, 0x40F01010}, {0, 64, 0, 0x8040A0F0});
    return b;
}

std::vector<std::uint8_t> texture_bytes(std::uint32_t count, std::uint32_t seed) {
    return gs_test::random_bytes(count, seed);
}

// A 32 x 32 PSMCT32 texture at the texture block, in context 1.
void texture32(ScriptBuilder& b, std::uint32_t seed = 7) {
    // A buffer width of 1 means 64 pixels, so the 32-pixel rows fill half of each buffer row. TW
    // and TH of 5 below give the 32 x 32 size.
    b.upload(0x00, texture_block, 1, 0, 0, 32, 32, texture_bytes(32 * 32 * 4, seed));
    b.write(reg::tex0_1,
            Tex0{.tbp = texture_block, .tbw = 1, .psm = 0x00, .tw = 5, .th = 5, .tcc = 1}.value());
}

// Textured shapes: sprites upright and mirrored, stretched and partial-pixel, and a triangle, with UV or
// with S, T and Q (Q varying across the triangle).
void textured_shapes(ScriptBuilder& b, bool uv, bool gouraud = false) {
    // The builder needs a texture set up before this call. The vertices carry UV and STQ together,
    // and the uv argument picks one through PRIM.
    b.prim(prim_register(6, false, true, false, uv));
    b.vertex({2, 3, 0, 0x80808080, 0, 0, 0, 0, 1}).vertex({30.5f, 27, 0, 0x80808080, 32, 32, 1, 1, 1});
    // The first vertex is on the right, so the image is mirrored. U runs to 40 over a 32-texel
    // texture, as does S to 1.25, which makes the wrap mode matter.
    b.vertex({62, 2, 0, 0x80A06040, 0, 0, 0, 0, 1}).vertex({34, 30, 0, 0x80A06040, 40, 20, 1.25f, 0.625f, 1});
    b.vertex({3.25f, 34.5f, 0, 0x80808080, 4, 4, 0.1f, 0.2f, 1})
        .vertex({20.75f, 61.5f, 0, 0x80808080, 12, 30, 0.4f, 0.9f, 1});
    b.prim(prim_register(3, gouraud, true, false, uv));
    // Q is 1, 2 and 0.5 at the three corners. The second corner's S and T of 2 and 0.5 divide to 1
    // and 0.25, texel (32, 8), close to its UV of (31, 8); between the corners the two ways differ
    // by the perspective.
    b.triangle({24, 34, 0, 0x80FF8040, 0, 0, 0, 0, 1}, {63, 40, 0, 0x40808080, 31, 8, 2.0f, 0.5f, 2},
               {30, 63, 0, 0x80204080, 8, 31, 0.125f, 0.5f, 0.5f});
}

// The rectangle scenes draw: the 64 x 64 frame.
BufferRect frame_rect(std::uint32_t psm = 0x00) {
    return {psm, 0, 1, size, size};
}
// The depth must be read back in the format it was written in, since the formats order their
// pixels differently; hence no default.
BufferRect depth_rect(std::uint32_t psm) {
    return {psm, depth_block, 1, size, size};
}

using Make = std::function<void(std::vector<Scene>&)>;

void shapes(std::vector<Scene>& scenes) {
    {
        // A new builder for each scene, so none depends on state left by another.
        ScriptBuilder b = start();
        b.prim(prim_register(6));
        // The second sprite is given right corner first, with fractional bounds: x from 22.75 to
        // 40.5 covers columns 23 to 40.
        b.sprite(4, 4, 20, 20, 0x80FF0000).sprite(40.5f, 8.25f, 22.75f, 30.5f, 0x800000FF);
        // One sprite a single row high and one half a pixel wide. The narrow one still draws
        // column 10, because its left bound lies exactly on that pixel's corner.
        b.sprite(0, 40, 64, 41, 0x8000FF00).sprite(10, 50, 10.5f, 60, 0x80FFFFFF);
        scenes.push_back({"flat sprites", b.script, frame_rect(), {}});
    }
    {
        ScriptBuilder b = start();
        b.prim(prim_register(6, true));
        // Sprites take the colour of their second vertex, Gouraud or not.
        b.vertex({4, 4, 0, 0x80FF0000}).vertex({30, 30, 0, 0x8000FFFF});
        // The first vertex is at the top right, so the second, which gives the colour, is not
        // always the right-hand one.
        b.vertex({60, 34, 0, 0x8000FF00}).vertex({34, 60, 0, 0x80FF00FF});
        scenes.push_back({"gouraud sprites", b.script, frame_rect(), {}});
    }
    for (bool gouraud : {false, true}) {
        ScriptBuilder b = start();
        b.prim(prim_register(3, gouraud));
        // Both windings, a shared edge, a thin sliver and vertices off the pixel grid.
        b.triangle({2, 2, 0, 0x80FF0000}, {40, 6, 0, 0x8000FF00}, {10, 30, 0, 0x800000FF});
        // Shares the edge from (40, 6) to (10, 30) with the triangle before, where a wrong edge
        // rule would leave gaps or draw pixels twice.
        b.triangle({40, 6, 0, 0x80FFFF00}, {10, 30, 0, 0x8000FFFF}, {50, 40, 0, 0x80FF00FF});
        b.triangle({60.3f, 33.7f, 0, 0x80FFFFFF}, {5.1f, 62.9f, 0, 0x80102030},
                   {58.6f, 63.2f, 0, 0x80F0E0D0});
        b.triangle({0, 45, 0, 0x80FFFFFF}, {64, 46, 0, 0x80000000}, {0, 45.5f, 0, 0x80808080});
        scenes.push_back({gouraud ? "gouraud triangles" : "flat triangles", b.script, frame_rect(), {}});
    }
    {
        ScriptBuilder b = start();
        b.prim(prim_register(4, true));
        // Ten vertices make eight triangles, and the zigzag turns the winding round with each.
        for (int i = 0; i < 10; ++i)
            b.vertex({float(i * 7), i % 2 ? 40.0f : 10.0f, 0, 0x80000000u | std::uint32_t(i * 0x1A2B3C)});
        scenes.push_back({"triangle strip", b.script, frame_rect(), {}});
    }
    {
        ScriptBuilder b = start();
        b.prim(prim_register(5, true));
        // The centre comes first because a fan keeps its first vertex in all its triangles.
        b.vertex({32, 32, 0, 0x80FFFFFF});
        // Nine rim vertices for eight triangles: the last returns to the angle of the first and
        // closes the circle.
        for (int i = 0; i <= 8; ++i) {
            const double angle = i * 3.14159265 / 4;
            b.vertex({32 + 28 * float(std::cos(angle)), 32 + 28 * float(std::sin(angle)), 0,
                      0x80000000u | std::uint32_t(i * 0x203040)});
        }
        scenes.push_back({"triangle fan", b.script, frame_rect(), {}});
    }
    {
        ScriptBuilder b = start();
        b.prim(prim_register(0));
        // 37 is odd, so i * 37 % 64 gives 40 different columns. The added 0, 0.3 or 0.6 tests
        // which pixel a point between two falls on: 37.3 lands on column 38.
        for (int i = 0; i < 40; ++i)
            b.vertex(
                {float(i * 37 % 64) + (i % 3) * 0.3f, float(i * 11 % 64), 0, 0x80000000u | (i * 0x051729u)});
        scenes.push_back({"points", b.script, frame_rect(), {}});
    }
    {
        ScriptBuilder b = start();
        // Types 1 and 2 are single lines and line strips. The reference ignores both, so the
        // background has to come through unchanged.
        for (std::uint32_t type : {1u, 2u}) {
            b.prim(prim_register(type, true));
            b.vertex({1, 1, 0, 0x80FFFFFF}).vertex({60, 50, 0, 0x80FFFFFF}).vertex({5, 60, 0, 0x80FFFFFF});
        }
        scenes.push_back({"lines", b.script, frame_rect(), {}, false});
    }
}

void textured(std::vector<Scene>& scenes) {
    for (bool bilinear : {false, true})
        for (bool uv : {true, false}) {
            ScriptBuilder b = start();
            texture32(b);
            // 0x60 sets the linear filter for both magnifying (bit 5) and minifying (bit 6), so
            // the result doesn't depend on which one applies.
            b.write(reg::tex1_1, bilinear ? 0x60 : 0);
            textured_shapes(b, uv);
            scenes.push_back(
                {std::string(bilinear ? "bilinear" : "nearest") + (uv ? " UV" : " STQ") + " textures",
                 b.script,
                 frame_rect(),
                 {}});
        }
    const char* wrap_names[] = {"repeat", "clamp", "region clamp", "region repeat"};
    // The last entry is the region repeat, where the fields are a mask and a fixed part instead of
    // bounds. U becomes (u & 7) | 8, that is 8 to 15, and V becomes (v & 12) | 1, that is 1, 5, 9
    // or 13.
    const std::uint64_t wraps[] = {clamp_register(0, 0), clamp_register(1, 1),
                                   clamp_register(2, 2, 5, 20, 3, 25), clamp_register(3, 3, 7, 8, 12, 1)};
    for (int w = 0; w < 4; ++w) {
        ScriptBuilder b = start();
        texture32(b);
        b.write(reg::clamp_1, wraps[w]);
        // Clamp and region repeat are drawn bilinear, the other two nearest. Filtering has to wrap
        // the neighbouring texels too, not just the sample itself.
        b.write(reg::tex1_1, w % 2 ? 0x60 : 0);
        // Coordinates well outside the texture on both sides.
        b.prim(prim_register(6, false, true, false, true));
        b.vertex({0, 0, 0, 0x80808080, 20, 10}).vertex({32, 32, 0, 0x80808080, 90, 75});
        b.prim(prim_register(6, false, true, false, false));
        // Negative coordinates are possible only through S and T, so this sprite covers the side
        // that UV can't reach.
        b.vertex({32, 0, 0, 0x80808080, 0, 0, -1.5f, -0.75f, 1})
            .vertex({64, 64, 0, 0x80808080, 0, 0, 2.25f, 1.5f, 1});
        b.prim(prim_register(3, true, true, false, false));
        b.triangle({0, 34, 0, 0x80808080, 0, 0, -2, 3, 1}, {30, 40, 0, 0x80808080, 0, 0, 3, -1, 1},
                   {8, 63, 0, 0x80808080, 0, 0, 0.5f, 0.5f, 0.25f});
        scenes.push_back({std::string("wrap ") + wrap_names[w], b.script, frame_rect(), {}});
    }
    const char* functions[] = {"modulate", "decal", "highlight", "highlight2"};
    for (std::uint32_t tfx = 0; tfx < 4; ++tfx)
        for (std::uint32_t tcc = 0; tcc < 2; ++tcc) {
            ScriptBuilder b = start();
            texture32(b, 11);
            // Replaces the TEX0 that texture32() wrote, pointing at the same texels but with this
            // scene's function and TCC.
            b.write(
                reg::tex0_1,
                Tex0{.tbp = texture_block, .tbw = 1, .psm = 0x00, .tw = 5, .th = 5, .tcc = tcc, .tfx = tfx}
                    .value());
            // Gouraud shading is on so that the triangle's colour and alpha vary, which the
            // functions other than decal mix with the texel.
            textured_shapes(b, true, true);
            scenes.push_back({std::string(functions[tfx]) + (tcc ? " with TCC" : " without TCC"),
                              b.script,
                              frame_rect(),
                              {}});
        }
}

// A palette texture: the CLUT uploaded first, then the indices, then TEX0 with CLD 1.
void palette_scene(std::vector<Scene>& scenes, const std::string& name, std::uint32_t psm, std::uint32_t cpsm,
                   std::uint32_t csm, std::uint32_t csa, std::uint64_t texclut = 0) {
    // The order below matters: palette and indices go into memory before TEX0, because CLD 1 loads
    // the CLUT at the moment TEX0 is written.
    ScriptBuilder b = start();
    const bool four = psm == 0x14;
    // Any palette format but PSMCT32 is taken as 16-bit, with two bytes to an entry.
    const std::uint32_t entry_bytes = cpsm == 0x00 ? 4 : 2;
    if (csm) {
        // CSM2: one line of 256 entries at (16 COU, COV) of a buffer CBW wide.
        b.write(reg::texclut, texclut);
        // Takes the position back out of the TEXCLUT word, so the upload and the load agree. For 8
        // | 2 << 6 | 3 << 12 the buffer is 512 pixels wide and the line starts at (32, 3).
        b.upload(cpsm, clut_block, std::uint32_t(texclut & 0x3F), std::uint32_t((texclut >> 6) & 0x3F) * 16,
                 std::uint32_t((texclut >> 12) & 0x3FF), 256, 1, texture_bytes(256 * entry_bytes, 21));
    } else if (entry_bytes == 4) {
        b.upload(cpsm, clut_block, 1, 0, 0, 16, 16, texture_bytes(16 * 16 * 4, 21));
    } else {
        b.upload(cpsm, clut_block, 1, 0, 0, 16, 16, texture_bytes(16 * 16 * 2, 21));
    }
    // The index image is 64 x 32. Four-bit indices pack two to a byte, so they need 1024 bytes,
    // not 2048.
    b.upload(psm, texture_block, 1, 0, 0, 64, 32, texture_bytes(four ? 64 * 32 / 2 : 64 * 32, 22));
    // TA0 is 0x80 and TA1 0x30. They give 16-bit palette entries their alpha, by the entry's top
    // bit.
    b.write(reg::texa, 0x80 | std::uint64_t(0x30) << 32);
    b.write(reg::tex0_1, Tex0{.tbp = texture_block,
                              .tbw = 1,
                              .psm = psm,
                              .tw = 6,
                              .th = 5,
                              .tcc = 1,
                              .tfx = 1,
                              .cbp = clut_block,
                              .cpsm = cpsm,
                              .csm = csm,
                              .csa = csa,
                              .cld = 1}
                             .value());
    textured_shapes(b, true);
    // The sprite would cover the whole frame, so a renderer that did draw it would differ nearly
    // everywhere.
    if (psm == 0x1B) {
        // A blended PSMT8H sprite is never drawn.
        b.prim(prim_register(6, false, true, true, true));
        b.vertex({0, 0, 0, 0x80FFFFFF, 0, 0}).vertex({64, 64, 0, 0x80FFFFFF, 64, 32});
    }
    scenes.push_back({name, b.script, frame_rect(), {}});
}

void palettes(std::vector<Scene>& scenes) {
    palette_scene(scenes, "PSMT8 with a 32-bit CLUT", 0x13, 0x00, 0, 0);
    palette_scene(scenes, "PSMT8 with a 16-bit CLUT", 0x13, 0x02, 0, 0);
    // CSA counts in groups of 16 entries: 3 places the palette at entries 48 to 63, and the 5 in
    // the next scene at 80 to 95.
    palette_scene(scenes, "PSMT4 with a 32-bit CLUT at CSA 3", 0x14, 0x00, 0, 3);
    palette_scene(scenes, "PSMT4 with a 16-bit CLUT at CSA 5", 0x14, 0x02, 0, 5);
    palette_scene(scenes, "PSMT4 with a 32-bit CLUT", 0x14, 0x00, 0, 0);
    palette_scene(scenes, "PSMT8 with a CSM2 CLUT", 0x13, 0x02, 1, 0, 8 | 2 << 6 | 3 << 12);
    palette_scene(scenes, "PSMT8H", 0x1B, 0x00, 0, 0);
    for (bool aem : {false, true}) {
        ScriptBuilder b = start();
        b.upload(0x02, texture_block, 1, 0, 0, 32, 32, texture_bytes(32 * 32 * 2, 31));
        // Black pixels among the others, for AEM.
        b.upload(0x02, texture_block, 1, 0, 0, 8, 1, std::vector<std::uint8_t>(16, 0));
        // 0x20 blocks is one page, and a 32 x 32 image of 16 bits fits inside a page, so the two
        // textures don't overlap.
        b.upload(0x01, texture_block + 0x20, 1, 0, 0, 32, 32, texture_bytes(32 * 32 * 3, 32));
        b.upload(0x01, texture_block + 0x20, 1, 0, 0, 8, 1, std::vector<std::uint8_t>(24, 0));
        // Alpha is 0x50 for 24-bit texels and for 16-bit ones with the top bit clear, 0xC0 for
        // 16-bit ones with it set. With AEM, black texels that would take 0x50 become fully
        // transparent.
        b.write(reg::texa, 0x50 | std::uint64_t(aem) << 15 | std::uint64_t(0xC0) << 32);
        b.write(
            reg::tex0_1,
            Tex0{.tbp = texture_block, .tbw = 1, .psm = 0x02, .tw = 5, .th = 5, .tcc = 1, .tfx = 1}.value());
        textured_shapes(b, true);
        // Switches textures within the scene, so the shapes before and the sprite after must each
        // use their own.
        b.write(reg::tex0_1,
                Tex0{.tbp = texture_block + 0x20, .tbw = 1, .psm = 0x01, .tw = 5, .th = 5, .tcc = 1, .tfx = 1}
                    .value());
        b.prim(prim_register(6, false, true, false, true));
        b.vertex({40, 40, 0, 0x80808080, 0, 0}).vertex({64, 64, 0, 0x80808080, 24, 24});
        scenes.push_back({aem ? "16- and 24-bit textures with AEM" : "16- and 24-bit textures with TEXA",
                          b.script,
                          frame_rect(),
                          {}});
    }
}

void blends(std::vector<Scene>& scenes) {
    {
        // Every encoding of ALPHA, one 4 x 4 sprite each.
        ScriptBuilder b = start();
        b.prim(prim_register(6, false, false, true));
        for (std::uint32_t i = 0; i < 256; ++i) {
            // The low byte of ALPHA is the four two-bit selectors, so counting to 255 covers every
            // combination. FIX runs from 0x60 to 0x9F, on both sides of 0x80, which stands for
            // one.
            b.write(reg::alpha_1, i | std::uint64_t(0x60 + i % 64) << 32);
            const float x = float(i % 16 * 4), y = float(i / 16 * 4);
            // The multiplier scatters the colours, and the set bit keeps source alpha at 0x20 or
            // more, so a blend by source alpha has some effect. The 16 x 16 cells of 4 pixels fill
            // the frame.
            b.sprite(x, y, x + 4, y + 4, (i * 0x9E3779B1u) | 0x20000000u);
        }
        scenes.push_back({"every alpha-blend formula", b.script, frame_rect(), {}});
    }
    for (int frame16 = 0; frame16 < 2; ++frame16)
        for (int mode = 0; mode < 2; ++mode) {
            // PABE blends only sources with alpha bit 7; FBA sets that bit in what is written.
            const std::uint32_t psm = frame16 ? 0x02 : 0x00;
            ScriptBuilder b = start(psm);
            b.write(mode ? reg::fba_1 : reg::pabe, 1);
            b.write(reg::alpha_1, alpha_register(0, 1, 0, 1));
            b.prim(prim_register(6, false, false, true));
            // Eight columns with alpha 0x00, 0x20 and so on up to 0xE0. The first four have bit 7
            // clear and the last four have it set, so each half takes the other path under PABE.
            for (std::uint32_t i = 0; i < 8; ++i)
                b.sprite(float(i * 8), 0, float(i * 8 + 8), 64, (i * 0x20u) << 24 | 0x00C08040u | i * 0x10);
            b.prim(prim_register(3, true, false, true));
            // (destination - source) * 0x40 / 0x80 + source, an even mix that doesn't depend on
            // alpha. It is written before the triangle's vertices, since the drawing takes the
            // state current at the kick.
            b.write(reg::alpha_1, alpha_register(1, 0, 2, 0, 0x40));
            b.triangle({0, 10, 0, 0x00FF0000}, {64, 20, 0, 0xFF00FF00}, {20, 60, 0, 0x900000FF});
            scenes.push_back({std::string(mode ? "FBA" : "PABE") + (frame16 ? " on a 16-bit frame" : ""),
                              b.script,
                              frame_rect(psm),
                              {}});
        }
    {
        ScriptBuilder b = start(0x02);
        b.prim(prim_register(6, false, false, true));
        for (std::uint32_t i = 0; i < 64; ++i) {
            // 37 is odd, so the 64 steps give 64 different encodings spread over the 256.
            b.write(reg::alpha_1, ((i * 37) & 0xFF) | std::uint64_t(0x50) << 32);
            const float x = float(i % 8 * 8), y = float(i / 8 * 8);
            b.sprite(x, y, x + 8, y + 8, (i * 0x45D9F3Bu) | 0x10000000u);
        }
        scenes.push_back({"blends on a 16-bit frame", b.script, frame_rect(0x02), {}});
    }
}

void tests(std::vector<Scene>& scenes) {
    {
        // Alpha test: each ATST in a column, each AFAIL in a row, over a depth buffer the failing
        // modes may still write. Alpha falls across each cell.
        ScriptBuilder b = start();
        b.prim(prim_register(6));
        // The depth test always passes here, so the sprite fills the depth buffer with 0x40000000
        // whatever it held before.
        b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, 1));
        b.sprite(0, 0, 64, 64, 0x80000000, 0x40000000);
        for (std::uint32_t atst = 0; atst < 8; ++atst)
            for (std::uint32_t afail = 0; afail < 4; ++afail) {
                // The alpha reference is 0x80. The depth test always passes, so only the alpha
                // test and its fail mode decide what is written.
                b.write(reg::test_1, test_register(1, atst, 0x80, afail, 0, 0, 1, 1));
                b.prim(prim_register(3, true));
                const float x = float(atst * 8), y = float(afail * 16);
                // Each cell has a depth of its own: column 2, row 3 gets 0x33000000. The depth
                // rectangle thus shows whether, and by which cell, depth was written.
                const std::uint32_t z = 0x10000000u * (atst + 1) + 0x1000000u * afail;
                b.triangle({x, y, z, 0x00FF8040}, {x + 8, y, z, 0xFF40FF80}, {x, y + 16, z, 0x80FF0000});
                b.triangle({x + 8, y, z, 0xFF40FF80}, {x + 8, y + 16, z, 0x7F0000FF},
                           {x, y + 16, z, 0x80FF0000});
            }
        scenes.push_back({"alpha test fail modes", b.script, frame_rect(), depth_rect(0x30)});
    }
    const std::pair<std::uint32_t, const char*> depths[] = {
        {0x30, "Z32"}, {0x31, "Z24"}, {0x32, "Z16"}, {0x3A, "Z16S"}};
    for (auto [zpsm, zname] : depths)
        for (bool zmsk : {false, true}) {
            ScriptBuilder b = start();
            b.write(reg::zbuf_1, zbuf_register(depth_block / 32, zpsm));
            // The clear must come before the mask. With ZMSK already set this sprite would leave
            // the depth as it was, and the tests would compare with unknown values.
            b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, 1));
            b.prim(prim_register(6));
            b.sprite(0, 0, 64, 64, 0x80404040, 0x80000000);
            b.write(reg::zbuf_1, zbuf_register(depth_block / 32, zpsm, zmsk));
            for (std::uint32_t ztst = 0; ztst < 4; ++ztst) {
                b.write(reg::test_1, test_register(0, 0, 0, 0, 0, 0, 1, ztst));
                b.prim(prim_register(3, true));
                const float x = float(ztst * 16);
                // Depth rises across the cell through the cleared value; two triangles overlap.
                b.triangle({x, 0, 0x00000000, 0x80FF0000}, {x + 16, 0, 0xFFFFFFFF, 0x8000FF00},
                           {x, 64, 0x7FFFFF00, 0x800000FF});
                // Uses the fogged vertex register for the second triangle. It belongs to the same
                // list, so no new PRIM is needed.
                b.vertex({x + 16, 10, 0x400000, 0x80FFFFFF}, reg::xyzf2);
                b.vertex({x + 2, 50, 0xF00000, 0x80FF00FF}, reg::xyzf2);
                b.vertex({x + 14, 60, 0xC00000, 0x8000FFFF}, reg::xyzf2);
            }
            scenes.push_back({std::string("Z tests on ") + zname + (zmsk ? " with ZMSK" : ""), b.script,
                              frame_rect(), depth_rect(zpsm)});
        }
    {
        // DATE: the background's alpha bit 7 varies; the left half passes DATM 0, the right half DATM 1.
        ScriptBuilder b = start();
        b.prim(prim_register(6));
        // The scissor splits the frame, so two full-size sprites each touch one half without
        // changing their own geometry.
        b.write(reg::scissor_1, scissor_register(0, 31, 0, 63));
        b.write(reg::test_1, test_register(0, 0, 0, 0, 1, 0, 0, 0));
        b.sprite(0, 0, 64, 64, 0x80FF0000);
        b.write(reg::scissor_1, scissor_register(32, 63, 0, 63));
        b.write(reg::test_1, test_register(0, 0, 0, 0, 1, 1, 0, 0));
        b.sprite(0, 0, 64, 64, 0x8000FF00);
        scenes.push_back({"DATE with both DATM", b.script, frame_rect(), {}});
    }
    for (std::uint32_t psm : {0x00u, 0x02u}) {
        ScriptBuilder b = start(psm);
        // Set mask bits keep the old value. On the 32-bit frame that is the high nibble of alpha
        // and blue and the low nibble of green and red, so every channel mixes old and new bits.
        b.write(reg::frame_1, frame_register(0, 1, psm, psm ? 0x83E0 : 0xF0F00F0F));
        b.prim(prim_register(3, true));
        b.triangle({0, 0, 0, 0xFFFFFFFF}, {64, 10, 0, 0x00000000}, {10, 64, 0, 0x80FF00FF});
        scenes.push_back({psm ? "partial FBMSK on a 16-bit frame" : "partial FBMSK on a 32-bit frame",
                          b.script,
                          frame_rect(psm),
                          {}});
    }
    const std::pair<std::uint32_t, const char*> frames[] = {{0x01, "CT24"}, {0x02, "CT16"}, {0x0A, "CT16S"}};
    // These frames store fewer bits than the shader works with, so the results show how colour is
    // reduced and read back for blending.
    for (auto [psm, name] : frames) {
        ScriptBuilder b = start(psm);
        texture32(b);
        textured_shapes(b, true, true);
        b.prim(prim_register(6, false, false, true));
        // Blends by destination alpha, which the 24-bit frame doesn't store and the 16-bit ones
        // keep in a single bit.
        b.write(reg::alpha_1, alpha_register(0, 1, 1, 1));
        b.sprite(10, 10, 50, 50, 0x60FF8000);
        scenes.push_back({std::string(name) + " frame", b.script, frame_rect(psm), {}});
    }
}

void placement(std::vector<Scene>& scenes) {
    {
        ScriptBuilder b = start();
        b.write(reg::scissor_1, scissor_register(10, 50, 8, 40));
        b.prim(prim_register(3, true));
        b.triangle({0, 0, 0, 0x80FF0000}, {60, 20, 0, 0x8000FF00}, {20, 63, 0, 0x800000FF});
        // Lies wholly outside the scissor, which ends at column 50 and row 40, and so must leave
        // no trace.
        b.triangle({52, 42, 0, 0x80FFFFFF}, {63, 50, 0, 0x80FFFFFF}, {55, 63, 0, 0x80FFFFFF});
        b.prim(prim_register(6));
        b.sprite(40, 2, 60, 30, 0x80FFFF00).sprite(0, 50, 8, 60, 0x80FFFFFF);
        scenes.push_back({"scissor", b.script, frame_rect(), {}});
    }
    {
        // The usual 2048-pixel offset, with vertices left of and above the frame.
        ScriptBuilder b = start();
        // X is at bit 0 and Y at bit 32, both in sixteenths. With 2040 and 2036 the vertex at
        // (2030, 2030) lands on (-10, -6). It follows start() because the background is drawn with
        // no offset.
        b.write(reg::xyoffset_1, std::uint64_t(2040 * 16) | std::uint64_t(2036 * 16) << 32);
        b.prim(prim_register(3, true));
        b.triangle({2030, 2030, 0, 0x80FF0000}, {2100, 2040, 0, 0x8000FF00}, {2050, 2100, 0, 0x800000FF});
        b.prim(prim_register(6));
        b.sprite(2035, 2090, 2060, 2110, 0x80FFFFFF);
        scenes.push_back({"XYOFFSET", b.script, frame_rect(), {}});
    }
    {
        ScriptBuilder b = start();
        b.write(reg::frame_2, frame_register(other_block / 32, 1, 0x00));
        b.write(reg::scissor_2, scissor_register(4, 59, 4, 59));
        // Four pixels in X and none in Y, so the sprite covers columns -4 to 59, and mixing up the
        // contexts' offsets would show.
        b.write(reg::xyoffset_2, 16 * 4);
        // Source * 0x40 / 0x80 + destination: half the texture is added to what the buffer holds.
        b.write(reg::alpha_2, alpha_register(0, 2, 2, 1, 0x40));
        b.write(reg::test_2, 0);
        b.upload(0x00, texture_block, 1, 0, 0, 16, 16, texture_bytes(16 * 16 * 4, 41));
        b.write(reg::tex0_2,
                Tex0{.tbp = texture_block, .tbw = 1, .psm = 0x00, .tw = 4, .th = 4, .tcc = 1}.value());
        b.write(reg::tex1_2, 0x60);
        b.prim(prim_register(6, false, true, true, true, 1));
        b.vertex({0, 0, 0, 0x80808080, 0, 0}).vertex({64, 64, 0, 0x80808080, 16, 16});
        // Back to the first context, whose registers must be untouched by the writes to the
        // second. The judged rectangle is the second context's buffer, so this triangle must not
        // appear in it.
        b.prim(prim_register(3, true, false, false, true, 0));
        b.triangle({0, 0, 0, 0x80FF0000}, {64, 0, 0, 0x8000FF00}, {32, 64, 0, 0x800000FF});
        scenes.push_back({"the second context", b.script, {0x00, other_block, 1, size, size}, {}});
    }
    {
        ScriptBuilder b = start();
        texture32(b, 51);
        b.prim(prim_register(6, false, true, false, true));
        b.vertex({0, 0, 0, 0x80808080, 0, 0}).vertex({32, 64, 0, 0x80808080, 32, 32});
        // Replaces the middle of the texture without writing TEX0 again. The first sprite must
        // keep the old texels and the second must show the new ones, so a cached texture has to
        // notice the upload.
        b.upload(0x00, texture_block, 1, 8, 8, 16, 16, texture_bytes(16 * 16 * 4, 52));
        b.prim(prim_register(6, false, true, false, true));
        b.vertex({32, 0, 0, 0x80808080, 0, 0}).vertex({64, 64, 0, 0x80808080, 32, 32});
        scenes.push_back({"a texture uploaded between two draws", b.script, frame_rect(), {}});
    }
    {
        // Pixels uploaded into the drawn frame, then drawn over in part.
        ScriptBuilder b = start();
        b.prim(prim_register(6));
        b.sprite(4, 4, 40, 40, 0x80FF8040);
        // Block 0 is the frame itself. The upload must land on top of the first sprite and under
        // the second, so drawing can't be put off past it.
        b.upload(0x00, 0, 1, 20, 12, 24, 16, texture_bytes(24 * 16 * 4, 71));
        b.sprite(30, 20, 60, 50, 0x804080FF);
        scenes.push_back({"an upload into the drawn frame", b.script, frame_rect(), {}});
    }
}

void render_to_texture(std::vector<Scene>& scenes) {
    {
        // Drawn into the other buffer, then copied rows to rows as a direct copy would, and elsewhere.
        ScriptBuilder b = start();
        b.write(reg::frame_1, frame_register(other_block / 32, 1, 0x00));
        b.prim(prim_register(3, true));
        b.triangle({0, 0, 0, 0x80FF0000}, {64, 0, 0, 0x8000FF00}, {0, 64, 0, 0x800000FF});
        // Returns to the usual frame before sampling, so source and target are separate buffers.
        b.write(reg::frame_1, frame_register(0, 1, 0x00));
        b.write(
            reg::tex0_1,
            Tex0{.tbp = other_block, .tbw = 1, .psm = 0x00, .tw = 6, .th = 6, .tcc = 1, .tfx = 1}.value());
        b.prim(prim_register(6, false, true, false, true));
        // The half-texel offset puts samples on texel centres: pixel 0 reads 0.5 and pixel 1 reads
        // 1.5, one texel to a pixel. The second sprite spreads 32 texels over 64 columns, so it is
        // no direct copy.
        b.vertex({0, 0, 0, 0x80808080, 0.5f, 0.5f}).vertex({64, 32, 0, 0x80808080, 64.5f, 32.5f});
        b.vertex({0, 32, 0, 0x80808080, 16.5f, 0.5f}).vertex({64, 64, 0, 0x80808080, 48.5f, 32.5f});
        scenes.push_back({"a frame sampled as a texture", b.script, frame_rect(), {}});
    }
    for (bool sixteen : {false, true}) {
        // A 32-bit frame read as CT24 (alpha from TEXA), a 16-bit one as CT16.
        const std::uint32_t psm = sixteen ? 0x02 : 0x00;
        ScriptBuilder b = start(psm);
        b.write(reg::frame_1, frame_register(other_block / 32, 1, psm));
        b.prim(prim_register(3, true));
        b.triangle({0, 0, 0, 0x00FF0000}, {64, 0, 0, 0xFF00FF00}, {0, 64, 0, 0x800000FF});
        b.write(reg::frame_1, frame_register(0, 1, psm));
        // TA0 is 0x20, TA1 0xA0 and AEM is on, so black texels without a set alpha bit come out
        // with alpha 0.
        b.write(reg::texa, 0x20 | 1 << 15 | std::uint64_t(0xA0) << 32);
        b.write(reg::tex0_1, Tex0{.tbp = other_block,
                                  .tbw = 1,
                                  .psm = sixteen ? 0x02u : 0x01u,
                                  .tw = 6,
                                  .th = 6,
                                  .tcc = 1,
                                  .tfx = 1}
                                 .value());
        b.write(reg::tex1_1, 0x60);
        b.prim(prim_register(6, false, true, false, true));
        // 56 pixels cover 50 texels across and 60 down, so the bilinear filter mixes neighbours by
        // amounts that change from pixel to pixel.
        b.vertex({4, 4, 0, 0x80808080, 0, 0}).vertex({60, 60, 0, 0x80808080, 50, 60});
        scenes.push_back({sixteen ? "a 16-bit frame sampled as CT16" : "a 32-bit frame sampled as CT24",
                          b.script,
                          frame_rect(psm),
                          {}});
    }
    {
        // A 32-bit frame read back as 8-bit indices through a CLUT: another format than it was drawn in.
        ScriptBuilder b = start();
        // A width of 2 because a PSMT8 page is 128 texels wide. The scissor from start() still
        // ends at column 63, so only the left half of the buffer is drawn.
        b.write(reg::frame_1, frame_register(other_block / 32, 2, 0x00));
        b.prim(prim_register(3, true));
        b.triangle({0, 0, 0, 0x80FF0000}, {128, 0, 0, 0x8000FF00}, {0, 64, 0, 0x800000FF});
        b.write(reg::frame_1, frame_register(0, 1, 0x00));
        // Uploaded before TEX0, whose CLD 1 loads it.
        b.upload(0x00, clut_block, 1, 0, 0, 16, 16, texture_bytes(16 * 16 * 4, 61));
        b.write(reg::tex0_1, Tex0{.tbp = other_block,
                                  .tbw = 2,
                                  .psm = 0x13,
                                  .tw = 6,
                                  .th = 6,
                                  .tcc = 1,
                                  .tfx = 1,
                                  .cbp = clut_block,
                                  .cld = 1}
                                 .value());
        b.prim(prim_register(6, false, true, false, true));
        b.vertex({0, 0, 0, 0x80808080, 0, 0}).vertex({64, 64, 0, 0x80808080, 64, 64});
        scenes.push_back({"a 32-bit frame read as PSMT8", b.script, frame_rect(), {}});
    }
    {
        // The sprite reads the buffer it draws into, shifted and filtered.
        ScriptBuilder b = start();
        b.write(reg::tex0_1,
                Tex0{.tbp = 0, .tbw = 1, .psm = 0x00, .tw = 6, .th = 6, .tcc = 1, .tfx = 1}.value());
        b.write(reg::tex1_1, 0x60);
        b.prim(prim_register(6, false, true, false, true));
        // One texel to a pixel, moved by 5 across and 6 down. The reference samples a copy of
        // memory from before the sprite, so pixels this sprite has already written must not be
        // read back.
        b.vertex({8, 8, 0, 0x80808080, 3, 2}).vertex({56, 56, 0, 0x80808080, 51, 50});
        scenes.push_back({"a sprite sampling the buffer it draws into", b.script, frame_rect(), {}});
    }
    {
        // Local copies inside the frame, overlapping, and into the other buffer.
        ScriptBuilder b = start();
        // Source and destination overlap, so the result depends on the copy going row by row from
        // the top left.
        b.copy(0x00, 0, 1, 0, 0, 0, 1, 8, 4, 32, 32);
        b.copy(0x00, 0, 1, 16, 16, other_block, 1, 0, 0, 48, 48);
        scenes.push_back({"local copies", b.script, frame_rect(), {}, false});
    }
}

// The order of the functions is the order of the scenes in the list.
std::vector<Scene> make_scenes() {
    std::vector<Scene> scenes;
    for (const Make& make :
         std::initializer_list<Make>{shapes, textured, palettes, blends, tests, placement, render_to_texture})
        make(scenes);
    return scenes;
}

} // namespace

const std::vector<Scene>& reference_scenes() {
    // Built on the first call and kept until the program ends, so references to its scenes stay
    // valid.
    static const std::vector<Scene> scenes = make_scenes();
    return scenes;
}

// Cuts the background but keeps the script's own set-up writes, and with them its frame format.
// Only the length is checked, not the steps, so the script must really begin as start() does.
Script without_background(const Script& script) {
    // Every scene's script begins as start()'s does: set-up writes, then PRIM and the background.
    static const Script background = start().script;
    // The index of the first PRIM write, which is 5, after FRAME, SCISSOR, XYOFFSET, TEST and
    // ZBUF. The whole start is 30 steps: those five, PRIM, and six vertices of four steps, so
    // steps 5 to 29 go.
    static const std::size_t triangles = std::size_t(
        std::find_if(background.begin(), background.end(),
                     [](const Step& s) { return s.kind == Step::Kind::write && s.reg == reg::prim; }) -
        background.begin());
    // Too short to hold the background, so it is returned whole; the second range below would
    // otherwise start past its end.
    if (script.size() < background.size())
        return script;
    Script out(script.begin(), script.begin() + std::ptrdiff_t(triangles));
    out.insert(out.end(), script.begin() + std::ptrdiff_t(background.size()), script.end());
    return out;
}

// The name must match exactly. The result refers into the shared list, so it may be kept.
const Scene& scene_named(const std::string& name) {
    for (const Scene& s : reference_scenes())
        if (s.name == name)
            return s;
    throw std::invalid_argument("no reference scene named " + name);
}

} // namespace gs_reference
