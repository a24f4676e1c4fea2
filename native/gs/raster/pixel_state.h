// The decoded pixel pipeline state of one software primitive: everything the rasteriser and the pixel
// kernels need, taken from the live registers when the primitive is completed, so drawing can go on
// while the registers change.
#pragma once

#include "native/gs/memory.h"
#include "native/gs/registers.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gs {

struct PixelState {
    const Ctx* context = nullptr;
    std::uint8_t tme = 0, abe = 0, fst = 0, flat = 0, bilinear = 0, tcc = 0, ate = 0, zte = 0, zmsk = 0;
    std::uint8_t date = 0, datm = 0, fba = 0, frame16 = 0, pabe = 0, repeat_uv = 0, texture_in_memory = 0;
    Layout texture_layout{};
    std::uint32_t tfx = 0, atst = 0, aref = 0, ztst = 0, zpsm = 0, fpsm = 0, fbmsk = 0;
    std::int32_t afail = 0;
    std::int32_t scissor_x0 = 0, scissor_x1 = 0, scissor_y0 = 0, scissor_y1 = 0;
    std::uint32_t tex_width = 0, tex_height = 0;
    std::uint32_t wms = 0, wmt = 0, minu = 0, maxu = 0, minv = 0, maxv = 0;
    std::uint64_t alpha = 0;
    const std::uint32_t* texels = nullptr;
    // A copy shares the texel array; a move hands the reference over and leaves the source without one,
    // and a move assignment releases the reference the target held.
    std::shared_ptr<const std::uint32_t[]> texels_owner;
    Layout frame_layout{};
    Layout depth_layout{};
};

// What the last textured state bound, so the primitives' cached state can notice a changed texture.
struct BoundTexture {
    std::vector<std::uint32_t> pages;
    std::uint64_t version = 0;
    bool palette = false;
};
extern BoundTexture bound_texture;

// The texture of the state's context, from the texture cache, into the state; it becomes the bound
// texture.
void BindTexture(PixelState& state);

// The state of the context PRIM selects; the texture comes from the texture cache, or with
// texture_in_memory straight from local memory as 32-bit words.
PixelState MakePixelState(bool flat, bool texture_in_memory);

// The six kernels, by texture mode and blending.
enum class KernelKind {
    bilinear_blended,
    bilinear,
    nearest_blended,
    nearest,
    untextured_blended,
    untextured
};
KernelKind ChooseKernel(const PixelState& state);

} // namespace gs
