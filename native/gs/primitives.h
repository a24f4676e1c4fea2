// Primitive assembly: vertices written through XYZ registers become points, sprites and triangles,
// each drawn by the GPU renderer or as a software drawing job.
#pragma once

#include "native/gs/gpu/gpu.h"
#include "native/gs/raster/pixel_state.h"

#include <cstdint>

namespace gs {

// One vertex as the XYZ write completes it.
struct Vertex {
    std::int32_t x, y; // 1/16 pixel, XYOFFSET already taken off
    std::uint32_t z;
    float r, g, b, a; // 0-255
    float s, t, q;
    float u, v; // 1/16 texel
};
static_assert(sizeof(Vertex) == 48);

struct Job;

// One vertex written through XYZ2/XYZF2 (drawing kick) or XYZ3/XYZF3; returns the ticks it took.
std::uint64_t VertexKick(bool fog_form, std::uint64_t xyz, bool drawing_kick);
void DrawSprite(const Vertex& first, const Vertex& second);
// flat: every pixel takes the colour of c, the vertex whose kick completed the triangle.
void DrawTriangle(const Vertex& a, const Vertex& b, const Vertex& c, bool flat);
// Draws or queues a filled job; name is "sprite" or "tri".
void Submit(Job& job, const char* name);
// The pixel state of the live registers, rebuilt only when a register write made it stale and looked
// up again only when its texture changed.
PixelState CachedPixelState(bool flat);

// The texture reference passed with GPU draws.
gpu::TextureSource TextureForGpu();

namespace testing {
// An empty vertex queue, a stale cached state and nothing skipped yet.
void reset_primitives();
} // namespace testing

} // namespace gs
