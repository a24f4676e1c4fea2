/*
 * Gathers what a DMA channel would fetch into one byte buffer and passes it to the channel's
 * consumer before the register store returns. A store with STR set enters at dma_channel_write,
 * which calls dma_transfer; that reads the channel's other registers from the stored-value map and
 * takes either one plain run or a tag chain. Both end in dma_gather, so scratchpad and RAM edges
 * are handled in one place. MADR, QWC and TADR must therefore be stored before CHCR. Status and
 * completion are recorded after the consumer has returned.
 */
#include "native/hw/dmac.h"

#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/gs/gs.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qor {

std::uint32_t dmac_stat = 0;
std::deque<DmaCompletion> dma_completions;

namespace {

constexpr std::uint32_t quadword = 16;
constexpr std::uint32_t madr_offset = 0x10;
constexpr std::uint32_t qwc_offset = 0x20;
constexpr std::uint32_t tadr_offset = 0x30;
constexpr std::uint32_t qwc_mask = 0xFFFF;

constexpr std::uint32_t chcr_dir = 1u << 0; // to the device (set) or from it
constexpr std::uint32_t chcr_mod = 3u << 2; // 0 normal, any other mode runs as a source chain
constexpr std::uint32_t chcr_tte = 1u << 6; // each tag's upper half goes out before its data
constexpr std::uint32_t chcr_tie = 1u << 7; // a tag with IRQ set ends the chain
constexpr std::uint32_t chcr_str = 1u << 8;

constexpr std::uint32_t scratchpad_bit = 0x80000000;
constexpr std::uint32_t scratchpad_size = 0x4000;
// Works as a wrap because the scratchpad size is a power of two.
constexpr std::uint32_t scratchpad_offset_mask = scratchpad_size - 1;
constexpr std::uint32_t scratchpad_tag_mask = 0x3FF0;

constexpr std::uint32_t channel_register_in_block = 0xFF;
constexpr std::uint32_t status_half = 0xFFFF;
constexpr std::uint32_t mask_half = 0xFFFF0000;

// A buffer larger than this is given back after its transfer rather than kept for the next.
constexpr std::size_t kept_buffer_capacity = 16u << 20;

// The field is three bits wide and all eight values are named, so the switch in gather_chain
// handles every tag.
enum TagId : std::uint32_t { refe = 0, cnt = 1, next = 2, ref = 3, refs = 4, call = 5, ret = 6, end = 7 };

struct SourceTag {
    std::uint32_t qwc;
    std::uint32_t id;
    bool irq;
    std::uint32_t addr;
};

// Reads the low eight bytes: QWC in bits 0-15, the id in 28-30, IRQ in 31 and the address in
// 32-63. A low word of 0x30000004 gives 4 quadwords and id 3 (ref). The address keeps its top bit,
// which later selects the scratchpad.
SourceTag decode_tag(const std::uint8_t* bytes) {
    std::uint64_t tag;
    std::memcpy(&tag, bytes, sizeof tag);
    return {static_cast<std::uint32_t>(tag) & qwc_mask, static_cast<std::uint32_t>(tag >> 28) & 7,
            ((tag >> 31) & 1) != 0, static_cast<std::uint32_t>(tag >> 32)};
}

// Keeps its capacity from one transfer to the next; empty while a transfer holds the buffer.
std::vector<std::uint8_t> spare_buffer;
testing::DmaWatch dma_watch = nullptr;

void append(std::vector<std::uint8_t>& buffer, const std::uint8_t* bytes, std::size_t length) {
    buffer.insert(buffer.end(), bytes, bytes + length);
}

bool in_scratchpad(std::uint32_t address) {
    return (address & scratchpad_bit) != 0;
}

// A quadword at a scratchpad offset, wrapping to its start.
void append_scratchpad_quadword(std::vector<std::uint8_t>& buffer, std::uint32_t offset) {
    // The offset must already be below the scratchpad size. At 0x3FF8, 8 bytes come from the end
    // and 8 from the start; an aligned offset leaves nothing for the second append.
    const std::uint32_t first = std::min(quadword, scratchpad_size - offset);
    append(buffer, scratchpad + offset, first);
    append(buffer, scratchpad, quadword - first);
}

// Where the tag at a DMA address lies, or null when it lies outside memory.
const std::uint8_t* tag_at(std::uint32_t address) {
    // The tag mask also clears the low four address bits: 0x80003FFC gives offset 0x3FF0, so the
    // 16 bytes read always end inside the scratchpad.
    if (in_scratchpad(address))
        return scratchpad + (address & scratchpad_tag_mask);
    if (!in_guest_ram(address, quadword)) {
        log_once(fmt::format("dmatag{}", address), "hw: DMA tag address %08X outside memory: chain stopped",
                 address);
        return nullptr;
    }
    return guest_ram + (address & guest_address_mask);
}

// A source chain from the tag at TADR: each tag's data (and with TTE its upper half) in fetch order.
void gather_chain(std::vector<std::uint8_t>& buffer, std::uint32_t channel, std::uint32_t chcr,
                  std::uint32_t address) {
    std::uint32_t stack[2];
    std::uint32_t depth = 0;
    const bool tte = (chcr & chcr_tte) != 0;
    // The tag count bounds chains that loop without data, such as a NEXT with QWC 0 pointing at
    // itself, which would never reach the size limit.
    for (std::uint32_t tags = 0; tags < dma_chain_tag_limit; ++tags) {
        const std::uint8_t* tag_bytes = tag_at(address);
        if (!tag_bytes)
            return;
        const SourceTag tag = decode_tag(tag_bytes);
        // Must equal what the two appends below add, since the limit is tested before either of
        // them. A tag with QWC 2 takes 32 bytes, or 40 with TTE.
        const std::uint64_t taken = (tte ? 8u : 0u) + std::uint64_t{tag.qwc} * quadword;
        if (buffer.size() + taken > dma_transfer_limit) {
            log_once(fmt::format("dmacap{}", channel),
                     "hw: DMA chain on channel %u over 64 MiB: chain stopped", channel);
            return;
        }
        if (tte)
            append(buffer, tag_bytes + 8, 8);
        const std::uint32_t after_tag = address + quadword;
        const bool data_elsewhere = tag.id == refe || tag.id == ref || tag.id == refs;
        dma_gather(buffer, data_elsewhere ? tag.addr : after_tag, tag.qwc);
        // Tested after the gather, so the tag that ends the chain still delivers its own data,
        // whatever its id.
        if ((chcr & chcr_tie) && tag.irq)
            return;
        // For a tag at 0x1000 with QWC 2, the data starts at 0x1010 and the next tag lies at
        // 0x1030.
        const auto after_data = static_cast<std::uint32_t>(after_tag + std::uint64_t{tag.qwc} * quadword);
        switch (tag.id) {
        case refe:
        case end:
            return;
        case cnt:
            address = after_data;
            break;
        case next:
            address = tag.addr;
            break;
        case ref:
        case refs:
            address = after_tag;
            break;
        case call:
            if (depth == std::size(stack)) {
                log_once("dmaasr", "hw: DMA CALL with the address stack full: chain stopped");
                return;
            }
            // CALL's own data follows its tag, so the matching RET must resume behind that data.
            stack[depth++] = after_data;
            address = tag.addr;
            break;
        case ret:
            if (depth == 0) {
                log_once("dmaasr0", "hw: DMA RET with the address stack empty: chain ends");
                return;
            }
            address = stack[--depth];
            break;
        }
    }
}

// Channel 1 from the GS: the read-back goes to MADR when it fits there whole, else nowhere.
void take_read_back(std::uint32_t madr, std::uint32_t qwc) {
    const std::uint64_t bytes = std::uint64_t{qwc} * quadword;
    log_once("gsread", "hw: GS local-to-host transfer read by DMA (%u bytes to %08X)",
             static_cast<std::uint32_t>(bytes), madr);
    std::uint8_t* destination = nullptr;
    if (in_scratchpad(madr)) {
        // The fit is tested on the masked offset: 0x3FF0 with two quadwords would end at 0x4010,
        // so no destination is set.
        const std::uint32_t offset = madr & scratchpad_offset_mask;
        if (offset + bytes <= scratchpad_size)
            destination = scratchpad + offset;
    } else if (in_guest_ram(madr, bytes)) {
        destination = guest_ram + (madr & guest_address_mask);
    }
    if (destination)
        gs::TakeReadBack(destination, bytes);
}

// Data for channels other than VIF1 and the GIF goes no further than the watcher. The buffer is
// reused after the transfer, so a watcher must copy what it wants to keep.
void consume(std::uint32_t channel, const std::vector<std::uint8_t>& buffer) {
    if (dma_watch)
        dma_watch(channel, buffer);
    if (channel == dma_channel_vif1)
        vif1_process(buffer);
    else if (channel == dma_channel_gif)
        gif_process(gif_path_dma, buffer.data(), buffer.size());
}

} // namespace

