// The software rasteriser: the rows of a sprite or a triangle job, every pixel through one of the six
// pixel kernels.
#pragma once

#include "native/gs/jobs.h"

#include <cstdint>

namespace gs {

// Draws rows first_row..last_row (inclusive, inside the job's box) and returns the pixels the kernel
// wrote; 0 when last_row < first_row. No other thread may draw these rows of the same buffers meanwhile.
std::uint64_t RenderRows(const Job& job, std::int32_t first_row, std::int32_t last_row);

// The pixels this thread's rows have shaded since the last call; the count starts again at 0.
std::uint64_t TakeShadedPixels();

namespace testing {
// Rows in spans of eight pixels (the default) or one pixel at a time, for benchmarks that set the two
// side by side; both draw the same bytes.
void use_spans(bool on);
} // namespace testing

} // namespace gs
