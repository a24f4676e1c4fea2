#include "native/gs/gpu/gpu.h"

namespace gpu {

// The renderer is off: it holds no targets, so there is nothing to drop, fill or read.
bool Enabled() {
    return false;
}

bool HasTarget(std::uint32_t, std::uint32_t) {
    return false;
}

void InvalidatePages(const std::vector<std::uint32_t>&) {}

void UploadToTarget(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    const std::vector<std::uint32_t>&) {}

bool ReadDepth(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
               std::vector<std::uint32_t>&) {
    return false;
}

void NoteNotRendered(const char*) {}

} // namespace gpu
