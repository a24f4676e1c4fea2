#include "native/hw/ee_callbacks.h"

#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/gs/gs.h"
#include "native/hw/dmac.h"
#include "native/hw/gif.h"
#include "native/hw/intc.h"
#include "native/hw/timers.h"
#include "native/hw/vif1.h"
#include "native/hw/vu1.h"
#include "native/hw/vu_memory.h"

#include <fmt/format.h>

namespace qor {

std::map<std::uint32_t, std::uint32_t> hw_registers;
bool stored_registers_full = false;

std::uint32_t stored_register(std::uint32_t address) {
    auto it = hw_registers.find(address);
    return it == hw_registers.end() ? 0 : it->second;
}

namespace {

using ReadFn = std::uint64_t (*)(std::uint32_t address, std::uint32_t size);
using WriteFn = void (*)(std::uint32_t address, std::uint64_t value, std::uint32_t size);

// A range of masked addresses and its device. A missing read or write is the stored-value map's,
// with its log line.
struct Range {
    std::uint32_t first;
    std::uint32_t last;
    ReadFn read;
    WriteFn write;
};

constexpr std::uint32_t sif_flag_value = 0x60000;
constexpr std::uint32_t d_enablew = 0x1000F590;
constexpr std::size_t gs_wide_store = 8;

std::uint64_t read_zero(std::uint32_t, std::uint32_t) {
    return 0;
}

// The rows that store silently cover fixed ranges, so their addresses always fit.
void store_silently(std::uint32_t address, std::uint64_t value, std::uint32_t) {
    hw_registers[address] = static_cast<std::uint32_t>(value);
}

// Addresses no row claims are the guest's choice: the map stays bounded, and one line says when it is
// full.
void store_unclaimed(std::uint32_t address, std::uint32_t value) {
    auto it = hw_registers.find(address);
    if (it != hw_registers.end()) {
        it->second = value;
    } else if (hw_registers.size() < stored_register_limit) {
        hw_registers.emplace(address, value);
    } else if (!stored_registers_full) {
        stored_registers_full = true;
        log_line("hw: more than %zu different hardware addresses written; writes to further ones are dropped",
                 stored_register_limit);
    }
}

std::uint32_t gs_store_size(std::uint32_t size) {
    return size >= gs_wide_store ? 8 : 4;
}

// CSR, IMR and SIGLBLID are the GS's alone; CSR shows the field of the refresh.
std::uint64_t gs_event_read(std::uint32_t address, std::uint32_t) {
    return gs::ReadPrivileged(address, static_cast<std::uint32_t>(refresh_count & 1));
}

void gs_event_write(std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    gs::WritePrivileged(address, value, gs_store_size(size));
}

// The display registers reach the GS and keep their value for reads through the map.
void gs_display_write(std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    gs::WritePrivileged(address, value, gs_store_size(size));
    store_silently(address, value, size);
}

template <auto device_read> std::uint64_t read_by_address(std::uint32_t address, std::uint32_t) {
    return device_read(address);
}
template <auto device_write>
void write_by_address(std::uint32_t address, std::uint64_t value, std::uint32_t) {
    device_write(address, value);
}

constexpr Range single(std::uint32_t address, ReadFn read, WriteFn write = nullptr) {
    return {address, address, read, write};
}

// First match wins, in this order; the stored-value map serves every address no row claims.
constexpr Range ranges[] = {
    {0x1FC00000, 0x1FFFFFFF, read_zero, nullptr}, // boot ROM and above
    {0x11000000, 0x11000FFF, vu_memory_read, vu_memory_write},
    {0x11004000, 0x11004FFF, vu_memory_read, vu_memory_write},
    {0x11008000, 0x1100BFFF, vu_memory_read, vu_memory_write},
    {0x1100C000, 0x1100FFFF, vu_memory_read, vu_memory_write},
    single(0x10003020, read_zero), // GIF_STAT
    single(0x10003800, read_zero), // VIF0_STAT
    single(0x10003C00, read_zero), // VIF1_STAT
    single(0x10003C30, [](std::uint32_t, std::uint32_t) -> std::uint64_t { return vif1_mark; }),
    single(0x1000E010, read_by_address<dmac_stat_read>, write_by_address<dmac_stat_write>),
    single(0x1000F000, read_by_address<intc_read>, write_by_address<intc_write>),
    single(0x1000F010, read_by_address<intc_read>, write_by_address<intc_write>),
    single(0x1000F230, [](std::uint32_t, std::uint32_t) -> std::uint64_t { return sif_flag_value; }),
    single(0x1000F520, // D_ENABLER reads what D_ENABLEW was given
           [](std::uint32_t, std::uint32_t) -> std::uint64_t { return stored_register(d_enablew); }),
    single(0x12001000, gs_event_read, gs_event_write), // CSR
    single(0x12001010, gs_event_read, gs_event_write), // IMR
    single(0x12001080, gs_event_read, gs_event_write), // SIGLBLID
    {0x10000000, 0x10001FFF, read_by_address<timer_read>, store_silently},
    {0x10008000, 0x1000DFFF, read_by_address<dma_channel_read>, write_by_address<dma_channel_write>},
    {0x1000E000, 0x1000E0FF, nullptr, store_silently},
    {0x12000000, 0x120010FF, nullptr, gs_display_write},
    {0x12001100, 0x12001FFF, nullptr, store_silently},
    single(d_enablew, nullptr, store_silently),
    single(0x1000F200, nullptr, store_silently),
    single(0x1000F220, nullptr, store_silently),
    single(0x1000F240, nullptr, store_silently),
    single(0x1000F260, nullptr, store_silently),
};

const Range* range_of(std::uint32_t address) {
    for (const Range& r : ranges)
        if (address >= r.first && address <= r.last)
            return &r;
    return nullptr;
}

} // namespace

std::uint64_t hw_read(GuestContextPtr, std::uint32_t address, std::uint32_t size) noexcept {
    const std::uint32_t masked = address & guest_address_mask;
    const Range* r = range_of(masked);
    if (r && r->read)
        return r->read(masked, size);
    log_once(fmt::format("r{:08X}", masked),
             "hw: read of %08X (size %u) - not implemented, the stored value returned", address, size);
    return stored_register(masked);
}

void hw_write(GuestContextPtr, std::uint32_t address, std::uint64_t value, std::uint32_t size) noexcept {
    const std::uint32_t masked = address & guest_address_mask;
    const Range* r = range_of(masked);
    if (r && r->write) {
        r->write(masked, value, size);
        return;
    }
    log_once(fmt::format("w{:08X}", masked), "hw: write of %08X = %08X (size %u) - not implemented, stored",
             address, static_cast<std::uint32_t>(value), size);
    store_unclaimed(masked, static_cast<std::uint32_t>(value));
}

namespace testing {

void reset_devices() {
    hw_registers.clear();
    stored_registers_full = false;
    reset_intc();
    reset_dmac();
    reset_vu_memories();
    reset_vif1();
    reset_vu1();
    reset_gif();
}

} // namespace testing

} // namespace qor
