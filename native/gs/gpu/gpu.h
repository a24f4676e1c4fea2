// What the GS core asks of the GPU renderer. Until the renderer exists it is always off, and the core
// takes its software paths.
#pragma once

#include <cstdint>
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

} // namespace gpu
