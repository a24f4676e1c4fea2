/*
 * Decodes the live registers into a PixelState, so that a job can be drawn after the registers
 * have changed. MakePixelState splits the fields and, for textured primitives, either calls
 * BindTexture to take texels from the cache or describes the texture's place in local memory.
 * BindTexture also records the pages and version in bound_texture, which the primitives' cached
 * state is checked against.
 */
#include "native/gs/raster/pixel_state.h"

#include "native/gs/clut.h"
#include "native/gs/texture_cache.h"

namespace gs {

BoundTexture bound_texture;

namespace {
std::uint32_t bits(std::uint64_t v, int first, int count) {
    return std::uint32_t(v >> first) & ((1u << count) - 1);
}
} // namespace

void BindTexture(PixelState& s) {
    const TexCache& t = GetTexture(*s.context);
    // The owner keeps the array alive for as long as a copy of the state exists; the kernels' raw
    // pointer depends on it.
    s.texels_owner = t.texels;
    s.texels = t.texels.get();
    bound_texture.pages = t.pages;
    bound_texture.version = t.version;
    bound_texture.palette = IsPaletteFormat(bits(s.context->tex0, 20, 6));
}

PixelState MakePixelState(bool flat, bool texture_in_memory) {
    PixelState s;
    const std::uint64_t prim = registers.prim;
    const std::uint32_t index = bits(prim, 9, 1);
    const Ctx& c = registers.ctx[index];
    // This stays a pointer to the live registers, unlike the decoded fields, which are copies.
    s.context = &c;
    s.tme = bits(prim, 4, 1);
    s.abe = bits(prim, 6, 1);
    s.fst = bits(prim, 8, 1);
    s.flat = flat;

    s.fpsm = bits(c.frame, 24, 6);
    s.fbmsk = std::uint32_t(c.frame >> 32);
    s.frame16 = s.fpsm == psm_ct16 || s.fpsm == psm_ct16s;
    // The register holds the low four bits of the format: 2 becomes 0x32.
    s.zpsm = bits(c.zbuf, 24, 4) | 0x30;
    s.zmsk = bits(c.zbuf, 32, 1);

    s.ate = bits(c.test, 0, 1);
    s.atst = bits(c.test, 1, 3);
    s.aref = bits(c.test, 4, 8);
    s.afail = std::int32_t(bits(c.test, 12, 2));
    s.date = bits(c.test, 14, 1);
    s.datm = bits(c.test, 15, 1);
    s.zte = bits(c.test, 16, 1);
    s.ztst = bits(c.test, 17, 2);
    s.fba = bits(registers.fba[index], 0, 1);

    s.scissor_x0 = std::int32_t(bits(c.scissor, 0, 11));
    s.scissor_x1 = std::int32_t(bits(c.scissor, 16, 11));
    s.scissor_y0 = std::int32_t(bits(c.scissor, 32, 11));
    s.scissor_y1 = std::int32_t(bits(c.scissor, 48, 11));

    s.tfx = bits(c.tex0, 35, 2);
    s.tcc = bits(c.tex0, 34, 1);
    s.tex_width = TextureSize(bits(c.tex0, 26, 4));
    s.tex_height = TextureSize(bits(c.tex0, 30, 4));
    s.bilinear = bits(c.tex1, 5, 1);
    s.wms = bits(c.clamp, 0, 2);
    s.wmt = bits(c.clamp, 2, 2);
    s.repeat_uv = s.wms == 0 && s.wmt == 0;
    s.minu = bits(c.clamp, 4, 10);
    s.maxu = bits(c.clamp, 14, 10);
    s.minv = bits(c.clamp, 24, 10);
    s.maxv = bits(c.clamp, 34, 10);

    const std::uint32_t fbw = bits(c.frame, 16, 6);
    // Frame and depth bases count in steps 32 times those of TEX0, so base 3 becomes 96. Both
    // buffers share the width from FRAME.
    s.frame_layout = MakeLayout(s.fpsm, bits(c.frame, 0, 9) * 32, fbw);
    s.depth_layout = MakeLayout(s.zpsm, bits(c.zbuf, 0, 9) * 32, fbw);
    s.alpha = c.alpha;
    s.pabe = bits(registers.pabe, 0, 1);

    if (s.tme) {
        if (texture_in_memory) {
            // Texels stay null here and bound_texture is left as it was.
            s.texture_in_memory = 1;
            s.texture_layout = MakeLayout(psm_ct32, bits(c.tex0, 0, 14), bits(c.tex0, 14, 6));
        } else {
            BindTexture(s);
        }
    }
    return s;
}

KernelKind ChooseKernel(const PixelState& s) {
    if (!s.tme)
        return s.abe ? KernelKind::untextured_blended : KernelKind::untextured;
    if (s.bilinear)
        return s.abe ? KernelKind::bilinear_blended : KernelKind::bilinear;
    return s.abe ? KernelKind::nearest_blended : KernelKind::nearest;
}

} // namespace gs
