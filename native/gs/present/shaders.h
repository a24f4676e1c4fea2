// The presentation shaders' GLSL text, embedded at build time from the files in shaders/.
#pragma once

#include <string_view>

namespace present::shaders {

extern const std::string_view common;  // the bindings every entry reads
extern const std::string_view vertex;  // VS
extern const std::string_view frame;   // PSFrame
extern const std::string_view overlay; // PSOverlay
extern const std::string_view fxaa;    // PSFxaa
extern const std::string_view bounds;  // CSBounds

} // namespace present::shaders
