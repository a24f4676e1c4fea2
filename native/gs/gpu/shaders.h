// The GPU renderer's GLSL text, embedded at build time from the files in shaders/.
#pragma once

#include <string_view>

namespace gpu::shaders {

extern const std::string_view common;    // the draw constants both draw stages read
extern const std::string_view draw_vert; // GS vertices into the target
extern const std::string_view draw_frag; // the GS pixel pipeline up to the blender
extern const std::string_view read_comp; // depth values into a buffer

} // namespace gpu::shaders
