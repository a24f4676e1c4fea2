// What the GS core asks of the GPU renderer. Until the renderer exists it is always off, and the core
// takes its software paths.
#pragma once

#include "native/gs/present/presenter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gpu {

bool Enabled();
// Whether a render target holds the buffer at that base block and width.
bool HasTarget(std::uint32_t base_block, std::uint32_t buffer_width);
// The pages were written behind the renderer's back: drop what it holds of them.
void InvalidatePages(const std::vector<std::uint32_t>& pages);
// Copies a rectangle of 32-bit pixels (rows top to bottom) into the render target of the buffer.
void UploadToTarget(std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x, std::uint32_t y,
                    std::uint32_t width, std::uint32_t height, const std::vector<std::uint32_t>& pixels);
// Reads a rectangle of a depth buffer the renderer drew; false when it has none there.
bool ReadDepth(std::uint32_t base_block, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::vector<std::uint32_t>& out);
// Notes a feature the renderer does not draw, for its report.
void NoteNotRendered(const char* feature);

// The registers a GPU draw takes from the drawing context: PRIM, FRAME, ZBUF, TEST, ALPHA, TEX0, TEX1,
// CLAMP, SCISSOR, TEXA, FBA, PABE.
struct DrawRegs {
    std::uint64_t values[12];
};
// A vertex of a GPU draw: position in pixels, U and V in texels.
struct DrawVertex {
    float x, y;
    std::uint32_t z;
    float r, g, b, a;
    float s, t, q;
    float u, v;
};
// The texture a draw samples: decoded texels, or a render target of the renderer.
struct TextureSource {
    std::shared_ptr<const std::uint32_t[]> texels;
    std::uint32_t width = 0, height = 0;
    bool is_target = false;
};
void DrawSprite(const DrawRegs& regs, const TextureSource& texture, const DrawVertex& first,
                const DrawVertex& second);
void DrawTriangle(const DrawRegs& regs, const TextureSource& texture, const DrawVertex vertices[3]);
// Whether TEX0 names a page-aligned render target of the same width and bit depth.
bool TextureIsTarget(std::uint64_t tex0);
// Whether some page of the list lies in memory a render target covers.
bool PagesOverlapTargets(const std::vector<std::uint32_t>& pages);

// Turns the renderer on or off and sets its internal scale, once a present.
void SetEnabled(bool enabled);
void SetScale(std::int32_t scale);
// Hands the render target that holds the displayed rectangle to the window; false when none does.
bool PresentTarget(std::uint64_t dispfb, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height);
// Takes the picture PresentTarget handed over, with its fence; false when there is none.
bool TakeFrame(present::GpuPicture& picture);
// The displayed GPU picture read back as B, G, R, 0 pixels; false when there is none.
bool ReadDisplay(std::vector<std::uint32_t>& pixels, std::int32_t& width, std::int32_t& height);

// The renderer's counters of the performance lines, as one line of text.
std::string StatsText();

} // namespace gpu
