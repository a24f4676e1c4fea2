#include "native/gs/gpu/gpu.h"

namespace gpu {

// The renderer is off: it holds no targets, so there is nothing to drop, fill, draw or read.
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

void DrawSprite(const DrawRegs&, const TextureSource&, const DrawVertex&, const DrawVertex&) {}

void DrawTriangle(const DrawRegs&, const TextureSource&, const DrawVertex[3]) {}

bool TextureIsTarget(std::uint64_t) {
    return false;
}

bool PagesOverlapTargets(const std::vector<std::uint32_t>&) {
    return false;
}

// Without the renderer it stays off whatever is asked, holds no target and no picture.
void SetEnabled(bool) {}

void SetScale(std::int32_t) {}

bool PresentTarget(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return false;
}

bool TakeFrame(present::GpuPicture&) {
    return false;
}

bool ReadDisplay(std::vector<std::uint32_t>&, std::int32_t&, std::int32_t&) {
    return false;
}

// The renderer's counters are not available in this build yet: there are none while it is off.
std::string StatsText() {
    return {};
}

} // namespace gpu
