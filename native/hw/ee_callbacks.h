// The EE's bus as translated code sees it: every load and store outside RAM and the scratchpad goes
// through one register map to the device that owns the address. An address no device claims keeps the
// value last stored at it.
#pragma once

#include "common/abi/callbacks.h"
// The words of the devices behind the map: D_STAT and the completions, INTC, VIF1's MARK.
#include "native/hw/dmac.h"
#include "native/hw/intc.h"
#include "native/hw/vif1.h"

#include <cstdint>
#include <map>

namespace qor {

// The last value stored at every hardware address without a device of its own, by masked address. Once
// it holds stored_register_limit addresses, writes to new addresses no device row claims are dropped
// (stored_registers_full is then set); the rows that store here cover fixed ranges.
inline constexpr std::size_t stored_register_limit = 4096;
extern std::map<std::uint32_t, std::uint32_t> hw_registers;
extern bool stored_registers_full;
// The value last stored at the masked address, 0 when none was.
std::uint32_t stored_register(std::uint32_t address);

std::uint64_t hw_read(GuestContextPtr context, std::uint32_t address, std::uint32_t size) noexcept;
void hw_write(GuestContextPtr context, std::uint32_t address, std::uint64_t value,
              std::uint32_t size) noexcept;

namespace testing {
// Every device and the stored values as at start.
void reset_devices();
} // namespace testing

} // namespace qor
