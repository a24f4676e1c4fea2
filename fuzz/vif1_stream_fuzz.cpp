// libFuzzer target for VIF1's code stream. The input's first byte sets the size of the transfers
// (1-256 quadwords) that the rest is cut into; each goes to vif1_process as a DMA transfer would, so
// commands are cut at every place. VU1 has one image, at micro-memory address 0, whose words are zero
// as micro memory is at start; its function reads TOP and ITOP, kicks at a VI value and leaves a pc and
// a stop code, all taken from VU1 data memory that the unpacks fill (ending after 64 calls an input).
// The GS takes every call and draws nothing.
#include "common/abi/callbacks.h"
#include "common/abi/code_table.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/null_gs.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/hw/vu1.h"
#include "native/hw/vu_memory.h"

#include <cstdlib>
#include <cstring>
#include <span>

namespace {

using namespace qor;

constexpr std::size_t longest_command = 65536 * 16 + 4; // DIRECT of 65536 quadwords
// Calls of the microprogram in one input after which it always ends, so an input runs in bounded time
// (the run's own call limit is the unit tests' to check).
constexpr std::uint32_t calls_an_input = 64;
std::uint32_t calls = 0;

void microprogram(GuestContextPtr state, std::uint8_t* data, const VuCallbacks* callbacks) noexcept {
    auto* s = static_cast<GuestContext*>(state);
    std::uint32_t words[4];
    std::memcpy(words, data + (s->pc & 0x3FF0), 16);
    const std::int32_t top = callbacks->vu1_read_vif_reg(state, 0x8400);
    const std::int32_t itop = callbacks->vu1_read_vif_reg(state, 0x8420);
    callbacks->vu1_xgkick(state, 0x8410, words[0] + static_cast<std::uint32_t>(top + itop));
    s->pc = words[1];
    s->exit_request = ++calls < calls_an_input ? words[2] & 0xFF : 10;
}

const std::uint32_t image_words[2] = {0, 0};
const std::uint32_t image_starts[] = {0};
const QorVuImageTable image = {
    0, 2, image_words, reinterpret_cast<CodeFunction>(microprogram), 1, 0, image_starts, nullptr,
};

void check() {
    const Vif1Registers& r = vif1_registers;
    if (vif1_pending_bytes() >= longest_command || r.offset > 0x3FF || r.base > 0x3FF || r.itops > 0x3FF ||
        r.mode > 3 || r.dbf > 1)
        std::abort();
    for (const GifPathState& p : gif_paths)
        if (p.loops_left < 0 || (p.nreg != 0 && (p.nreg > 16 || p.index >= p.nreg)))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qor::fuzz::install_null_gs();
    if (size < 1)
        return 0;
    qor::testing::reset_devices();
    vu1_use_images(&image, 1);
    calls = 0;
    const std::size_t piece = (std::size_t{data[0]} + 1) * 16;
    std::span<const std::uint8_t> rest(data + 1, size - 1);
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        vif1_process(rest.first(n));
        check();
        rest = rest.subspan(n);
    }
    return 0;
}
