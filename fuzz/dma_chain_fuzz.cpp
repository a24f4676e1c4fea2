// The DMA controller's chain walker. The input is the channel's start (channel, CHCR, MADR, QWC, TADR)
// followed by the scratchpad and the first 64 KiB of EE RAM, so tags, their addresses and data all come
// from the fuzzer. The transfer starts as the game starts one, through the register map; a stand-in sits
// behind the GS's front doors. Every buffer handed to a consumer stays within the transfer's bounds.
#include "fuzz/fuzz_check.h"
#include "native/base/guest_memory.h"
#include "native/gs/gs.h"
#include "native/hw/dmac.h"
#include "native/hw/ee_callbacks.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

using namespace qor;

constexpr std::size_t ram_window = 0x10000;
constexpr std::size_t scratchpad_size = 0x4000;
constexpr std::size_t start_size = 17;

// Takes every call and answers reads with zeros; read-backs are filled with a marker byte.
struct StandInGs : gs::FrontDoors {
    void WriteRegister(std::uint32_t, std::uint64_t) override {}
    void WriteStq(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void WriteImageData(const std::uint8_t*, std::size_t) override {}
    std::uint64_t ReadPrivileged(std::uint32_t, std::uint32_t) override { return 0; }
    void WritePrivileged(std::uint32_t, std::uint64_t, std::uint32_t) override {}
    std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) override {
        std::memset(destination, 0xEE, size);
        return size;
    }
};

bool normal_mode = false;

void check(std::uint32_t, std::span<const std::uint8_t> data) {
    QOR_FUZZ_CHECK(data.size() <= dma_transfer_limit);
    QOR_FUZZ_CHECK(!normal_mode || data.size() <= 0xFFFF * 16);
    QOR_FUZZ_CHECK(data.size() % 8 == 0);
}

std::uint32_t word_at(const std::uint8_t* data) {
    std::uint32_t value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StandInGs gs_stand_in;
    if (!guest_ram) {
        allocate_guest_memory();
        gs::testing::install_front_doors(&gs_stand_in);
        qor::testing::watch_dma(check);
    }
    if (size < start_size)
        return 0;
    const std::uint32_t channel = data[0] % dma_channel_count;
    const std::uint32_t chcr = word_at(data + 1);
    const std::uint32_t madr = word_at(data + 5);
    const std::uint32_t qwc = word_at(data + 9);
    const std::uint32_t tadr = word_at(data + 13);
    data += start_size;
    size -= start_size;
    const std::size_t to_scratchpad = std::min(size, scratchpad_size);
    std::memset(scratchpad, 0, scratchpad_size);
    std::memcpy(scratchpad, data, to_scratchpad);
    data += to_scratchpad;
    size -= to_scratchpad;
    std::memset(guest_ram, 0, ram_window);
    std::memcpy(guest_ram, data, std::min(size, ram_window));

    qor::testing::reset_devices();
    const std::uint32_t chcr_address = dma_chcr_addresses[channel];
    normal_mode = (chcr & 0xC) == 0;
    hw_write(nullptr, chcr_address + 0x10, madr, 4);
    hw_write(nullptr, chcr_address + 0x20, qwc, 4);
    hw_write(nullptr, chcr_address + 0x30, tadr, 4);
    hw_write(nullptr, chcr_address, chcr | 0x100, 4);
    return 0;
}
