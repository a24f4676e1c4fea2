// libFuzzer target for GIF packets on the three paths. The input is a run of pieces: a byte whose low
// two bits say where the piece goes (0 PATH1, 1 PATH2, 2 and 3 PATH3), a length byte in quadwords, then
// the piece's bytes (fewer at the input's end, so a piece may end inside a quadword). PATH2 and PATH3
// pieces go to gif_process as they are; a PATH1 piece starts with a VI value, the rest is written into
// VU1 data memory at that quadword (up to its end) and kicked there. The GS takes every call and draws
// nothing.
#include "fuzz/fuzz_check.h"
#include "fuzz/null_gs.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vu_memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using namespace qor;

void check() {
    for (const GifPathState& p : gif_paths)
        if (p.loops_left < 0 || (p.nreg != 0 && (p.nreg > 16 || p.index >= p.nreg)))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::fuzz::install_null_gs();
    qor::testing::reset_devices();
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::uint32_t path = std::min<std::uint32_t>(data[at] & 3, gif_path_dma);
        const std::size_t length = std::min<std::size_t>(std::size_t{data[at + 1]} * 16, size - at - 2);
        const std::uint8_t* piece = data + at + 2;
        at += 2 + length;
        if (path != gif_path_xgkick) {
            gif_process(path, piece, length);
        } else if (length >= 2) {
            std::uint16_t vi;
            std::memcpy(&vi, piece, 2);
            const std::uint32_t first = (vi & 0x3FFu) * 16;
            const std::size_t copied = std::min<std::size_t>(length - 2, vu1_memory_size - first);
            std::memcpy(vu1_data + first, piece + 2, copied);
            vu1_xgkick(nullptr, 0x8410, vi);
        }
        check();
    }
    return 0;
}