void dma_gather(std::vector<std::uint8_t>& buffer, std::uint32_t address, std::uint32_t count) {
    const std::uint64_t bytes = std::uint64_t{count} * quadword;
    if (in_scratchpad(address)) {
        const std::uint32_t offset = address & scratchpad_offset_mask;
        if (offset + bytes <= scratchpad_size) {
            append(buffer, scratchpad + offset, bytes);
            return;
        }
        // Masking each quadword's address separately makes the run continue at the scratchpad's
        // start.
        for (std::uint32_t i = 0; i < count; ++i)
            append_scratchpad_quadword(buffer, (address + quadword * i) & scratchpad_offset_mask);
        return;
    }
    if (in_guest_ram(address, bytes)) {
        append(buffer, guest_ram + (address & guest_address_mask), bytes);
        return;
    }
    // Each quadword is tested by itself, so those that fit keep their data. The buffer still grows
    // by exactly count quadwords, which gather_chain's size check relies on.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t at = (address + quadword * i) & guest_address_mask;
        append(buffer, guest_ram + (in_guest_ram(at, quadword) ? at : 0), quadword);
    }
}

void dma_transfer(std::uint32_t channel, std::uint32_t chcr_address, std::uint32_t value) {
    const std::uint32_t madr = stored_register(chcr_address + madr_offset);
    const std::uint32_t qwc = stored_register(chcr_address + qwc_offset) & qwc_mask;
    // Leaves before the buffer and the mode bits are looked at, so a read-back is always one plain
    // run from MADR.
    if (channel == dma_channel_vif1 && !(value & chcr_dir)) {
        take_read_back(madr, qwc);
        return;
    }
    // The buffer is taken from the spare, so a transfer started inside a consumer gets one of its own.
    std::vector<std::uint8_t> buffer = std::exchange(spare_buffer, {});
    // Drops the previous transfer's bytes but keeps the allocation.
    buffer.clear();
    if ((value & chcr_mod) == 0)
        dma_gather(buffer, madr, qwc);
    else
        gather_chain(buffer, channel, value, stored_register(chcr_address + tadr_offset));
    consume(channel, buffer);
    if (buffer.capacity() <= kept_buffer_capacity)
        spare_buffer = std::move(buffer);
}

