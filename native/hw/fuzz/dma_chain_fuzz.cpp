// libFuzzer target for the DMA controller's chain walker. The input is the channel's start (channel,
// CHCR, MADR, QWC, TADR) followed by the first 64 KiB of EE RAM and the scratchpad, so tags, their
// addresses and data all come from the fuzzer. The transfer starts as the game starts one, through the
// register map. The GS is a stand-in behind its front doors, so only the hardware floor is built.
#include "native/base/guest_memory.h"
#include "native/hw/dmac.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/fuzz/null_gs.h"

#include <cstdlib>
#include <cstring>
#include <span>

namespace {

using namespace qor;

constexpr std::size_t ram_window = 0x10000;
constexpr std::size_t scratchpad_size = 0x4000;

struct Start {
    std::uint8_t channel;
    std::uint32_t chcr, madr, qwc, tadr;
};

bool normal_mode = false;

// What every transfer must hold, whatever the tags say.
void check(std::uint32_t, std::span<const std::uint8_t> data) {
    if (data.size() > dma_transfer_limit)
        std::abort();
    if (normal_mode && data.size() > 0xFFFF * 16)
        std::abort();
    if (data.size() % 8 != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!guest_ram) {
        allocate_guest_memory();
        qor::testing::watch_dma(check);
    }
    Start s{};
    if (size < 17)
        return 0;
    s.channel = data[0] % dma_channel_count;
    std::memcpy(&s.chcr, data + 1, 4);
    std::memcpy(&s.madr, data + 5, 4);
    std::memcpy(&s.qwc, data + 9, 4);
    std::memcpy(&s.tadr, data + 13, 4);
    data += 17;
    size -= 17;
    const std::size_t to_scratchpad = std::min(size, scratchpad_size);
    std::memset(scratchpad, 0, scratchpad_size);
    std::memcpy(scratchpad, data, to_scratchpad);
    data += to_scratchpad;
    size -= to_scratchpad;
    std::memset(guest_ram, 0, ram_window);
    std::memcpy(guest_ram, data, std::min(size, ram_window));

    const std::uint32_t chcr_address = dma_chcr_addresses[s.channel];
    normal_mode = (s.chcr & 0xC) == 0;
    hw_write(nullptr, chcr_address + 0x10, s.madr, 4);
    hw_write(nullptr, chcr_address + 0x20, s.qwc, 4);
    hw_write(nullptr, chcr_address + 0x30, s.tadr, 4);
    hw_write(nullptr, chcr_address, s.chcr | 0x100, 4);
    dma_completions.clear();
    return 0;
}
