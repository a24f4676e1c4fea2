// What every primitive of the drawing kit shares: rectangles, colours, alignments and the one-time start.
// The primitives draw on a caller's cairo_t in its current user units and report nothing: an input that
// cannot be drawn (not finite, an empty size, a context already in error) draws nothing for that element
// and leaves the context as it was.
#pragma once

#include <cstdint>

namespace qor {

struct RectF {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

// Alpha in the top byte, then red, green and blue.
using Argb = std::uint32_t;

// The colour that marks the selected element.
inline constexpr Argb accent_colour = 0xFFE47C08;

inline constexpr int align_near = 0;
inline constexpr int align_centre = 1;
inline constexpr int align_far = 2;

inline constexpr int style_regular = 0;
inline constexpr int style_bold = 1;

// Starts the font machinery once per process (later calls do nothing); every program that draws with
// the kit calls it before its first drawing. It is never shut down.
void start_drawing_kit();

} // namespace qor