std::uint64_t dmac_stat_read(std::uint32_t) {
    return dmac_stat;
}

void dmac_stat_write(std::uint32_t, std::uint64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    // Ones in the low half clear status bits, ones in the high half flip mask bits, and zeros
    // change nothing. With 0x00020006 stored, writing 0x00020002 leaves 0x00000004.
    dmac_stat = (dmac_stat & ~(v & status_half)) ^ (v & mask_half);
}

// A channel is never busy, so CHCR reads without STR; MADR, QWC and TADR read as stored, bit 8 too.
std::uint64_t dma_channel_read(std::uint32_t address) {
    const std::uint32_t value = stored_register(address);
    return (address & channel_register_in_block) == 0 ? value & ~chcr_str : value;
}

void dma_channel_write(std::uint32_t address, std::uint64_t value) {
    auto v = static_cast<std::uint32_t>(value);
    // The low byte is zero at a CHCR but not at the registers that follow it, where bit 8 is
    // ordinary data.
    if ((address & channel_register_in_block) == 0 && (v & chcr_str)) {
        const auto* channel =
            std::find(std::begin(dma_chcr_addresses), std::end(dma_chcr_addresses), address);
        if (channel != std::end(dma_chcr_addresses)) {
            // The position in the address table is the channel number: 0x1000A000 is entry 2 and
            // raises D_STAT bit 2.
            const auto c = static_cast<std::uint32_t>(channel - std::begin(dma_chcr_addresses));
            dma_transfer(c, address, v);
            dmac_stat |= 1u << c;
            dma_completions.push_back({static_cast<std::int32_t>(c), 0});
            log_once(fmt::format("dma{}", c), "hw: first DMA transfer on channel %u (data not consumed yet)",
                     c);
        }
        // Cleared even when the address matches no channel, so the stored value never carries STR.
        v &= ~chcr_str;
    }
    hw_registers[address] = v;
}

namespace testing {

// Leaves the watcher and the spare buffer as they are.
void reset_dmac() {
    dmac_stat = 0;
    dma_completions.clear();
}

void watch_dma(DmaWatch watch) {
    dma_watch = watch;
}

} // namespace testing

} // namespace qor
