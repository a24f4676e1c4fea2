// Primitive assembly: vertices written through XYZ registers become sprites and triangles.
#pragma once

#include <cstdint>

namespace gs {

// One vertex written through XYZ2/XYZF2 (drawing kick) or XYZ3/XYZF3; returns the ticks it took.
std::uint64_t VertexKick(bool fog_form, std::uint64_t xyz, bool drawing_kick);

} // namespace gs
